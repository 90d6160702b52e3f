#!/usr/bin/env bash
# Runs a Windows program of the windows preset under Debian's Wine (CTest's emulator):
# a Wine prefix of the build folder's own, made once, without Mono or Gecko, and no Wine
# chatter on the output. The program is the first argument.
set -euo pipefail
program=$1
build=$(cd "$(dirname "$program")" && while [ ! -e CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)
export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  # Programs started at once would each try to make it.
  exec 9>"$build/wine-prefix.lock"
  flock 9
  [ -e "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1
  exec 9>&-
fi
exec "$wine" "$@"
