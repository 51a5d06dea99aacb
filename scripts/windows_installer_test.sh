#!/usr/bin/env bash
# The installer under Wine (a part of the Windows stage, scripts/windows_tests.sh):
#
#   bash scripts/windows_installer_test.sh SETUP.EXE PREFIX WORK
#
# PREFIX is a fresh Wine prefix, already made (wineboot); WORK a scratch
# directory. Installs silently (/S), then checks the files, the user's PATH
# (an entry of the user's kept, the install's bin\ after it; har found on
# it), the association of .har (its class, the commands of the double-click
# and of "Export to Excel") by running each registered command line, the
# Start menu and "Apps & features"; uninstalls silently and checks that
# HKEY_CURRENT_USER (reg export) and the user's files are as before the
# install. Exits non-zero with a FAIL line for each failure.
set -uo pipefail
setup=$1
export WINEPREFIX=$2
work=$3
mkdir -p "$work"
export WINEDEBUG=-all
# No menu entries of the host's desktop for the Start menu's shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
failures=0
fail() {
  echo "FAIL: installer: $*"
  failures=$((failures + 1))
}
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
# The value of NAME (or the default, "/ve") under KEY, as reg query prints it.
reg_value() {
  local key=$1 name=$2 args
  if [ "$name" = "" ]; then args=(/ve); else args=(/v "$name"); fi
  wine reg query "$key" "${args[@]}" 2>/dev/null | tr -d '\r' |
    sed -n 's/^    [^ ].*    REG_[A-Z_]*    //p' | head -n 1
}
snapshot() {  # snapshot NAME: HKCU and the user's files (without the temporary folder)
  wine reg export HKCU "$(winpath "$work/$1.reg")" /y >/dev/null 2>&1 || fail "reg export HKCU ($1)"
  iconv -f UTF-16LE -t UTF-8 "$work/$1.reg" | tr -d '\r' >"$work/$1.txt"
  (cd "$WINEPREFIX/drive_c/users" && find . -path '*/Temp' -prune -o -print | LC_ALL=C sort) >"$work/$1.files"
}

# The user's own PATH, kept through install and uninstall; no browser of the
# host started by the viewer. The settings key is made by har's first run
# (it opens it creating it, by design) and is the user's: it stays.
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\keep\bin;%USERPROFILE%\tools' /f >/dev/null
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d true /f >/dev/null
wine reg add 'HKCU\Software\KORVAST' /f >/dev/null
snapshot first-before

wine "$(winpath "$(cd "$(dirname "$setup")" && pwd)/$(basename "$setup")")" /S >"$work/setup.log" 2>&1 ||
  fail "setup.exe /S: status $?: $(cat "$work/setup.log")"
! grep -q Unhandled "$work/setup.log" || fail "setup.exe crashed: $(cat "$work/setup.log")"
users=$WINEPREFIX/drive_c/users/$(ls "$WINEPREFIX/drive_c/users" | grep -v -x -e Public | head -n 1)
home_win=$(wine cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')
dir="$users/AppData/Local/Programs/KORVAST HAR"
dir_win="$home_win\\AppData\\Local\\Programs\\KORVAST HAR"
for f in bin/har.exe bin/hartest.exe bin/har-to-excel.cmd doc/index.html example.har README.txt uninstall.exe; do
  [ -f "$dir/$f" ] || fail "$f not installed in $dir"
done
menu="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/KORVAST HAR"
for f in "KORVAST HAR guide.lnk" "Uninstall KORVAST HAR.lnk"; do
  [ -f "$menu/$f" ] || fail "the Start menu has no $f"
done

path=$(reg_value 'HKCU\Environment' Path)
[ "$path" = "C:\\keep\\bin;%USERPROFILE%\\tools;$dir_win\\bin" ] || fail "the user's PATH is \"$path\""
(cd "$work" && wine cmd /c 'har --help' >"$work/help.out" 2>&1) || fail "har on the PATH: $(cat "$work/help.out")"
grep -q 'export' "$work/help.out" || fail "har --help from the PATH said: $(cat "$work/help.out")"

classes='HKCU\Software\Classes'
[ "$(reg_value "$classes\\.har" '')" = KORVAST.HarFile ] || fail ".har is not associated: $(reg_value "$classes\\.har" '')"
uninst='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KORVAST HAR'
[ -n "$(reg_value "$uninst" DisplayName)" ] || fail "not registered in Apps & features"
[ "$(reg_value "$uninst" UninstallString)" = "\"$dir_win\\uninstall.exe\"" ] || fail "UninstallString: $(reg_value "$uninst" UninstallString)"
open=$(reg_value "$classes\\KORVAST.HarFile\\shell\\open\\command" '')
[ "$open" = "\"$dir_win\\bin\\har.exe\" view \"%1\"" ] || fail "the double-click runs $open"
export_cmd=$(reg_value "$classes\\KORVAST.HarFile\\shell\\export\\command" '')
[ "$(reg_value "$classes\\KORVAST.HarFile\\shell\\export" '')" = "Export to Excel" ] || fail "no \"Export to Excel\" on the menu"

# The registered command lines, run as the shell runs them ("%1" the file).
mkdir -p "$WINEPREFIX/drive_c/data"
cp "$dir/example.har" "$WINEPREFIX/drive_c/data/example.har"
line=${export_cmd//%1/C:\\data\\example.har}
line=${line//%SystemRoot%/C:\\windows}
printf '@echo off\r\n%s\r\n' "$line" >"$work/export.bat"
wine cmd /c "$(winpath "$work/export.bat")" </dev/null >"$work/export.out" 2>&1
/usr/bin/python3 -c 'import sys, openpyxl; print(openpyxl.load_workbook(sys.argv[1]).sheetnames)' \
  "$WINEPREFIX/drive_c/data/example.xlsx" >"$work/sheets.out" 2>&1 ||
  fail "\"Export to Excel\" wrote no workbook beside the file: $(cat "$work/export.out" "$work/sheets.out")"
rm -f "$WINEPREFIX/drive_c/data/example.xlsx"
line=${open//%1/C:\\data\\example.har}
printf '@echo off\r\n%s\r\n' "$line" >"$work/open.bat"
timeout 20 wine cmd /c "$(winpath "$work/open.bat")" </dev/null >"$work/open.out" 2>&1 &
opened=$!
for _ in $(seq 1 40); do
  grep -q -e 'Serving .* at http://127\.0\.0\.1:' -e 'not available in this build' "$work/open.out" && break
  sleep 0.5
done
if grep -q 'Serving .* at http://127\.0\.0\.1:' "$work/open.out"; then
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/[^ ]*' "$work/open.out" | head -n 1 | tr -d '\r')
  /usr/bin/python3 -c 'import sys, urllib.request
sys.exit(urllib.request.urlopen(sys.argv[1], timeout=10).status != 200)' "$url" ||
    fail "the viewer started by the double-click's command does not answer at $url"
  echo "installer: the double-click's command serves the file: $(head -n 1 "$work/open.out")"
elif grep -q 'har view is not available in this build' "$work/open.out"; then
  echo "installer: the double-click's command runs har view (not in this build yet)"
else
  fail "the double-click's command: $(cat "$work/open.out")"
fi
# (the prefix is this test's own: only its har.exe is stopped)
wine taskkill /f /im har.exe >/dev/null 2>&1
wait "$opened" 2>/dev/null
rm -rf "$WINEPREFIX/drive_c/data"

# Uninstall: the uninstaller runs from a copy of itself in the temporary
# folder, so the install folder's and its key's going is what is waited for.
uninstall() {  # uninstall ROUND: then HKCU and the files as at snapshot ROUND-before
  wine "$dir_win\\uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "uninstall.exe /S: $(cat "$work/uninstall.log")"
  for _ in $(seq 1 120); do
    [ -e "$dir" ] || [ -n "$(reg_value "$uninst" DisplayName)" ] || break
    sleep 0.5
  done
  [ ! -e "$dir" ] || fail "$1: the install folder is left: $(cd "$dir" && find . | head)"
  sleep 1
  snapshot "$1-after"
  diff "$work/$1-before.txt" "$work/$1-after.txt" >"$work/$1-reg.diff" ||
    fail "$1: HKCU differs after the uninstall: $(head -n 20 "$work/$1-reg.diff")"
  diff "$work/$1-before.files" "$work/$1-after.files" >"$work/$1-files.diff" ||
    fail "$1: the user's files differ after the uninstall: $(head -n 20 "$work/$1-files.diff")"
}
uninstall first

# Again with no PATH of the user's own and .har held by another program,
# installed twice over: the PATH made holds the entry once and goes with the
# uninstall; .har stays the other program's, KORVAST HAR only offered.
wine reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1
wine reg add "$classes\\.har" /ve /d Other.File /f >/dev/null
snapshot second-before
for _ in 1 2; do wine "$(winpath "$(cd "$(dirname "$setup")" && pwd)/$(basename "$setup")")" /S >>"$work/setup.log" 2>&1; done
[ "$(reg_value 'HKCU\Environment' Path)" = "$dir_win\\bin" ] || fail "the PATH made: \"$(reg_value 'HKCU\Environment' Path)\""
[ "$(reg_value "$classes\\.har" '')" = Other.File ] || fail ".har taken from the program that held it"
wine reg query "$classes\\.har\\OpenWithProgids" /v KORVAST.HarFile >/dev/null 2>&1 || fail "not offered under Open with"
uninstall second
[ "$failures" = 0 ] && echo "installer: installed, the PATH, the association and its commands, uninstalled: HKCU and the files as before;" \
  "again over a .har of another program's and no PATH, installed twice: the same"
[ "$failures" = 0 ]
