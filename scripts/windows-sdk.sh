#!/usr/bin/env bash
# Builds the Windows kit: Qt, libcurl with Schannel, Boost.Regex, cpp-httplib (header only,
# for the sample sites) and MinGW-w64's runtime DLLs, for x86_64-w64-mingw32, from
# Debian's own source packages, with Debian's MinGW-w64 and Debian's Qt as the host Qt.
# Nothing is downloaded but Debian's packages.
#
# Each part is built by its recipe in scripts/windows-kit/ into a folder named by the hash
# of the recipe and the toolchain file, so that a changed recipe rebuilds its own part
# alone; a part that is there and whole is only checked. The kit is a folder of links to
# its parts, named by their hashes. It prints the kit's path last. Takes about 35 minutes
# on 2 idle cores (Qt is nearly all of it).
#
#   bash scripts/windows-sdk.sh            build or check the kit, print its folder
#   VANTREL_WINDOWS_KIT_CACHE=DIR ...      where kits are kept (default ~/.cache/vantrel)
set -euo pipefail
cd "$(dirname "$0")/.."
recipes=$PWD/scripts/windows-kit
export VANTREL_TOOLCHAIN=$PWD/cmake/mingw-w64.cmake
cache=${VANTREL_WINDOWS_KIT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel}
parts=(qt curl boost httplib runtime)

# What a whole kit holds; checked every time.
kit_files=(
  qt/bin/Qt6Core.dll qt/bin/Qt6Gui.dll qt/bin/Qt6Widgets.dll qt/bin/Qt6Test.dll
  qt/plugins/platforms/qwindows.dll qt/plugins/platforms/qoffscreen.dll
  qt/plugins/styles/qwindowsvistastyle.dll
  qt/lib/cmake/Qt6/Qt6Config.cmake
  curl/bin/libcurl.dll curl/bin/curl.exe curl/include/curl/curl.h
  boost/bin/boost_regex.dll boost/lib/libboost_regex.dll.a boost/include/boost/regex.hpp
  boost/include/boost/config/helper_macros.hpp
  httplib/include/httplib.h
  runtime/libstdc++-6.dll runtime/libgcc_s_seh-1.dll runtime/libwinpthread-1.dll
)
part_hash() { cat "$recipes/$1.sh" "$VANTREL_TOOLCHAIN" | sha256sum | cut -c1-16; }
kit=$cache/windows-kit-$(for part in "${parts[@]}"; do part_hash "$part"; done | sha256sum | cut -c1-16)
check_kit() {
  for f in "${kit_files[@]}"; do
    [ -e "$kit/$f" ] || return 1
  done
}
step() { echo "windows-sdk: $* ($(date +%T))" >&2; }

if [ -e "$kit/complete" ] && check_kit; then
  echo "$kit"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Debian's source packages: a deb-src entry for the suites the machine already uses.
sources=/etc/apt/sources.list.d/vantrel-deb-src.sources
if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
  $sudo tee "$sources" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $sudo apt-get update -qq
fi

rm -rf "$kit"
mkdir -p "$kit" "$cache/windows-kit-parts"
for part in "${parts[@]}"; do
  folder=$cache/windows-kit-parts/$part-$(part_hash "$part")
  if [ ! -e "$folder/complete" ]; then
    step "$part: building"
    # One work folder at a fixed place, so that ccache finds an earlier build's objects. It
    # stays after a failure, with the logs of each step.
    work=$cache/windows-kit-build/$part
    rm -rf "$work" "$folder"
    mkdir -p "$work"
    (cd "$work" && CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=1 bash "$recipes/$part.sh" "$folder")
    touch "$folder/complete"
    rm -rf "$work"
  fi
  ln -s "$folder" "$kit/$part"
done

{
  echo "Windows kit for Vantrel, built $(date -u +%F) by scripts/windows-sdk.sh"
  for package in qt6-base curl boost1.74 cpp-httplib; do
    echo "$package $(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | head -n1)"
  done
  echo "mingw-w64 g++ $(x86_64-w64-mingw32-g++-posix -dumpversion)"
} >"$kit/kit.txt"
check_kit
touch "$kit/complete"
step "done"
echo "$kit"
