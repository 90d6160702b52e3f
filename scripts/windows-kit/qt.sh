# Qt 6.4.2 for Windows from Debian's qt6-base: Core, Gui, Widgets, Test, the windows and
# offscreen platform plugins and the windowsvista style. Debian's Qt 6.4.2 runs moc, rcc
# and uic for the build (QT_HOST_PATH). Run by windows-sdk.sh in an empty work folder,
# with the folder to install into as $1. About 63 CPU-minutes.
set -euo pipefail
prefix=$1
toolchain=$VANTREL_TOOLCHAIN
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

apt-get source --download-only qt6-base >/dev/null 2>&1
dpkg-source -x qt6-base_*.dsc qt >/dev/null
# - OpenGL off through INPUT_opengl: FEATURE_opengl=OFF alone leaves dynamicgl on, and
#   qwindowswindow.cpp does not compile then.
# - MinGW has no wintab.h: no tablet events.
# - direct2d stays on: without it qwindows.dll does not link (its DirectWrite font database).
#   direct2d1_1 goes: it only adds the direct2d platform plugin, a second build of the
#   windows plugin's sources that the program never loads.
# - Network, SQL, XML, D-Bus, printing and Concurrent are not used by the program.
# - The bundled zlib, pcre2, libpng, harfbuzz and freetype of Debian's repack are built in.
cmake -S qt -B qt-build -G Ninja --toolchain "$toolchain" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_pkg_config=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_tabletevent=OFF \
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
  -DFEATURE_xml=OFF -DFEATURE_dbus=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
  -DFEATURE_direct2d1_1=OFF -DFEATURE_vulkan=OFF -DFEATURE_androiddeployqt=OFF >qt-configure.log
nice -n 10 cmake --build qt-build -j2 >qt-build.log
cmake --install qt-build >/dev/null
