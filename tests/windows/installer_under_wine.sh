#!/usr/bin/env bash
# The setup for Windows under Wine, as a user meets it, in a fresh Wine prefix of its own:
#   a. `setup.exe /S` installs the program for the current user, with its Start menu
#      shortcut and its Apps & features entry;
#   b. the installed program, started from that shortcut, searches the product's own
#      sites (the sample sites behind the product's names);
#   c. a second start with a file page's address hands it to the first and ends;
#   d. a setup run while the program runs refuses and leaves it as it was; a setup over
#      the installed version keeps the user's data, and the program still starts;
#   e. the silent uninstaller removes the program, its shortcut and its entry, and keeps
#      the user's data.
# The product's sites are http://so.vantrel.example and http://pan.vantrel.example on
# port 80: the test runs in a network and mount namespace of its own, where a hosts file
# of its own names 127.0.0.1 for both and an nginx of its own on 127.0.0.1:80 passes each
# name to the sample sites (vantrel-sites.exe) and rewrites their own addresses in the
# pages to the product's names.
#
#   installer_under_wine.sh SETUP_EXE ZIP SITES_EXE SCREENSHOT
# Exit code 77 (skipped): the machine allows no namespace of the test's own.
set -euo pipefail
setup=$1
zip=$2
sites=$3
screenshot=$4

if [ "${VANTREL_INSTALLER_TEST_INSIDE:-}" != 1 ]; then
  if ! unshare --net --mount true 2>/dev/null; then
    echo "installer under Wine: skipped: this machine allows no network and mount namespace (unshare --net --mount)"
    exit 77
  fi
  VANTREL_INSTALLER_TEST_INSIDE=1 exec unshare --net --mount --fork bash "$0" "$@"
fi

build=$(cd "$(dirname "$setup")" && pwd)
work=$(mktemp -d)
chmod 755 "$work"
pids=()
started=$(date +%s)
export WINEPREFIX=$build/wine-prefix-installer WINEDEBUG=-all
# No Mono or Gecko, and no menu entries of the Linux desktop made from the shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "installer under Wine: $*" >&2
  for log in setup.log program.log second.log sites.log nginx/error.log nginx/access.log uninstall.log; do
    [ -s "$work/$log" ] && sed "s|^|  $log: |" "$work/$log" >&2
  done
  exit 1
}
# The first visible window named `pattern` within `seconds` (60 by default).
find_window() {
  local found
  for _ in $(seq $((${2:-60} * 10))); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) || true
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}
# The Windows form of a path in the prefix's drive C.
windows_path() {
  local path=${1#"$WINEPREFIX/drive_c/"}
  echo "C:\\${path//\//\\}"
}
# The value of `name` in the uninstall entry of user.reg as a program reads it (a DWORD in
# decimal; "" when the entry or the value is missing).
uninstall_value() {
  python3 - "$WINEPREFIX/user.reg" "$1" <<'PY'
import re, sys
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
key = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Vantrel]"
inside = False
for line in lines:
    if line.startswith("["):
        inside = line.split("]")[0] + "]" == key
    elif inside and line.startswith('"' + sys.argv[2] + '"='):
        value = line.split("=", 1)[1]
        if value.startswith("dword:"):
            print(int(value[6:], 16))
        else:
            print(re.sub(r"\\(.)", r"\1", value[1:-1]))
PY
}
# Stops a Windows process of the prefix started by this script, and waits for it.
stop() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
}

# The product's names, on this namespace's loopback only.
ip link set lo up
printf '127.0.0.1 localhost so.vantrel.example pan.vantrel.example\n::1 localhost\n' >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

# ---- a. the silent setup in a fresh prefix ----
rm -rf "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1 || fail "wineboot failed"
"$wine" "$setup" /S >"$work/setup.log" 2>&1 || fail "the silent setup ended with $?"
"$wineserver" -w  # the registry is on disk once the server has ended
users=("$WINEPREFIX"/drive_c/users/*/AppData/Local/Programs/Vantrel)
program_dir=${users[0]}
[ -f "$program_dir/vantrel.exe" ] || fail "no vantrel.exe under drive_c/users/*/AppData/Local/Programs/Vantrel"
user_dir=${program_dir%/AppData/Local/Programs/Vantrel}
data_dir=$user_dir/AppData/Local/Vantrel
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vantrel.lnk"
[ -f "$shortcut" ] || fail "no Start menu shortcut at $shortcut"
# The folder holds the portable zip's files and the uninstaller, nothing else.
installed=$(cd "$program_dir" && find . -type f | sed 's|^\./||' | sort)
expected=$( (cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | grep -v '/$'; echo Uninstall.exe) | sort)
[ "$installed" = "$expected" ] ||
  fail "the program folder differs from the zip and the uninstaller: $(diff <(echo "$expected") <(echo "$installed") | tr '\n' ' ')"
# The program carries its icon and version (what the shortcut and Apps & features show).
resources=$(wrestool -l "$program_dir/vantrel.exe")
grep -q 'type=group_icon' <<<"$resources" || fail "vantrel.exe has no icon: $resources"
grep -q 'type=version' <<<"$resources" || fail "vantrel.exe has no version information: $resources"
program_windows=$(windows_path "$program_dir")
version=$(sed -n 's/.*Vantrel-\(.*\)-setup\.exe$/\1/p' <<<"$setup")
while IFS='|' read -r name value; do
  [ "$(uninstall_value "$name")" = "$value" ] ||
    fail "uninstall entry: $name is '$(uninstall_value "$name")', not '$value'"
done <<EOF
DisplayName|Vantrel
DisplayVersion|$version
Publisher|Vantrel
DisplayIcon|$program_windows\\vantrel.exe,0
InstallLocation|$program_windows
UninstallString|"$program_windows\\Uninstall.exe"
QuietUninstallString|"$program_windows\\Uninstall.exe" /S
NoModify|1
NoRepair|1
EOF
size=$(uninstall_value EstimatedSize)
[ -n "$size" ] || fail "uninstall entry: no EstimatedSize"
on_disk=$(du -sk "$program_dir" | cut -f1)
[ "$size" -gt $((on_disk * 9 / 10)) ] && [ "$size" -lt $((on_disk * 11 / 10 + 8)) ] ||
  fail "uninstall entry: EstimatedSize $size KB, but the folder holds $on_disk KB"
echo "installer under Wine: a. installed silently into $program_windows ($on_disk KB) in $(($(date +%s) - started)) s"

# The user's data, which no setup or uninstaller may touch unasked.
mkdir -p "$data_dir"
echo "the user's own" >"$data_dir/kept-by-setup.txt"

# ---- b. the installed program, from its shortcut, over the product's own sites ----
engine_port=18080
sharing_port=18081
"$wine" "$sites" --engine-port $engine_port --sharing-port $sharing_port >"$work/sites.log" 2>&1 &
pids+=($!)
mkdir -p "$work/nginx/temp"
rewrites="sub_filter 'http://pan.localhost:$sharing_port' 'http://pan.vantrel.example';
      sub_filter 'http://engine.localhost:$engine_port' 'http://so.vantrel.example';
      sub_filter_once off; sub_filter_types *;
      proxy_set_header Accept-Encoding \"\";"
cat >"$work/nginx/nginx.conf" <<EOF
user root;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  server {
    listen 127.0.0.1:80;
    server_name so.vantrel.example;
    location / {
      proxy_pass http://127.0.0.1:$engine_port;
      $rewrites
    }
  }
  server {
    listen 127.0.0.1:80;
    server_name pan.vantrel.example;
    location / {
      proxy_pass http://127.0.0.1:$sharing_port;
      $rewrites
    }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>>"$work/nginx/error.log" &
pids+=($!)
for _ in $(seq 300); do
  curl -sf -o /dev/null "http://pan.vantrel.example/file/plain" && break
  sleep 0.1
done
# Read whole first: grep -q leaves at its first match, and curl, cut off, would fail the
# pipe.
results=$(curl -sf "http://so.vantrel.example/s?q=ubuntu" || true)
grep -q 'http://pan.vantrel.example/file/' <<<"$results" ||
  fail "the sample sites do not answer as the product's sites within 30 s"
: >"$work/nginx/access.log"
: >"$work/nginx/error.log"  # the refused tries while the sites started

"$wine" start /unix "$shortcut" >"$work/program.log" 2>&1 || fail "the shortcut did not start: $?"
window=$(find_window '^Vantrel V1\.1$') || fail "no window titled 'Vantrel V1.1' within 60 s of the shortcut"
sleep 1
xdotool mousemove --window "$window" 190 47 click 1
sleep 0.5
xdotool type --delay 50 "ubuntu"
xdotool key Return
# The program's page fetch asks with GET or POST.
for _ in $(seq 100); do grep -q '"[A-Z]* /s?q=ubuntu ' "$work/nginx/access.log" && break; sleep 0.1; done
grep -q '"[A-Z]* /s?q=ubuntu ' "$work/nginx/access.log" || fail "the search did not reach http://so.vantrel.example/s?q=ubuntu"
sleep 3
import -window root "$screenshot"
colours=$(convert "$screenshot" -format %k info:)
[ "$colours" -gt 16 ] || fail "the screen shows $colours colours: no window drawn"
echo "installer under Wine: b. the installed program searched the product's sites; screenshot $screenshot"

# ---- c. a second start hands a file page's address over to the first, and ends ----
page=http://pan.vantrel.example/file/plain
: >"$work/nginx/access.log"
"$wine" "$program_dir/vantrel.exe" "$page" >"$work/second.log" 2>&1 &
second=$!
pids+=($second)
for _ in $(seq 150); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$second" 2>/dev/null; then
  import -window root "${screenshot%.png}-second-start.png"
  fail "the second start with $page still runs after 15 s (windows: $(xdotool search --onlyvisible --name '^Vantrel V1\.1$' | wc -l))"
fi
find_window '^保存文件$' 30 >/dev/null || fail "the first start showed no save dialog (保存文件) for $page"
grep -q '"[A-Z]* /file/plain ' "$work/nginx/access.log" || fail "the file page $page was not read"
[ "$(xdotool search --onlyvisible --name '^Vantrel V1\.1$' | wc -l)" = 1 ] || fail "more than one window after the second start"
import -window root "${screenshot%.png}-handed-over.png"
echo "installer under Wine: c. a second start handed $page to the first and ended"

# ---- d. a setup while the program runs refuses; over the installed version, it keeps the data ----
xdotool search --onlyvisible --name '^Vantrel V1\.1$' >/dev/null || fail "Vantrel no longer runs before the setup meant to be refused"
before=$(md5sum "$program_dir/vantrel.exe")
status=0
"$wine" "$setup" /S >>"$work/setup.log" 2>&1 || status=$?
[ "$status" = 2 ] || fail "a silent setup while Vantrel runs ended with $status, not 2 (refused)"
[ "$(md5sum "$program_dir/vantrel.exe")" = "$before" ] || fail "a refused setup changed vantrel.exe"
xdotool search --onlyvisible --name '^Vantrel V1\.1$' >/dev/null || fail "the running program's window went away during the refused setup"
"$wineserver" -k 2>/dev/null || true  # the program and the sites
"$wineserver" -w
touch -d '2000-01-01' "$program_dir/Qt6Core.dll"
"$wine" "$setup" /S >>"$work/setup.log" 2>&1 || fail "the silent setup over the installed version ended with $?"
"$wineserver" -w
[ "$(stat -c %Y "$program_dir/Qt6Core.dll")" -gt 946684800 ] || fail "the setup over the installed version did not replace its files"
[ "$(cat "$data_dir/kept-by-setup.txt" 2>/dev/null)" = "the user's own" ] || fail "the setup over the installed version lost the user's data"
[ -n "$(uninstall_value DisplayName)" ] || fail "the uninstall entry is gone after the setup over the installed version"
"$wine" start /unix "$shortcut" >"$work/program.log" 2>&1 || fail "the shortcut did not start after the upgrade: $?"
find_window '^Vantrel V1\.1$' >/dev/null || fail "no window after the setup over the installed version"
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
echo "installer under Wine: d. a setup refused while Vantrel ran; over the installed version it kept the user's data"

# ---- e. the silent uninstaller ----
# It copies itself to a temporary folder, starts the copy and returns: the server ends
# once the copy has.
"$wine" "$program_dir/Uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the silent uninstaller ended with $?"
"$wineserver" -w
[ ! -e "$program_dir" ] || fail "the program folder is still there: $(cd "$program_dir" && find . | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start menu shortcut is still there"
[ -z "$(uninstall_value DisplayName)" ] || fail "the uninstall entry is still in user.reg"
[ "$(cat "$data_dir/kept-by-setup.txt" 2>/dev/null)" = "the user's own" ] || fail "the silent uninstaller removed the user's data"
echo "installer under Wine: e. the silent uninstaller removed the program, its shortcut and entry, and kept the user's data"
echo "installer under Wine: passed in $(($(date +%s) - started)) s"
