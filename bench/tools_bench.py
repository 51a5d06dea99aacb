#!/usr/bin/env python3
"""The har tool's rows of the benchmark table (scripts/bench.sh): export to
CSV, import of that CSV and diff, each against its floor in the same run.

    tools_bench.py BUILD_DIR --json OUT [--quick]

Rows, with their goals:
- `har export` of a 4096 x 4096 real array to long-form CSV against
  tools_bench tocsv (the same bytes, formatted with std::to_chars and written
  with write()): at most 2x; and against pandas to_csv of the same table: at
  most 0.2x.
- `har export` of a 2449 x 2449 real array (6.0 M values) to xlsx against
  `har export` of the same header to CSV: at most 4x, with the peak
  resident size of the xlsx export noted beside it.
- `har import` of that CSV against pandas read_csv of it: at most 0.5x, and
  the peak resident size of har import at most 2x the values' bytes.
- `har diff` of two 64 MiB files (one value in 1000 differs) against
  File::read of both in one process: at most 2x.

Runs alternate ours and theirs (which one goes first alternates too); the
figures are medians, the ratio the median of the per-pair ratios. har and
tools_bench are timed as processes (wall, and user + system CPU from
wait4); pandas inside its process around the call alone
(bench/pandas_csv.py), so that starting Python and building the table are
not counted against it. No contender flushes its output to disk (har runs
with KORVAST_HAR_SYNC=0). Writes the rows as JSON for bench/table.py.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
OUT = sys.argv[sys.argv.index("--json") + 1]
QUICK = "--quick" in sys.argv
PAIRS = 3 if QUICK else 7
PANDAS_PAIRS = 3  # pandas takes seconds a run
HAR = os.path.join(BUILD, "har")
TOOL = os.path.join(BUILD, "tools_bench")
PANDAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pandas_csv.py")
PYTHON = "/usr/bin/python3"
SIDE = 4096
XLSX_SIDE = 2449  # 6.0 M values
# No contender flushes its output to disk: har's flushing is switched off.
ENV = dict(os.environ, KORVAST_HAR_SYNC="0")


def process(cmd, ok=(0,)):
    """Runs cmd as a process: (wall, cpu, peak RSS in bytes)."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=ENV)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) not in ok:
        sys.exit(f"tools_bench: {' '.join(cmd)} failed: {err}")
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss * 1024


def pandas(*args):
    """pandas_csv.py's own timing of the call: (wall, cpu, peak RSS)."""
    p = subprocess.run([PYTHON, PANDAS, *args], capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"tools_bench: pandas_csv.py {args[0]} failed: {p.stderr}")
    wall, cpu, rss = p.stdout.split()
    return float(wall), float(cpu), int(rss) * 1024


def paired(ours, theirs, before=None, pairs=PAIRS, warm=True):
    """Medians of both, the median per-pair ratios (wall, CPU), and the
    largest peak RSS of ours. The first pair, when warm, is dropped."""
    res = {"ours": [], "theirs": []}
    for i in range(pairs + (1 if warm else 0)):
        order = [("ours", ours), ("theirs", theirs)]
        if i % 2:
            order.reverse()
        for name, job in order:
            if before:
                before()
            r = job()
            if i > 0 or not warm:
                res[name].append(r)
    o, t = res["ours"], res["theirs"]
    return {
        "ours": [statistics.median(r[0] for r in o), statistics.median(r[1] for r in o)],
        "theirs": [statistics.median(r[0] for r in t), statistics.median(r[1] for r in t)],
        "ratio": statistics.median(a[0] / b[0] for a, b in zip(o, t)),
        "cpu_ratio": statistics.median(a[1] / max(b[1], 1e-4) for a, b in zip(o, t)),
        "rss": max(r[2] for r in o),
    }


def write_rows(measure_in, programs, prefix):
    """Checks that programs exist, runs measure_in(scratch directory) and
    writes the rows it returns to OUT as JSON."""
    for exe in programs:
        if not os.path.exists(exe):
            sys.exit(f"{prefix}: {exe} missing")
    work = tempfile.mkdtemp(prefix=f"har-{prefix}-")
    try:
        rows = measure_in(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(OUT, "w") as fh:
        json.dump(rows, fh, indent=1)


def row_recorder(rows, suffix=""):
    """row(work, against, r, goal, note=""): appends a row of the table (its
    work text followed by suffix) to rows and prints it."""
    def row(work_text, against, r, goal, note=""):
        r = dict(r, work=work_text + suffix, against=against, goal=goal, note=note)
        rows.append(r)
        cpu = f" (CPU {r['cpu_ratio']:.2f}x)" if r["cpu_ratio"] is not None else ""
        print(f"  {work_text} | {against}: {r['ours'][0]:.3f} s vs {r['theirs'][0]:.3f} s = {r['ratio']:.2f}x{cpu}",
              flush=True)
    return row


def remover(*paths):
    """A function that removes those of paths that exist (run before each
    timed run, so that every run writes its outputs afresh)."""
    def go():
        for p in paths:
            if os.path.exists(p):
                os.unlink(p)
    return go


def main():
    write_rows(measure, (HAR, TOOL), "tools_bench")


def measure(work):
    f = lambda name: os.path.join(work, name)
    process([TOOL, "make", f("a.har"), str(SIDE)])
    process([TOOL, "perturb", f("a.har"), f("b.har"), "1000"])
    process([TOOL, "raw", f("a.har"), "1MAR", f("a.raw")])
    values = SIDE * SIDE
    value_bytes = 4 * values
    rows = []

    row = row_recorder(rows)
    rm = remover

    # The export and its floor write the same bytes.
    process([HAR, "export", f("a.har"), "1MAR", "-o", f("a.csv")])
    process([TOOL, "tocsv", f("a.har"), "1MAR", f("floor.csv")])
    with open(f("a.csv"), "rb") as x, open(f("floor.csv"), "rb") as y:
        while True:
            bx, by = x.read(1 << 20), y.read(1 << 20)
            if bx != by:
                sys.exit("tools_bench: har export and the to_chars floor wrote different bytes")
            if not bx:
                break
    mb = os.path.getsize(f("a.csv")) / 1e6
    million = values / 1e6
    export = lambda: process([HAR, "export", f("a.har"), "1MAR", "-o", f("a.csv")])
    r = paired(export, lambda: process([TOOL, "tocsv", f("a.har"), "1MAR", f("floor.csv")]),
               before=rm(f("a.csv"), f("floor.csv")))
    row(f"`har export` of {million:.1f} M values to CSV ({mb:.0f} MB)",
        "the same bytes formatted with `std::to_chars` and written with `write()`", r, 2.0)
    r = paired(export, lambda: pandas("write", f("a.raw"), str(SIDE), f("pandas.csv")),
               before=rm(f("a.csv"), f("pandas.csv")), pairs=PANDAS_PAIRS, warm=False)
    row(f"`har export` of {million:.1f} M values to CSV ({mb:.0f} MB)",
        "pandas `to_csv` of the same table (in-process, the call alone)", r, 0.2)

    # Excel export against CSV export of one header of 6 million values.
    process([TOOL, "make", f("x.har"), str(XLSX_SIDE)])
    r = paired(lambda: process([HAR, "export", f("x.har"), "1MAR", "-o", f("x.xlsx")]),
               lambda: process([HAR, "export", f("x.har"), "1MAR", "-o", f("x.csv")]),
               before=rm(f("x.xlsx"), f("x.csv")))
    row(f"`har export` of {XLSX_SIDE * XLSX_SIDE / 1e6:.1f} M values to xlsx",
        "`har export` of the same header to CSV", r, 4.0,
        f"; peak memory {r['rss'] / 2**20:.0f} MiB, {r['rss'] / (4 * XLSX_SIDE * XLSX_SIDE):.2f}× the values")
    rm(f("x.har"), f("x.xlsx"), f("x.csv"))()

    if not os.path.exists(f("a.csv")):
        export()
    r = paired(lambda: process([HAR, "import", f("i.har"), f("a.csv"), "--name", "1MAR"]),
               lambda: pandas("read", f("a.csv")), before=rm(f("i.har")), pairs=PANDAS_PAIRS, warm=False)
    rss = r["rss"] / value_bytes
    row("`har import` of that CSV", "pandas `read_csv` of the file (in-process, the call alone)", r, 0.5,
        f"; peak memory {r['rss'] / 2**20:.0f} MiB, {rss:.2f}× the values (≤ 2×: {'met' if rss <= 2 else 'not met'})")

    r = paired(lambda: process([HAR, "diff", f("a.har"), f("b.har")], ok=(1,)),
               lambda: process([TOOL, "readboth", f("a.har"), f("b.har")]))
    row(f"`har diff` of two {value_bytes / 2**20:.0f} MiB files (one value in 1000 differs)",
        "`File::read` of both files in one process", r, 2.0)
    return rows


if __name__ == "__main__":
    main()
