#!/usr/bin/env bash
# Sets up what is missing, checks that the core includes nothing of the windows
# and that every C++ file is formatted, builds everything and runs every test: the unit,
# integration and gui suites (under Xvfb, with a session bus, a Secret Service
# and the accessibility bus), the ThreadSanitizer build of the timeline tests
# and a short run of each fuzz target. Ends with CTest's summary.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh --test || exit 1
jobs=${VANTRY_JOBS:-$(nproc)}
status=0

echo "== the core without the windows' toolkit, and the format of every C++ file"
bash scripts/check_core_includes.sh || status=1
bash scripts/check_format.sh || status=1

echo "== build"
# Everything, into build/ (scripts/run.sh builds the program alone into build-run/).
VANTRY_BUILD_DIR=build bash scripts/build.sh -DVANTRY_BUILD_TESTS=ON -DVANTRY_BUILD_BENCH=ON \
  -DVANTRY_BUILD_GUI=ON || exit 1

if [ "${VANTRY_SKIP_TSAN:-0}" != 1 ]; then
  echo "== ThreadSanitizer build of the timeline tests"
  cmake -S . -B build-tsan -G Ninja -DVANTRY_TSAN=ON -DVANTRY_BUILD_GUI=OFF -DVANTRY_BUILD_BENCH=OFF >/dev/null &&
    ninja -C build-tsan -j "$jobs" unit_tests || status=1
  if [ $status -eq 0 ]; then
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      build-tsan/tests/unit_tests --gtest_filter='Timeline*' --gtest_brief=1 || status=1
  fi
fi

if [ "${VANTRY_SKIP_FUZZ:-0}" != 1 ] && ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz targets (bounded runs)"
  cc=clang; cxx=clang++
  if command -v clang++-16 >/dev/null; then cc=clang-16; cxx=clang++-16; fi
  if cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
      -DVANTRY_FUZZ=ON -DVANTRY_BUILD_GUI=OFF -DVANTRY_BUILD_TESTS=OFF -DVANTRY_BUILD_BENCH=OFF >/dev/null &&
     ninja -C build-fuzz -j "$jobs"; then
    for f in build-fuzz/fuzz/fuzz_*; do
      [ -x "$f" ] || continue
      corpus="$root/build-fuzz/corpus-$(basename "$f")"; mkdir -p "$corpus"
      seeds="$root/tests/data/fuzz/$(basename "$f" | sed 's/^fuzz_//')"
      echo "-- $(basename "$f")"
      # -max_len lets inputs nest as deep as the seeds do (40,000 levels).
      "$f" -max_total_time="${VANTRY_FUZZ_SECONDS:-30}" -rss_limit_mb=2048 -max_len=131072 "$corpus" \
        $( [ -d "$seeds" ] && echo "$seeds" ) >"$root/build-fuzz/$(basename "$f").log" 2>&1
      rc=$?
      tail -n 3 "$root/build-fuzz/$(basename "$f").log"
      [ $rc -eq 0 ] || { echo "fuzz target $(basename "$f") failed"; status=1; }
    done
  else
    status=1
  fi
fi

echo "== test suites"
bash tests/with_test_env.sh ctest --test-dir build --output-on-failure -j "${VANTRY_TEST_JOBS:-4}" \
  --timeout 600 || status=1
exit $status
