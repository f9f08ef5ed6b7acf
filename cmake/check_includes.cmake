# cmake -DROOT=folder -P check_includes.cmake
#
# Fails naming each file and line whose #include is written with "./" or
# "../": such a name is found beside the including file, past the header
# views (cmake/header_views.cmake) that keep a library to the folders it
# links. Every include is written from the project's root. The build
# folders (build*/) and .git are not looked at.
if(NOT ROOT)
  message(FATAL_ERROR "check_includes: ROOT is not given")
endif()
# The top folders one by one, so that no build folder is walked.
file(GLOB tops RELATIVE ${ROOT} ${ROOT}/*)
set(sources "")
foreach(top IN LISTS tops)
  if(top MATCHES "^(build.*|\\..*)$")
    continue()
  endif()
  if(IS_DIRECTORY ${ROOT}/${top})
    file(GLOB_RECURSE found_here RELATIVE ${ROOT} ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.h ${ROOT}/${top}/*.c
         ${ROOT}/${top}/*.cc ${ROOT}/${top}/*.hpp)
    list(APPEND sources ${found_here})
  elseif(top MATCHES "\\.(cpp|h|c|cc|hpp)$")
    list(APPEND sources ${top})
  endif()
endforeach()
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]\\.\\.?/")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND found "  ${source}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes written with ./ or ../ pass the header views; write them from the project's root:\n${found}")
endif()
