#!/usr/bin/env python3
"""Python's sqlite3 writing the rows of a header of bench/tables_bench.py's
file in long form, timed inside this process around the database work alone
(connect, create the table, executemany in one transaction, commit, close):
the rows are built before, untimed. Prints "WALL CPU" (seconds).

    sqlite_rows.py FILE.har HEADER OUT.sqlite

The database is set up as har export sets up its own (no journal, no
flushing): neither side flushes its output to disk.
"""
import resource
import sys
import time
import sqlite3

import korvast_har as har


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def main():
    path, name, out = sys.argv[1:4]
    h = har.read(path)[name]
    (rset, rows), (cset, cols) = h.sets
    values = h.values  # (rows, cols), the first dimension fastest in the file
    table = [(rows[i], cols[j], float(values[i, j])) for j in range(len(cols)) for i in range(len(rows))]
    c0, t0 = cpu(), time.perf_counter()
    db = sqlite3.connect(out)
    db.execute("PRAGMA journal_mode=OFF")
    db.execute("PRAGMA synchronous=OFF")
    db.execute(f'CREATE TABLE "{name}"("{rset}" TEXT NOT NULL, "{cset}" TEXT NOT NULL, value NOT NULL)')
    with db:
        db.executemany(f'INSERT INTO "{name}" VALUES(?,?,?)', table)
    db.close()
    print(f"{time.perf_counter() - t0:.6f} {cpu() - c0:.6f}")


if __name__ == "__main__":
    main()
