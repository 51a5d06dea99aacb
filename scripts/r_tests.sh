#!/usr/bin/env bash
# The R package korvastHar (r/): R CMD build, then R CMD check --no-manual of
# the tarball (which installs it, runs its examples and its testthat tests),
# in a scratch directory. Exits non-zero on any ERROR or WARNING of the check
# (NOTEs are shown, not failed). Offline.
#
#   scripts/r_tests.sh [BUILD_DIR]
#
# The tests compare with the har program: $HAR_BIN, else BUILD_DIR/har, else
# build/release/har or build/dev/har; with none built those comparisons are
# skipped.
#
# The tests read the repository's test data and the shared fixtures beside
# the clone (../shared/fixtures) when present.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
start=$(date +%s)

if ! command -v R >/dev/null 2>&1; then
  echo "r_tests: R is not installed (scripts/setup.sh installs r-base-dev, r-cran-rcpp, r-cran-testthat)" >&2
  exit 1
fi

# The package compiles the library's public directories through the links in
# r/src/har: they must be the directories CMakeLists.txt builds the library from.
want=$(sed -n '/^set(HAR_PUBLIC_DIRS/,/^)/p' "$repo/CMakeLists.txt" | sed '1d;$d' | tr -d ' ' | sort | tr '\n' ' ')
have=$(cd "$repo/r/src/har" && ls -d */ | tr -d / | grep -vx include | sort | tr '\n' ' ')
if [ "$want" != "$have" ]; then
  echo "r_tests: r/src/har links [$have] but the library is built from [$want]: add or remove links in r/src/har" >&2
  exit 1
fi

build=${1:-}
[ -n "$build" ] && build=$(cd "$build" && pwd)
if [ -z "${HAR_BIN:-}" ]; then
  for b in ${build:+"$build/har"} "$repo/build/release/har" "$repo/build/dev/har"; do
    if [ -x "$b" ]; then HAR_BIN=$b; break; fi
  done
fi
export HAR_BIN=${HAR_BIN:-}
[ -n "$HAR_BIN" ] || echo "r_tests: no har program built: the comparisons with har export are skipped"

fixtures="$repo/tests/data:$repo/examples"
[ -d "$repo/../shared/fixtures" ] && fixtures="$fixtures:$(cd "$repo/../shared/fixtures" && pwd)"
export KORVAST_HAR_FIXTURES=$fixtures KORVAST_HAR_EXAMPLE=$repo/examples/example.har

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvastHar-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Never the user's settings or R library; no waiting on fsync for scratch files.
export XDG_CONFIG_HOME="$scratch/config" KORVAST_HAR_SYNC=0 R_LIBS_USER="$scratch/lib"
export MAKEFLAGS="-j$(nproc)"
mkdir -p "$R_LIBS_USER"
# The library's sources compiled optimised but without debugging data: a
# third less compile time for the check's installation.
printf 'CXX20FLAGS = -O2\n' > "$scratch/Makevars"
export R_MAKEVARS_USER="$scratch/Makevars"

cd "$scratch"
R CMD build --no-build-vignettes "$repo/r"
status=0
R CMD check --no-manual korvastHar_*.tar.gz || status=$?

log=korvastHar.Rcheck/00check.log
if [ -f korvastHar.Rcheck/tests/testthat.Rout ]; then
  grep -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' korvastHar.Rcheck/tests/testthat.Rout | tail -1 || true
elif [ -f korvastHar.Rcheck/tests/testthat.Rout.fail ]; then
  tail -40 korvastHar.Rcheck/tests/testthat.Rout.fail
fi
if [ -f "$log" ] && grep -qE '^\* .*\.\.\. (WARNING|ERROR)|^Status: .*(WARNING|ERROR)' "$log"; then
  echo "r_tests: the check found a WARNING or an ERROR (above)" >&2
  status=1
fi
[ -f "$log" ] || status=1
echo "r_tests: $(( $(date +%s) - start )) s"
exit "$status"
