#!/usr/bin/env bash
# Power cuts at every point of a longer download than the test command's: the recorded
# run breaks its connection N times (default 8). Prints the states each scenario checked.
set -euo pipefail
cd "$(dirname "$0")/.."
breaks="${1:-8}"
export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}" CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
[ -f build/sanitize/build.ninja ] || cmake --preset sanitize
cmake --build build/sanitize --target crash_state_tests
VANTREL_CRASH_BREAKS="$breaks" ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" build/sanitize/tests/crash/crash_state_tests
