#!/usr/bin/python3
"""xarray.open_mfdataset(..., engine="har", parallel=True) of many result
files on a dask.distributed LocalCluster, against the floor of reading the
same files: four `cat` processes side by side, each a quarter of them.

    xarray_bench.py BUILD_DIR --json OUT [--files N] [--mb MB] [--pairs P] [--quick]

Each file holds one real array of MB MiB. The timed work opens them all
(only their indexes are read) and sums the header over the runs, computed
on a cluster of 4 worker processes of one thread each. The runs alternate
with the floor, which goes first alternates too; the first pair warms the
page cache and is dropped. Also printed: the time to open the Dataset alone.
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
sys.path.insert(0, os.path.join(BUILD, "python"))
os.environ.setdefault("KORVAST_HAR_SYNC", "0")

import numpy as np  # noqa: E402

import korvast_har as har  # noqa: E402


def arg(name, default):
    return type(default)(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


QUICK = "--quick" in sys.argv
FILES = arg("--files", 200 if QUICK else 1000)
MB = arg("--mb", 8)
PAIRS = arg("--pairs", 2 if QUICK else 3)
OUT = arg("--json", "")
WORKERS = 4


def make(work):
    n = MB * 2**20 // 4
    rows = 1024
    base = np.arange(n, dtype=np.float32).reshape(rows, n // rows) % 1000
    paths = []
    for i in range(FILES):
        path = os.path.join(work, f"run{i:04d}.har")
        h = har.Header.reals("X", base + np.float32(i), "Results", sets=[("ROW", None), ("COL", None)])
        har.write(path, [h], storage="full")
        paths.append(path)
    return paths


def floor(paths):
    t0 = time.perf_counter()
    parts = [paths[k::WORKERS] for k in range(WORKERS)]
    procs = [subprocess.Popen(["cat", *part], stdout=subprocess.DEVNULL) for part in parts]
    for p in procs:
        if p.wait() != 0:
            sys.exit("xarray_bench: cat failed")
    return time.perf_counter() - t0


def ours(paths, client, opened):
    import xarray as xr

    t0 = time.perf_counter()
    ds = xr.open_mfdataset(paths, engine="har", combine="nested", concat_dim="run", parallel=True)
    t1 = time.perf_counter()
    total = ds["X"].sum("run").compute()
    t2 = time.perf_counter()
    opened.append(t1 - t0)
    assert total.shape == ds["X"].shape[1:]
    return t2 - t0


def threaded(paths):
    """The same work on Dask's threaded scheduler in this process: what the
    cluster's transfers between processes add."""
    import xarray as xr

    t0 = time.perf_counter()
    ds = xr.open_mfdataset(paths, engine="har", combine="nested", concat_dim="run")
    ds["X"].sum("run").compute(scheduler="threads", num_workers=WORKERS)
    return time.perf_counter() - t0


def main():
    from dask.distributed import Client, LocalCluster

    work = tempfile.mkdtemp(prefix="har-xarray-")
    try:
        paths = make(work)
        with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            mine, theirs, opened = [], [], []
            for i in range(PAIRS + 1):
                order = [("ours", lambda: ours(paths, client, opened)), ("theirs", lambda: floor(paths))]
                if i % 2:
                    order.reverse()
                got = {name: job() for name, job in order}
                if i:
                    mine.append(got["ours"])
                    theirs.append(got["theirs"])
        threads = statistics.median(threaded(paths) for _ in range(2))
        ratio = statistics.median(o / t for o, t in zip(mine, theirs))
        gib = FILES * MB / 1024
        print(f"  open_mfdataset + sum of {FILES} files of {MB} MiB: {statistics.median(mine):.2f} s, "
              f"4 x cat: {statistics.median(theirs):.2f} s = {ratio:.2f}x; open alone {statistics.median(opened[1:] or opened):.2f} s; "
              f"threaded scheduler {threads:.2f} s",
              flush=True)
        row = {"work": f"Python: `xarray.open_mfdataset(..., engine=\"har\", parallel=True)` of {FILES} files of {MB} MiB "
                       f"({gib:.1f} GiB) and the sum of one header over them, on a `LocalCluster` of 4 workers",
               "against": "4 `cat` processes reading the same files side by side",
               "ours": (statistics.median(mine), None), "theirs": (statistics.median(theirs), None),
               "ratio": ratio, "cpu_ratio": None, "goal": 1.5,
               "note": f"opening alone (indexes only): {statistics.median(opened[1:] or opened):.2f} s; the same work on "
                       f"Dask's threaded scheduler in one process: {threads:.2f} s"}
        if OUT:
            with open(OUT, "w") as fh:
                json.dump([row], fh, indent=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
