#!/usr/bin/env bash
# The manual pages and the reference page of the har program follow its
# help: every subcommand `har --help` lists has its page man/har-NAME.1 (and
# no page is left for a subcommand that is gone), and every long option of
# `har NAME --help` appears in that page and in docs/reference/har.rst.
#
#   tests/har/man_pages_test.sh HAR_PROGRAM SOURCE_DIR
set -uo pipefail
har=${1:?usage: man_pages_test.sh HAR_PROGRAM SOURCE_DIR}
src=${2:?usage: man_pages_test.sh HAR_PROGRAM SOURCE_DIR}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# A page's text as a reader would search it: roff's \- as -. (Searched with
# grep reading it all, not grep -q, whose early exit would fail the sed
# before it under pipefail.)
page_text() { sed 's/\\-/-/g' "$1"; }

help=$("$har" --help) || { echo "har --help failed"; exit 1; }
subcommands=$(printf '%s\n' "$help" | sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$subcommands" ] || { echo "no subcommands found in har --help"; exit 1; }
[ -f "$src/man/har.1" ] || fail "man/har.1 is missing"
reference=$src/docs/reference/har.rst
[ -f "$reference" ] || fail "docs/reference/har.rst is missing"

checked=0
for sub in $subcommands; do
  page=$src/man/har-$sub.1
  [ -f "$page" ] || { fail "har $sub has no page man/har-$sub.1"; continue; }
  page_text "$src/man/har.1" | grep "har-$sub" >/dev/null || fail "man/har.1 does not name har-$sub"
  grep -q "har $sub" "$reference" || fail "docs/reference/har.rst does not name har $sub"
  options=$("$har" "$sub" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
  for option in $options; do
    page_text "$page" | grep -- "$option\\b" >/dev/null || fail "man/har-$sub.1 lacks $option"
    [ "$option" = --help ] || grep -q -- "$option\\b" "$reference" || fail "docs/reference/har.rst lacks $option of har $sub"
    checked=$((checked + 1))
  done
done
for page in "$src"/man/har-*.1; do
  sub=$(basename "$page" .1)
  sub=${sub#har-}
  printf '%s\n' "$subcommands" | grep -x "$sub" >/dev/null || fail "man/har-$sub.1 is the page of no subcommand"
done
echo "$(printf '%s\n' "$subcommands" | wc -l) subcommands, $checked options checked"
exit "$failed"
