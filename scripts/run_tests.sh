#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite
# twice: a normal build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer (leak checking on). Then the many-threads test
# alone under ThreadSanitizer. Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
HAR_WITH_FUZZ=1 scripts/setup.sh
jobs=$(nproc)

echo "== normal build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAR_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== sanitizer build (address, undefined, leak)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHAR_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== thread sanitizer build (the many-threads test only)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAR_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target threads_test
mkdir -p build/tsan/test-config
XDG_CONFIG_HOME="$PWD/build/tsan/test-config" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build/tsan/threads_test

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz smoke run"
  scripts/fuzz.sh --ci
fi
