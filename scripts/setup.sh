#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks, the demo and the
# Debian package with its checks need, and the Windows checks of the core (MinGW-w64, Wine)
# and of the Windows setup (makensis, wrestool, ip).
# Idempotent: when everything is there it only checks and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev libgl-dev qt6-translations-l10n
  libcurl4-openssl-dev libboost-regex-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  clang libclang-rt-14-dev
  curl python3 time
  xvfb xauth xdotool openbox imagemagick fonts-wqy-microhei
  librsvg2-bin
  dpkg-dev file desktop-file-utils appstream x11-utils
  g++-mingw-w64-x86-64-posix googletest wine64
  nsis icoutils iproute2
  nginx-light apache2 lighttpd aria2
)

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  # The web servers are tools of the tests, which start them with configurations of their
  # own: their system services must not start (and take port 80) on installation.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    trap '$sudo rm -f "$policy"' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
