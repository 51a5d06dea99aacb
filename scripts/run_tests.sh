#!/usr/bin/env bash
# Builds everything with warnings as errors (the presets of CMakePresets.json
# turn HAR_WERROR on) and runs the whole test suite twice: a normal build,
# then one under AddressSanitizer and UndefinedBehaviorSanitizer (leak
# checking on). Then installs the library, static and shared, and builds and
# runs the example consumer against each installed package, and gives the
# fuzz targets a short run. Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
HAR_WITH_FUZZ=1 scripts/setup.sh
jobs=$(nproc)

echo "== normal build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== sanitizer build (address, undefined, leak)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== installed package (static, then shared): example consumer with CMake and pkg-config"
scripts/check_package.sh build/release
cmake --preset shared >/dev/null
cmake --build --preset shared -j "$jobs"
scripts/check_package.sh build/shared

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz smoke run"
  scripts/fuzz.sh --ci
fi
