#!/usr/bin/env bash
# The WebAssembly stage: builds har-viewer.html (preset "wasm": the library
# and the viewer's request handling compiled by Debian's emscripten, joined
# with the page and Chart.js into one file) and runs its browser test
# (tests/view/view_file_browser.py) from a file:// address in headless
# Chromium, against the normal build's har view on the example file and the
# fixtures. Prints the time of each part.
#
#   bash scripts/wasm_tests.sh [LINUX_BUILD_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/release}
t0=$(date +%s)
bash scripts/wasm_build.sh
t1=$(date +%s)
echo "-- wasm build: $((t1 - t0)) s; har-viewer.html: $(stat -c %s build/wasm/har-viewer.html) bytes"
/usr/bin/python3 tests/view/view_file_browser.py "$build/har" build/wasm/har-viewer.html build/wasm/artifacts \
  examples/example.har tests/data/*.har
echo "-- har-viewer.html in the browser: $(( $(date +%s) - t1 )) s"
