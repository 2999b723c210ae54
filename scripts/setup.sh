#!/usr/bin/env bash
# Installs every Debian package that the build, the programs and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git
  libboost-dev libboost-system-dev libboost-thread-dev libboost-regex-dev
  libcrypto++-dev libjsoncpp-dev zlib1g-dev libminizip-dev
  libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxi-dev libxss-dev libxext-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  libasound2-dev libudev-dev uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool xclip x11-utils x11-xserver-utils imagemagick fonts-nanum libgl1-mesa-dri
  openssl python3 python3-gi dbus-daemon zip unzip curl libarchive-tools
  clang libclang-rt-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
