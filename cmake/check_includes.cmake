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
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.cpp ${ROOT}/*.h ${ROOT}/*.c ${ROOT}/*.cc ${ROOT}/*.hpp)
set(found "")
foreach(source IN LISTS sources)
  if(source MATCHES "^(build[^/]*|\\.git)/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]\\.\\.?/")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND found "  ${source}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes written with ./ or ../ pass the header views; write them from the project's root:\n${found}")
endif()
