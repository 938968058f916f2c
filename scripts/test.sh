#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the whole
# suite again under address and undefined-behaviour sanitizers, then the
# Windows build with its tests under wine, then the page in a browser, then
# each fuzzing target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${WEB_PACKAGES[@]}" \
  "${FUZZ_PACKAGES[@]}"

jobs=$(nproc)
echo "== normal build and tests"
# Tests and benchmarks are asked for by name, so that a missing package
# stops the run instead of leaving a part out.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBONDCONV_TESTS=ON -DBONDCONV_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== sanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBONDCONV_SANITIZE=ON \
  -DBONDCONV_TESTS=ON -DBONDCONV_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== Windows build and tests under wine"
scripts/windows.sh

echo "== the page, built for the browser and tested in chromium and firefox-esr"
scripts/web.sh

if [ -x scripts/fuzz.sh ]; then
  echo "== bounded fuzzing"
  FUZZ_SECONDS=${FUZZ_SECONDS:-60} scripts/fuzz.sh
fi
