#!/usr/bin/env python3
"""The modeller's rows of the benchmark table (scripts/bench.sh): har
aggregate, stack and diff --summary, each against reading the files it reads
(workbench_bench read: File::read of each) in the same run.

    workbench_bench.py BUILD_DIR --json OUT [--quick] [--scale F]

Rows, with their goals:
- `har aggregate` of a 1 GiB file of real arrays (16 MiB each, over 140
  regions) through a map of 140 -> 10 regions: at most 2x reading the file;
  its peak resident size beside one header's values.
- `har stack` of 20 runs of 50 MiB: at most 1.5x reading the 20 files; and,
  without a goal, against copying them into one file (workbench_bench copy:
  read() and write() of the same bytes), for what writing the output costs.
- `har diff --summary` of two 1 GiB files (one value in 1000 differs): at
  most 1.5x reading both.

--scale F multiplies every size (0.25: a 256 MiB file, runs of 12.5 MiB),
for a machine that cannot spare the time or the disk; the rows say so.
Timing and pairing as bench/tools_bench.py (whose helpers this uses).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tools_bench import paired, process, remover, row_recorder, write_rows  # noqa: E402  (the same timing for every tool row)

BUILD = os.path.abspath(sys.argv[1])
OUT = sys.argv[sys.argv.index("--json") + 1]
QUICK = "--quick" in sys.argv
SCALE = float(sys.argv[sys.argv.index("--scale") + 1]) if "--scale" in sys.argv else 1.0
PAIRS = 3 if QUICK else 5
HAR = os.path.join(BUILD, "har")
TOOL = os.path.join(BUILD, "workbench_bench")
PERTURB = os.path.join(BUILD, "tools_bench")


def main():
    write_rows(measure, (HAR, TOOL, PERTURB), "workbench_bench")


def measure(work):
    f = lambda name: os.path.join(work, name)
    big, run_mb = max(16, int(1024 * SCALE)), max(1, int(50 * SCALE))
    scaled = "" if SCALE == 1 else f" (sizes scaled by {SCALE:g})"
    process([TOOL, "make", f("a.har"), str(big), "140", "1"])
    process([TOOL, "map", f("map.csv"), "140", "10"])
    process([PERTURB, "perturb", f("a.har"), f("b.har"), "1000"])
    runs = []
    for i in range(20):
        runs.append(f(f"run{i:02d}.har"))
        process([TOOL, "make", runs[-1], str(run_mb), "140", str(100 + i)])
    # The inputs go to disk before anything is timed, so that the system's
    # writing them back does not fall into the timed runs.
    os.sync()
    mib = lambda p: os.path.getsize(p) / 2**20
    rows = []

    row = row_recorder(rows, scaled)
    rm = remover

    r = paired(lambda: process([HAR, "aggregate", f("a.har"), f("agg.har"), "--map", "REG=" + f("map.csv")]),
               lambda: process([TOOL, "read", f("a.har")]), before=rm(f("agg.har")), pairs=PAIRS)
    row(f"`har aggregate` of a {mib(f('a.har')):.0f} MiB file, 140 -> 10 regions", "reading the file (`File::read`)",
        r, 2.0, f"; peak memory {r['rss'] / 2**20:.0f} MiB (one header's values: 16 MiB)")
    r = paired(lambda: process([HAR, "stack", f("stack.har")] + [f"s{i:02d}={p}" for i, p in enumerate(runs)]),
               lambda: process([TOOL, "read"] + runs), before=rm(f("stack.har")), pairs=PAIRS)
    row(f"`har stack` of 20 runs of {mib(runs[0]):.0f} MiB", "reading the 20 files (`File::read`)", r, 1.5,
        f"; peak memory {r['rss'] / 2**20:.0f} MiB")
    r = paired(lambda: process([HAR, "stack", f("stack.har")] + [f"s{i:02d}={p}" for i, p in enumerate(runs)]),
               lambda: process([TOOL, "copy", f("copy.har")] + runs), before=rm(f("stack.har"), f("copy.har")),
               pairs=PAIRS)
    row(f"`har stack` of 20 runs of {mib(runs[0]):.0f} MiB",
        "copying the 20 files into one (`read()` and `write()` of the same bytes)", r, None)
    rm(f("stack.har"), f("copy.har"))()
    r = paired(lambda: process([HAR, "diff", f("a.har"), f("b.har"), "--summary"], ok=(1,)),
               lambda: process([TOOL, "read", f("a.har"), f("b.har")]), pairs=PAIRS)
    row(f"`har diff --summary` of two {mib(f('a.har')):.0f} MiB files (one value in 1000 differs)",
        "reading both files (`File::read`)", r, 1.5, f"; peak memory {r['rss'] / 2**20:.0f} MiB")
    return rows


if __name__ == "__main__":
    main()
