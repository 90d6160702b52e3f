#!/usr/bin/env bash
# The real window for Windows under Wine on a virtual X display, as a person meets it: the
# demo program (the product's window against the sample sites on loopback) starts, shows
# its window, takes a keyword typed into the keyword box and Enter, and lists the sample
# engine's hits. A screenshot of the screen is kept as the run's artefact.
#
#   program_under_wine.sh DEMO_EXE SCREENSHOT
set -euo pipefail
demo=$1
screenshot=$2
build=$(cd "$(dirname "$demo")/.." && pwd)
work=$(mktemp -d)
pids=()
export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "program under Wine: $*" >&2
  [ -s "$work/demo.log" ] && sed 's/^/  demo: /' "$work/demo.log" >&2
  exit 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")

# A first run of the demo in this prefix: no list or settings of an earlier one.
[ -e "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/*/vantrel-demo

"$wine" "$demo" >"$work/demo.log" 2>&1 &
pids+=($!)
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vantrel V1\.1$' | head -n1) ||
  fail "no window titled 'Vantrel V1.1' within 60 s"

# The keyword box has the keyboard when the window opens; Enter searches.
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 1
xdotool type --delay 50 "ubuntu"
xdotool key Return
sleep 4
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"
colours=$(convert "$screenshot" -format %k info:)
[ "$colours" -gt 16 ] || fail "the screen shows $colours colours: no window drawn"
echo "program under Wine: the window came up and searched; screenshot at $screenshot"
