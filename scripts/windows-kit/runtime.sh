# MinGW-w64's runtime DLLs, which every program and DLL of the kit imports. Run by
# windows-sdk.sh with the folder to copy them into as $1.
set -euo pipefail
prefix=$1
mkdir -p "$prefix"
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp "$gcc_dir"/libstdc++-6.dll "$gcc_dir"/libgcc_s_seh-1.dll "$prefix/"
cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$prefix/"
