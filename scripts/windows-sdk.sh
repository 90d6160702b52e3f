#!/usr/bin/env bash
# Builds the Windows kit: Qt (Core, Gui, Widgets, Test, the windows and offscreen platform
# plugins and the windowsvista style), libcurl with Schannel, Boost.Regex and cpp-httplib
# (header only, for the sample sites), for x86_64-w64-mingw32, from
# Debian's own source packages, with Debian's MinGW-w64 and Debian's Qt as the host Qt.
# Nothing is downloaded but Debian's packages.
#
# The kit goes into a folder named by the hash of this script and the toolchain file; when
# that folder is there and whole, the script only checks it. It prints the folder's path
# last. Takes about 40 minutes on 2 idle cores (Qt is nearly all of it); with ccache's
# cache of an earlier build, a few minutes.
#
#   bash scripts/windows-sdk.sh            build or check the kit, print its folder
#   VANTREL_WINDOWS_KIT_CACHE=DIR ...      where kits are kept (default ~/.cache/vantrel)
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
toolchain=$project/cmake/mingw-w64.cmake

hash=$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)
cache=${VANTREL_WINDOWS_KIT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel}
kit=$cache/windows-kit-$hash

# What a whole kit holds; checked every time.
kit_files=(
  qt/bin/Qt6Core.dll qt/bin/Qt6Gui.dll qt/bin/Qt6Widgets.dll qt/bin/Qt6Test.dll
  qt/plugins/platforms/qwindows.dll qt/plugins/platforms/qoffscreen.dll
  qt/plugins/styles/qwindowsvistastyle.dll
  qt/lib/cmake/Qt6/Qt6Config.cmake
  curl/bin/libcurl.dll curl/bin/curl.exe curl/include/curl/curl.h
  boost/bin/boost_regex.dll boost/lib/libboost_regex.dll.a boost/include/boost/regex.hpp
  httplib/include/httplib.h
  runtime/libstdc++-6.dll runtime/libgcc_s_seh-1.dll runtime/libwinpthread-1.dll
)
check_kit() {
  for f in "${kit_files[@]}"; do
    [ -e "$kit/$f" ] || return 1
  done
}

if [ -e "$kit/complete" ]; then
  if check_kit; then
    echo "$kit"
    exit 0
  fi
  echo "windows-sdk: $kit is not whole; building it again" >&2
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Debian's source packages: a deb-src entry for the suites the machine already uses.
sources=/etc/apt/sources.list.d/vantrel-deb-src.sources
if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
  $sudo tee "$sources" >/dev/null <<'EOF'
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
EOF
  $sudo apt-get update -qq
fi

# One work folder at a fixed place, so that ccache finds an earlier build's objects. It
# stays after a failure, with the logs of each step.
work=$cache/windows-kit-build
rm -rf "$work" "$kit"
mkdir -p "$work" "$kit"
cd "$work"
apt-get source --download-only qt6-base curl boost1.74 cpp-httplib >/dev/null 2>&1
export CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=1
launcher=() compile=(x86_64-w64-mingw32-g++-posix)
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  compile=(ccache x86_64-w64-mingw32-g++-posix)
fi
jobs=(nice -n 10)

step() { echo "windows-sdk: $* ($(date +%T))" >&2; }

# --- Qt -------------------------------------------------------------------------------
step "Qt: unpacking"
dpkg-source -x qt6-base_*.dsc qt >/dev/null
step "Qt: configuring"
# Debian's Qt 6.4.2 runs moc, rcc and uic for the build (QT_HOST_PATH).
# - OpenGL off through INPUT_opengl: FEATURE_opengl=OFF alone leaves dynamicgl on, and
#   qwindowswindow.cpp does not compile then.
# - MinGW has no wintab.h: no tablet events.
# - direct2d stays on: without it qwindows.dll does not link (its DirectWrite font database).
#   direct2d1_1 goes: it only adds the direct2d platform plugin, a second build of the
#   windows plugin's sources that the program never loads.
# - Network, SQL, XML, D-Bus, printing and Concurrent are not used by the program.
# - The bundled zlib, pcre2, libpng, harfbuzz and freetype of Debian's repack are built in.
cmake -S qt -B qt-build -G Ninja --toolchain "$toolchain" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$kit/qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_pkg_config=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_tabletevent=OFF \
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
  -DFEATURE_xml=OFF -DFEATURE_dbus=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
  -DFEATURE_direct2d1_1=OFF -DFEATURE_vulkan=OFF -DFEATURE_androiddeployqt=OFF >qt-configure.log
step "Qt: building"
"${jobs[@]}" cmake --build qt-build -j2 >qt-build.log
cmake --install qt-build >/dev/null

# --- libcurl ----------------------------------------------------------------------------
step "libcurl: building"
dpkg-source -x curl_*.dsc curl >/dev/null
# Schannel is Windows' own TLS: no other TLS library, so libcurl.dll and curl.exe import
# only system DLLs. HTTP and HTTPS are all the program speaks.
cmake -S curl -B curl-build -G Ninja --toolchain "$toolchain" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$kit/curl" \
  -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=ON -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none >curl-configure.log
"${jobs[@]}" cmake --build curl-build -j2 >curl-build.log
cmake --install curl-build >/dev/null

# --- Boost.Regex ------------------------------------------------------------------------
step "Boost.Regex: building"
# Debian's repack keeps each library's headers in its own folder: they are merged, the
# library is built into a DLL from its sources, and only the headers it reads are kept.
mkdir -p boost-src boost-headers boost-build
tar xf boost1.74_*.orig.tar.xz -C boost-src --strip-components=1 \
  --wildcards '*/libs/*/include/*' '*/libs/regex/src/*'
for include in boost-src/libs/*/include boost-src/libs/*/*/include; do
  [ -d "$include/boost" ] && cp -rl "$include/boost" boost-headers/ 2>/dev/null || true
  [ -d "$include/boost" ] && cp -rln "$include/boost/." boost-headers/boost/
done
boost_flags=(-std=c++17 -O2 -Iboost-headers -DBOOST_ALL_NO_LIB -DBOOST_REGEX_DYN_LINK)
objects=()
for source in boost-src/libs/regex/src/*.cpp; do
  object=boost-build/$(basename "$source" .cpp).o
  "${jobs[@]}" "${compile[@]}" "${boost_flags[@]}" -DBOOST_REGEX_SOURCE \
    -Wno-deprecated-declarations -MMD -c "$source" -o "$object"
  objects+=("$object")
done
echo '#include <boost/regex.hpp>' >boost-build/probe.cpp
x86_64-w64-mingw32-g++-posix -std=c++20 "${boost_flags[@]}" -fsyntax-only -MMD \
  -MF boost-build/probe.d boost-build/probe.cpp
mkdir -p "$kit/boost/bin" "$kit/boost/lib" "$kit/boost/include"
x86_64-w64-mingw32-g++-posix -shared -o "$kit/boost/bin/boost_regex.dll" "${objects[@]}" \
  -Wl,--out-implib,"$kit/boost/lib/libboost_regex.dll.a"
cat boost-build/*.d | tr ' \\' '\n\n' | grep '^boost-headers/' | sort -u | while read -r header; do
  mkdir -p "$kit/boost/include/$(dirname "${header#boost-headers/}")"
  cp "$header" "$kit/boost/include/${header#boost-headers/}"
done

# --- the rest ---------------------------------------------------------------------------
# cpp-httplib for the sample sites and the test servers: the source package's header-only
# form (Debian's binary package ships it split, with its code in a Linux library).
step "cpp-httplib"
dpkg-source -x cpp-httplib_*.dsc httplib >/dev/null
mkdir -p "$kit/httplib/include"
cp httplib/httplib.h "$kit/httplib/include/"
# MinGW's runtime DLLs, which every program and DLL above imports.
mkdir -p "$kit/runtime"
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp "$gcc_dir"/libstdc++-6.dll "$gcc_dir"/libgcc_s_seh-1.dll "$kit/runtime/"
cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$kit/runtime/"

{
  echo "Windows kit for Vantrel, built $(date -u +%F) by scripts/windows-sdk.sh ($hash)"
  for package in qt6-base curl boost1.74 cpp-httplib; do
    echo "$package $(ls "$work" | sed -n "s/^${package}_\(.*\)\.dsc$/\1/p")"
  done
  echo "mingw-w64 g++ $(x86_64-w64-mingw32-g++-posix -dumpversion)"
} >"$kit/kit.txt"
check_kit
touch "$kit/complete"
cd "$cache"
rm -rf "$work"
step "done"
echo "$kit"
