#!/usr/bin/env bash
# Installs the Debian 12 packages the client, its tests and benchmarks need.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
PKGS=(
  build-essential cmake pkg-config ninja-build clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libgdk-pixbuf-2.0-dev
  libcurl4-openssl-dev liburiparser-dev nlohmann-json3-dev libsodium-dev libzip-dev libnotify-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool x11-utils wmctrl openbox xfwm4 imagemagick fonts-dejavu-core dbus dbus-x11
  minisign openssl python3 python3-gi tint2 iproute2 util-linux zip unzip
  wine wine64 g++-mingw-w64-x86-64-posix
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
