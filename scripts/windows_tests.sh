#!/usr/bin/env bash
# The Windows stage: cross-builds the library, har, hartest and the unit tests
# that need no POSIX system with MinGW-w64 (preset "windows"), and runs them
# under Wine in a scratch prefix:
#   - the unit tests (the Windows file store, registry and facts among them),
#     and threads_test 50 times over (a crash at a thread's exit is rare);
#   - hartest on every fixture, without and with UseSparse (set in the
#     registry with `wine reg add`), its transcript and written files
#     compared byte for byte with the Linux build's;
#   - har list --json, export (CSV, JSON), convert and diff, compared with
#     the Linux build's outputs; a file with a non-ASCII name; the workbook
#     of har export -o x.xlsx (its cells read with openpyxl, and a large
#     one's bytes);
#   - har.exe view under Wine, driven from Linux Chromium by the viewer's
#     browser tests and by its server tests (view_test); root-relative paths, a target that is a link, har edit
#     IN IN;
#   - the release zip (scripts/package_windows.sh), unpacked into a fresh
#     prefix, its har.exe listing the example;
#   - the installer of the same files, installed silently into that prefix,
#     its PATH, association and commands checked, and uninstalled, leaving
#     the prefix's registry and files as they were
#     (scripts/windows_installer_test.sh).
#
#   bash scripts/windows_tests.sh [LINUX_BUILD_DIR]
#
# LINUX_BUILD_DIR holds the Linux har and hartest to compare with (default:
# build/release, else build/dev; built in build/dev when neither has them).
# The shared fixtures are read from ../shared/fixtures beside the repository
# (HAR_SHARED_DIR overrides ../shared). Prints the time of each part and of
# the whole. A crash fails the stage: Wine's debugger is off (a crashed
# program ends with a status other than 0), and "Unhandled" in any output
# of a Windows program is a failure.
set -euo pipefail
started=$(date +%s)
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${HAR_JOBS:-2}

HAR_WITH_WINDOWS=1 bash scripts/setup.sh

scratch=$(mktemp -d "${TMPDIR:-/tmp}/har-windows.XXXXXX")
export WINEPREFIX=$scratch/prefix
export WINEDEBUG=-all
# Wine reads the Unix arguments and file names in the locale's character set.
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
fresh_prefix=$scratch/fresh-prefix
cleanup() {
  WINEPREFIX=$fresh_prefix wineserver -k >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Wine prefixes take a while to create: both are made while the build runs,
# each with one server kept alive (-p) for every run in it.
mkdir -p "$WINEPREFIX" "$fresh_prefix"
wineserver -p
WINEPREFIX=$fresh_prefix wineserver -p
# Each boot's status goes to a file: waiting on its process id alone can come
# after the id was given again to another process (a long build between).
boot_prefix() {  # prefix log status
  (status=0; WINEPREFIX=$1 wineboot --init >"$2" 2>&1 || status=$?; echo "$status" >"$3") &
}
booted() {  # log status
  while [ ! -s "$2" ]; do sleep 0.2; done
  [ "$(cat "$2")" = 0 ] || { cat "$1"; exit 1; }
}
boot_prefix "$WINEPREFIX" "$scratch/wineboot.log" "$scratch/wineboot.status"
boot_prefix "$fresh_prefix" "$scratch/wineboot-fresh.log" "$scratch/wineboot-fresh.status"

echo "== Windows cross build (preset windows)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs" | tail -n 1
win=$root/build/windows

linux=${1:-}
if [ -z "$linux" ]; then
  for d in build/release build/dev; do
    if [ -x "$d/har" ] && [ -x "$d/hartest" ]; then linux=$root/$d; break; fi
  done
fi
if [ -z "$linux" ]; then
  echo "== Linux build of har and hartest (preset dev)"
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j"$jobs" --target har_cli hartest | tail -n 1
  linux=$root/build/dev
fi
linux=$(cd "$linux" && pwd)

shared=${HAR_SHARED_DIR:-$root/../shared}
fixture_dirs=("$root/tests/data")
if [ -d "$shared/fixtures" ]; then
  fixture_dirs+=("$(cd "$shared/fixtures" && pwd)")
else
  echo "note: $shared/fixtures not found; the shared fixtures are not run"
fi

booted "$scratch/wineboot.log" "$scratch/wineboot.status"
# No debugger: a crashed program ends at once, with a status other than 0.
no_debugger() {
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f >/dev/null
}
no_debugger
part_started=$(date +%s)
part_done() {  # part_done WHAT: prints the time since the last part ended
  local now
  now=$(date +%s)
  echo "time: $1 $((now - part_started))s"
  part_started=$now
}

# A Unix path as Wine's drive Z: shows it.
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
same() {  # same FILE_A FILE_B WHAT
  if ! cmp -s "$1" "$2"; then
    fail "$3 differs between Linux and Windows"
    diff <(od -c "$1" | head -20) <(od -c "$2" | head -20) | head -10 || true
  fi
}

# ---- unit tests ----------------------------------------------------------------
echo "== unit tests under Wine"
# Left out here: the test that writes and reads back every prefix of a
# fixture, thousands of small files (over four minutes of file calls under
# Wine; the reads of the Windows store are checked by every other test).
# (The tests that count system calls through /proc/self/io skip themselves.)
declare -A unit_filter=(
  [image_test]='-ReadImage.AgreesWithTheFileOnEveryPrefix'
)
unit=0
for t in "$win"/*_test.exe; do
  name=$(basename "$t" .exe)
  if wine "$t" --gtest_brief=1 --gtest_filter="${unit_filter[$name]:-*}" >"$scratch/$name.log" 2>&1 &&
    grep -q -E '^\[  PASSED  \]' "$scratch/$name.log" && ! grep -q Unhandled "$scratch/$name.log"; then
    unit=$((unit + 1))
    grep -E '^\[  PASSED  \]' "$scratch/$name.log" | sed "s/^/$name: /"
  else
    cat "$scratch/$name.log"
    fail "$name"
  fi
done

# A thread's exit once crashed about one run in twenty: 50 runs.
threads_ok=0
for i in $(seq 1 50); do
  if wine "$win/threads_test.exe" --gtest_brief=1 >"$scratch/threads-$i.log" 2>&1 &&
    ! grep -q Unhandled "$scratch/threads-$i.log"; then
    threads_ok=$((threads_ok + 1))
  else
    grep -m 3 -E 'Unhandled|FAILED' "$scratch/threads-$i.log" || true
  fi
done
[ "$threads_ok" = 50 ] || fail "threads_test passed $threads_ok runs of 50"
echo "threads_test: $threads_ok of 50 runs passed"
part_done "unit tests"

# ---- hartest on the fixtures -----------------------------------------------------
# Every run of one setting goes through one batch file: one Wine start.
work=$scratch/work
mkdir -p "$work"
inputs=()
for d in "${fixture_dirs[@]}"; do
  for expected in "$d"/*.expected; do
    base=$(basename "$expected" .expected)
    [ -f "$d/$base.har" ] && inputs+=("$d/$base.har")
  done
done
run_hartest() {  # run_hartest MODE (plain or sparse)
  local mode=$1 bat=$work/hartest-$1.bat
  printf '@echo off\r\n' >"$bat"
  local i=0
  for input in "${inputs[@]}"; do
    i=$((i + 1))
    for side in linux windows; do
      local dir=$work/$mode/$i/$side
      mkdir -p "$dir"
      cp "$input" "$dir/example.har"
    done
    (cd "$work/$mode/$i/linux" && { XDG_CONFIG_HOME=$work/$mode/config HARTEST_DATE=DATE "$linux/hartest" \
      >out.txt 2>err.txt && echo 0 || echo $?; } >rc.txt)
    printf 'cd /d %s\r\n%s > out.txt 2> err.txt\r\necho %%ERRORLEVEL%% > rc.txt\r\n' \
      "$(winpath "$work/$mode/$i/windows")" "$(winpath "$win/hartest.exe")" >>"$bat"
  done
  HARTEST_DATE=DATE wine cmd /c "$(winpath "$bat")"
  i=0
  for input in "${inputs[@]}"; do
    i=$((i + 1))
    local l=$work/$mode/$i/linux w=$work/$mode/$i/windows what="hartest ($mode) on ${input#"$root"/}"
    [ "$(tr -d ' \r\n' <"$w/rc.txt")" = 0 ] || fail "$what: exit status $(cat "$w/rc.txt")"
    [ "$(cat "$l/rc.txt")" = 0 ] || fail "$what: Linux exit status $(cat "$l/rc.txt")"
    same "$l/out.txt" "$w/out.txt" "$what: the transcript"
    same "$l/err.txt" "$w/err.txt" "$what: the error output"
    for f in Output.har copy.har; do
      [ -f "$l/$f" ] || [ -f "$w/$f" ] || continue
      same "$l/$f" "$w/$f" "$what: $f"
    done
    [ "$mode" = plain ] && { cmp -s "$w/out.txt" "${input%.har}.expected" || fail "$what: not the .expected transcript"; }
  done
  echo "hartest ($mode): ${#inputs[@]} fixtures compared"
}
echo "== hartest under Wine"
run_hartest plain
mkdir -p "$work/sparse/config/korvast"
printf '[\\Software\\KORVAST]\nUseSparse=1\n' >"$work/sparse/config/korvast/settings"
wine reg add 'HKCU\Software\KORVAST' /v UseSparse /t REG_DWORD /d 1 /f >/dev/null
run_hartest sparse
wine reg add 'HKCU\Software\KORVAST' /v UseSparse /t REG_DWORD /d 0 /f >/dev/null
# The sparse runs must have taken the setting: some written file differs.
changed=0
for i in $(seq 1 ${#inputs[@]}); do
  for f in Output.har copy.har; do
    cmp -s "$work/plain/$i/windows/$f" "$work/sparse/$i/windows/$f" || changed=$((changed + 1))
  done
done
[ "$changed" -gt 0 ] || fail "UseSparse from the registry changed no written file"
echo "UseSparse from the registry: $changed written files differ from the plain runs"

# ---- har ------------------------------------------------------------------------
part_done "hartest"
echo "== har under Wine"
har_dir=$work/har
mkdir -p "$har_dir/linux" "$har_dir/windows"
example=$root/examples/example.har
other=$root/tests/data/example-fujitsu.har
cp "$example" "$har_dir/example.har"
cp "$other" "$har_dir/other.har"
# Files written by har name their creation time in their history: both sides
# take it from SOURCE_DATE_EPOCH, so that the written bytes can be compared.
export SOURCE_DATE_EPOCH=1700000000
# Each case: a name, then the arguments (files are in the side's directory).
cases=(
  "list-json|list --json ../example.har"
  "list|list ../other.har"
  "export-csv|export ../example.har CSTL -o out.csv"
  "export-many-csv|export ../example.har -o many.csv"
  "export-json|export ../example.har -o out.json"
  "export-one-csv|export ../other.har 1MAR -o -"
  "convert-old|convert ../example.har conv-old.har --framing old"
  "convert-sparse|convert ../other.har conv-sparse.har --storage sparse"
  "diff-same|diff ../example.har ../example.har"
  "diff|diff ../example.har ../other.har"
  "diff-json|diff --json ../example.har ../other.har"
  "xlsx|export ../example.har -o out.xlsx"
)
bat=$work/har.bat
printf '@echo off\r\ncd /d %s\r\n' "$(winpath "$har_dir/windows")" >"$bat"
for c in "${cases[@]}"; do
  name=${c%%|*}
  args=${c#*|}
  (cd "$har_dir/linux" && { "$linux/har" $args >"$name.out" 2>"$name.err" && echo 0 || echo $?; } >"$name.rc")
  printf '%s %s > %s.out 2> %s.err\r\necho %%ERRORLEVEL%% > %s.rc\r\n' "$(winpath "$win/har.exe")" "$args" \
    "$name" "$name" "$name" >>"$bat"
done
# cmd passes on the last ERRORLEVEL: each status is in its .rc.
printf 'exit /b 0\r\n' >>"$bat"
wine cmd /c "$(winpath "$bat")"
for c in "${cases[@]}"; do
  name=${c%%|*}
  l=$har_dir/linux w=$har_dir/windows
  rc_w=$(tr -d ' \r\n' <"$w/$name.rc")
  [ "$(cat "$l/$name.rc")" = "$rc_w" ] || fail "har $name: exit status $rc_w, Linux $(cat "$l/$name.rc")"
  same "$l/$name.out" "$w/$name.out" "har $name: standard output"
  same "$l/$name.err" "$w/$name.err" "har $name: error output"
done
for f in out.csv out.json out.xlsx conv-old.har conv-sparse.har; do
  if [ -f "$har_dir/linux/$f" ] && [ -f "$har_dir/windows/$f" ]; then
    same "$har_dir/linux/$f" "$har_dir/windows/$f" "har: the written $f"
  else
    fail "har: $f not written on both sides"
  fi
done
[ ! -e "$har_dir/linux/many.csv" ] && [ ! -e "$har_dir/windows/many.csv" ] ||
  fail "har: a CSV of many headers written"

# ---- workbooks -------------------------------------------------------------------
# The example's workbook read with openpyxl on both sides (every sheet's
# cells), and a sheet of some 30 MiB of XML (many blocks compressed side by
# side by threads of har.exe): the same bytes as the Linux build's, its
# CRCs checked.
check_workbooks() {
  local dir=$work/xlsx started_at=$SECONDS
  mkdir -p "$dir"
  local cells='import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([[ws.title, [list(r) for r in ws.iter_rows(values_only=True)]] for ws in wb.worksheets]))'
  for side in linux windows; do
    /usr/bin/python3 -c "$cells" "$har_dir/$side/out.xlsx" >"$dir/cells-$side.json" 2>&1 ||
      fail "openpyxl cannot read the $side workbook: $(tail -n 1 "$dir/cells-$side.json")"
  done
  same "$dir/cells-linux.json" "$dir/cells-windows.json" "the cells of the example's workbook (openpyxl)"
  /usr/bin/python3 -c 'import sys
with open(sys.argv[1], "w") as f:
    f.write("dim1,dim2,value\n")
    for c in range(1000):
        f.write("".join(f"{r + 1},{c + 1},{(r * 7 + c) * 0.125}\n" for r in range(1000)))' "$dir/big.csv"
  (cd "$dir" && "$linux/har" import big.har big.csv --name BIGA >/dev/null)
  (cd "$dir" && "$linux/har" export big.har -o linux.xlsx)
  (cd "$dir" && wine "$win/har.exe" export big.har -o windows.xlsx) >"$dir/windows.log" 2>&1 ||
    fail "har.exe export of a large workbook: $(cat "$dir/windows.log")"
  ! grep -q Unhandled "$dir/windows.log" || fail "har.exe export of a large workbook crashed"
  same "$dir/linux.xlsx" "$dir/windows.xlsx" "the large workbook"
  /usr/bin/python3 -c 'import sys, zipfile
sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' "$dir/windows.xlsx" || fail "the large workbook's CRCs"
  echo "workbooks: the example's cells, a workbook of $(du -k "$dir/windows.xlsx" | cut -f1) KiB; $((SECONDS - started_at))s"
}
check_workbooks

# Names beyond ASCII (directory, files, a header named by its CSV's stem),
# through the UTF-16 command line and file calls: each command on both sides
# in a directory of that name, outputs and written files compared.
e=$'\xc3\xa9' E=$'\xc3\x89' omega=$'\xce\xa9'
data="donn${e}es-$omega.har"
# Each case: the exit status expected, then the arguments.
utf_cases=(
  "0|list --json $data"
  "0|convert $data $data --framing old"
  "0|check $data"
  "0|export $data CSTL -o ../dossier-$omega/COST.csv"
  "0|export $data R2MX -o ${E}TAT.csv"
  "0|export $data -o r${e}pertoire-$omega"
  "0|import import${e}-$omega.har ../dossier-$omega/COST.csv"
  "0|import import${e}-$omega.har ${E}TAT.csv"
  "0|edit $data ${e}dit${e}-$omega.har --drop ASEC,INTM"
  "1|diff $data ${e}dit${e}-$omega.har"
)
for side in linux windows; do
  mkdir -p "$har_dir/utf-$side/dossier-$omega"
  cp "$example" "$har_dir/utf-$side/dossier-$omega/$data"
done
n=0
for c in "${utf_cases[@]}"; do
  n=$((n + 1))
  args=${c#*|}
  (cd "$har_dir/utf-linux/dossier-$omega" && { "$linux/har" $args >"../$n.out" 2>"../$n.err" && echo 0 || echo $?; } >"../$n.rc")
  (cd "$har_dir/utf-windows/dossier-$omega" && { wine "$win/har.exe" $args >"../$n.out" 2>"../$n.err" && echo 0 || echo $?; } >"../$n.rc")
  [ "$(cat "$har_dir/utf-linux/$n.rc")" = "${c%%|*}" ] ||
    fail "har $args: status $(cat "$har_dir/utf-linux/$n.rc") on Linux: $(cat "$har_dir/utf-linux/$n.err")"
  for f in rc out err; do
    same "$har_dir/utf-linux/$n.$f" "$har_dir/utf-windows/$n.$f" "har $args (non-ASCII names): .$f"
  done
done
(cd "$har_dir/utf-linux" && find . -type f | LC_ALL=C sort) >"$har_dir/utf-linux.files"
(cd "$har_dir/utf-windows" && find . -type f | LC_ALL=C sort) >"$har_dir/utf-windows.files"
same "$har_dir/utf-linux.files" "$har_dir/utf-windows.files" "the files written under non-ASCII names"
while read -r f; do
  case $f in ./dossier-*) same "$har_dir/utf-linux/$f" "$har_dir/utf-windows/$f" "the written $f" ;; esac
done <"$har_dir/utf-linux.files"
echo "har: ${#cases[@]} commands compared; ${#utf_cases[@]} on non-ASCII names, $(grep -c dossier "$har_dir/utf-linux.files") files written"

part_done "har commands"

# ---- the viewer, and files named as Windows users name them ---------------------
echo "== har.exe view under Wine, from Linux Chromium"
# The viewer's browser tests, their server har.exe view under Wine (stopped
# with Ctrl+C, which Wine makes of SIGINT); the files and expected values
# come from the Linux har.
view_dir=$work/view
mkdir -p "$view_dir/bin"
# The browser Wine's shell starts for an address is the host's xdg-open:
# here one that only notes the address.
printf '#!/bin/sh\necho "$*" >> "%s/opened.txt"\n' "$view_dir" >"$view_dir/bin/xdg-open"
chmod +x "$view_dir/bin/xdg-open"
(cd "$view_dir" && PATH=$view_dir/bin:$PATH HAR_VIEW_COMMAND="wine $win/har.exe" /usr/bin/python3 "$root/tests/view/view_browser.py" \
  "$linux/har" "$example" "$view_dir/artifacts" >"$view_dir/browser.log" 2>&1) && view_rc=0 || view_rc=$?
if [ "$view_rc" = 0 ]; then
  grep -E '^Ran [0-9]+ tests' "$view_dir/browser.log" | sed 's/^/view_browser (har.exe): /'
else
  cat "$view_dir/browser.log"
  fail "the viewer's browser tests against har.exe view (status $view_rc$([ "$view_rc" = 77 ] && echo ": no Chromium"))"
fi
[ ! -e "$view_dir/opened.txt" ] || fail "har.exe view --no-browser opened a browser"
# The viewer's server tests (the gate's refusals, slow clients, answers) with
# har.exe view as their server; not the one of resident memory, which under
# Wine counts Wine's own.
[ -x "$linux/view_test" ] || cmake --build "$linux" -j"$jobs" --target view_test | tail -n 1
HAR_VIEW_COMMAND="$(command -v wine) $win/har.exe" "$linux/view_test" --gtest_brief=1 --gtest_filter='-ViewLimits.*' \
  >"$view_dir/view_test.log" 2>&1 && grep -q -E '^\[  PASSED  \]' "$view_dir/view_test.log" &&
  grep -E '^\[  PASSED  \]' "$view_dir/view_test.log" | sed 's/^/view_test (har.exe): /' ||
  { cat "$view_dir/view_test.log"; fail "view_test against har.exe view"; }
# Without --no-browser the address printed is opened; a port in use is
# refused in words.
PATH=$view_dir/bin:$PATH /usr/bin/python3 - "$win/har.exe" "$example" "$view_dir" >"$view_dir/open.log" 2>&1 <<'PY' || { cat "$view_dir/open.log"; fail "har.exe view: the browser or the port"; }
import os, signal, subprocess, sys, time
har, example, out = sys.argv[1:4]
serving = lambda *extra: subprocess.Popen(["wine", har, "view", example, *extra], stdout=subprocess.PIPE, text=True)
p = serving()
url = p.stdout.readline().strip().split(" at ")[-1]
noted = os.path.join(out, "opened.txt")
for _ in range(200):
    if os.path.exists(noted) and open(noted).read().strip():
        break
    time.sleep(0.05)
p.send_signal(signal.SIGINT)
assert p.wait(timeout=30) == 0, "har.exe view: not status 0 on Ctrl+C"
assert open(noted).read().strip() == url, "opened %r, not %r" % (open(noted).read(), url)
q = serving("--no-browser", "--port", "0")
port = q.stdout.readline().strip().split(":")[-1].split("/")[0]
r = subprocess.run(["wine", har, "view", example, "--no-browser", "--port", port], capture_output=True, text=True)
q.send_signal(signal.SIGINT)
q.wait(timeout=30)
assert r.returncode == 2 and r.stderr.strip() == "har: cannot listen on 127.0.0.1:%s: the port is in use" % port, r
PY
part_done "har.exe view"

echo "== paths, links and writes in place under Wine"
files_dir=$work/files
mkdir -p "$files_dir"
cp "$example" "$files_dir/example.har"
# A path from the root with "/" is a file, not an option in the style of
# Windows.
"$linux/har" list "$files_dir/example.har" >"$files_dir/list-linux.out"
if wine "$win/har.exe" list "$files_dir/example.har" >"$files_dir/list-root.out" 2>&1; then
  same "$files_dir/list-linux.out" "$files_dir/list-root.out" "har list /dir/file.har"
else
  fail "har.exe list $files_dir/example.har: $(cat "$files_dir/list-root.out")"
fi
# A target that is a link is written through: the link stays, the file it
# leads to is the new one (as on Linux).
for side in linux windows; do
  cp "$example" "$files_dir/target-$side.har"
  ln -s "target-$side.har" "$files_dir/link-$side.har"
done
"$linux/har" convert "$files_dir/link-linux.har" "$files_dir/link-linux.har" --framing old
(cd "$files_dir" && wine "$win/har.exe" convert link-windows.har link-windows.har --framing old \
  >"$files_dir/link.out" 2>&1) || fail "har.exe convert through a link: $(cat "$files_dir/link.out")"
[ -L "$files_dir/link-windows.har" ] || fail "har.exe convert replaced the link by a file"
same "$files_dir/target-linux.har" "$files_dir/target-windows.har" "the file written through a link"
cmp -s "$example" "$files_dir/target-windows.har" && fail "har.exe convert through a link left its file unchanged"
# har edit IN IN: the file is read whole, then replaced.
for side in linux windows; do cp "$example" "$files_dir/edit-$side.har"; done
"$linux/har" edit "$files_dir/edit-linux.har" "$files_dir/edit-linux.har" --drop ASEC
(cd "$files_dir" && wine "$win/har.exe" edit edit-windows.har edit-windows.har --drop ASEC >"$files_dir/edit.out" 2>&1) ||
  fail "har.exe edit IN IN: $(cat "$files_dir/edit.out")"
same "$files_dir/edit-linux.har" "$files_dir/edit-windows.har" "har edit IN IN"
ls -a "$files_dir" | grep -q '^\.har-write-' && fail "a temporary left beside the files"
# The help offers xlsx export exactly when the build has it.
wine "$win/har.exe" export --help >"$files_dir/export-help.out" 2>&1 || fail "har.exe export --help"
if wine "$win/har.exe" export "$files_dir/example.har" -o "$files_dir/help.xlsx" >/dev/null 2>&1; then xlsx=built; else xlsx=absent; fi
if grep -q xlsx "$files_dir/export-help.out"; then offered=built; else offered=absent; fi
[ "$xlsx" = "$offered" ] || fail "har.exe export --help: xlsx export is $xlsx in the build, $offered in the help"
part_done "paths, links, in place"

# ---- the release zip -------------------------------------------------------------
echo "== the release zip"
HAR_DOCS_BUILD=$linux bash scripts/package_windows.sh "$win" >"$scratch/package.log" || { cat "$scratch/package.log"; exit 1; }
zip=$(tail -n 1 "$scratch/package.log")
setup=$(tail -n 2 "$scratch/package.log" | head -n 1)
booted "$scratch/wineboot-fresh.log" "$scratch/wineboot-fresh.status"
unpacked=$fresh_prefix/drive_c/korvast
mkdir -p "$unpacked"
/usr/bin/python3 -m zipfile -e "$zip" "$unpacked"
top=$(ls "$unpacked")
if WINEPREFIX=$fresh_prefix wine "C:\\korvast\\$top\\bin\\har.exe" list "C:\\korvast\\$top\\example.har" \
  >"$scratch/zip-list.out" 2>&1; then
  (cd "$root/examples" && "$linux/har" list example.har) >"$scratch/linux-list.out"
  same "$scratch/linux-list.out" "$scratch/zip-list.out" "har.exe list from the zip"
else
  cat "$scratch/zip-list.out"
  fail "har.exe from the zip in a fresh prefix"
fi
echo "zip: $(basename "$zip") ($(du -k "$zip" | cut -f1) KiB), har.exe run from a fresh prefix"

part_done "release zip"

# ---- the installer ---------------------------------------------------------------
echo "== the installer"
installer_started=$SECONDS
bash scripts/windows_installer_test.sh "$setup" "$fresh_prefix" "$scratch/installer" || fail "the installer"
echo "installer: $(basename "$setup") ($(du -k "$setup" | cut -f1) KiB); $((SECONDS - installer_started))s"
part_done "installer"

# Any crash report of Wine in the output of any program run here.
crashed=$(grep -rIl --exclude-dir=prefix --exclude-dir=fresh-prefix Unhandled "$scratch" 2>/dev/null || true)
[ -z "$crashed" ] || fail "Wine reported a crash (\"Unhandled\") in: $(echo "$crashed" | tr '\n' ' ')"

elapsed=$(($(date +%s) - started))
echo "windows stage: $unit unit test programs, ${#inputs[@]} fixtures x 2 settings, ${#cases[@]} har commands;" \
  "$failures failures; ${elapsed}s"
[ "$failures" = 0 ]
