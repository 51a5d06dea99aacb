#!/usr/bin/env bash
# Builds the test driver and runs it in a scratch directory on the shipped
# example file, so that its whole output can be seen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target hartest
scratch=$(mktemp -d)
cp examples/example.har "$scratch/example.har"
echo "== running hartest in $scratch"
(cd "$scratch" && "$OLDPWD/build/release/hartest")
echo "== files written in $scratch:"
ls -l "$scratch"
