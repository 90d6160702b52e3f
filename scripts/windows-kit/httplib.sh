# cpp-httplib for the sample sites and the test servers on Windows: the source package's
# header-only form (Debian's binary package ships it split, with its code in a Linux
# library). Run by windows-sdk.sh in an empty work folder, with the folder to install
# into as $1.
set -euo pipefail
prefix=$1
apt-get source --download-only cpp-httplib >/dev/null 2>&1
dpkg-source -x cpp-httplib_*.dsc httplib >/dev/null
mkdir -p "$prefix/include"
cp httplib/httplib.h "$prefix/include/"
