# Header views. Headers are included by their path from the source root
# ("floppy/floppy_image.h"), but no target sees the whole root: each target
# gets a folder of its own, ${CMAKE_BINARY_DIR}/include/<target>, holding a
# link named by its folder's path to that folder of the sources
# (include/floppy/floppy -> <source>/floppy). A library gives its view to
# whoever links it; so a target sees the headers of its own folder and of the
# libraries it links, and an include of any other header does not compile.
#
# A target's folder is the folder of the CMakeLists.txt that defines it,
# subfolders without a CMakeLists.txt of their own included. A source that a
# target compiles from another folder brings that folder's view along: the
# nearest folder above the source that has a CMakeLists.txt.

# The folder of the sources, relative to the root, that holds a CMakeLists.txt
# nearest above PATH (absolute); empty when that is the root itself.
function(_bootdisk_owning_folder path out)
  get_filename_component(dir ${path} DIRECTORY)
  while(NOT EXISTS ${dir}/CMakeLists.txt AND NOT dir STREQUAL CMAKE_SOURCE_DIR)
    get_filename_component(dir ${dir} DIRECTORY)
  endwhile()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# Adds FOLDER (relative to the source root) to TARGET's view.
function(_bootdisk_view_add target folder)
  set(link ${CMAKE_BINARY_DIR}/include/${target}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
endfunction()

function(_bootdisk_view_target target folder)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "UTILITY")
    return()
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  elseif(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()
  set(folders ${folder})
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} NORMALIZE generated)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${source} NORMALIZE in_sources)
    if(generated OR NOT in_sources)
      continue()
    endif()
    _bootdisk_owning_folder(${source} owner)
    if(NOT owner STREQUAL "")
      list(APPEND folders ${owner})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(f IN LISTS folders)
    # A folder below another one in the view is there already (and its link
    # would land inside the sources).
    set(covered OFF)
    foreach(other IN LISTS folders)
      string(FIND "${f}" "${other}/" at)
      if(at EQUAL 0)
        set(covered ON)
      endif()
    endforeach()
    if(NOT covered)
      _bootdisk_view_add(${target} ${f})
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${CMAKE_BINARY_DIR}/include/${target})
endfunction()

function(_bootdisk_header_views_below dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _bootdisk_header_views_below(${sub})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  if(NOT targets)
    return()
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
  if(folder STREQUAL "")
    message(FATAL_ERROR "header views: targets belong in a folder of their own: ${targets}")
  endif()
  foreach(target IN LISTS targets)
    _bootdisk_view_target(${target} ${folder})
  endforeach()
endfunction()

# Gives every target defined in DIR and the folders below it its view; called
# once at the end of the top CMakeLists.txt, when every target is defined.
# The views are made anew each time (the links go, never what they point to),
# so a target that moves to another folder loses the old one's.
function(bootdisk_header_views dir)
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/include)
  _bootdisk_header_views_below(${dir})
endfunction()
