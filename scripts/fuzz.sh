#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs them on the checked-in corpus.
#
#   scripts/fuzz.sh --ci                  every target for a short bounded time (CI);
#                                         new inputs go to a scratch corpus
#   scripts/fuzz.sh TARGET SECONDS [RUNS] one target for longer (stopping early after
#                                         RUNS executions when given); new inputs are
#                                         kept in build/fuzz/corpus/TARGET for the next run
#   scripts/fuzz.sh all SECONDS [RUNS]    every target, one after the other
#
# Findings go to build/fuzz/findings, the log of each run to build/fuzz/TARGET.log.
#
# Targets: readhar_fuzz, islahey_fuzz, roundtrip_fuzz, memread_fuzz, buildhar_fuzz, viewapi_fuzz, csvimport_fuzz,
# salvage_fuzz, mapping_fuzz (the map reader of har aggregate). Crashing inputs that are
# fixed are kept under fuzz/regressions/<target>/ and replayed by --ci.
set -euo pipefail
cd "$(dirname "$0")/.."
HAR_WITH_FUZZ=1 scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

targets=(readhar_fuzz islahey_fuzz roundtrip_fuzz memread_fuzz buildhar_fuzz viewapi_fuzz csvimport_fuzz salvage_fuzz mapping_fuzz)
# A smaller quarantine than the default 256 MB: the targets allocate and free
# the same few blocks on every run, and with the large one every run touches
# fresh pages (about twice the runs per second with 16 MB).
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16
mkdir -p build/fuzz/findings

run_one() {
  local target=$1 seconds=$2 runs=${3:-} keep=${4:-1}
  local scratch
  if [ "$keep" = 1 ]; then
    scratch=build/fuzz/corpus/$target
    mkdir -p "$scratch"
  else
    scratch=$(mktemp -d)
  fi
  local regress="fuzz/regressions/$target"
  if [ -d "$regress" ] && [ -n "$(ls -A "$regress")" ]; then
    echo "== $target: replaying regressions"
    # With a budget that admits every regression input: one of them holds an
    # array of 120 million elements (about 840 MB of values and pointers),
    # more than fuzzing can afford per run but cheap enough to replay once.
    HAR_FUZZ_BUDGET=300000000 build/fuzz/$target -runs=0 -rss_limit_mb=6144 "$regress"/*
  fi
  echo "== $target: fuzzing for ${seconds}s"
  local log=build/fuzz/$target.log rc=0
  local limit=()
  [ -n "$runs" ] && limit=(-runs="$runs")
  build/fuzz/$target -max_total_time="$seconds" "${limit[@]}" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
    -dict=fuzz/har.dict -artifact_prefix=build/fuzz/findings/"$target"- -print_final_stats=1 \
    "$scratch" "fuzz/corpus/$target" >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$log"
  else
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb|#[0-9]+ +DONE)' "$log" || true
  fi
  [ "$keep" = 1 ] || rm -rf "$scratch"
  return "$rc"
}

if [ "${1:-}" = "--ci" ]; then
  for t in "${targets[@]}"; do run_one "$t" 20 "" 0; done
elif [ "${1:-}" = "all" ]; then
  for t in "${targets[@]}"; do run_one "$t" "${2:-600}" "${3:-}"; done
else
  run_one "${1:?target}" "${2:-600}" "${3:-}"
fi
