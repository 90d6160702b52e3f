# libcurl 7.88.1 for Windows from Debian's curl, with Schannel, Windows' own TLS: no other
# TLS library, so libcurl.dll and curl.exe import only system DLLs. HTTP and HTTPS are all
# the program speaks. Run by windows-sdk.sh in an empty work folder, with the folder to
# install into as $1. About 2 minutes.
set -euo pipefail
prefix=$1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)

apt-get source --download-only curl >/dev/null 2>&1
dpkg-source -x curl_*.dsc curl >/dev/null
cmake -S curl -B curl-build -G Ninja --toolchain "$VANTREL_TOOLCHAIN" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=ON -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none >curl-configure.log
nice -n 10 cmake --build curl-build -j2 >curl-build.log
cmake --install curl-build >/dev/null
