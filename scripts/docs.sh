#!/usr/bin/env bash
# Builds the user guide and the reference into build/docs (HTML), with every
# warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/docs}
mkdir -p "$out"
/usr/bin/python3 -m sphinx -W --keep-going -q -b html docs "$out/html"
echo "docs: $out/html/index.html"
