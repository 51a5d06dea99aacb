#!/bin/sh
# The tools, the viewer and the bindings stand on the C++ interface alone:
# no file under tools/har/, tools/programs/har.cpp, python/ or r/ may
# include the classic layers (harfile/, recfile/, memory/), directly or as
# <korvast/har/harfile/...>. The test driver hartest (tools/programs/hartest.cpp,
# tools/lib/) exercises the classic routines and is not checked.
# Prints the offending include lines and exits 1; exits 0 when there are none.
cd "$(dirname "$0")/.." || exit 2
paths=""
for p in tools/har tools/programs/har.cpp python r; do
  [ -e "$p" ] && paths="$paths $p"
done
[ -n "$paths" ] || exit 0
# shellcheck disable=SC2086
found=$(grep -rnE --include='*.c' --include='*.cc' --include='*.cpp' --include='*.cxx' --include='*.h' \
  --include='*.hpp' --include='*.hh' --include='*.ipp' --include='*.inl' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](korvast/har/)?(harfile|recfile|memory)/' $paths)
if [ -n "$found" ]; then
  echo "check_includes: these files reach past the C++ interface (use api/ or <korvast/har.h>'s interface):" >&2
  echo "$found"
  exit 1
fi
exit 0
