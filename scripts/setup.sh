#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# The har tool's xlsx export (zlib) and viewer (with Chart.js for its
# charts); the Python module and its tests; the browser tests of the viewer.
for p in zlib1g-dev libcpp-httplib-dev \
         pybind11-dev python3-pybind11 python3-dev python3-setuptools python3-pip python3-venv \
         python3-numpy python3-xarray python3-pandas python3-dask python3-distributed python3-pytest \
         python3-openpyxl chromium chromium-driver python3-selenium libjs-chart.js; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need+=("$p")
done
# The documentation (scripts/docs.sh): Sphinx with breathe, Doxygen; man to
# read the installed manual pages.
for p in python3-sphinx python3-breathe doxygen man-db; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need+=("$p")
done
# The R package korvastHar (scripts/r_tests.sh): R, Rcpp, testthat, and
# jsonlite for comparing with what the har program exports.
for p in r-base-dev r-cran-rcpp r-cran-testthat r-cran-jsonlite; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need+=("$p")
done
# Export to netCDF-4 and SQLite (and their tools and Python reader, used by
# the tests; R's readers, used by the guide); the WebAssembly build of the viewer.
for p in libnetcdf-dev netcdf-bin libsqlite3-dev sqlite3 python3-netcdf4 r-cran-ncdf4 r-cran-dbi r-cran-rsqlite \
    emscripten; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need+=("$p")
done
if [ "${HAR_WITH_FUZZ:-0}" = 1 ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
fi
# The Windows stage (scripts/windows_tests.sh): the MinGW-w64 cross compiler
# (posix threads) and Wine; GoogleTest for Windows is built from its sources.
if [ "${HAR_WITH_WINDOWS:-0}" = 1 ]; then
  # The installer (NSIS), zlib for the workbooks of har.exe, dpkg-dev for
  # "apt-get source" of the upstream sources the cross build compiles
  # (scripts/debian_source.sh).
  for p in g++-mingw-w64-x86-64-posix wine64 wine googletest nsis libz-mingw-w64-dev dpkg-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need+=("$p")
  done
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing missing packages: ${need[*]}"
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  else
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  fi
fi
