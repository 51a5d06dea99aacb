#!/usr/bin/env bash
# Installs the library from a finished build into a scratch prefix inside that
# build, then builds examples/consumer against the installed package, with
# CMake and with pkg-config, runs it on examples/example.har and compares its
# output with examples/consumer/expected.txt. Also runs the installed hartest
# and renders the installed manual pages with man.
#
#   scripts/check_package.sh BUILD_DIR     (e.g. build/release, build/shared)
#
# Works for a static and for a shared library (BUILD_SHARED_LIBS=ON); for the
# shared one it also checks the SONAME and what the library exports.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/check_package.sh BUILD_DIR}
root=$PWD
work=$root/$build/package-check
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
# Programs that start the library read the per-user settings: keep them here.
export XDG_CONFIG_HOME=$work/config

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
kind=static
grep -Eq '^BUILD_SHARED_LIBS:[A-Z]+=(ON|1|TRUE|YES)$' "$build/CMakeCache.txt" && kind=shared
echo "-- installed the $kind library $version into $prefix"

pc=$(find "$prefix" -name korvast-har.pc)
[ -n "$pc" ] || { echo "no korvast-har.pc installed" >&2; exit 1; }
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir korvast-har)
# The installed package must not point back into the sources or the build.
if grep -rl "$root" "$prefix"/include "$(dirname "$pc")" "$libdir/cmake"; then
  echo "the installed package names $root" >&2
  exit 1
fi

if [ "$kind" = shared ]; then
  so=$libdir/libkorvast-har.so
  soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = "libkorvast-har.so.${version%%.*}" ] || { echo "SONAME is '$soname'" >&2; exit 1; }
  # Public routines and module variables are exported; helpers that no
  # installed header declares are not.
  nm -DC --defined-only "$so" >"$work/exports.txt"
  for sym in 'korvast::har::ReadHarFile(' 'korvast::har::SparseThreshold$' 'korvast::har::BytesAllocated$' \
             'korvast::har::TLaheyFile::OpenRead('; do
    grep -q " $sym" "$work/exports.txt" || { echo "not exported: $sym" >&2; exit 1; }
  done
  if grep -q 'korvast::har::.*(anonymous namespace)\| korvast::har::InspectPhase(' "$work/exports.txt"; then
    echo "exports more than the public interface" >&2
    exit 1
  fi
  [ ! -e "$libdir/libkorvast-har.a" ] || { echo "a shared build installed a static library" >&2; exit 1; }
  echo "-- $soname exports $(grep -c ' korvast::har::' "$work/exports.txt") symbols of korvast::har"
else
  [ -e "$libdir/libkorvast-har.a" ] || { echo "no static library installed" >&2; exit 1; }
fi

check_output() {  # NAME PROGRAM: runs PROGRAM on the example and compares
  (cd "$work" && "$2" "$root/examples/example.har") >"$work/$1.out"
  diff -u examples/consumer/expected.txt "$work/$1.out"
  echo "-- consumer built with $1 ($kind): output as expected"
}

# With CMake: find_package(KorvastHar) and korvast::har.
cmake -S examples/consumer -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake" >>"$work/cmake.log"
check_output cmake "$work/cmake/listheaders"

# With pkg-config, from the command line.
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs korvast-har)
# shellcheck disable=SC2086  # the flags are words
${CXX:-c++} -std=c++20 -O1 -Wall -Wextra examples/consumer/listheaders.cpp $flags -o "$work/listheaders-pc"
LD_LIBRARY_PATH=$libdir check_output pkg-config "$work/listheaders-pc"

# The manual pages are installed and render: man har, and one page for each
# page of man/.
mandir=$prefix/share/man
for page in man/*.1; do
  name=$(basename "$page" .1)
  [ -f "$mandir/man1/$name.1" ] || { echo "not installed: $mandir/man1/$name.1" >&2; exit 1; }
  MANWIDTH=80 man -M "$mandir" "$name" >"$work/man-$name.txt" 2>"$work/man-$name.err" ||
    { cat "$work/man-$name.err" >&2; exit 1; }
  grep -q "^NAME" "$work/man-$name.txt" || { echo "man -M $mandir $name shows no NAME section" >&2; exit 1; }
done
head -n 1 "$work/man-har.txt" | grep -q '^HAR(1)' || { echo "man har does not show the page of har" >&2; exit 1; }
echo "-- man -M $mandir har renders ($(ls man/*.1 | wc -l) pages)"

# The installed test driver runs (finding a shared library through its RPATH).
mkdir -p "$work/hartest"
cp examples/example.har "$work/hartest/"
(cd "$work/hartest" && HARTEST_DATE="01/01/2000 00:00:00" "$prefix/bin/hartest") >"$work/hartest.out"
tail -n 1 "$work/hartest.out" | grep -qx 'Finished OK' || { cat "$work/hartest.out"; exit 1; }
echo "-- installed hartest ($kind) runs"
