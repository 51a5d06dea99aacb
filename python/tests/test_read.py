"""Reading: every test file against what the C++ interface reads from it,
whole, lazily and from memory; the mapping protocol; exact error texts."""

import os
import pathlib

import numpy as np
import pytest

import korvast_har as har
from conftest import EXAMPLE, assert_header_matches, cpp_dump, fixture_files

READERS = {
    "read": har.read,
    "open": har.open,
    "bytes": lambda p: har.read(pathlib.Path(p).read_bytes()),
    "memoryview": lambda p: har.read(memoryview(bytearray(pathlib.Path(p).read_bytes()))),
}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("path", fixture_files(), ids=lambda p: p.name)
def test_every_file_reads_as_the_cpp_interface_reads_it(path, reader):
    expected = cpp_dump(path)
    assert "error" not in expected
    f = READERS[reader](path)
    assert f.framing == expected["framing"]
    assert f.names == [h["name"] for h in expected["headers"]]
    assert len(f) == len(expected["headers"])
    for h, e in zip(f.values(), expected["headers"]):
        assert_header_matches(h, e)
        assert_header_matches(f[e["name"]], e)
    assert [h.name for h in f.history] == [h["name"] for h in expected["history"]]
    for h, e in zip(f.history, expected["history"]):
        assert_header_matches(h, e)


def test_axes_are_the_file_dimensions_in_order():
    # Each value of 1MAR spells its own indices: (i, j, k, l) holds
    # "{i+1}{j+1}{k+1}{l+1}.5", or 0 where the file has a gap.
    v = har.read(EXAMPLE)["1MAR"].values
    assert v.shape == (3, 2, 4, 2)
    for idx in np.ndindex(v.shape):
        if v[idx] != 0:
            assert v[idx] == float("".join(str(i + 1) for i in idx) + ".5"), idx
    assert np.count_nonzero(v) > 30


def test_file_is_a_mapping_of_names_to_headers():
    f = har.read(EXAMPLE)
    names = ["CSTL", "ASEC", "1MAR", "P018", "INTM", "R2MX", "SPRL"]
    assert f.names == names and list(f) == names and f.keys() == names
    assert len(f) == 7
    assert "CSTL" in f and "cstl" in f and b"CSTL" in f and "NONE" not in f and 5 not in f and "\u20ac" not in f
    assert [n for n, _ in f.items()] == names
    assert [h.name for h in f.values()] == names
    assert f["cstl"].name == "CSTL"  # looked up as the library compares names
    with pytest.raises(KeyError) as e:
        f["NONE"]
    assert isinstance(e.value, har.HarError)
    assert str(e.value) == 'header "NONE" not found' and e.value.classic == 'Header "NONE" not found [File]'
    for missing in ("\u20ac", "A\u20ac"):  # beyond Latin-1: in no file, so missing like any other
        with pytest.raises(har.HeaderNotFoundError) as e:
            f[missing]
        assert isinstance(e.value, KeyError)
        assert str(e.value) == f'header "{missing}" not found'
    assert [h.name for h in f.history] == ["XXCD", "XXCR", "XXHS"]
    assert all(h.type == "1C" for h in f.history)


def test_header_attributes_by_type():
    f = har.read(EXAMPLE)
    cstl, asec, intm = f["CSTL"], f["ASEC"], f["INTM"]
    assert (cstl.type, cstl.storage, cstl.shape, cstl.description) == ("RE", "FULL", (4, 3), "Cost table")
    assert cstl.sets == [("COM", ["FOOD", "MANUF", "SERVICES", "AGRIC"]), ("REG", ["north", "south", "east"])]
    assert isinstance(asec.values, list) and all(isinstance(s, str) for s in asec.values)
    assert asec.shape == (len(asec.values),) and asec.sets == [("", None)]
    assert intm.values.dtype == np.int32 and intm.values.shape == intm.shape == (3, 4)
    assert f["SPRL"].storage == "SPSE"


def test_read_accepts_paths_and_images(tmp_path):
    image = EXAMPLE.read_bytes()
    for source in (str(EXAMPLE), EXAMPLE, bytearray(image), np.frombuffer(image, dtype=np.uint8)):
        assert har.read(source).names == har.read(image).names
    with pytest.raises(TypeError):
        har.read(12)
    with pytest.raises(TypeError):
        har.open(12)
    with pytest.raises(ValueError, match="null byte"):
        har.open(str(EXAMPLE) + "\0.old")


def test_lazy_open_reads_values_on_first_use(tmp_path):
    path = tmp_path / "lazy.har"
    path.write_bytes(EXAMPLE.read_bytes())
    f = har.open(path)
    expected = har.read(path)["1MAR"].values.copy()
    # The file is read when the values are asked for, from the file kept open.
    os.unlink(path)
    np.testing.assert_array_equal(f["1MAR"].values, expected)


def test_entries_of_a_sparse_array_are_its_values_other_than_zero(tmp_path):
    a = np.zeros((300, 200, 3), dtype=np.float32)
    a[4, 7, 0] = 2.5
    a[299, 199, 2] = -1.0
    a[0, 0, 1] = 1e-45
    path = tmp_path / "sparse.har"
    har.write(path, {"SPRS": a}, storage="sparse")
    for f in (har.open(path), har.read(path)):
        h = f["SPRS"]
        assert h.storage == "SPSE"
        at, values = h.entries()
        flat = np.asarray(h.values).ravel(order="F")
        np.testing.assert_array_equal(at, np.flatnonzero(flat))
        np.testing.assert_array_equal(values, flat[at])
        assert values.dtype == np.float32 and len(at) == 3
    with pytest.raises(har.HarError):
        har.Header.strings("STRS", ["a"]).entries()


def truncated(tmp_path):
    path = tmp_path / "truncated.har"
    path.write_bytes(EXAMPLE.read_bytes()[:1000])
    return path


def garbage(tmp_path):
    path = tmp_path / "garbage.har"
    path.write_bytes(b"\x07not a header array file at all" * 20)
    return path


def empty(tmp_path):
    path = tmp_path / "empty.har"
    path.write_bytes(b"")
    return path


def missing(tmp_path):
    return tmp_path / "missing.har"


@pytest.mark.parametrize("make", [truncated, garbage, empty, missing])
def test_read_errors_carry_the_cpp_text(tmp_path, make):
    path = make(tmp_path)
    expected = cpp_dump(path)
    with pytest.raises(har.HarError) as e:
        har.read(path)
    assert (str(e.value), e.value.classic) == (expected["error"], expected["classic"])
    assert str(e.value).startswith(f"{path}: ") and "[" not in str(e.value) and "\r" not in str(e.value)
    if path.exists():
        with pytest.raises(har.HarError) as e:
            har.read(path.read_bytes())
        assert e.value.classic == expected["classic"].replace(str(path), "<image>")
        assert str(e.value) == expected["error"].replace(str(path), "<image>")


@pytest.mark.parametrize("make,words", [(truncated, 'header "CSTL" is damaged (its data records are cut short)'),
                                        (garbage, "not a header array file"), (empty, "the file is empty"),
                                        (missing, "no such file")])
def test_read_errors_say_what_is_wrong_in_words(tmp_path, make, words):
    path = make(tmp_path)
    with pytest.raises(har.HarError) as e:
        har.open(path)
    assert str(e.value) == f"{path}: {words}"
    assert e.value.classic.endswith("[ReadHarFileIndex]")


def test_the_version_is_the_projects():
    assert har.__version__ == "1.0.0"


def test_damaged_images_give_headers_or_har_errors_only():
    # Every attribute of every header that reads, shown whole; any failure a
    # HarError (a crash, a stray exception or a view past the values is a fault).
    image = EXAMPLE.read_bytes()
    rng = np.random.default_rng(15)
    read = 0
    for _ in range(300):
        damaged = bytearray(image)
        for at in rng.integers(0, len(image), size=rng.integers(1, 8)):
            damaged[at] = rng.integers(0, 256)
        if rng.random() < 0.2:
            damaged = damaged[: rng.integers(0, len(damaged))]
        try:
            f = har.read(damaged)
            for h in [*f.values(), *f.history]:
                (h.name, h.description, h.type, h.kind, h.storage, h.sets, repr(h))
                v = h.values
                if h.kind == "strings":
                    assert len(v) == h.shape[0]
                else:
                    assert v.shape == h.shape
                    if v.size:
                        v[(-1,) * v.ndim] + v[(0,) * v.ndim]  # both ends within the values
            read += 1
        except har.HarError:
            pass
    assert read > 0
