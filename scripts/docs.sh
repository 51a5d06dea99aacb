#!/usr/bin/env bash
# Builds the user guide and the reference into build/docs/html, with every
# warning an error:
#   - Doxygen reads the installed headers of the C++ interface
#     (docs/Doxyfile) into build/docs/doxygen/xml; a public declaration
#     without its comment fails it;
#   - Sphinx builds the pages, the C++ reference through breathe and the
#     Python reference through autodoc, from the module korvast_har of
#     BUILD_DIR (a public function without a docstring fails it).
#
#   scripts/docs.sh [BUILD_DIR]      (default build/release)
#
# BUILD_DIR's module is brought up to date first (build/release is
# configured with its preset when it does not exist yet). HAR_DOCS_OUT
# chooses another output directory than build/docs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/release}
out=${HAR_DOCS_OUT:-build/docs}
case $build in /*) ;; *) build=$root/$build ;; esac
case $out in /*) ;; *) out=$root/$out ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  if [ "$build" = "$root/build/release" ]; then
    cmake --preset release >/dev/null
  else
    echo "docs: $build is not a configured build" >&2
    exit 2
  fi
fi
cmake --build "$build" --target har_python >/dev/null
python_dir=$build/python
compgen -G "$python_dir/korvast_har/_core*.so" >/dev/null ||
  { echo "docs: no Python module korvast_har in $python_dir (pybind11 and numpy missing?)" >&2; exit 2; }

rm -rf "$out/doxygen"
mkdir -p "$out/doxygen"
HAR_DOXYGEN_OUT=$out/doxygen HAR_BUILD_INCLUDE=$build/include/korvast/har doxygen docs/Doxyfile

HAR_DOXYGEN_XML=$out/doxygen/xml PYTHONPATH=$python_dir${PYTHONPATH:+:$PYTHONPATH} PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m sphinx -E -W --keep-going -q -b html -d "$out/doctrees" docs "$out/html"
echo "docs: $out/html/index.html"
