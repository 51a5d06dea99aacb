#!/usr/bin/env bash
# Line coverage of the record and header array layers by the test suite:
# builds the coverage preset (clang, source-based coverage), runs every test
# with ctest, merges the profiles and prints llvm-cov's report for recfile/
# and harfile/ (then the total of every library directory). Not part of the
# test command: a full extra build and test run.
#
#   scripts/coverage.sh [DIR...]    (default: recfile harfile)
#
# The merged profile is build/coverage/coverage.profdata; for the lines
# themselves: llvm-cov-14 show -instr-profile=build/coverage/coverage.profdata
#   build/coverage/<test> -object ... harfile/readfile.cpp
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(recfile harfile)
llvm=14
for tool in llvm-profdata-$llvm llvm-cov-$llvm; do
  command -v "$tool" >/dev/null || { echo "coverage.sh: $tool is missing (Debian package llvm-$llvm)" >&2; exit 1; }
done

cmake --preset coverage >/dev/null
cmake --build --preset coverage -j "${JOBS:-$(nproc)}"
build=build/coverage
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
# One profile per process (%p): tests start children of their own.
LLVM_PROFILE_FILE="$PWD/$build/profiles/%p-%m.profraw" ctest --preset coverage -j "${JOBS:-$(nproc)}"
llvm-profdata-$llvm merge -sparse -o "$build/coverage.profdata" "$build"/profiles/*.profraw

# Every test program and every program the tests run, all of this build.
bins=()
for t in $(ctest --test-dir "$build" -N -V | sed -n 's/^[0-9]*: Test command: \([^ ]*\).*/\1/p' | sort -u) \
         "$PWD/$build"/har "$PWD/$build"/tools/programs/*; do
  case $t in "$PWD/$build"/*) [ -f "$t" ] && [ -x "$t" ] && bins+=("$t") ;; esac
done
objects=()
for b in "${bins[@]:1}"; do objects+=(-object "$b"); done
report() {
  llvm-cov-$llvm report "${bins[0]}" "${objects[@]}" -instr-profile="$build/coverage.profdata" "$@"
}
# The report of every file, then each directory's rows and the sum of their
# lines (columns 8 and 9 of a row: lines, missed lines).
report 2>/dev/null | sed '/^--/d' >"$build/coverage.txt"
for d in "${dirs[@]}"; do
  echo "== $d/"
  awk -v d="$d/" 'NR == 1 || index($1, d) == 1' "$build/coverage.txt"
  awk -v d="$d/" 'index($1, d) == 1 { lines += $8; missed += $9 }
    END { printf "%s: %d of %d lines covered (%.1f%%)\n", d, lines - missed, lines, lines ? 100 * (lines - missed) / lines : 0 }' \
    "$build/coverage.txt"
done
