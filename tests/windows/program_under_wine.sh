#!/usr/bin/env bash
# The real window for Windows under Wine on a virtual X display, as a person meets it: the
# demo program (the product's window against the sample sites on loopback) starts, shows
# its window, takes a keyword typed into the keyword box and Enter, and lists the sample
# engine's hits; 普通下载 on the first hit reads its file page, Windows' own save dialog
# takes its proposed name, and the file is saved byte for byte as the site serves it. A
# screenshot of the screen with the result list is kept as the run's artefact. Then the
# product itself (its window over the product's own sites) starts and shows its window.
#
#   program_under_wine.sh DEMO_EXE PRODUCT_EXE SCREENSHOT
set -euo pipefail
demo=$1
product=$2
screenshot=$3
build=$(cd "$(dirname "$demo")/.." && pwd)
work=$(mktemp -d)
pids=()
# A prefix of its own: Wine's desktop process belongs to a prefix's server and draws on
# the display it was first started with, and the test programs run with none.
export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix-program} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The first visible window named `pattern` within 60 s. A search is tried again rather than
# left waiting, since a window that closes while it looks (a menu) ends it with an X error.
find_window() {
  local found
  for _ in $(seq 600); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) || true
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}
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
# A window manager, as a person has: frames, and the keyboard at the window that opens.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

# A first run of the demo in this prefix: no list or settings of an earlier one, and an
# empty Downloads folder (wine-run.sh), where the save dialog would otherwise ask whether
# to replace the file of an earlier run.
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Vantrel-demo
VANTREL_WINE_FRESH_USER=1 bash "$(dirname "$0")/../../cmake/wine-run.sh" "$demo" >"$work/demo.log" 2>&1 &
pids+=($!)
disown  # it is ended with the prefix's server below, and bash would report that
window=$(find_window '^Vantrel V1\.1$') ||
  fail "no window titled 'Vantrel V1.1' within 60 s"

# Places in the window (its client area, as main_window.ui lays it out under the menu
# bar): the keyword box, and the result list's first row.
sleep 1
xdotool mousemove --window "$window" 190 47 click 1
sleep 0.5
xdotool type --delay 50 "ubuntu"
xdotool key Return
sleep 4
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"
colours=$(convert "$screenshot" -format %k info:)
[ "$colours" -gt 16 ] || fail "the screen shows $colours colours: no window drawn"

# 普通下载 from the first row's menu (the menu holds it alone), and the save dialog's
# proposed name taken with Enter.
xdotool mousemove --window "$window" 60 144 click 1 sleep 0.5 click 3 sleep 1 key Down Return
dialog=$(find_window '^保存文件$') ||
  fail "no save dialog (保存文件) within 60 s of 普通下载"
# Enter once the dialog has the keyboard: its file name box holds the proposed name.
for _ in $(seq 100); do
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$dialog" ] && break
  sleep 0.1
done
sleep 1
import -window root "${screenshot%.png}-save-dialog.png"
xdotool key Return

# The downloads list says where the file went and from which file page; the sample site
# serves the same file id's bytes at /store/<id>/.
list=""
finished=""
for _ in $(seq 120); do
  list=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/Vantrel-demo/downloads.json 2>/dev/null | head -n1 || true)
  if [ -n "$list" ]; then
    finished=$(python3 - "$list" "$WINEPREFIX" <<'PY' || true
import json, sys, re
entries = json.load(open(sys.argv[1]))["downloads"]
done = [e for e in entries if e.get("state") == "finished"]
if done:
    e = done[0]
    target = e["target"].replace("\\", "/")
    drive, rest = target.split(":", 1)
    print(sys.argv[2] + "/drive_" + drive.lower() + rest, re.search(r"/file/([^/?]+)", e["page"]).group(1),
          e["page"].split("/file/")[0])
PY
)
  fi
  [ -n "$finished" ] && break
  sleep 0.5
done
[ -n "$finished" ] || fail "no download finished within 60 s (list: ${list:-none})"
read -r saved id site <<<"$finished"
import -window root "${screenshot%.png}-downloads.png"
curl -sf "$site/store/$id/file" -o "$work/expected" || fail "the sample site did not serve file $id"
cmp "$saved" "$work/expected" || fail "$saved differs from file $id as the site serves it"

# The product: its own window (over the product's own sites), once the demo has ended.
"$wineserver" -k 2>/dev/null || true
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Vantrel V1\.1$' >/dev/null 2>&1 || break
  sleep 0.1
done
bash "$(dirname "$0")/../../cmake/wine-run.sh" "$product" >"$work/product.log" 2>&1 &
pids+=($!)
find_window '^Vantrel V1\.1$' >/dev/null || fail "vantrel.exe showed no window titled 'Vantrel V1.1' within 60 s"
sleep 1
import -window root "${screenshot%.png}-product.png"
echo "program under Wine: the window searched, 普通下载 saved $(basename "$saved") ($(stat -c %s "$saved") bytes) byte for byte; screenshots at ${screenshot%.png}*.png"
