#!/usr/bin/env bash
# Installs every Debian package that the build, the host and the tests need.
# Quiet and idempotent; the only place where packages are named.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git python3 zip unzip curl
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libminizip-dev libtag1-dev
  libjpeg62-turbo-dev libpng-dev libwebp-dev libgif-dev libtiff-dev libexif-dev libstb-dev libcairo2-dev libpango1.0-dev fonts-dejavu-core fonts-noto-cjk
  fonts-noto-core fonts-noto-color-emoji
  libplist-dev libcpp-httplib-dev libjavascriptcoregtk-4.1-dev libfmt-dev libjemalloc-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
)
# Only for remaking committed fixtures by hand (media/fixtures/streams/make.sh); CI never asks.
if [ "${1:-}" = "--fixture-tools" ]; then
  packages=(ffmpeg lame flac vorbis-tools python3-mutagen)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
