#!/usr/bin/env bash
# Writes dist/korvast-har-VERSION-win64.zip: har.exe, hartest.exe, the static
# library, the headers, the example file, har-viewer.html (the viewer in one
# HTML file, built with the preset "wasm" when missing; also under
# share/korvast-har, where har view --html finds it) and a README for
# Windows users.
#
#   bash scripts/package_windows.sh [WINDOWS_BUILD_DIR]
#
# WINDOWS_BUILD_DIR is a build of the preset "windows" (default build/windows,
# configured and built when missing). Prints the zip's path last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-$root/build/windows}
if [ ! -x "$build/har.exe" ] || [ ! -x "$build/hartest.exe" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"${HAR_JOBS:-2}" --target har har_cli hartest
  build=$root/build/windows
fi
version=$(sed -n 's/^#define KORVAST_HAR_VERSION "\(.*\)"$/\1/p' "$build/include/korvast/har/version.h")
[ -n "$version" ] || version=$(grep -m1 -oE 'VERSION [0-9]+\.[0-9]+\.[0-9]+' CMakeLists.txt | cut -d' ' -f2)
name=korvast-har-$version-win64
stage=$(mktemp -d "${TMPDIR:-/tmp}/har-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
bash scripts/wasm_build.sh
# The library, headers and programs as installed, then what a user needs.
cmake --install "$build" --prefix "$stage/$name" >/dev/null
cp build/wasm/har-viewer.html "$stage/$name/"
rm -rf "$stage/$name/lib/pkgconfig"  # pkg-config is not a Windows tool; the CMake package stays
cp examples/example.har "$stage/$name/"
sed 's/$/\r/' scripts/windows-readme.txt | sed "s/@VERSION@/$version/" >"$stage/$name/README.txt"
mkdir -p dist
zip=$root/dist/$name.zip
rm -f "$zip"
(cd "$stage" && /usr/bin/python3 -m zipfile -c "$zip" "$name")
echo "$zip"
