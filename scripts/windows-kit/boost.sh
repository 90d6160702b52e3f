# Boost.Regex 1.74 for Windows from Debian's boost1.74: a DLL built from the library's
# sources, and only the headers that it and <boost/regex.hpp> read. Debian's repack keeps
# each library's headers in its own folder; they are merged first. Run by windows-sdk.sh
# in an empty work folder, with the folder to install into as $1. About a minute.
set -euo pipefail
prefix=$1
compile=(x86_64-w64-mingw32-g++-posix)
command -v ccache >/dev/null && compile=(ccache x86_64-w64-mingw32-g++-posix)

apt-get source --download-only boost1.74 >/dev/null 2>&1
mkdir -p boost-src boost-headers boost-build
tar xf boost1.74_*.orig.tar.xz -C boost-src --strip-components=1 \
  --wildcards '*/libs/*/include/*' '*/libs/regex/src/*'
for include in boost-src/libs/*/include boost-src/libs/*/*/include; do
  [ -d "$include/boost" ] && cp -rl "$include/boost" boost-headers/ 2>/dev/null || true
  [ -d "$include/boost" ] && cp -rln "$include/boost/." boost-headers/boost/
done
flags=(-std=c++17 -O2 -Iboost-headers -DBOOST_ALL_NO_LIB -DBOOST_REGEX_DYN_LINK)
objects=()
# -MD, not -MMD: Boost marks its config headers as system headers, and -MMD would leave
# out what they include.
for source in boost-src/libs/regex/src/*.cpp; do
  object=boost-build/$(basename "$source" .cpp).o
  nice -n 10 "${compile[@]}" "${flags[@]}" -Wno-deprecated-declarations -MD \
    -c "$source" -o "$object"
  objects+=("$object")
done
echo '#include <boost/regex.hpp>' >boost-build/probe.cpp
x86_64-w64-mingw32-g++-posix -std=c++20 "${flags[@]}" -Wno-deprecated-declarations -fsyntax-only -MD \
  -MF boost-build/probe.d boost-build/probe.cpp
mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include"
x86_64-w64-mingw32-g++-posix -shared -o "$prefix/bin/boost_regex.dll" "${objects[@]}" \
  -Wl,--out-implib,"$prefix/lib/libboost_regex.dll.a"
cat boost-build/*.d | tr ' \\' '\n\n' | grep '^boost-headers/' | sort -u | while read -r header; do
  mkdir -p "$prefix/include/$(dirname "${header#boost-headers/}")"
  cp "$header" "$prefix/include/${header#boost-headers/}"
done
