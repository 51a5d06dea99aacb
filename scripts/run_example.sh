#!/usr/bin/env bash
# Builds the test driver and runs it in a scratch directory on the shipped
# example file, so that its whole output can be seen; the files it wrote are
# listed, and the scratch directory is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target hartest
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp examples/example.har "$scratch/example.har"
echo "== running hartest in $scratch"
(cd "$scratch" && "$OLDPWD/build/release/hartest")
echo "== files written in $scratch:"
ls -l "$scratch"
echo "== $scratch is removed now"
