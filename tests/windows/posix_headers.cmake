# Run by ctest: no file of text/, net/ or download/ includes a POSIX header but a seam's
# POSIX side (*_posix.cpp). MinGW-w64 has some of them, so the Windows build alone would
# not tell.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files ${VANTREL_SOURCE}/text/*.h ${VANTREL_SOURCE}/text/*.cpp ${VANTREL_SOURCE}/net/*.h
     ${VANTREL_SOURCE}/net/*.cpp ${VANTREL_SOURCE}/download/*.h ${VANTREL_SOURCE}/download/*.cpp)
set(posix "")
foreach(file ${files})
  if(file MATCHES "_posix\\.cpp$")
    continue()
  endif()
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<(unistd|fcntl|dlfcn|pthread|sys/[a-z_]+)\\.h>")
  foreach(line ${includes})
    file(RELATIVE_PATH name ${VANTREL_SOURCE} ${file})
    list(APPEND posix "${name}: ${line}")
  endforeach()
endforeach()
if(posix)
  list(JOIN posix "\n  " posix)
  message(FATAL_ERROR "POSIX headers outside a seam's POSIX side:\n  ${posix}")
endif()
