"""Headers as xarray DataArrays and pandas Series, and back; the module
without xarray and pandas."""

import subprocess
import sys

import numpy as np
import pytest

import korvast_har as har
from conftest import EXAMPLE

xr = pytest.importorskip("xarray")
pd = pytest.importorskip("pandas")

ELEMENTS = ["north", "south", "east"]


def test_to_xarray_labels_dims_with_sets_and_coords_with_elements():
    h = har.read(EXAMPLE)["1MAR"]
    da = h.to_xarray()
    assert da.dims == ("IND", "SRC", "REG", "YEAR")
    assert da.name == "1MAR"
    assert list(da.coords["IND"].values) == ["agric", "manuf", "servs"]
    assert list(da.coords["YEAR"].values) == [1, 2]  # a set without elements: numbered from 1
    assert da.sel(IND="manuf", SRC="imp", REG="west", YEAR=2).item() == 2242.5  # numbered from 1, as har show does
    assert da.attrs["description"] == h.description and da.attrs["type"] == "RE"
    np.testing.assert_array_equal(da.values, h.values)


def test_repeated_and_missing_set_names_give_unique_dims():
    values = np.arange(3 * 3 * 2 * 2, dtype=np.float32).reshape(3, 3, 2, 2)
    sets = [("REG", ELEMENTS), ("REG", ELEMENTS), ("", None), ("dim_2", None)]
    da = har.Header.reals("TRAD", values, sets=sets).to_xarray()
    assert da.dims == ("REG", "REG_2", "dim_2", "dim_2_2")
    assert list(da.coords["REG_2"].values) == ELEMENTS
    assert da.isel(REG=2, REG_2=0, dim_2=1, dim_2_2=0).item() == values[2, 0, 1, 0]
    # and back: the set names kept in attrs, not the unique dims
    back = har.Header.from_xarray("TRAD", da)
    assert back.sets == sets
    np.testing.assert_array_equal(back.values, values)


def test_from_xarray_of_a_users_data_array(tmp_path):
    # dims in a C-ordered array of a shape with no two sizes alike
    data = np.arange(24, dtype=np.float64).reshape(2, 3, 4)
    da = xr.DataArray(data, dims=["SRC", "REG", "T"], coords={"REG": ELEMENTS, "SRC": ["dom", "imp"]},
                      attrs={"description": "from xarray"})
    h = har.Header.from_xarray("XARR", da)
    har.write(tmp_path / "x.har", [h])
    back = har.read(tmp_path / "x.har")["XARR"]
    assert back.sets == [("SRC", ["dom", "imp"]), ("REG", ELEMENTS), ("T", None)]
    assert back.description == "from xarray"
    np.testing.assert_array_equal(back.values, data)
    # attrs and names aside; T, without elements, comes back numbered from 1
    xr.testing.assert_equal(back.to_xarray(), da.astype(np.float32).assign_coords(T=[1, 2, 3, 4]))
    with pytest.raises(har.HarError, match=r'^set name "ABCDEFGHIJKLM" longer than 12 characters$'):
        har.Header.from_xarray("BAD", xr.DataArray(np.zeros(2), dims=["ABCDEFGHIJKLM"]))


def test_other_types_through_xarray():
    f = har.read(EXAMPLE)
    ints = f["INTM"].to_xarray()
    assert ints.dtype == np.int32 and ints.dims == ("dim_0", "dim_1")
    back = har.Header.from_xarray("INTM", ints)
    assert back.type == "2I"
    np.testing.assert_array_equal(back.values, f["INTM"].values)
    strings = f["ASEC"].to_xarray()
    assert list(strings.values) == f["ASEC"].values
    assert har.Header.from_xarray("ASEC", strings).values == f["ASEC"].values


def test_to_pandas_is_a_series_over_the_elements():
    h = har.read(EXAMPLE)["1MAR"]
    s = h.to_pandas()
    assert isinstance(s.index, pd.MultiIndex)
    assert list(s.index.names) == ["IND", "SRC", "REG", "YEAR"]
    assert len(s) == h.values.size
    # A set without elements is numbered from 1, as har show and the CSV export number it.
    assert s[("servs", "dom", "south", 1)] == 3121.5
    assert sorted(set(s.index.get_level_values("YEAR"))) == list(range(1, h.shape[3] + 1))
    for (ind, src, reg, year), value in s.items():
        i = ["agric", "manuf", "servs"].index(ind)
        j = ["dom", "imp"].index(src)
        k = ["north", "south", "east", "west"].index(reg)
        assert value == h.values[i, j, k, year - 1]
    one = har.Header.reals("ONE", np.float32(4.5)).to_pandas()
    assert one.tolist() == [4.5]
    strings = har.read(EXAMPLE)["ASEC"].to_pandas()
    assert strings.tolist() == har.read(EXAMPLE)["ASEC"].values


def test_the_module_works_without_xarray_and_pandas():
    code = (
        "import sys; sys.modules['xarray'] = None; sys.modules['pandas'] = None\n"
        "import korvast_har as har\n"
        f"h = har.read({str(EXAMPLE)!r})['1MAR']\n"
        "assert h.values[2, 1, 3, 1] == 3242.5\n"
        "for convert in (h.to_xarray, h.to_pandas):\n"
        "    try:\n"
        "        convert()\n"
        "    except ImportError:\n"
        "        pass\n"
        "    else:\n"
        "        raise SystemExit('converted without the package')\n"
        "assert 'xarray' not in [m for m in sys.modules if sys.modules[m] is not None]\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)
