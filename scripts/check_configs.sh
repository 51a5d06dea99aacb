#!/usr/bin/env bash
# Builds the project with no option given in every build type with g++ and
# clang++ and reports the warnings of each build (a build that fails stops
# the loop). Slow: eight full builds, under build/cfg-COMPILER-TYPE.
#
#   scripts/check_configs.sh [TYPE...]    (default: Debug Release RelWithDebInfo MinSizeRel)
set -euo pipefail
cd "$(dirname "$0")/.."
types=("$@")
[ ${#types[@]} -gt 0 ] || types=(Debug Release RelWithDebInfo MinSizeRel)
status=0
for cxx in g++ clang++; do
  for type in "${types[@]}"; do
    name=gcc
    [ "$cxx" = clang++ ] && name=clang
    dir=build/cfg-$name-$(echo "$type" | tr '[:upper:]' '[:lower:]')
    log=$dir.log
    if cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type" >"$log" 2>&1 &&
       cmake --build "$dir" -j "${JOBS:-$(nproc)}" >>"$log" 2>&1; then
      echo "$cxx $type: built, $(grep -c 'warning:' "$log" || true) warnings (log: $log)"
      grep -q 'warning:' "$log" && status=1
    else
      echo "$cxx $type: FAILED (log: $log)"
      exit 1
    fi
  done
done
exit "$status"
