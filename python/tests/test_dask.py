"""One header of many files as a Dask array: one task per file, labels from
the first file, a file that disagrees named in the error; on a cluster of
two worker processes over 100 files."""

import numpy as np
import pytest

import korvast_har as har

pytest.importorskip("dask.array")
xr = pytest.importorskip("xarray")
import korvast_har.dask as kd  # noqa: E402

SETS = [("COM", ["food", "manuf", "servs"]), ("REG", ["north", "south", "east", "west"])]
SHAPE = (3, 4)


def values(i):
    return (np.arange(12, dtype=np.float32).reshape(SHAPE) + 100 * i).astype(np.float32)


def make_files(directory, count):
    paths = []
    for i in range(count):
        path = directory / f"run{i:03}.har"
        har.write(path, [har.Header.reals("PRIC", values(i), f"run {i}", sets=SETS),
                         har.Header.integers("NUMS", np.full((2, 2), i))])
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    return make_files(tmp_path_factory.mktemp("runs"), 100)


def test_stack_is_lazy_with_one_task_per_file(files):
    a = kd.stack(files[:10], "PRIC")
    assert a.shape == (10, *SHAPE) and a.dtype == np.float32
    assert a.numblocks == (10, 1, 1)
    assert len(a.__dask_graph__()) == 10
    np.testing.assert_array_equal(a.compute(scheduler="sync"), np.stack([values(i) for i in range(10)]))
    ints = kd.stack(files[:3], "NUMS")
    assert ints.dtype == np.int32
    assert ints[:, 0, 0].compute(scheduler="sync").tolist() == [0, 1, 2]


def test_to_xarray_labels_the_files_and_the_sets(files):
    x = kd.to_xarray(files[:5], "PRIC", dim="run")
    assert x.dims == ("run", "COM", "REG")
    assert list(x.coords["run"].values) == files[:5]
    assert list(x.coords["REG"].values) == SETS[1][1]
    assert x.sel(run=files[3], COM="servs", REG="south").compute(scheduler="sync").item() == values(3)[2, 1]
    with pytest.raises(ValueError, match="'REG' is the name of a set"):
        kd.to_xarray(files[:2], "PRIC", dim="REG")


@pytest.mark.parametrize("odd,differs", [
    (lambda: har.Header.reals("PRIC", np.zeros((3, 5)), sets=[SETS[0], ("REG", None)]), "shape (3, 5) instead of (3, 4)"),
    (lambda: har.Header.reals("PRIC", np.zeros(SHAPE), sets=[SETS[0], ("REG", list("abcd"))]), "other set or element"),
    (lambda: har.Header.integers("PRIC", np.zeros(SHAPE, dtype=int)), "type 2I"),
    (lambda: har.Header.reals("OTHR", np.zeros(SHAPE)), 'header "PRIC" not found'),
])
def test_a_file_that_disagrees_is_named(files, tmp_path, odd, differs):
    bad = tmp_path / "odd.har"
    har.write(bad, [odd()])
    a = kd.stack([files[0], str(bad), files[1]], "PRIC")
    assert a.shape == (3, *SHAPE)  # known from the first file alone
    with pytest.raises(har.HarError) as e:
        a.compute(scheduler="sync")
    assert str(bad) in str(e.value) and differs in str(e.value)
    np.testing.assert_array_equal(a[2].compute(scheduler="sync"), values(1))  # the others still read


def test_the_first_file_is_read_at_once(tmp_path, files):
    with pytest.raises(har.HarError, match=f"^{tmp_path}/none.har: no such file$"):
        kd.stack([str(tmp_path / "none.har"), files[0]], "PRIC")
    text = tmp_path / "text.har"
    har.write(text, [har.Header.strings("TEXT", ["a"])])
    with pytest.raises(har.HarError, match="TEXT is of type 1C"):
        kd.stack([str(text)], "TEXT")


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")  # tornado, under distributed
def test_on_a_cluster_of_two_worker_processes(files, tmp_path):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  local_directory=str(tmp_path)) as cluster, distributed.Client(cluster) as client:
        x = kd.to_xarray(files, "PRIC")
        total = x.sum("file").compute()
        np.testing.assert_array_equal(total.values, sum(values(i).astype(np.float64) for i in range(100)))
        assert list(total.coords["COM"].values) == SETS[0][1]
        workers = client.run(lambda: __import__("os").getpid())
        assert len(set(workers.values())) == 2
        bad = tmp_path / "bad.har"
        har.write(bad, [har.Header.reals("PRIC", np.zeros(5))])
        with pytest.raises(har.HarError, match=str(bad)):
            kd.stack([*files[:10], str(bad)], "PRIC").sum().compute()
