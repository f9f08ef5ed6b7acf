# The Windows release zip (scripts/package --windows, or cpack in
# build-windows): one folder bootdisk-VERSION-win64 holding the two programs
# (stripped), the sample install.dat beside them, README.txt for Windows users
# and the licences. Nothing of the tests is installed.

# The sample install.dat is packed by the tool of a host build of its own
# (build-windows/host), as the Linux build packs it: the archive is the same
# bytes on every host, and its sources need host tools (nasm, the banner and
# base-image makers).
include(ExternalProject)
set(host_dir ${CMAKE_BINARY_DIR}/host)
set(host_archive ${host_dir}/sample/install.dat)
ExternalProject_Add(host_sample
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${host_dir}
  PREFIX ${CMAKE_BINARY_DIR}/host-steps
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DBOOTDISK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target sample_archive
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${host_archive}
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD OFF)
set(BOOTDISK_SAMPLE_ARCHIVE ${host_archive} CACHE INTERNAL "The sample install.dat")

# Texts for Notepad: CRLF line ends, the bytes otherwise as they are.
set(doc_dir ${CMAKE_CURRENT_BINARY_DIR}/windows)
function(windows_text source target)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${target}.new "${text}")
  file(COPY_FILE ${target}.new ${target} ONLY_IF_DIFFERENT)
  file(REMOVE ${target}.new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/README.txt.in ${doc_dir}/README.txt @ONLY NEWLINE_STYLE CRLF)
windows_text(${CMAKE_CURRENT_SOURCE_DIR}/copyright ${doc_dir}/LICENSE.txt)
windows_text(${CMAKE_SOURCE_DIR}/sample/cd/LICENSE ${doc_dir}/velk.txt)
# The run time linked into the programs: MinGW-w64's C run time and thread
# library, GCC's libgcc and libstdc++ (with the GCC run-time library
# exception), as Debian's packages of the toolchain give their terms.
set(runtime_licences
  mingw-w64.txt /usr/share/doc/mingw-w64-common/copyright
  gcc-runtime.txt /usr/share/doc/gcc-mingw-w64-base/copyright)
set(licence_files ${doc_dir}/velk.txt)
while(runtime_licences)
  list(POP_FRONT runtime_licences name source)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: the Windows zip carries it as licenses/${name} "
                        "(scripts/setup --windows installs the toolchain that has it)")
  endif()
  windows_text(${source} ${doc_dir}/${name})
  list(APPEND licence_files ${doc_dir}/${name})
endwhile()

install(FILES ${host_archive} ${doc_dir}/README.txt ${doc_dir}/LICENSE.txt DESTINATION .)
install(FILES ${licence_files} DESTINATION licenses)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME bootdisk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
