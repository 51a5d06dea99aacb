"""Values without copies: a 64 MB array is shown over the library's memory,
the same memory every time, kept alive by the array; the GIL is let go
while the library reads and writes."""

import gc
import sys
import threading
import time
import tracemalloc

import numpy as np
import pytest

import korvast_har as har

N = 16 * 1024 * 1024  # 64 MB of float32


@pytest.fixture(scope="module")
def big_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.har"
    values = np.arange(N, dtype=np.float32).reshape(4096, 4096, order="F") % 1000
    har.write(path, [har.Header.reals("BIG", values, "64 MB")], storage="full")
    return path


@pytest.mark.parametrize("reader", [har.read, har.open])
def test_values_of_a_64mb_array_are_not_copied(big_file, reader):
    f = reader(big_file)
    h = f["BIG"]
    h.values  # a lazily opened file reads them now, into the library's memory
    tracemalloc.start()  # numpy reports the memory of the arrays it allocates here
    try:
        first, second = h.values, f["BIG"].values
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 1 << 20, f"{peak} bytes allocated by showing the values"
    assert first.nbytes == 64 << 20
    assert first.__array_interface__["data"][0] == second.__array_interface__["data"][0]
    assert not first.flags.owndata and not first.flags.writeable and first.flags.f_contiguous
    assert first[4095, 4095] == (N - 1) % 1000 and first[1, 0] == 1 and first[0, 1] == 4096 % 1000
    with pytest.raises(ValueError):
        first[0, 0] = 1


def test_values_stay_valid_after_the_file_object_is_gone(big_file):
    values = har.read(big_file)["BIG"].values
    assert isinstance(values.base, har.Header)  # which holds its file
    gc.collect()
    other = [np.full(1 << 20, 7, dtype=np.float32) for _ in range(16)]  # reuse of freed memory, if any
    assert other[0][0] == 7
    assert float(values[4095, 4095]) == (N - 1) % 1000
    whole, rest = divmod(N, 1000)
    assert values.sum(dtype=np.float64) == whole * (999 * 1000 // 2) + rest * (rest - 1) // 2


def counts_while(call, attempts=20):
    """Whether a Python thread runs while call does. The thread lets go of
    the GIL after each step, and the switch interval is far longer than the
    call: it runs during the call only if the call lets go of the GIL."""
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0.0001)

    old = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    t = threading.Thread(target=count)
    t.start()
    try:
        for _ in range(attempts):
            before = counter[0]
            call()
            if counter[0] != before:
                return True
        return False
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(old)


def test_reading_and_writing_let_go_of_the_gil(big_file, tmp_path):
    assert counts_while(lambda: har.read(big_file))
    f = har.read(big_file)
    assert counts_while(lambda: har.write(tmp_path / "copy.har", f))


def test_arrays_of_a_file_gone_are_kept_for_the_next_read(big_file):
    saved = har.kept_memory_limit()
    try:
        har.release_kept_memory()
        har.set_kept_memory_limit(128 << 20)
        first = har.read(big_file)["BIG"].values
        address = first.__array_interface__["data"][0]
        expected = first.copy()
        assert har.kept_memory() == 0
        del first
        gc.collect()
        assert har.kept_memory() >= 64 << 20  # the file is gone with its last array
        again = har.read(big_file)["BIG"].values
        assert again.__array_interface__["data"][0] == address
        assert np.array_equal(again, expected)
        assert har.kept_memory() < 64 << 20
        del again
        gc.collect()
        har.set_kept_memory_limit(0)
        assert har.kept_memory() == 0 and har.kept_memory_limit() == 0
        assert np.array_equal(har.read(big_file)["BIG"].values, expected)
        assert har.kept_memory() == 0
    finally:
        har.set_kept_memory_limit(saved)

