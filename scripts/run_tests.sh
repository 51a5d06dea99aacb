#!/usr/bin/env bash
# Builds everything with warnings as errors (the presets of CMakePresets.json
# turn HAR_WERROR on) and runs every test:
#   - the checks of the source tree's shape (includes between the floors,
#     file sizes);
#   - the whole suite in a normal build (with the Python module's tests and
#     the viewer's tests in headless Chromium), then under AddressSanitizer
#     and UndefinedBehaviorSanitizer (leak checking on);
#   - the library installed, static and shared, with the example consumer
#     built and run against each installed package;
#   - the many-threads test under ThreadSanitizer;
#   - a short run of each fuzz target;
#   - the stages that need only the normal build, run side by side with the
#     sanitizer builds: the R package's check, the guide's examples run by
#     scripts/docs_examples.py, the documentation (scripts/docs.sh, warnings
#     as errors) and the Windows stage (scripts/windows_tests.sh: the cross
#     build, its tests under Wine, its outputs compared with the normal
#     build's) and the WebAssembly stage (scripts/wasm_tests.sh:
#     har-viewer.html built and tested from file:// in Chromium). Their output is kept in build/logs/ and printed when they end.
# Each stage prints its time. Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s)
# Everything is installed up front, so that no two stages run the package
# manager at once.
HAR_WITH_FUZZ=1 HAR_WITH_WINDOWS=1 scripts/setup.sh
jobs=$(nproc)
logs=$root/build/logs
mkdir -p "$logs"

# stage NAME COMMAND...: runs the command, then prints the stage's time.
stage() {
  local name=$1 t0 rc=0
  shift
  t0=$(date +%s)
  echo "== $name"
  "$@" || rc=$?
  echo "== $name: $(( $(date +%s) - t0 )) s$([ "$rc" = 0 ] || echo ", FAILED (status $rc)")"
  return "$rc"
}

# Stages in the background: started with background NAME COMMAND..., their
# logs printed and their statuses collected by finish_background.
declare -A bg_pids=()
background() {
  local name=$1
  shift
  rm -f "$logs/$name.status"
  (
    rc=0
    stage "$name" "$@" || rc=$?
    echo "$rc" >"$logs/$name.status"
  ) >"$logs/$name.log" 2>&1 &
  bg_pids[$name]=$!
  echo "== $name: started in the background (log in build/logs/$name.log)"
}
finish_background() {
  local failed=0 name
  for name in "${!bg_pids[@]}"; do
    # The status from its file: a wait on the process id alone can come after
    # the id was given again to another process (it wraps in a long run).
    wait "${bg_pids[$name]}" 2>/dev/null || true
    while [ ! -s "$logs/$name.status" ]; do sleep 1; done
    [ "$(cat "$logs/$name.status")" = 0 ] || failed=1
    cat "$logs/$name.log"
  done
  return "$failed"
}

release() {
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs"
  ctest --preset release -j "$jobs"
}
asan() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan -j "$jobs"
}
packages() {
  scripts/check_package.sh build/release
  cmake --preset shared >/dev/null
  cmake --build --preset shared -j "$jobs"
  scripts/check_package.sh build/shared
}
tsan() {
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs"
  mkdir -p build/tsan/test-config
  XDG_CONFIG_HOME="$PWD/build/tsan/test-config" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    build/tsan/threads_test
}

for check in scripts/check_includes.sh scripts/check_layout.sh; do
  [ -f "$check" ] && stage "check $(basename "$check" .sh)" bash "$check"
done
stage "normal build and tests" release
background r bash scripts/r_tests.sh build/release
background docs-examples /usr/bin/python3 scripts/docs_examples.py --build build/release --require-r --self-test
background docs bash scripts/docs.sh build/release
background windows bash scripts/windows_tests.sh build/release
background wasm bash scripts/wasm_tests.sh build/release
status=0
stage "sanitizer build and tests (address, undefined, leak)" asan || status=1
stage "installed package (static, then shared): example consumer with CMake and pkg-config" packages || status=1
stage "thread sanitizer build (the many-threads test only)" tsan || status=1
stage "fuzz smoke run" bash scripts/fuzz.sh --ci || status=1
finish_background || status=1
echo "== all stages: $(( $(date +%s) - start )) s$([ "$status" = 0 ] || echo ", FAILED")"
exit "$status"
