#!/usr/bin/python3
"""xarray.open_mfdataset(..., engine="har", parallel=True) of many result
files on a dask.distributed LocalCluster, against the floor of reading the
same files: four `cat` processes side by side, each a quarter of them.

    xarray_bench.py BUILD_DIR --json OUT [--files N] [--mb MB] [--pairs P] [--quick]

Each file holds one real array of MB MiB. The timed work opens them all
(only their indexes are read) and sums the header over the runs, computed
on a cluster of 4 worker processes of one thread each. Both sides are
measured twice in one run:
- from disk: before each run of either side, every file's pages are dropped
  from the page cache (fsync, then posix_fadvise(POSIX_FADV_DONTNEED)), so
  that both read the files from the disk, as a modeller's results are read
  the first time; the row's ratio and goal are this one's;
- from the page cache: the files stay in memory, where four cats read at
  memory speed; shown in the row's note.
Runs alternate with the floor, which goes first alternates too; the first
pair from the page cache warms it and is dropped. Also printed: the time to
open the Dataset alone, and the same work on Dask's threaded scheduler.
Run it pinned to the cores it may use (taskset -c ...): the cluster's
workers and the cats inherit them.
"""
import ctypes
import json
import mmap
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

if len(sys.argv) < 4 or "--json" not in sys.argv:
    sys.exit("usage: xarray_bench.py BUILD_DIR --json OUT [--files N] [--mb MB] [--pairs P] [--quick]")
BUILD = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(BUILD, "python"))
os.environ.setdefault("KORVAST_HAR_SYNC", "0")

import numpy as np  # noqa: E402

import korvast_har as har  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tools_bench import row_recorder  # noqa: E402  (the rows of every bench script)


def arg(name, default):
    return type(default)(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


QUICK = "--quick" in sys.argv
FILES = arg("--files", 200 if QUICK else 1000)
MB = arg("--mb", 8)
PAIRS = arg("--pairs", 2 if QUICK else 3)
OUT = arg("--json", "")  # required (checked above): the rows for bench/table.py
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


def resident(path):
    """The number of the file's pages in the page cache (mincore of a
    mapping of it)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
    libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    libc.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p]
    size = os.path.getsize(path)
    fd = os.open(path, os.O_RDONLY)
    try:
        at = libc.mmap(None, size, mmap.PROT_READ, mmap.MAP_SHARED, fd, 0)
        if at in (None, ctypes.c_void_p(-1).value):
            sys.exit(f"xarray_bench: mmap of {path}: {os.strerror(ctypes.get_errno())}")
        pages = ctypes.create_string_buffer((size + mmap.PAGESIZE - 1) // mmap.PAGESIZE)
        ok = libc.mincore(at, size, pages) == 0
        libc.munmap(at, size)
    finally:
        os.close(fd)
    if not ok:
        sys.exit(f"xarray_bench: mincore of {path}: {os.strerror(ctypes.get_errno())}")
    return sum(b & 1 for b in pages.raw)


def drop(paths):
    """Drops every file's pages from the page cache (written back first, so
    that none stays behind as dirty): the next read of them comes from disk.
    Stops the benchmark where pages stay (a file system in memory, say), as
    the row would then not be what it says."""
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)
    left = sum(resident(path) for path in paths)
    if left:
        sys.exit(f"xarray_bench: {left} pages of the files stay in the page cache after POSIX_FADV_DONTNEED")


def paired(ours, theirs, before=None, warm=True):
    """Medians of both sides' wall times and the median per-pair ratio, the
    order alternating; before runs ahead of each run (outside the timing);
    the first pair, when warm, is dropped."""
    mine, floors = [], []
    for i in range(PAIRS + (1 if warm else 0)):
        order = [("ours", ours), ("theirs", theirs)]
        if i % 2:
            order.reverse()
        got = {}
        for name, job in order:
            if before:
                before()
            got[name] = job()
        if i or not warm:
            mine.append(got["ours"])
            floors.append(got["theirs"])
    return statistics.median(mine), statistics.median(floors), statistics.median(o / t for o, t in zip(mine, floors))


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
        os.sync()  # the files on disk before anything is timed
        with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            warm_opened, cold_opened = [], []
            warm = paired(lambda: ours(paths, client, warm_opened), lambda: floor(paths))
            cold = paired(lambda: ours(paths, client, cold_opened), lambda: floor(paths), before=lambda: drop(paths),
                          warm=False)
        threads = statistics.median(threaded(paths) for _ in range(2))
        gib = FILES * MB / 1024
        warm_open = statistics.median(warm_opened[1:] or warm_opened)
        cold_open = statistics.median(cold_opened)
        print(f"  open_mfdataset + sum of {FILES} files of {MB} MiB, from disk: {cold[0]:.2f} s, 4 x cat {cold[1]:.2f} s"
              f" = {cold[2]:.2f}x (open alone {cold_open:.2f} s); from the page cache: {warm[0]:.2f} s, 4 x cat"
              f" {warm[1]:.2f} s = {warm[2]:.2f}x (open alone {warm_open:.2f} s); threaded scheduler {threads:.2f} s",
              flush=True)
        rows = []
        row = row_recorder(rows)
        row(f"Python: `xarray.open_mfdataset(..., engine=\"har\", parallel=True)` of {FILES} files of {MB} MiB "
            f"({gib:.1f} GiB) read from disk (every file's pages dropped before each run of either side), and the "
            f"sum of one header over them, on a `LocalCluster` of 4 workers",
            "4 `cat` processes reading the same files from disk side by side",
            {"ours": (cold[0], None), "theirs": (cold[1], None), "ratio": cold[2], "cpu_ratio": None}, 1.5,
            f"; from the page cache instead: {warm[0]:.2f} s against {warm[1]:.2f} s = {warm[2]:.1f}× (≤ 1.5×: {'met' if warm[2] <= 1.5 else 'not met'}); "
            f"opening alone (indexes only): {cold_open:.2f} s from disk, {warm_open:.2f} s from the page cache; the "
            f"same work from the page cache on Dask's threaded scheduler in one process: {threads:.2f} s")
        with open(OUT, "w") as fh:
            json.dump(rows, fh, indent=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
