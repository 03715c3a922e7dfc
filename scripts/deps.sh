#!/usr/bin/env bash
# Installs the Debian packages the suite builds and tests with. This is the one place that
# lists them. Does nothing when every package is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libwxgtk3.2-dev libbz2-dev zlib1g-dev libuu-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth python3 curl swaks mpop fetchmail bzip2 socat
  libxml2-utils srecord python3-intelhex python3-nmea2 python3-serial xdg-utils tzdata ppp
  user-mode-linux iproute2 xdotool
  clang libclang-rt-14-dev
  libusb-1.0-0-dev umockdev libumockdev-dev lrzsz
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
