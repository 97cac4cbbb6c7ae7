#!/usr/bin/env bash
# Sets up what is missing, builds and starts Vantry.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DVANTRY_BUILD_TESTS=OFF -DVANTRY_BUILD_BENCH=OFF
exec ./build/Vantry
