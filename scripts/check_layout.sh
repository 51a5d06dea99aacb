#!/usr/bin/env bash
# Checks the shape of the sources: no source file over the line limit, and
# no include that runs against the floors of the table below (a floor may
# include only the floors listed for it). Tests (tests/, *_test.*, test_*.py)
# are not checked. Prints each fault with the file it is in and exits 1 when
# there is any.
#
#   scripts/check_layout.sh [--floors F1,F2,...] [--max-lines N]
#
# --floors limits the check to those floors (a top directory such as tools
# takes in its sub-floors, tools/har names one); faults in the other floors
# are still printed, marked "not checked", and do not fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."

max_lines=450
selected=""
while [ $# -gt 0 ]; do
  case "$1" in
    --floors) selected="${2:?--floors needs a list}"; shift 2 ;;
    --floors=*) selected="${1#--floors=}"; shift ;;
    --max-lines) max_lines="${2:?--max-lines needs a number}"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "check_layout: unknown option $1" >&2; exit 2 ;;
  esac
done

exec /usr/bin/python3 - "$max_lines" "$selected" <<'PY'
import os, re, sys

max_lines, selected = int(sys.argv[1]), [s for s in sys.argv[2].split(",") if s]

# The floors, lowest first, and what each may include besides itself.
# <korvast/har.h> counts as api (the interface); <korvast/har/DIR/x.h> as DIR.
MAY = {
    "memory": [],
    "recfile": ["memory"],
    "env": ["memory"],
    "harfile": ["memory", "recfile", "env"],
    "api": ["memory", "recfile", "env", "harfile"],
    "tools/lib": ["memory", "recfile", "env", "harfile", "api"],
    "tools/har": ["api"],
    "tools/programs": ["memory", "recfile", "env", "harfile", "api", "tools/lib", "tools/har"],
    "python": ["api"],
    "r": ["api"],
}
TOPS = ["memory", "recfile", "env", "harfile", "api", "tools", "python", "r"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def floor_of(path):
    for f in MAY:
        if path.startswith(f + "/"):
            return f
    return None


def is_selected(floor):
    return not selected or any(floor == s or floor.startswith(s + "/") for s in selected)


def include_floor(file, bracket, target):
    if bracket == '"':
        for path in (os.path.normpath(os.path.join(os.path.dirname(file), target)), os.path.normpath(target)):
            if os.path.exists(path):
                return floor_of(path)
        return None
    if target == "korvast/har.h":
        return "api"
    m = re.match(r"korvast/har/([a-z_]+)/", target)
    return m.group(1) if m else None


def is_test(path):
    name = os.path.basename(path)
    return ("/tests/" in "/" + path or "_test." in name or (name.startswith("test_") and name.endswith(".py")))


faults = 0


def report(floor, text):
    global faults
    if is_selected(floor):
        print("check_layout: " + text)
        faults += 1
    else:
        print("check_layout: (not checked) " + text)


files = []
for top in TOPS:
    for root, _, names in os.walk(top):
        files += [os.path.join(root, n) for n in names if n.endswith((".cpp", ".h", ".js", ".py"))]
for file in sorted(files):
    floor = floor_of(file)
    if floor is None or is_test(file):
        continue
    with open(file, encoding="utf-8", errors="replace") as fh:
        lines = fh.read().split("\n")
    count = len(lines) - 1 if lines and lines[-1] == "" else len(lines)
    if count > max_lines:
        report(floor, f"{file}: {count} lines, over {max_lines}")
    if not file.endswith((".cpp", ".h")):
        continue
    for line in lines:
        m = INCLUDE.match(line)
        if not m:
            continue
        to = include_floor(file, m.group(1), m.group(2))
        if to is None or to == floor or to in MAY[floor]:
            continue
        allowed = " ".join(MAY[floor]) or "only itself"
        include = m.group(1) + m.group(2) + ('"' if m.group(1) == '"' else ">")
        report(floor, f"{file} includes {include} ({floor} may include: {allowed})")

if faults:
    print(f"check_layout: {faults} fault(s)")
    sys.exit(1)
print("check_layout: no fault" + (" in " + ",".join(selected) if selected else ""))
PY
