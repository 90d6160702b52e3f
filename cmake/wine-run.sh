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
# The prefix's server and Wine's own processes (services, the desktop), started apart
# with no output and kept 30 s past the last program: started by the program, they would
# keep the test's output open until they end, and CTest would wait for them.
"$(command -v wineserver || echo /usr/lib/wine/wineserver)" -p30 </dev/null >/dev/null 2>&1 || true
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
if [ "${VANTREL_WINE_FRESH_USER:-}" = 1 ]; then
  # A test program of the windows: the prefix user's Downloads folder starts empty. Wine
  # may have made it a link to the Linux user's own folder, which is never touched: the
  # link is replaced by a folder of the prefix.
  for downloads in "$WINEPREFIX"/drive_c/users/*/Downloads; do
    [ -e "$downloads" ] || [ -L "$downloads" ] || continue
    [ "$(basename "$(dirname "$downloads")")" = Public ] && continue
    if [ -L "$downloads" ]; then rm "$downloads"; else rm -rf "$downloads"; fi
    mkdir "$downloads"
  done
fi
exec "$wine" "$@"
