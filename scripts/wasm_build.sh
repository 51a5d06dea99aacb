#!/usr/bin/env bash
# Builds build/wasm/har-viewer.html (preset "wasm"), one build at a time: the
# WebAssembly stage and the Windows package both need it, and may run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
exec 9>build/wasm.lock
flock 9
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "${HAR_JOBS:-2}"
