#!/usr/bin/env bash
# Configures and builds Vantry (Release with debug info) into build/, or into
# the folder named by VANTRY_BUILD_DIR. Extra arguments go to CMake; the folder
# keeps them for later builds, so each kind of build has a folder of its own:
# build/ holds everything (the program, tests and benchmarks), build-run/ the
# program alone (scripts/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VANTRY_JOBS:-$(nproc)}
dir=${VANTRY_BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
ninja -C "$dir" -j "$jobs"
