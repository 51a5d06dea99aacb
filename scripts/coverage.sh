#!/usr/bin/env bash
# Line coverage of the record and header array layers (clang's source-based
# coverage, llvm-profdata and llvm-cov 14), either by the test suite or by
# the fuzz corpora. Not part of the test command: a full extra build and run.
#
#   scripts/coverage.sh [DIR...]            the test suite: builds the coverage
#                                           preset and runs every test with ctest
#   scripts/coverage.sh --corpus [DIR...]   the fuzz targets (without sanitizers,
#                                           under build/fuzz-coverage) each run once
#                                           over its corpus: fuzz/corpus/T, the
#                                           working corpus build/fuzz/corpus/T that
#                                           scripts/fuzz.sh keeps, fuzz/regressions/T
#
# DIR defaults to recfile harfile. Prints llvm-cov's rows of each directory's
# files and the lines of the directory together; the report of every file is
# kept in BUILD/coverage.txt, the merged profile in BUILD/coverage.profdata
# (for the lines themselves: llvm-cov-14 show -instr-profile=... BINARY FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=tests
if [ "${1:-}" = --corpus ]; then
  mode=corpus
  shift
fi
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(recfile harfile)
llvm=14
for tool in llvm-profdata-$llvm llvm-cov-$llvm; do
  command -v "$tool" >/dev/null || { echo "coverage.sh: $tool is missing (Debian package llvm-$llvm)" >&2; exit 1; }
done
jobs=${JOBS:-$(nproc)}

bins=()
if [ "$mode" = tests ]; then
  build=build/coverage
  cmake --preset coverage >/dev/null
  cmake --build --preset coverage -j "$jobs"
else
  build=build/fuzz-coverage
  flags="-fprofile-instr-generate -fcoverage-mapping"
  cmake --preset fuzz -B "$build" -DHAR_SANITIZE=OFF -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$build" --target har_fuzzers -j "$jobs"
fi
profiles=$PWD/$build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
if [ "$mode" = tests ]; then
  # One profile per process (%p): tests start children of their own.
  LLVM_PROFILE_FILE="$profiles/%p-%m.profraw" ctest --preset coverage -j "$jobs"
  # Every test program and every program the tests run, all of this build.
  for t in $(ctest --test-dir "$build" -N -V | sed -n 's/^[0-9]*: Test command: \([^ ]*\).*/\1/p' | sort -u) \
           "$PWD/$build"/har "$PWD/$build"/tools/programs/*; do
    case $t in "$PWD/$build"/*) [ -f "$t" ] && [ -x "$t" ] && bins+=("$t") ;; esac
  done
else
  for src in fuzz/*_fuzz.cpp; do
    t=$(basename "$src" .cpp)
    corpora=()
    for c in fuzz/corpus/$t build/fuzz/corpus/$t fuzz/regressions/$t; do
      [ -d "$c" ] && [ -n "$(ls -A "$c")" ] && corpora+=("$c")
    done
    echo "== $t: $(find "${corpora[@]}" -type f | wc -l) inputs"
    LLVM_PROFILE_FILE="$profiles/$t-%p.profraw" "$build/$t" -runs=0 -rss_limit_mb=4096 -timeout=60 \
      "${corpora[@]}" 2>&1 | grep -E '^Done [0-9]+ runs' || true
    bins+=("$PWD/$build/$t")
  done
fi
llvm-profdata-$llvm merge -sparse -o "$build/coverage.profdata" "$profiles"/*.profraw

objects=()
for b in "${bins[@]:1}"; do objects+=(-object "$b"); done
# The report of every file, then each directory's rows and the sum of their
# lines (columns 8 and 9 of a row: lines, missed lines).
llvm-cov-$llvm report "${bins[0]}" "${objects[@]}" -instr-profile="$build/coverage.profdata" 2>/dev/null |
  sed '/^--/d' >"$build/coverage.txt"
for d in "${dirs[@]}"; do
  echo "== $d/"
  awk -v d="$d/" 'NR == 1 || index($1, d) == 1' "$build/coverage.txt"
  awk -v d="$d/" 'index($1, d) == 1 { lines += $8; missed += $9 }
    END { printf "%s: %d of %d lines covered (%.1f%%)\n", d, lines - missed, lines, lines ? 100 * (lines - missed) / lines : 0 }' \
    "$build/coverage.txt"
done
