"""Building and writing: round trips in both framings (numpy input in C order
laid out in file order), what write accepts, replacement of the target, and
the library's texts for what it refuses."""

import os

import numpy as np
import pytest

import korvast_har as har
from conftest import EXAMPLE, assert_header_matches, cpp_dump, file_order

Header = har.Header

# A C-ordered array of a shape with no two sizes alike: a transposed or
# mis-strided layout cannot give the same values in the same places.
CUBE = np.arange(2 * 3 * 4, dtype=np.float32).reshape(2, 3, 4) * 1.5 - 7
SETS = [("IND", ["agric", "manuf"]), ("REG", ["north", "south", "east"]), ("YEAR", None)]
MATRIX = np.arange(15, dtype=np.int64).reshape(3, 5) * 1000 - 2000


def built():
    """Headers built from numpy arrays of every kind and layout: (header,
    the array it came from)."""
    return [
        (Header.reals("CUBE", CUBE, "C order", sets=SETS), CUBE),
        (Header.reals("CUBF", np.asfortranarray(CUBE), "Fortran order"), CUBE),
        (Header.reals("F64", CUBE.astype(np.float64)[:, ::2, 1:]), CUBE[:, ::2, 1:]),  # a strided view
        (Header.reals("ONE", np.float32(2.5)), np.array(2.5, dtype=np.float32)),
        (Header.reals("NONE", np.zeros((0, 3), dtype=np.float32)), np.zeros((0, 3))),
        (Header.integers("INTS", MATRIX, "int64 in C order"), MATRIX),
        (Header.strings("STRS", ["alpha", "", "gamma é"], "strings"), ["alpha", "", "gamma é"]),
    ]


@pytest.mark.parametrize("framing", ["old", "new"])
def test_round_trip_keeps_values_labels_and_types(tmp_path, framing):
    path = tmp_path / "out.har"
    headers = built()
    har.write(path, [h for h, _ in headers], framing=framing)
    f = har.read(path)
    assert f.framing == framing
    assert f.names == [h.name for h, _ in headers]
    dump = {d["name"]: d for d in cpp_dump(path)["headers"]}
    for h, source in headers:
        back = f[h.name]
        assert (back.type, back.shape, back.sets, back.description) == (h.type, h.shape, h.sets, h.description)
        if h.kind == "strings":
            assert back.values == source
            continue
        np.testing.assert_array_equal(back.values, source)
        # What the C++ interface reads is the array's values, first index fastest.
        expected = file_order(np.asarray(source, dtype=back.values.dtype))
        got = np.array(dump[h.name]["values"], dtype=np.uint32 if h.type != "2I" else np.int32)
        assert (got.view(np.float32) if h.type != "2I" else got).tolist() == expected.tolist()
    assert f["CUBE"].sets == SETS
    assert f["CUBE"].values[1, 2, 3] == CUBE[1, 2, 3]


def test_built_headers_show_their_values_before_writing():
    h = Header.reals("CUBE", CUBE, sets=SETS)
    assert h.shape == (2, 3, 4) and h.type in ("RE", "RL") and h.sets == SETS
    np.testing.assert_array_equal(h.values, CUBE)
    assert not h.values.flags.writeable


@pytest.mark.parametrize("storage,stored", [("full", "FULL"), ("sparse", "SPSE")])
def test_storage_is_chosen_by_the_caller(tmp_path, storage, stored):
    path = tmp_path / "s.har"
    mostly_zero = np.zeros((10, 10), dtype=np.float32)
    mostly_zero[3, 4] = 1
    har.write(path, [Header.reals("SPAR", mostly_zero)], storage=storage)
    back = har.read(path)["SPAR"]
    assert back.storage == stored
    np.testing.assert_array_equal(back.values, mostly_zero)


def test_a_file_is_written_with_its_history_and_headers(tmp_path):
    path = tmp_path / "copy.har"
    original = har.read(EXAMPLE)
    har.write(path, original, framing="old")
    copy = har.read(path)
    assert copy.framing == "old"
    expected = cpp_dump(EXAMPLE)["headers"]
    for h, e in zip(copy.values(), expected):
        assert_header_matches(h, {**e, "storage": h.storage})  # "auto" follows the user's setting
    assert [h.name for h in copy.history][:3] == ["XXCD", "XXCR", "XXHS"]
    # framing None keeps the file's own
    har.write(path, copy, framing=None)
    assert har.read(path).framing == "old"


def test_dict_of_headers_and_arrays(tmp_path):
    path = tmp_path / "d.har"
    xr = pytest.importorskip("xarray")
    labelled = xr.DataArray(np.ones((2, 3), dtype=np.float32), dims=["IND", "REG"],
                            coords={"REG": ["north", "south", "east"]}, attrs={"description": "labelled"})
    har.write(path, {"CUBE": Header.reals("CUBE", CUBE), "ARR": CUBE * 2, "LAB": labelled, "TXT": ["a", "bc"]})
    f = har.read(path)
    assert f.names == ["CUBE", "ARR", "LAB", "TXT"]
    np.testing.assert_array_equal(f["ARR"].values, CUBE * 2)
    assert f["LAB"].sets == [("IND", None), ("REG", ["north", "south", "east"])]
    assert f["TXT"].values == ["a", "bc"]
    with pytest.raises(ValueError, match="'OTHR' holds header 'CUBE'"):
        har.write(path, {"OTHR": f["CUBE"]})


def test_failed_write_leaves_the_target_as_it_was(tmp_path):
    path = tmp_path / "keep.har"
    path.write_bytes(EXAMPLE.read_bytes())
    with pytest.raises(har.HarError) as e:
        har.write(path, [Header.reals("A", CUBE), Header.reals("B", CUBE), Header.reals("a", CUBE)])
    assert str(e.value) == 'header "A   " appears twice, at positions 1 and 3'
    assert e.value.classic == 'Header "A   " appears twice, at positions 1 and 3 [Writer::add]'
    assert path.read_bytes() == EXAMPLE.read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["keep.har"]  # no temporary left behind


def test_lazy_file_reads_values_from_the_file_when_first_asked(tmp_path):
    # Two files of the same layout; the second's bytes written over the
    # first after it is opened: the values come from the file as it is then.
    # (Large enough not to have been read already with the index.)
    a, b = tmp_path / "a.har", tmp_path / "b.har"
    values = np.arange(200_000, dtype=np.float32)
    har.write(a, [Header.reals("BIG", values)], storage="full")
    har.write(b, [Header.reals("BIG", values + 1)], storage="full")
    assert a.stat().st_size == b.stat().st_size
    f = har.open(a)
    with open(a, "r+b") as out:
        out.write(b.read_bytes())
    np.testing.assert_array_equal(f["BIG"].values, values + 1)


REFUSED = [
    (lambda: Header.reals("TOOLONG", CUBE), 'Header name "TOOLONG" longer than 4 characters [Header::reals]'),
    (lambda: Header.reals("1@#", CUBE), "Header must only contain letters A-Z or digits 0-9 [Header::reals]"),
    (lambda: Header.reals("", CUBE), "Header must not be blank or all spaces [Header::reals]"),
    (lambda: Header.reals("A", CUBE, sets=SETS[:2]), "2 sets for 3 dimensions [Header::reals]"),
    (lambda: Header.reals("A", CUBE, sets=[("I", ["x"]), "R", None]),
     "1 element names for dimension 1 of size 2 [Header::reals]"),
    (lambda: Header.reals("A", CUBE, sets=[("ABCDEFGHIJKLM", None), "R", None]),
     'Set name "ABCDEFGHIJKLM" longer than 12 characters [Header::reals]'),
    (lambda: Header.reals("A", np.zeros(2), sets=[("R", ["a", "ABCDEFGHIJKLMN"])]),
     'Element name "ABCDEFGHIJKLMN" longer than 12 characters [Header::reals]'),
    (lambda: Header.reals("A", np.zeros((1,) * 8)), "8 dimensions: max is 7 [Header::reals]"),
    (lambda: Header.integers("TOOLONG", MATRIX), 'Header name "TOOLONG" longer than 4 characters [Header::integers]'),
    (lambda: Header.strings("S", ["x" * 256]), "String of 256 characters: max is 255 [Header::strings]"),
    (lambda: har.write("/nonexistent-dir/x.har", [Header.reals("A", CUBE)]),
     "Can't create file: /nonexistent-dir/x.har [CreateLaheyFile] [Writer]"),
]


@pytest.mark.parametrize("call,text", REFUSED, ids=[t for _, t in REFUSED])
def test_refusals_carry_the_library_text(call, text):
    with pytest.raises(har.HarError) as e:
        call()
    assert e.value.classic == text and "[" not in str(e.value)


MISUSED = [
    (lambda: Header.integers("I", MATRIX.astype(float)), TypeError, "integer array, not float64"),
    (lambda: Header.integers("I", np.array([[2**31]])), ValueError, "outside the range of int32"),
    (lambda: Header.integers("I", np.zeros((2, 3, 1), dtype=int)), ValueError, "2 dimensions"),
    (lambda: Header.strings("S", "abc"), TypeError, "not a single text"),
    (lambda: Header.reals("A", CUBE, "price in \u20ac"), UnicodeEncodeError, "latin-1"),
    (lambda: har.write("x.har", [], framing="mid"), ValueError, 'framing must be "old" or "new"'),
    (lambda: har.write("x.har", [], storage="dense"), ValueError, "storage must be"),
    (lambda: har.write("x.har", [CUBE]), TypeError, "must be Header"),
]


@pytest.mark.parametrize("call,error,text", MISUSED, ids=[t for _, _, t in MISUSED])
def test_misuse_is_refused_before_the_library(call, error, text):
    with pytest.raises(error, match=text):
        call()


NONFINITE = [
    (np.array([1.0, np.nan, 2.0]), "the value at (1) is NaN, which a file cannot hold (allow_nonfinite takes it) [Header::reals]"),
    (np.array([[1.0, 2.0], [3.0, -np.inf]], dtype=np.float32),
     "the value at (1,1) is -Inf, which a file cannot hold (allow_nonfinite takes it) [Header::reals]"),
    # float64 beyond float32 would become inf: refused by its indices in file order
    (np.array([[0.0, 1e39], [2e39, 0.0]]), "the value at (1,0) is 2e+39, beyond the range of a 32-bit float [Header.reals]"),
    (np.float64(-3.5e38), "the value at () is -3.5e+38, beyond the range of a 32-bit float [Header.reals]"),
]


@pytest.mark.parametrize("values,text", NONFINITE, ids=[t for _, t in NONFINITE])
def test_values_a_file_cannot_hold_are_refused_unless_allowed(values, text, tmp_path):
    with pytest.raises(har.HarError) as e:
        Header.reals("bad", values)
    assert e.value.classic == 'Header "BAD": ' + text
    h = Header.reals("BAD", values, allow_nonfinite=True)
    assert not np.isfinite(h.values).all()


def test_finite_float64_values_within_float32_are_taken():
    edge = np.array([np.finfo(np.float32).max, -np.finfo(np.float32).max, 1e-46, 0.1])
    h = Header.reals("EDGE", edge)
    assert np.array_equal(h.values, edge.astype(np.float32))


TEXTS_REFUSED = [
    (lambda: Header.reals("A", CUBE, "d" * 71), 'Header "A": description of 71 characters: max is 70 [Header::reals]'),
    (lambda: Header.strings("S", ["x"], "caf\u00e9"),
     "Header \"S\": description holds the character 0xE9 at 4, which a file cannot hold (only ' ' to '~') "
     "[Header::strings]"),
    (lambda: Header.reals("A", np.zeros(2), sets=[("R.1", None)]),
     "Header \"A\": set name \"R.1\" of dimension 1 holds the character 0x2E, which a set name cannot hold "
     "(only letters, digits, '_' and '@') [Header::reals]"),
    (lambda: Header.reals("A", np.zeros(3), sets=[("R", ["x", "y", "x"])]),
     'Header "A": element name "x" of dimension 1 appears twice, at positions 1 and 3 [Header::reals]'),
]


@pytest.mark.parametrize("call,text", TEXTS_REFUSED, ids=[t for _, t in TEXTS_REFUSED])
def test_texts_a_file_would_change_are_refused(call, text):
    with pytest.raises(har.HarError) as e:
        call()
    assert e.value.classic == text


def test_every_latin1_character_round_trips_as_str(tmp_path):
    chars = "".join(chr(c) for c in range(0x20, 0x100))
    strings = [chars[i : i + 60] for i in range(0, len(chars), 60)]
    elements = [chars[i : i + 12] for i in range(0, len(chars), 12)]
    path = tmp_path / "latin1.har"
    har.write(path, [Header.strings("STRS", strings), Header.reals("ELTS", np.zeros(len(elements)), sets=[("E", elements)])])
    f = har.read(path)
    assert f["STRS"].values == strings
    assert f["ELTS"].sets == [("E", elements)]
