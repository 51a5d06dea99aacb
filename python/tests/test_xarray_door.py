"""The module as xarray, pandas and h5py users expect it: one numbering of
dimensions without element names, the file's element order, xarray's engine
"har" (lazy, shared dimensions, open_mfdataset with Dask), Datasets written
back with their labels, and the habits of files (FileNotFoundError, with)."""

import errno
import os
import pickle
import shutil

import numpy as np
import pytest

import korvast_har as har
from conftest import EXAMPLE

xr = pytest.importorskip("xarray")
pd = pytest.importorskip("pandas")


def test_dimensions_without_elements_are_numbered_from_1_everywhere():
    h = har.read(EXAMPLE)["1MAR"]
    x, s = h.to_xarray(), h.to_pandas()
    first_year = h.values[:, :, :, 0]
    np.testing.assert_array_equal(x.sel(YEAR=1).values, first_year)
    assert s["servs", "dom", "south", 1] == x.sel(IND="servs", SRC="dom", REG="south", YEAR=1).item() == 3121.5
    # and such a coordinate is written back as no element names, not as "1", "2"
    back = har.Header.from_xarray("1MAR", x * 2, description="doubled")
    assert back.sets == h.sets


def test_pandas_keeps_the_files_element_order():
    s = har.read(EXAMPLE)["1MAR"].to_pandas()
    assert s.unstack("REG").columns.tolist() == ["north", "south", "east", "west"]
    assert s.groupby(level="IND").sum().index.tolist() == ["agric", "manuf", "servs"]
    assert s.sort_index().index.get_level_values("SRC").unique().tolist() == ["dom", "imp"]


def test_a_missing_file_is_a_file_not_found_error_and_a_har_error(tmp_path):
    missing = tmp_path / "nofile.har"
    for reader in (har.read, har.open):
        with pytest.raises(FileNotFoundError) as e:
            reader(missing)
        assert isinstance(e.value, har.HarError)
        assert e.value.errno == errno.ENOENT and e.value.filename == os.fspath(missing)
        assert "nofile.har" in str(e.value) and "Errno" not in str(e.value)
    # a file that is there but is no header array file stays a plain HarError
    (tmp_path / "notes.txt").write_text("notes\n")
    with pytest.raises(har.HarError) as e:
        har.read(tmp_path / "notes.txt")
    assert not isinstance(e.value, FileNotFoundError)


def test_with_closes_the_file_keeping_what_was_read():
    with har.open(EXAMPLE) as f:
        assert not f.closed
        cstl = f["CSTL"].values
    assert f.closed
    assert cstl[0, 0] == har.read(EXAMPLE)["CSTL"].values[0, 0]  # read before closing: still valid
    with pytest.raises(har.HarError, match="closed"):
        f["1MAR"].values
    f.close()  # twice is harmless
    whole = har.read(EXAMPLE)
    whole.close()  # a file read whole has nothing to close
    assert whole["1MAR"].values.shape == (3, 2, 4, 2)


def test_open_dataset_shares_dimensions_by_set_and_reads_lazily(tmp_path):
    path = tmp_path / "example.har"
    shutil.copy(EXAMPLE, path)
    f = har.read(path)
    ds = xr.open_dataset(path, engine="har")
    assert not ds["1MAR"].variable._in_memory  # only the index was read
    # CSTL's REG has three elements, 1MAR's four: 1MAR's gets a dimension of its own
    assert ds["CSTL"].dims == ("COM", "REG")
    assert ds["1MAR"].dims == ("IND", "SRC", "REG__1MAR", "YEAR")
    assert ds["P018"].dims == ("P018_dim1", "P018_dim2")
    assert list(ds["YEAR"].values) == [1, 2] and ds["YEAR"].attrs["har_set"] == "YEAR"
    assert ds["1MAR"].attrs["description"] == f["1MAR"].description and ds["1MAR"].attrs["type"] == "RE"
    for name in ("CSTL", "1MAR", "P018", "INTM", "SPRL"):
        np.testing.assert_array_equal(ds[name].values, f[name].values)
    assert ds["INTM"].dtype == np.int32 and ds["1MAR"].dtype == np.float32
    assert list(ds["ASEC"].values) == f["ASEC"].values
    assert ds.sel(REG__1MAR="west", YEAR=2)["1MAR"].sel(IND="manuf", SRC="imp").item() == 2242.5
    assert "CSTL" not in xr.open_dataset(path, engine="har", drop_variables=["CSTL"])
    # a Dataset goes back through the accessor with its sets, elements and texts
    ds.har.to_har(tmp_path / "back.har")
    back = har.read(tmp_path / "back.har")
    assert back.names == f.names
    for h in f.values():
        assert (back[h.name].type, back[h.name].sets, back[h.name].description) == (h.type, h.sets, h.description)
        if h.kind != "strings":
            np.testing.assert_array_equal(back[h.name].values, h.values)


def test_open_mfdataset_stacks_runs_with_dask(tmp_path):
    pytest.importorskip("dask")
    base = har.read(EXAMPLE)["1MAR"]
    paths = []
    for run in range(3):
        path = tmp_path / f"run{run}.har"
        har.write(path, [har.Header.reals("1MAR", base.values * (run + 1), base.description, sets=base.sets)])
        paths.append(path)
    runs = xr.open_mfdataset(paths, engine="har", combine="nested", concat_dim="run", parallel=True)
    assert runs["1MAR"].chunks is not None  # Dask: nothing read yet
    total = runs["1MAR"].sum("run").compute()
    np.testing.assert_allclose(total.values, base.values * 6)
    assert runs["1MAR"].dims == ("run", "IND", "SRC", "REG", "YEAR")


def test_an_opened_dataset_travels_as_paths_and_names(tmp_path):
    # what open_mfdataset(parallel=True) sends back from each worker, and Dask
    # sends to the workers that read the values: no values, no open file, no
    # coordinate of 1, 2, ... as integers, whatever the sizes
    values = np.arange(1000 * 2000, dtype=np.float32).reshape(1000, 2000)
    path = tmp_path / "run.har"
    har.write(path, [har.Header.reals("X", values, "Results", sets=[("ROW", None), ("COL", None)])])
    ds = xr.open_dataset(path, engine="har")
    sent = pickle.dumps(ds)
    assert len(sent) < 4096
    assert ds.indexes["COL"][0] == 1 and ds.indexes["COL"][-1] == 2000
    np.testing.assert_array_equal(pickle.loads(sent)["X"].values, values)
    # the file read again, as it is now: a header whose elements changed is refused
    renamed = [("ROW", None), ("COL", [f"c{k}" for k in range(2000)])]
    har.write(path, [har.Header.reals("X", values, "Results", sets=renamed)])
    with pytest.raises(har.HarError, match="changed since the file was opened"):
        pickle.loads(sent)["X"].values


def test_descriptions_on_the_way_back(tmp_path):
    path = tmp_path / "copy.har"
    shutil.copy(EXAMPLE, path)
    scaled = har.read(path)["1MAR"].to_xarray() * 1.1
    assert "description" not in scaled.attrs  # xarray drops attributes in arithmetic
    har.write(path, {"1MAR": scaled})  # the header replaced keeps its description
    assert har.read(path)["1MAR"].description == har.read(EXAMPLE)["1MAR"].description
    with pytest.raises(har.HarError, match="description="):
        har.write(tmp_path / "new.har", {"1MAR": scaled})
    assert not (tmp_path / "new.har").exists()
    har.write(tmp_path / "new.har", {"1MAR": har.Header.from_xarray("1MAR", scaled, description="Scaled imports")})
    assert har.read(tmp_path / "new.har")["1MAR"].description == "Scaled imports"


def test_a_plain_array_gets_its_labels_from_sets_and_elements(tmp_path):
    values = np.arange(6, dtype=np.float32).reshape(2, 3)
    h = har.Header.reals("PRIC", values, "Prices", sets=["COM", "REG"], elements=[["food", "manuf"], None])
    assert h.sets == [("COM", ["food", "manuf"]), ("REG", None)]
    with pytest.raises(ValueError, match="one for each dimension"):
        har.Header.reals("PRIC", values, sets=["COM", "REG"], elements=[["food", "manuf"]])
    with pytest.raises(ValueError, match="needs sets="):
        har.Header.reals("PRIC", values, elements=[["food", "manuf"], None])
