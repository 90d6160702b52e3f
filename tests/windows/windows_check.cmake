# Run by ctest (tests/windows/CMakeLists.txt) with STEP:
#   core         every file of text/, net/ and download/ compiles for Windows, and none
#                but a seam's POSIX side includes a POSIX header;
#   file-system  the file system seam's tests, built for Windows, pass under Wine;
#   code-page    the code page tests pass under Wine with a Chinese (936) and a Western
#                (1252) system code page alike;
#   file-names   the file name rules' tests pass under Wine.
# Configures the MinGW build folder BUILD on first use; ninja then keeps it current.
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS ${BUILD}/build.ninja)
  string(REPLACE "," ";" third_party "${THIRD_PARTY}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${VANTREL_SOURCE}/tests/windows/mingw -B ${BUILD} -G Ninja
            --toolchain ${VANTREL_SOURCE}/tests/windows/mingw-w64.cmake
            -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}
            -DVANTREL_SOURCE=${VANTREL_SOURCE} "-DVANTREL_THIRD_PARTY_HEADERS=${third_party}"
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE ${BUILD}/build.ninja)
    message(FATAL_ERROR "Configuring the Windows build failed:\n${output}")
  endif()
endif()

# Builds `target` and runs it under Wine with the environment `settings` (NAME=value;...).
function(run_under_wine target settings)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Building ${target} for Windows failed:\n${output}")
  endif()
  # A Wine prefix of the tests' own, made once; no Mono or Gecko is asked for.
  set(ENV{WINEPREFIX} ${BUILD}/wine-prefix)
  set(ENV{WINEDEBUG} -all)
  set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
  if(NOT EXISTS ${BUILD}/wine-prefix/system.reg)
    execute_process(COMMAND ${WINE} wineboot --init OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Making the Wine prefix failed:\n${output}")
    endif()
  endif()
  foreach(setting ${settings})
    string(REGEX MATCH "^([^=]+)=(.*)$" setting "${setting}")
    set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
  endforeach()
  execute_process(COMMAND ${WINE} ${BUILD}/${target}.exe RESULT_VARIABLE failed)
  # The prefix's server would linger a few seconds after the last program, and would keep
  # the locale it was started in.
  execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "${target} failed under Wine (${settings})")
  endif()
endfunction()

if(STEP STREQUAL "core")
  # The POSIX headers: only a seam's POSIX side (*_posix.cpp) may include one.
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

  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target windows_core -- -k 0
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
  file(READ ${BUILD}/core-source-count.txt count)
  string(REGEX MATCHALL "\nFAILED: [^\n]*\\.obj" failures "\n${output}")
  list(LENGTH failures failing)
  math(EXPR compiling "${count} - ${failing}")
  message(STATUS "${compiling} of ${count} core files compile for Windows")
  if(posix)
    list(JOIN posix "\n  " posix)
    message(SEND_ERROR "POSIX headers outside a seam's POSIX side:\n  ${posix}")
  endif()
  if(failed)
    message(FATAL_ERROR "The core does not compile for Windows:\n${output}")
  endif()
elseif(STEP STREQUAL "file-system")
  run_under_wine(file_system_tests "")
elseif(STEP STREQUAL "code-page")
  # Wine takes the system code page from the locale it is started in (the locale need not
  # exist on the machine).
  run_under_wine(code_page_tests "LC_ALL=zh_CN.UTF-8;LANG=zh_CN.UTF-8;VANTREL_SYSTEM_CODE_PAGE=936")
  run_under_wine(code_page_tests "LC_ALL=en_US.UTF-8;LANG=en_US.UTF-8;VANTREL_SYSTEM_CODE_PAGE=1252")
elseif(STEP STREQUAL "file-names")
  run_under_wine(file_name_tests "")
else()
  message(FATAL_ERROR "Unknown STEP '${STEP}'")
endif()
