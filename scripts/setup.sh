#!/usr/bin/env bash
# Installs the Debian packages Vantry builds, runs and tests with (only those missing).
# Usage: scripts/setup.sh [--test]   (--test adds what the test suite and CI need)
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config git
  libwxgtk3.2-dev libgtk-3-dev libatk1.0-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev libpcre2-dev libssl-dev
  libsecret-1-dev libspeechd-dev libbrlapi-dev libsdl2-dev libsdl2-mixer-dev
  libvlc-dev vlc-plugin-base libenchant-2-dev hunspell-en-us libx11-dev libfmt-dev
  speech-dispatcher
)
test_pkgs=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev zlib1g-dev
  xvfb xauth xdotool x11-utils matchbox-window-manager dbus dbus-x11 gnome-keyring libsecret-tools
  openssl sqlite3 curl
  at-spi2-core python3-pyatspi python3-gi gir1.2-atspi-2.0
  orca  # tests/program/orca.sh: the screen reader itself (speech-dispatcher is above)
  clang clang-format libclang-rt-14-dev llvm sox libsox-fmt-all
  clang-16 libclang-rt-16-dev  # fuzz targets: clang 14 has no std::source_location
  nodejs postgresql
)

want=("${build_pkgs[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${test_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
