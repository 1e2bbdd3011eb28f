#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Perlo needs.
# Idempotent: packages already present are left as they are.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  libbrotli-dev brotli libpng-dev nlohmann-json3-dev libicu-dev
  libcurl4-openssl-dev libsodium-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick librsvg2-bin
  dbus dbus-x11 python3 python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0 gir1.2-webkit2-4.1
  minisign openssl ca-certificates iproute2 util-linux
  glib-networking at-spi2-core fonts-dejavu-core
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
