#!/usr/bin/env bash
# Sets up what is missing, builds and starts Vantry. The program alone is built,
# into build-run/, so that build/ (tests and benchmarks, scripts/test.sh) is
# never reconfigured by a start.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
VANTRY_BUILD_DIR=build-run bash scripts/build.sh -DVANTRY_BUILD_TESTS=OFF -DVANTRY_BUILD_BENCH=OFF \
  -DVANTRY_BUILD_GUI=ON
exec ./build-run/Vantry "$@"
