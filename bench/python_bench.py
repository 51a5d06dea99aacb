#!/usr/bin/python3
"""korvast_har.read of a 256 MB file against the C++ File::read of the same
file (fileread_bench), numpy.fromfile of the raw values, and h5py reading the
same array from an HDF5 file (when h5py is installed), all in one run.

Each round runs every contender once, in an order that turns from round to
round, with the files in the page cache; the median and fastest of each are
reported, and the median of its per-round ratios to File::read. Every contender ends with the values in memory and one of them
read. The C++ figure is timed inside a process of its own, started once and
asked for each read in turn. Then korvast_har.read and numpy.fromfile are
timed again, each read after a pause of a few seconds (--pause-rounds).

    /usr/bin/python3 bench/python_bench.py [BUILD_DIR] [--repeats N] [--pause-rounds N] [--markdown FILE]
        [--json FILE]

BUILD_DIR (default build/release) holds python/korvast_har and
fileread_bench. --markdown puts the table into FILE (scripts/bench.sh:
BENCHMARKS.md), in place of the one an earlier run put there, or at its end.
--json writes the row of korvast_har.read against numpy.fromfile (medians,
the median of the per-round ratios and its goal) for bench/table.py.
"""
import json

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

GOAL = 1.1  # korvast_har.read at most this many times File::read
NUMPY_GOAL = 1.2  # and at most this many times numpy.fromfile of the raw values
SHAPE = (8192, 8192)  # 64 Mi float32 values: 256 MB
PAUSE = 2.0  # seconds without work before each read of the paused rounds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--markdown", metavar="FILE")
    parser.add_argument("--json", metavar="FILE")
    parser.add_argument("--pause-rounds", type=int, default=4, metavar="N",
                        help="rounds of each reader after a pause of PAUSE seconds (0: none)")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import korvast_har as har

    cpp = build / "fileread_bench"
    if not cpp.exists():
        sys.exit(f"python_bench: {cpp} not built (cmake --build {args.build} --target fileread_bench)")
    try:
        import h5py
    except ImportError:
        h5py = None

    with tempfile.TemporaryDirectory(prefix="python-bench-") as tmp:
        tmp = pathlib.Path(tmp)
        values = (np.arange(SHAPE[0] * SHAPE[1], dtype=np.float32) % 1009 + 0.5).reshape(SHAPE, order="F")
        harfile, raw, h5 = tmp / "big.har", tmp / "big.raw", tmp / "big.h5"
        har.write(harfile, [har.Header.reals("BIG", values, "256 MB")], storage="full")
        values.ravel(order="F").tofile(raw)
        if h5py:
            with h5py.File(h5, "w") as f:
                f.create_dataset("BIG", data=values.T)  # the same bytes in the same order (HDF5 is C order)
        last = values[-1, -1]
        del values
        os.sync()

        def korvast_read():
            t0 = time.perf_counter()
            f = har.read(harfile)
            v = f["BIG"].values[-1, -1]
            seconds = time.perf_counter() - t0
            assert v == last
            return seconds

        reader = subprocess.Popen([str(cpp), str(harfile), "BIG", "-"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)

        def cpp_read():
            reader.stdin.write("\n")
            reader.stdin.flush()
            return float(reader.stdout.readline())

        def numpy_fromfile():
            t0 = time.perf_counter()
            a = np.fromfile(raw, dtype=np.float32)
            v = a[-1]
            seconds = time.perf_counter() - t0
            assert v == last
            return seconds

        def h5py_read():
            t0 = time.perf_counter()
            with h5py.File(h5, "r") as f:
                a = f["BIG"][...]
            v = a[-1, -1]
            seconds = time.perf_counter() - t0
            assert v == last
            return seconds

        contenders = {
            "C++ File::read": cpp_read,
            "korvast_har.read": korvast_read,
            "numpy.fromfile (raw values)": numpy_fromfile,
        }
        if h5py:
            contenders["h5py (HDF5 dataset)"] = h5py_read
        times = {name: [] for name in contenders}
        names = list(contenders)
        for r in range(args.repeats):
            for k in range(len(names)):
                name = names[(k + r) % len(names)]
                times[name].append(contenders[name]())
        reader.stdin.close()
        if reader.wait() != 0:
            sys.exit("python_bench: fileread_bench failed")
        # After a pause: on virtual machines that give freed memory back to
        # their host within a second or two, a reader of fresh pages then pays
        # for every page again.
        paused = {"korvast_har.read": [], "numpy.fromfile (raw values)": []}
        for r in range(args.pause_rounds):
            for name in (list(paused) if r % 2 == 0 else list(paused)[::-1]):
                time.sleep(PAUSE)
                paused[name].append(contenders[name]())
        megabytes = harfile.stat().st_size / 2**20

    cpp = times["C++ File::read"]
    lines = [
        f"### Python: reading a {megabytes:.0f} MB real array ({args.repeats} paired rounds)",
        "",
        "Median and fastest of the rounds; the ratio is the median of the per-round ratios to File::read.",
        "",
        "| reader | median s | fastest s | MB/s (median) | × C++ File::read |",
        "|---|---:|---:|---:|---:|",
    ]
    ratios = {}
    for name, seconds in times.items():
        ratios[name] = statistics.median(t / c for t, c in zip(seconds, cpp))
        median = statistics.median(seconds)
        lines.append(f"| {name} | {median:.3f} | {min(seconds):.3f} | {megabytes / median:.0f} | {ratios[name]:.2f} |")
    ratio = ratios["korvast_har.read"]
    verdict = "met" if ratio <= GOAL else "NOT met"
    ours, raw = times["korvast_har.read"], times["numpy.fromfile (raw values)"]
    numpy_ratio = statistics.median(o / n for o, n in zip(ours, raw))
    numpy_verdict = "met" if numpy_ratio <= NUMPY_GOAL else "NOT met"
    lines += ["", f"korvast_har.read / File::read = {ratio:.2f} (goal ≤ {GOAL}: {verdict})", "",
              f"korvast_har.read / numpy.fromfile = {numpy_ratio:.2f} (goal ≤ {NUMPY_GOAL}: {numpy_verdict})", ""]
    if args.pause_rounds:
        ours_p, raw_p = paused["korvast_har.read"], paused["numpy.fromfile (raw values)"]
        lines += [f"After {PAUSE:.0f} s without work before each read ({args.pause_rounds} rounds): korvast_har.read "
                  f"median {statistics.median(ours_p):.3f} s (fastest {min(ours_p):.3f}), numpy.fromfile median "
                  f"{statistics.median(raw_p):.3f} s (fastest {min(raw_p):.3f}); ratio of the medians "
                  f"{statistics.median(ours_p) / statistics.median(raw_p):.2f}.", ""]
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({
            "megabytes": megabytes, "ours": statistics.median(ours), "theirs": statistics.median(raw),
            "ratio": numpy_ratio, "goal": NUMPY_GOAL}))
    text = "\n".join(lines)
    print(text)
    if args.markdown:
        put_section(pathlib.Path(args.markdown), text)


START, END = "<!-- python_bench.py: start -->", "<!-- python_bench.py: end -->"


def put_section(path, text):
    old = path.read_text(encoding="utf-8") if path.exists() else ""
    section = f"{START}\n{text}{END}\n"
    if START in old and END in old:
        new = old[: old.index(START)] + section + old[old.index(END) + len(END) :].lstrip("\n")
    else:
        new = old + ("\n" if old else "") + section
    path.write_text(new, encoding="utf-8")


if __name__ == "__main__":
    main()
