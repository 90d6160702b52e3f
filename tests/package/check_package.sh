#!/usr/bin/env bash
# Checks the built Debian package from the outside: unpacks it into a temporary folder and
# looks at what a user's machine would get.
#   check_package.sh contents|metadata|depends|window <package.deb> <application id>
set -euo pipefail
# A command that fails where no check expected it names its line rather than ending silently.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

check=$1
deb=$2
app_id=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ -f "$deb" ] || fail "no package at $deb (run cpack first)"
root=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"

binary=usr/bin/vantrel
desktop=usr/share/applications/$app_id.desktop
icon=usr/share/icons/hicolor/scalable/apps/$app_id.svg
metainfo=usr/share/metainfo/$app_id.metainfo.xml

# The value of one key of the desktop entry.
desktop_value() {
  sed -n "s/^$1=//p" "$root/$desktop"
}

check_contents() {
  local expected actual
  expected=$(printf '%s\n' "$binary" "$desktop" "$icon" "$metainfo" | sort)
  actual=$(cd "$root" && find . -mindepth 1 ! -type d | sed 's|^\./||' | sort)
  [ "$actual" = "$expected" ] || fail "package files differ from the expected list:
$(diff <(echo "$expected") <(echo "$actual") || true)"

  # Every folder holds one of the files: nothing empty, nothing stray.
  local dir
  while read -r dir; do
    grep -q "^$dir/" <<<"$expected" || fail "folder $dir holds none of the expected files"
  done < <(cd "$root" && find . -mindepth 1 -type d | sed 's|^\./||')

  dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | while read -r mode owner path; do
    [ "$owner" = root/root ] || fail "$path is owned by $owner"
    case "$mode" in
      d*) [ "$mode" = drwxr-xr-x ] || fail "folder $path has mode $mode" ;;
      *) if [ "$path" = "./$binary" ]; then want=-rwxr-xr-x; else want=-rw-r--r--; fi
         [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want" ;;
    esac
  done

  # The package carries the optimised build: no sanitizer runtime, no debug symbols.
  if objdump -p "$root/$binary" | grep -E 'NEEDED +lib(a|ub|t|l)san'; then
    fail "the packaged binary is a sanitizer build"
  fi
  file "$root/$binary" | grep -q ', stripped' || fail "the packaged binary is not stripped"
}

check_metadata() {
  desktop-file-validate "$root/$desktop" || fail "desktop-file-validate rejects $desktop"
  appstreamcli validate --no-net "$root/$metainfo" || fail "appstreamcli rejects $metainfo"

  # The three files must point at each other and at the binary.
  # The program, with the addresses the desktop hands it (a file page dropped on its icon).
  [ "$(desktop_value Exec)" = "vantrel %U" ] || fail "Exec is '$(desktop_value Exec)'"
  [ -x "$root/usr/bin/$(desktop_value Exec | cut -d' ' -f1)" ] || fail "Exec names no packaged program"
  [ "$(desktop_value Icon)" = "$app_id" ] || fail "Icon is '$(desktop_value Icon)', not $app_id"
  grep -q "<id>$app_id</id>" "$root/$metainfo" || fail "the metadata's id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$root/$metainfo" ||
    fail "the metadata does not launch $app_id.desktop"
  grep -q '<binary>vantrel</binary>' "$root/$metainfo" || fail "the metadata provides no binary"
  grep -q '<screenshot type="default">' "$root/$metainfo" || fail "the metadata has no screenshot"
  grep -q '<project_license>[^<]' "$root/$metainfo" || fail "the metadata has no license"

  local categories
  categories=";$(desktop_value Categories)"
  for category in Network FileTransfer; do
    [[ $categories == *";$category;"* ]] || fail "category $category missing"
  done
  for key in Name GenericName Comment; do
    [ -n "$(desktop_value "$key")" ] || fail "no English $key"
    [ -n "$(desktop_value "$key\[zh_CN\]")" ] || fail "no Chinese $key"
  done

  rsvg-convert --width 64 --height 64 --output "$root/icon.png" "$root/$icon" ||
    fail "the icon does not render"
}

# The package that owns a shared library file, looked up by its real path as well because
# the library folders of a merged /usr have two names.
owning_package() {
  local path=$1
  dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null ||
    dpkg -S "/usr$(realpath "$path")" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null
}

# The package name of dpkg -S's first answer, reading every line so that dpkg never writes
# into a closed pipe.
first_package() {
  awk -F: 'NR == 1 {print $1}'
}

check_depends() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  [ -n "$depends" ] || fail "the package has no Depends line"
  echo "Depends: $depends"

  # Every library the binary links directly comes from a package named in Depends.
  local depended needed library path package names
  depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/ //g')
  needed=$(objdump -p "$root/$binary" | awk '$1 == "NEEDED" {print $2}')
  [ -n "$needed" ] || fail "the binary links no shared library"
  for library in $needed; do
    # ldd names the dynamic loader by its path, every other library by its name.
    path=$(ldd "$root/$binary" |
      awk -v lib="$library" '$1 == lib {print $3} $1 ~ ("/" lib "$") {print $1}')
    [ -n "$path" ] || fail "$library is not found on this machine"
    package=$(owning_package "$path" | first_package) ||
      fail "no package owns $path"
    # A library package may be depended on by a name it provides (an ABI variant).
    names=$(printf '%s\n' "$package" \
      "$(dpkg-query -W -f='${Provides}' "$package" | tr ',' '\n' | sed 's/(.*)//; s/ //g')")
    grep -qxFf <(grep . <<<"$names") <<<"$depended" ||
      fail "$library ($package) is missing from Depends"
  done

  # libcurl is loaded when first used, so the binary does not name it; Depends must.
  # awk reads the whole list: leaving early would end ldconfig on a broken pipe.
  path=$(ldconfig -p | awk '$1 == "libcurl.so.4" && !found {print $NF; found = 1}')
  [ -n "$path" ] || fail "libcurl.so.4 is not found on this machine"
  package=$(owning_package "$path" | first_package) || fail "no package owns $path"
  grep -qxF "$package" <<<"$depended" || fail "libcurl.so.4 ($package) is missing from Depends"
}

check_window() {
  # The program starts on Qt's offscreen platform and keeps running.
  local status=0
  (cd "$root" && QT_QPA_PLATFORM=offscreen timeout 3 "$root/$binary") || status=$?
  [ "$status" -eq 124 ] || fail "the program ended with status $status on the offscreen platform"

  # On a virtual X display it shows its window, titled and with its icon.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
  pids+=($!)
  local tries=0
  until [ -s "$root/display" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "Xvfb did not start: $(cat "$root/xvfb.log")"
    sleep 0.1
  done
  export DISPLAY=:$(head -n1 "$root/display")

  QT_QPA_PLATFORM=xcb "$root/$binary" 2>"$root/vantrel.log" &
  pids+=($!)
  local window
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Vantrel V1\.1$' | awk 'NR == 1') ||
    fail "no visible window titled 'Vantrel V1.1': $(cat "$root/vantrel.log")"
  [ "$(xdotool getwindowname "$window")" = "Vantrel V1.1" ] || fail "the window title differs"

  local icons
  icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' || true)
  for size in 16 32 48; do
    grep -q "Icon ($size x $size)" <<<"$icons" || fail "the window has no ${size}px icon: $icons"
  done

  # Docks group the window under the desktop entry by its window class.
  xprop -id "$window" WM_CLASS | grep -q "\"$(desktop_value StartupWMClass)\"" ||
    fail "WM_CLASS $(xprop -id "$window" WM_CLASS) does not match StartupWMClass"
}

case "$check" in
  contents | metadata | depends | window) "check_$check" ;;
  *) fail "unknown check $check" ;;
esac
echo "package check '$check' passed"
