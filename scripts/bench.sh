#!/usr/bin/env bash
# Builds the benchmarks (the release preset, in build/release) and runs the
# benchmark table: this library against cat, plain read()/write(), the HDF5 C
# library and a Fortran program using gfortran's unformatted I/O, all in one
# run, with the Python module against File::read, numpy and h5py
# (bench/python_bench.py, run first: its row against numpy goes into the
# table), then the R package against File::read and readBin (bench/r_bench.R,
# where R is installed), and the har tool's export, import and diff against
# their floors and pandas (bench/tools_bench.py). Every row may carry a goal (bench/table.py). Prints
# the tables and writes them to BENCHMARKS.md. Takes a few minutes; not part
# of the test run.
#
#   scripts/bench.sh [--quick]    --quick: 3 paired runs per row instead of 7
#
# The per-area benchmarks (read_bench, write_bench, recfile_bench) are built
# too and can be run on their own (README, Benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."

# HDF5 and gfortran serve the comparison only; installed here when missing.
need=()
pkg-config --exists hdf5 2>/dev/null || need+=(libhdf5-dev)
command -v gfortran >/dev/null || need+=(gfortran)
command -v pkg-config >/dev/null || need+=(pkg-config)
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]}"
  apt-get install -y "${need[@]}" >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y "${need[@]}" >/dev/null; }
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake --preset release "${launcher[@]}" >/dev/null
targets=(hartest table_bench read_bench write_bench recfile_bench api_bench har_cli tools_bench workbench_bench)
grep -q '^HDF5_FOUND:INTERNAL=1' build/release/CMakeCache.txt && targets+=(h5array)
# The Python module's reading against File::read, where the module is built.
python=0
grep -q 'har_python' build/release/build.ninja && { python=1; targets+=(har_python fileread_bench); }
# The R package's reading against File::read, where R is installed.
r=0
command -v R >/dev/null 2>&1 && { r=1; targets+=(fileread_bench); }
cmake --build build/release -j "$(nproc)" --target "${targets[@]}"
gfortran -O2 -o build/release/readhar bench/fortran/readhar.f90

# The Python row first, so that the table below holds it.
python_row=()
if [ "$python" = 1 ]; then
  repeats=7
  [ "${1:-}" = --quick ] && repeats=3
  /usr/bin/python3 bench/python_bench.py build/release --repeats "$repeats" --markdown BENCHMARKS.md \
    --json build/release/python_row.json
  python_row=(--python-row build/release/python_row.json)
fi
# The har tool's rows (export, import, diff against their floors and pandas).
/usr/bin/python3 bench/tools_bench.py build/release --json build/release/tools_rows.json "$@"
# Export to netCDF-4 and SQLite against nccopy and Python's sqlite3, added to those rows.
/usr/bin/python3 bench/tables_bench.py build/release --json build/release/tools_rows.json "$@"
more_rows=(--rows build/release/tools_rows.json)
# xarray's engine "har" over many files on a Dask cluster, against cat.
if [ "$python" = 1 ]; then
  /usr/bin/python3 bench/xarray_bench.py build/release --json build/release/xarray_rows.json "$@"
  more_rows+=(--rows build/release/xarray_rows.json)
fi
# aggregate, stack and diff --summary against reading the files they read.
/usr/bin/python3 bench/workbench_bench.py build/release --json build/release/workbench_rows.json "$@"
more_rows+=(--rows build/release/workbench_rows.json)
python3 bench/table.py build/release BENCHMARKS.md "$@" "${python_row[@]}" "${more_rows[@]}"
if [ "$r" = 1 ]; then
  repeats=7
  [ "${1:-}" = --quick ] && repeats=3
  # The package from a built tarball (as a user installs it), into the build tree.
  rm -rf build/release/r && mkdir -p build/release/r/lib
  (cd build/release/r && R CMD build --no-build-vignettes ../../../r >/dev/null &&
     MAKEFLAGS="-j$(nproc)" R CMD INSTALL --library=lib korvastHar_*.tar.gz >install.log 2>&1) ||
    { cat build/release/r/install.log 2>/dev/null; exit 1; }
  R_LIBS="$PWD/build/release/r/lib" Rscript bench/r_bench.R build/release --repeats "$repeats" --markdown BENCHMARKS.md
fi
