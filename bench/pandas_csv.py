#!/usr/bin/env python3
"""pandas writing and reading the long-form CSV of bench/tools_bench.py's
array, timed inside this process around the pandas call alone. Prints
"WALL CPU MAXRSS_KB" (seconds; the peak resident size of the process).

    pandas_csv.py write RAW SIDE OUT   to_csv of the table dim1, dim2, value
                                       (RAW: the values as 4-byte floats)
    pandas_csv.py read CSV             read_csv of the file
"""
import resource
import sys
import time

import numpy as np
import pandas as pd


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def timed(job):
    c0, t0 = cpu(), time.perf_counter()
    result = job()
    wall, used = time.perf_counter() - t0, cpu() - c0
    print(f"{wall:.6f} {used:.6f} {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}")
    return result


def main():
    if sys.argv[1] == "write":
        raw, side, out = sys.argv[2], int(sys.argv[3]), sys.argv[4]
        values = np.fromfile(raw, dtype=np.float32)
        index = np.arange(1, side + 1, dtype=np.int64)
        table = pd.DataFrame({"dim1": np.tile(index, side), "dim2": np.repeat(index, side), "value": values})
        timed(lambda: table.to_csv(out, index=False, lineterminator="\r\n"))
    elif sys.argv[1] == "read":
        table = timed(lambda: pd.read_csv(sys.argv[2]))
        if len(table) == 0:
            sys.exit("pandas_csv: no rows")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
