"""aggregate, extract, stack and diff_cells: a random file aggregated against
numpy's double-precision sums, and the calls on xarray objects."""

import numpy as np
import pytest

import korvast_har as har

REG = [f"r{i:02d}" for i in range(14)]
COM = [f"c{i}" for i in range(9)]
OTH = ["x", "y", "z"]


def random_file(path, rng):
    """50 real arrays over REG, COM and OTH in random orders, values of very
    different sizes and signs (so that the order of a sum shows in its last
    bits), some mostly zero (stored sparse); and the list of regions."""
    sets = {"REG": REG, "COM": COM, "OTH": OTH}
    headers = {}
    for n in range(50):
        names = list(rng.choice(list(sets), size=rng.integers(1, 4), replace=False))
        shape = tuple(len(sets[s]) for s in names)
        values = rng.lognormal(0, 4, size=shape) * rng.choice([-1, 1], size=shape)
        if n % 5 == 0:
            values[rng.random(shape) < 0.8] = 0
        headers[f"H{n:03d}"] = har.Header.reals(f"H{n:03d}", values.astype(np.float32), f"random {n}",
                                                 sets=[(s, sets[s]) for s in names])
    headers["RLST"] = har.Header.strings("RLST", REG, "regions")
    har.write(path, headers)
    return sets


def expected_sums(values, axes_groups):
    """numpy: each mapped axis summed over its groups in double precision,
    then rounded to float32 once."""
    v = np.asarray(values, dtype=np.float64)
    for axis, groups in axes_groups:
        v = np.stack([v.take(idx, axis=axis).sum(axis=axis) for idx in groups], axis=axis)
    return v.astype(np.float32)


def test_random_file_agrees_with_numpy_within_one_ulp(tmp_path):
    rng = np.random.default_rng(39)
    src = tmp_path / "random.har"
    random_file(src, rng)
    reg_map = {e: f"G{rng.integers(0, 4)}" for e in REG}
    for g in range(4):  # every group gets an element
        reg_map[REG[g]] = f"G{g}"
    com_map = {e: ["food", "goods", "care"][i % 3] for i, e in enumerate(COM)}
    (tmp_path / "com.csv").write_text("element,group\n" + "".join(f"{e},{g}\n" for e, g in com_map.items()))
    out = tmp_path / "agg.har"
    assert har.aggregate(src, out, maps={"REG": reg_map, "COM": tmp_path / "com.csv"}, rename={"REG": "AREA"}) is None

    def groups_of(mapping, elements):
        order = list(dict.fromkeys(mapping[e] for e in elements))
        return order, [[i for i, e in enumerate(elements) if mapping[e] == g] for g in order]

    reg_groups, reg_idx = groups_of(reg_map, REG)
    com_groups, com_idx = groups_of(com_map, COM)
    f, result = har.read(src), har.read(out)
    compared = 0
    for h in f.values():
        r = result[h.name]
        if h.kind == "strings":
            assert r.values == reg_groups
            continue
        set_names = [s for s, _ in h.sets]
        axes = [(k, reg_idx if s == "REG" else com_idx) for k, s in enumerate(set_names) if s in ("REG", "COM")]
        want = expected_sums(h.values, axes)
        got = r.values
        assert got.shape == want.shape
        assert np.all(np.abs(got.astype(np.float64) - want) <= np.spacing(np.abs(want))), h.name
        assert [s for s, _ in r.sets] == ["AREA" if s == "REG" else s for s in set_names]
        assert r.storage == h.storage
        compared += 1
    assert compared == 50


def test_xarray_in_xarray_out(tmp_path):
    xr = pytest.importorskip("xarray")
    v = xr.DataArray(np.array([[1, 2, 4], [8, 16, 32]], dtype=np.float32), dims=["COM", "REG"],
                     coords={"COM": ["food", "cars"], "REG": ["north", "south", "east"]}, name="V")
    w = xr.DataArray(np.array([1, 3, 0], dtype=np.float32), dims=["REG"],
                     coords={"REG": ["north", "south", "east"]}, name="W")
    ds = xr.Dataset({"V": v, "W": w})
    agg = har.aggregate(ds, maps={"REG": {"north": "NS", "south": "NS", "east": "E"}})
    assert list(agg["V"].coords["REG"].values) == ["NS", "E"]
    np.testing.assert_array_equal(agg["V"].values, [[3, 4], [24, 32]])
    part = har.extract(v, where={"REG": ["east", "north"]})
    np.testing.assert_array_equal(part.values, [[4, 1], [32, 8]])
    stacked, left = har.stack({"base": v, "policy": v * 2})
    assert left == []
    assert stacked.dims == ("COM", "REG", "SCEN")
    np.testing.assert_array_equal(stacked.sel(SCEN="policy").values, v.values * 2)
    prices = xr.Dataset({"P": (w * 10).rename("P"), "W": w})
    mean = har.aggregate(prices, maps={"REG": {"north": "A", "south": "A", "east": "A"}}, average={"P": "W"})
    np.testing.assert_array_equal(mean["P"].values, [(10 * 1 + 30 * 3) / 4])
    with pytest.raises(har.HarError, match=r'"P".*"W".*group \(E\) sum to 0'):
        har.aggregate(prices, maps={"REG": {"north": "NS", "south": "NS", "east": "E"}}, average={"P": "W"})


def test_diff_cells_and_the_tolerance(tmp_path):
    a, b = tmp_path / "a.har", tmp_path / "b.har"
    sets = [("REG", ["north", "south", "east"])]
    har.write(a, [har.Header.reals("V", np.array([1, 2, 4], dtype=np.float32), sets=sets)])
    har.write(b, [har.Header.reals("V", np.array([1, 2.5, 0], dtype=np.float32), sets=sets)])
    cells = har.diff_cells(a, b)
    assert list(cells["elements"]) == [("south",), ("east",)]
    assert list(cells["difference"]) == [0.5, -4]
    assert list(cells["percent"]) == [25, -100]
    # 0.5 <= 0.2 * |B| = 0.5, but not 0.2 * min(|A|, |B|) = 0.4.
    assert len(har.diff_cells(a, b, rtol=0.2)) == 1
    assert len(har.diff_cells(a, b, rtol=0.2, rtol_of="min")) == 2
    with pytest.raises(ValueError):
        har.diff_cells(a, b, rtol_of="mean")
