#!/usr/bin/env bash
# Writes dist/korvast-har-VERSION-win64.zip: har.exe, hartest.exe, the static
# library, the headers, the example file, the HTML guide (doc\index.html),
# har-viewer.html (the viewer in one HTML file, built with the preset "wasm"
# when missing; also under share/korvast-har, where har view --html finds it)
# and a README for Windows users; and dist/korvast-har-VERSION-setup.exe, the
# installer of the same files (NSIS, scripts/windows-installer.nsi).
#
#   bash scripts/package_windows.sh [WINDOWS_BUILD_DIR]
#
# WINDOWS_BUILD_DIR is a build of the preset "windows" (default build/windows,
# configured and built when missing). The guide is built by scripts/docs.sh
# from the Linux build HAR_DOCS_BUILD (default build/release). Prints the
# installer's path, then the zip's, last.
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
sed 's/$/\r/' scripts/windows-har-to-excel.cmd >"$stage/$name/bin/har-to-excel.cmd"
HAR_DOCS_OUT=$stage/docs bash scripts/docs.sh "${HAR_DOCS_BUILD:-build/release}" >/dev/null
cp -r "$stage/docs/html" "$stage/$name/doc"
rm -rf "$stage/$name/doc/_sources" "$stage/$name/doc/.buildinfo"
mkdir -p dist
zip=$root/dist/$name.zip
rm -f "$zip"
(cd "$stage" && /usr/bin/python3 -m zipfile -c "$zip" "$name")

# The installer's lists: every file by name, to install and to remove, and
# the folders (deepest first) that the uninstaller removes when left empty.
nsis_path() { local p=${1#./}; echo "${p//\//\\}"; }
(
  cd "$stage/$name"
  find . -type d | LC_ALL=C sort | while read -r d; do
    echo "SetOutPath \"\$INSTDIR\\$(nsis_path "$d")\""
    find "$d" -maxdepth 1 -type f | LC_ALL=C sort | while read -r f; do echo "File \"$stage/$name/${f#./}\""; done
  done
) | sed 's#\\\.\"$#"#' >"$stage/files.nsh"
(
  cd "$stage/$name"
  find . -type f | LC_ALL=C sort | while read -r f; do echo "Delete \"\$INSTDIR\\$(nsis_path "$f")\""; done
  find . -mindepth 1 -type d | LC_ALL=C sort -r | while read -r d; do echo "RMDir \"\$INSTDIR\\$(nsis_path "$d")\""; done
) >"$stage/unfiles.nsh"
setup=$root/dist/korvast-har-$version-setup.exe
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup" \
  -DSIZE_KB="$(du -sk "$stage/$name" | cut -f1)" scripts/windows-installer.nsi >"$stage/makensis.log" ||
  { cat "$stage/makensis.log" >&2; exit 1; }
echo "$setup"
echo "$zip"
