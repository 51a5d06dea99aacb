#!/usr/bin/env python3
"""The rows of har export to netCDF-4 and SQLite in the benchmark table
(scripts/bench.sh), each against its floor in the same run.

    tables_bench.py BUILD_DIR --json OUT [--quick]

Rows, with their goals:
- `har export` of a 1 GiB file (16 labelled 4096 x 4096 real arrays; 4 of
  them with --quick) to netCDF-4 against `nccopy -k nc4` copying the same
  data from one netCDF-4 file (that export) to another: at most 1.5x.
- `har export` of one labelled 2048 x 2048 array (4.2 M rows) to SQLite
  against Python's sqlite3 `executemany` of the same rows in one transaction
  (bench/sqlite_rows.py, timed around the database work alone): at most 1.2x.

Runs alternate ours and theirs (which one goes first alternates too), every
output removed before each run; the figures are medians, the ratio the
median of the per-pair ratios. No contender flushes its output to disk (har
runs with KORVAST_HAR_SYNC=0). Appends the rows, as JSON for bench/table.py,
to OUT (made when missing).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tools_bench import paired, process, remover, row_recorder  # noqa: E402  (the same timing as the tool's other rows)

BUILD = os.path.abspath(sys.argv[1])
OUT = sys.argv[sys.argv.index("--json") + 1]
QUICK = "--quick" in sys.argv
HAR = os.path.join(BUILD, "har")
HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
ENV = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"), KORVAST_HAR_SYNC="0")

MAKE = """
import sys
import numpy as np
import korvast_har as har
path, count, side = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rows = [f"r{i}" for i in range(side)]
cols = [f"c{i}" for i in range(side)]
base = (np.arange(side * side, dtype=np.float32).reshape(side, side) % 997) * 0.25 + 1
har.write(path, [har.Header.reals(f"H{k:03d}", base + k, "benchmark array", sets=[("ROW", rows), ("COL", cols)])
                 for k in range(count)])
"""


def python(*args):
    p = subprocess.run([PYTHON, *args], capture_output=True, text=True, env=ENV)
    if p.returncode != 0:
        sys.exit(f"tables_bench: {args[0]} failed: {p.stderr}")
    return p.stdout


def sqlite_rows(har_file, name, out):
    wall, cpu = python(os.path.join(HERE, "sqlite_rows.py"), har_file, name, out).split()
    return float(wall), float(cpu), 0


def main():
    if not os.path.exists(HAR):
        sys.exit(f"tables_bench: {HAR} missing")
    os.environ["KORVAST_HAR_SYNC"] = "0"
    work = tempfile.mkdtemp(prefix="har-tables-")
    try:
        rows = measure(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    old = []
    if os.path.exists(OUT):
        with open(OUT) as fh:
            old = json.load(fh)
    with open(OUT, "w") as fh:
        json.dump(old + rows, fh, indent=1)


def measure(work):
    f = lambda name: os.path.join(work, name)
    rows = []

    row = row_recorder(rows)
    rm = remover

    count = 4 if QUICK else 16
    python("-c", MAKE, f("big.har"), str(count), "4096")
    gib = os.path.getsize(f("big.har")) / 2**30
    process([HAR, "export", f("big.har"), "-o", f("src.nc")])
    r = paired(lambda: process([HAR, "export", f("big.har"), "-o", f("out.nc")]),
               lambda: process(["nccopy", "-k", "nc4", f("src.nc"), f("copy.nc")]),
               before=rm(f("out.nc"), f("copy.nc")))
    row(f"`har export` of a {gib:.2f} GiB file ({count} labelled 4096 × 4096 arrays) to netCDF-4",
        "`nccopy -k nc4` of the same data from one netCDF-4 file to another", r, 1.5)
    os.unlink(f("big.har"))

    python("-c", MAKE, f("one.har"), "1", "2048")
    r = paired(lambda: process([HAR, "export", f("one.har"), "-o", f("out.sqlite")]),
               lambda: sqlite_rows(f("one.har"), "H000", f("py.sqlite")),
               before=rm(f("out.sqlite"), f("py.sqlite")), pairs=3)
    row("`har export` of a labelled 2048 × 2048 array to SQLite (4.2 M rows)",
        "Python `sqlite3` `executemany` of the same rows in one transaction (in-process, the database work alone)",
        r, 1.2)
    return rows


if __name__ == "__main__":
    main()
