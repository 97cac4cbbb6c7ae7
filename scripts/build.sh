#!/usr/bin/env bash
# Configures and builds Vantry into build/ (Release with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VANTRY_JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
ninja -C build -j "$jobs"
