#!/usr/bin/env python3
"""The benchmark table of scripts/bench.sh.

Every row times a piece of this library's work against the tool or system
call one would use instead, side by side in the same run: the two commands
alternate (which one goes first alternates as well), each run is a whole
process, and the figures are medians. Wall time is what a user waits; CPU time
(user + system of the process and its children) is given beside it because
the machine may be shared. Rows whose work needs the array already in memory
(writing) are timed inside one process by table_bench write-pair, which
alternates in the same way.

    table.py BUILD_DIR OUTPUT_MD [--quick] [--python-row JSON] [--rows JSON]...

A row may carry a goal: the ratio (wall, and CPU where measured) at or
below which the work counts as near enough its floor; the table says for
each whether it is met. --python-row adds the row that bench/python_bench.py
measured in the same run (its --json output); --rows adds the rows that
bench/tools_bench.py and bench/workbench_bench.py measured (the har tool's), with
their goals; it may be given more than once.
"""
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
OUTPUT = sys.argv[2]
QUICK = "--quick" in sys.argv[3:]
PYTHON_ROW = sys.argv[sys.argv.index("--python-row") + 1] if "--python-row" in sys.argv[3:] else None
# --rows may be given more than once: each names a JSON list of rows.
MORE_ROWS = [sys.argv[i + 1] for i in range(3, len(sys.argv) - 1) if sys.argv[i] == "--rows"]
PAIRS = 3 if QUICK else 7
TOOL = os.path.join(BUILD, "table_bench")
H5 = os.path.join(BUILD, "h5array")
FORTRAN = os.path.join(BUILD, "readhar")
HARTEST = os.path.join(BUILD, "hartest")
API = os.path.join(BUILD, "api_bench")
API_MB = 2048
ENV = dict(os.environ, HARTEST_DATE="bench")
NOTES_MARKER = "<!-- notes: kept by bench/table.py when it rewrites the table above -->"


def run(cmd, cwd=None, stdout=None):
    """Runs cmd (a list, or a shell string) and returns (wall, cpu) seconds."""
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    shell = isinstance(cmd, str)
    argv = ["bash", "-c", cmd] if shell else cmd
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, stdout=out, stderr=subprocess.PIPE, env=ENV)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if stdout:
        out.close()
    if status != 0:
        sys.exit(f"bench: {cmd} failed: {err}")
    return wall, ru.ru_utime + ru.ru_stime


def paired(ours, theirs, before=None, pairs=PAIRS):
    """Medians of wall and CPU time of both commands, and the median of the
    per-pair ratios. `before` runs untimed before every timed run."""
    res = {"ours": [], "theirs": []}
    for i in range(pairs + 1):  # the first pair warms the page cache up and is dropped
        order = [("ours", ours), ("theirs", theirs)]
        if i % 2:
            order.reverse()
        for name, job in order:
            if before:
                before()
            r = job()
            if i > 0:
                res[name].append(r)
    out = {}
    for name in res:
        out[name] = (statistics.median(w for w, _ in res[name]), statistics.median(c for _, c in res[name]))
    out["ratio"] = statistics.median(o[0] / t[0] for o, t in zip(res["ours"], res["theirs"]))
    out["cpu_ratio"] = statistics.median(o[1] / max(t[1], 1e-4) for o, t in zip(res["ours"], res["theirs"]))
    return out


def write_pair(kind, work):
    """WriteHarFile against plain write() of the same bytes, inside one process."""
    p = subprocess.run([TOOL, "write-pair", kind, work, str(PAIRS + 1)], capture_output=True, text=True, env=ENV)
    if p.returncode != 0:
        sys.exit(f"bench: write-pair {kind} failed: {p.stderr}")
    times = {"ours": [], "plain": []}
    for line in p.stdout.splitlines():
        name, wall, cpu = line.split()
        times[name].append((float(wall), float(cpu)))
    ours, plain = times["ours"][1:], times["plain"][1:]  # the first pair warms up
    return {
        "ours": (statistics.median(w for w, _ in ours), statistics.median(c for _, c in ours)),
        "theirs": (statistics.median(w for w, _ in plain), statistics.median(c for _, c in plain)),
        "ratio": statistics.median(o[0] / t[0] for o, t in zip(ours, plain)),
        "cpu_ratio": statistics.median(o[1] / max(t[1], 1e-4) for o, t in zip(ours, plain)),
    }


def sync():
    subprocess.run(["sync"], check=True)


def main():
    for exe in (TOOL, HARTEST):
        if not os.path.exists(exe):
            sys.exit(f"bench: {exe} missing")
    work = tempfile.mkdtemp(prefix="har-table-")
    try:
        rows = measure(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report(rows)


def measure(work):
    f = lambda name: os.path.join(work, name)
    run([TOOL, "files", work])
    has_h5 = os.path.exists(H5)
    if has_h5:
        run([H5, "make", f("array.h5")])
    has_fortran = os.path.exists(FORTRAN)
    driver_dir = f("driver")
    os.makedirs(driver_dir)
    shutil.copy(f("example.har"), driver_dir)
    damaged_dir = f("damaged")
    mb = os.path.getsize(f("array.har")) / 2**20

    def rm(*names):
        def go():
            for n in names:
                if os.path.exists(n):
                    os.unlink(n)
            sync()
        return go

    rows = []

    def row(work_text, against, r, goal=None):
        rows.append((work_text, against, r, goal))
        o, t = r["ours"], r["theirs"]
        print(f"  {work_text} | {against}: {o[0]*1e3:.1f} ms vs {t[0]*1e3:.1f} ms = {r['ratio']:.2f}x", flush=True)

    read_ours = lambda: run([TOOL, "read", f("array.har")])
    api_ours = lambda: run([TOOL, "fileread", f("array.har")])
    cat = lambda: run(f"cat '{f('array.har')}' > /dev/null")
    values = 4 * 4096 * 4096
    cat_touch = lambda: run([TOOL, "cattouch", f("array.har"), str(values)])
    touched = f"`cat` of the file plus touching {values / 2**20:.0f} MiB of fresh huge pages"
    row(f"Read the {mb:.0f} MiB file (`ReadHarFile`)", "`cat` of the file to /dev/null", paired(read_ours, cat), 1.3)
    row(f"Read the {mb:.0f} MiB file (`ReadHarFile`)", touched, paired(read_ours, cat_touch), 1.1)
    row(f"Read the {mb:.0f} MiB file (`File::read`)", "`cat` of the file to /dev/null", paired(api_ours, cat), 1.3)
    row(f"Read the {mb:.0f} MiB file (`File::read`)", touched, paired(api_ours, cat_touch), 1.1)
    row("Read the file", "plain `read()` of the whole file into fresh memory",
        paired(read_ours, lambda: run([TOOL, "plainfresh", f("array.har")])))
    if has_h5:
        row("Read the file", "HDF5 C library reading the same array from an HDF5 file",
            paired(read_ours, lambda: run([H5, "read", f("array.h5")])))
    if has_fortran:
        row("Read the file", "Fortran program, gfortran unformatted sequential `read`",
            paired(read_ours, lambda: run([FORTRAN, f("array.har")])))

    r = paired(lambda: run([TOOL, "read", f("sparse.har")]), lambda: run([TOOL, "plainfresh", f("sparse.har")]))
    row("Read the 10% sparse file (same array shape)", "plain `read()` of the whole file into fresh memory", r, 1.3)
    row("Read the 10% sparse file", touched,
        paired(lambda: run([TOOL, "read", f("sparse.har")]), lambda: run([TOOL, "cattouch", f("sparse.har"), str(values)])))

    w = write_pair("full", work)
    row("Write the array, full storage (in-process)", "plain `write()` of the same bytes", w)
    w = write_pair("sparse", work)
    row("Write the array, 10% non-zero, sparse storage (in-process)", "plain `write()` of the same bytes", w, 3.0)

    r = paired(lambda: run([TOOL, "copy", f("array.har"), f("copy.har")]),
               lambda: run(f"cat '{f('array.har')}' > '{f('copy.bin')}'"), before=rm(f("copy.har"), f("copy.bin")))
    row("Read + write a copy (round trip), flushing off", "`cat` copying the file", r, 1.5)
    if has_h5:
        row("Read + write a copy", "HDF5 read + write of the same array",
            paired(lambda: run([TOOL, "copy", f("array.har"), f("copy.har")]),
                   lambda: run([H5, "copy", f("array.h5"), f("copy.h5")]), before=rm(f("copy.har"), f("copy.h5"))))
    r = paired(lambda: run([TOOL, "copy-sync", f("array.har"), f("copy.har")]),
               lambda: run([TOOL, "plaincopy-sync", f("array.har"), f("copy.bin")]),
               before=rm(f("copy.har"), f("copy.bin")))
    row("Read + write a copy, flushing on", "plain copy (`read()` + `write()`) plus the same flush"
        " (`fdatasync` of the copy, `fsync` of its directory)", r, 1.3)
    r = paired(lambda: run([TOOL, "copy-sync", f("array.har"), f("copy.har")]),
               lambda: run([TOOL, "plaincopy-sync", f("array.har"), f("copy.bin"), str(values)]),
               before=rm(f("copy.har"), f("copy.bin")))
    row("Read + write a copy, flushing on", f"the same plain copy and flush, after touching {values / 2**20:.0f} MiB"
        " of fresh huge pages", r)

    row("Read 8000 small headers", "`cat` of the file to /dev/null",
        paired(lambda: run([TOOL, "read", f("many.har")]), lambda: run(f"cat '{f('many.har')}' > /dev/null")), 2.0)

    hartest = lambda d: (lambda: run([HARTEST], cwd=d))
    outs = (os.path.join(driver_dir, "Output.har"), os.path.join(driver_dir, "copy.har"), f("copy.bin"))
    r = paired(hartest(driver_dir), lambda: run(f"cat '{f('example.har')}' > '{f('copy.bin')}' && sync '{f('copy.bin')}'"),
               before=rm(*outs))
    row("The test driver `hartest` on the file (\"1MAR\" 64×64×64×64)", "`cat` copying the file, then `sync FILE`", r,
        1.5)
    row("The test driver `hartest` on the file", "`cat` copying the file (no flush)",
        paired(hartest(driver_dir), lambda: run(f"cat '{f('example.har')}' > '{f('copy.bin')}'"), before=rm(*outs)))

    report_file = f("report.txt")
    run([HARTEST], cwd=damaged_dir, stdout=report_file)
    report_mb = os.path.getsize(report_file) / 2**20
    r = paired(lambda: run([HARTEST], cwd=damaged_dir, stdout=f("report-ours.txt")),
               lambda: run(f"cat '{report_file}' > '{f('report-cat.txt')}'"),
               before=rm(f("report-ours.txt"), f("report-cat.txt")), pairs=min(PAIRS, 3))
    row(f"`hartest` on the damaged example (\"CSTL\" 16,252,932 × 3; {report_mb:.0f} MiB report to a file)",
        "`cat` writing the same report to a file", r)

    if PYTHON_ROW:
        with open(PYTHON_ROW) as fh:
            p = json.load(fh)
        rows.append((f"Python `korvast_har.read` of a {p['megabytes']:.0f} MB real array (in-process)",
                     "`numpy.fromfile` of the raw values",
                     {"ours": (p["ours"], None), "theirs": (p["theirs"], None), "ratio": p["ratio"],
                      "cpu_ratio": None}, p["goal"]))

    for more in MORE_ROWS:
        with open(more) as fh:
            for m in json.load(fh):
                rows.append((m["work"], m["against"], m, m["goal"]))

    api = api_rows()
    gb = f"{API_MB / 1024:g} GiB" if API_MB >= 1024 else f"{API_MB} MiB"
    row(f"C++ interface: `File::open` of 8000 headers ({gb} of values) + the values of one 4 MB header (in-process)",
        "`File::read` of the whole file", api["open"], 0.05)
    row("C++ interface: `File::read` of that file (in-process)", "`ReadHarFile`", api["read"], 1.05)
    row("C++ interface: `File::write` of it, flushing off (in-process)", "`WriteHarFile`, flushing off",
        api["write"], 1.05)
    row("C++ interface: `Writer`, header by header, flushing off (in-process)", "`WriteHarFile`, flushing off",
        api["writer"], 1.05)
    return rows


def api_rows():
    """The C++ interface against the classic routines, timed inside one
    process by api_bench (medians of PAIRS rounds, contenders alternating)."""
    p = subprocess.run([API, str(API_MB), str(PAIRS)], capture_output=True, text=True, env=ENV)
    if p.returncode != 0:
        sys.exit(f"bench: api_bench failed: {p.stderr}")
    out = {}
    for line in p.stdout.splitlines():
        if line.startswith("ROW\t"):
            _, key, ours, theirs, ratio = line.split("\t")
            out[key] = {"ours": (float(ours), None), "theirs": (float(theirs), None), "ratio": float(ratio),
                        "cpu_ratio": None}
    return out


def fmt_ms(s):
    return f"{s*1e3:.1f} ms" if s >= 0.01 else f"{s*1e3:.2f} ms"


def report(rows):
    cpu = "unknown"
    with open("/proc/cpuinfo") as fh:
        for line in fh:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    load = os.getloadavg()
    lines = [
        "# Benchmarks",
        "",
        "One run of `bash scripts/bench.sh`"
        f" on {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}:"
        f" {os.cpu_count()} cores (`nproc`), {cpu}, Linux {platform.release()}.",
        f"The machine was shared with other work (load average {load[0]:.1f} at the end of the run),"
        " so wall times are noisy: each figure is the median of"
        f" {PAIRS} paired runs, ours and theirs alternating, and the ratio is the median of the per-pair ratios."
        " CPU time (user + system) is given beside wall time where the work runs as a process of its own.",
        "",
        "| Work | This library: wall (CPU) | Against | Theirs: wall (CPU) | Ratio wall | Ratio CPU | Goal |",
        "|---|---|---|---|---|---|---|",
    ]
    for work_text, against, r, goal in rows:
        o, t = r["ours"], r["theirs"]
        ours = fmt_ms(o[0]) + (f" ({fmt_ms(o[1])})" if o[1] is not None else "")
        theirs = fmt_ms(t[0]) + (f" ({fmt_ms(t[1])})" if t[1] is not None else "")
        cpu_ratio = f"{r['cpu_ratio']:.2f}×" if r["cpu_ratio"] is not None else "—"
        verdict = ""
        if goal:
            met = lambda x: "met" if x <= goal else "not met"
            verdict = f"≤ {goal}×: wall {met(r['ratio'])}"
            if r["cpu_ratio"] is not None:
                verdict += f", CPU {met(r['cpu_ratio'])}"
        verdict += r.get("note", "")
        lines.append(f"| {work_text} | {ours} | {against} | {theirs} | **{r['ratio']:.2f}×** | {cpu_ratio} | {verdict} |")
    lines += [
        "",
        "Files: a 4096 × 4096 array of 4-byte reals (16.8 million values, 64 MiB of values) written by the library in"
        " full storage; the same shape with one value in ten non-zero written sparse; 8000 string headers; the driver's"
        " input with a 64 × 64 × 64 × 64 \"1MAR\"; and a damaged driver input whose \"CSTL\" is 16,252,932 × 3"
        " (sparse on disk, 16 million report lines). The HDF5 file holds the same array as one contiguous dataset.",
        "The C++ interface rows: a file of 8000 real arrays written by the `Writer` just before (so in the page"
        " cache unless memory ran short), one of them 4 MB; in-process medians, no CPU time.",
        "The in-process write rows drop the target and `sync` before every run, outside the timing."
        " Flushing off: `WriteHarFile` does not flush the file to disk; flushing on (its default): it puts the"
        " file's data on disk before renaming it into place, and the directory after.",
    ]
    text = "\n".join(lines) + "\n"
    print()
    print(text)
    # Notes written by hand below the marker (profiles, what the figures
    # mean) are kept when the table is measured again.
    notes = ""
    if os.path.exists(OUTPUT):
        with open(OUTPUT) as fh:
            old = fh.read()
        if NOTES_MARKER in old:
            notes = old[old.index(NOTES_MARKER):]
    with open(OUTPUT, "w") as fh:
        fh.write(text + ("\n" + notes if notes else ""))


if __name__ == "__main__":
    main()
