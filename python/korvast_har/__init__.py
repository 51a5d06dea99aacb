"""Header array files (the data files of the KORVAST software family) in Python::

    import korvast_har as har
    f = har.read("results.har")            # or har.open(path): values read on first use
    h = f["PRIC"]
    h.values                               # float32 ndarray, file (Fortran) order, no copy
    h.sets                                 # [(set name, elements or None), ...]
    h.to_xarray(), h.to_pandas()
    har.write("out.har", [har.Header.reals("PRIC", array, "prices", sets=h.sets)])

Values of real arrays ("RE", "RL") and integer matrices ("2I") are read-only
numpy arrays over the library's memory; each keeps its file alive. Texts are
Latin-1: one character per byte of the file. Every failure of the library
raises HarError, which says in words what went wrong; its attribute classic
holds the library's own text.
"""

import errno as _errno
import os as _os
import sys as _sys

import numpy as _np

from . import _core
from ._core import File, Header, HarError, HeaderNotFoundError, __version__
from ._core import kept_memory, kept_memory_limit, release_kept_memory, set_kept_memory_limit
from .workbench import aggregate, diff_cells, extract, stack

__all__ = ["read", "open", "write", "File", "Header", "HarError", "HeaderNotFoundError", "HarFileNotFoundError",
           "kept_memory", "kept_memory_limit", "set_kept_memory_limit", "release_kept_memory",
           "aggregate", "extract", "stack", "diff_cells"]

# Shown, and pickled (from Dask workers), under their public names.
HarError.__module__ = __name__
HeaderNotFoundError.__module__ = __name__
HarError.__doc__ = """A failure of the library: str(e) says what went wrong in words (e.g.
"nofile.har: no such file"); e.classic is the library's own text, which names
the routines the failure passed through in brackets."""
HeaderNotFoundError.__doc__ = """f[name] for a name the file lacks: a HarError that is also a KeyError,
so that code written for mappings catches it."""


def _error(classic, words=None):
    """A HarError with the library's text classic: str() is its plain words
    (or words, when given), .classic the text itself."""
    e = HarError(_core.plain_words(classic) if words is None else words)
    e.classic = classic
    return e


def _path(path):
    if not isinstance(path, (str, bytes, _os.PathLike)):
        raise TypeError(f"a path must be str or os.PathLike, not {type(path).__name__}")
    path = _os.fsencode(path)
    if b"\0" in path:  # the library would see the path cut short at it
        raise ValueError("embedded null byte in path")
    return path


class HarFileNotFoundError(HarError, FileNotFoundError):
    """A file to read that is not there: a HarError that is also the
    FileNotFoundError (errno ENOENT, filename the path) that code written for
    open() or h5py catches. str() is the library's text, as for any HarError."""

    def __str__(self):
        return str(self.args[0]) if self.args else ""


HarFileNotFoundError.__module__ = __name__


def _opening(reader, path):
    """reader(path), with a file that is not there raised as
    HarFileNotFoundError."""
    try:
        return reader(path)
    except HarError as e:
        if type(e) is HarError and not _os.path.lexists(path):
            missing = HarFileNotFoundError(*e.args)
            missing.classic = getattr(e, "classic", str(e))
            missing.errno = _errno.ENOENT
            missing.filename = _os.fsdecode(path)
            raise missing from None
        raise


def read(path_or_bytes):
    """Reads a whole file: from a path (str or os.PathLike), or from bytes or
    any other object with a buffer holding the image of a file."""
    if isinstance(path_or_bytes, (str, _os.PathLike)):
        return _opening(_core._read_path, _path(path_or_bytes))
    return _core._read_image(path_or_bytes)


def open(path):  # noqa: A001 - the module's name for lazy opening
    """Reads only the index of a file (names, types, shapes, labels); each
    header's values are read from the file, kept open, when first asked for.
    ``with open(path) as f:`` closes it at the end (File.close)."""
    return _opening(_core._open_path, _path(path))


def _same_name(a, b):
    return a.replace(" ", "").upper()[:4] == b.replace(" ", "").upper()[:4]


def _kept_description(name, target, kept):
    """The description of header name in the file being replaced (kept caches
    that file's headers), or None."""
    if "file" not in kept:
        try:
            kept["file"] = _core._open_path(target) if _os.path.exists(target) else None
        except HarError:
            kept["file"] = None
    f = kept["file"]
    if f is not None and name in f:
        return f[name].description
    return None


def _from_data_array(name, da, target, kept):
    """A DataArray as a header. Arithmetic in xarray drops attributes: one
    written without a description takes that of the header of its name in
    the file it replaces; where there is none, it is refused rather than
    written with an empty one."""
    from ._labelled import described

    description = described(da)
    if description is None:
        description = _kept_description(name, target, kept)
    if description is None:
        raise _error(
            f'Header "{str(name).strip().upper()}": the DataArray has no description (xarray drops attributes '
            "in arithmetic) and the file written has no header of that name to keep one from: give one with "
            "Header.from_xarray(name, data_array, description=...) or data_array.attrs[\"description\"]"
        )
    return Header.from_xarray(name, da, description)


def _as_header(name, value, target=None, kept=None):
    if isinstance(value, Header):
        if not _same_name(name, value.name):
            raise ValueError(f"key {name!r} holds header {value.name!r}")
        return value
    if type(value).__name__ == "DataArray":
        return _from_data_array(name, value, target, {} if kept is None else kept)
    if isinstance(value, (list, tuple)) and value and all(isinstance(v, str) for v in value):
        return Header.strings(name, value)
    return Header.reals(name, value)


def write(path, headers, framing="new", storage="auto"):
    """Writes a file, replacing path only once it is written whole.

    headers: a File (written with its history), a list of Headers, an
    xarray.Dataset (each data variable a header named after it), or a dict
    of name -> Header, numpy array (a real array), xarray.DataArray or list of
    str. A DataArray without a description keeps the description of the
    header of its name in the file it replaces, and is refused where there is
    none. framing: "new" or "old" (None: a File's own). storage: "auto"
    (the user's sparse setting), "full" or "sparse"."""
    target = _path(path)
    if isinstance(headers, File):
        _core._write_file(target, headers, framing, storage)
        return
    if type(headers).__name__ == "Dataset":
        headers = {str(name): da for name, da in headers.data_vars.items()}
    if isinstance(headers, dict):
        kept = {}
        headers = [_as_header(k, v, target, kept) for k, v in headers.items()]
        if kept.get("file") is not None:
            kept["file"].close()  # let go of before it is replaced
    else:
        headers = list(headers)
        for h in headers:
            if not isinstance(h, Header):
                raise TypeError(f"headers must be Header objects, not {type(h).__name__}")
    _core._write_headers(target, headers, "new" if framing is None else framing, storage)


# ---- builders -------------------------------------------------------------------


def _labelled_sets(sets, elements):
    """sets with the element names of elements (one list or None per
    dimension) joined to the set names."""
    if elements is None:
        return sets
    elements = list(elements)
    if sets is None:
        raise ValueError("elements= needs sets=: the set name of each dimension")
    sets = list(sets)
    if len(elements) != len(sets):
        raise ValueError(f"elements= has {len(elements)} entries, sets= {len(sets)}: give one for each dimension")
    joined = []
    for s, e in zip(sets, elements):
        if not isinstance(s, str) and s is not None:
            raise ValueError("with elements=, each entry of sets= is a set name (or None)")
        joined.append((s, None if e is None else [str(x) for x in e]))
    return joined


def _reals(name, array, description="", sets=None, allow_nonfinite=False, elements=None):
    """A real array ("RE") of array's shape and values, its axes the file's
    dimensions in order (a C-ordered array is laid out in file order here).
    sets: None, or one entry per dimension: a set name, or (set name,
    elements or None), as Header.sets gives them. elements: None, or one
    list of element names (or None) per dimension, with sets= the set names.

    A file holds finite 32-bit floats only: a value that is NaN or infinite,
    or finite but beyond the range of float32, raises HarError naming the
    header and the value's indices, unless allow_nonfinite is true (then
    such values are taken as NaN or infinite, and a file written with them
    reads each back as the library's marker of a bad value). A description
    over 70 characters or with characters other than ' ' to '~', a set name
    other than letters, digits, '_' and '@', and an element name repeated in
    a dimension raise HarError too: nothing is cut or replaced."""
    given = _np.asarray(array)
    values = _np.asarray(given, dtype=_np.float32, order="F")
    if not allow_nonfinite and values.size and given.dtype.kind == "f" and given.dtype.itemsize > 4:
        overflow = _np.isinf(values) & _np.isfinite(given)
        if overflow.any():
            flat = int(_np.flatnonzero(overflow.ravel(order="F"))[0])
            at = tuple(int(i) for i in _np.unravel_index(flat, values.shape, order="F"))
            where = "(" + ",".join(str(i) for i in at) + ")"
            raise _error(
                f'Header "{str(name).strip().upper()}": the value at {where} is {given[at]!r}, '
                "beyond the range of a 32-bit float [Header.reals]"
            )
    return Header._reals(name, values, description, _labelled_sets(sets, elements), bool(allow_nonfinite))


def _integers(name, array2d, description=""):
    """An integer matrix ("2I") of int32 values, shape (rows, cols)."""
    values = _np.asarray(array2d)
    if values.dtype.kind not in "iub":
        raise TypeError(f"integers need an integer array, not {values.dtype}")
    if values.size and (values.min() < -(2**31) or values.max() > 2**31 - 1):
        raise ValueError("integer values outside the range of int32")
    return Header._integers(name, _np.asarray(values, dtype=_np.int32, order="F"), description)


def _strings(name, list_of_str, description=""):
    """A string header ("1C") of the given strings."""
    return Header._strings(name, list_of_str, description)


def _from_xarray(name, data_array, description=None):
    """A header from an xarray.DataArray: its dims the set names (or the
    names kept in attrs["sets"] by Header.to_xarray), its coords the elements.
    A DataArray of str gives strings, one with attrs type "2I" integers.
    description: the one given, else attrs["description"], else empty."""
    from ._labelled import from_xarray

    return from_xarray(name, data_array, description)


def _to_xarray(self):
    """An xarray.DataArray: dims the set names (made unique where a set
    repeats, "dim_K" where a dimension has none), coords the elements. A
    dimension without element names has the coordinate 1, 2, ..., as har
    show, to_pandas() and R number it, so that sel(YEAR=1) is the first.
    Each coordinate names its set in attrs["har_set"]."""
    from ._labelled import to_xarray

    return to_xarray(self)


def _to_pandas(self):
    """A pandas.Series over a MultiIndex of the elements, the last dimension
    varying fastest. A dimension without element names is numbered from 1,
    as har show, the CSV export and the viewer number it."""
    from ._labelled import to_pandas

    return to_pandas(self)


Header.reals = staticmethod(_reals)
Header.integers = staticmethod(_integers)
Header.strings = staticmethod(_strings)
Header.from_xarray = staticmethod(_from_xarray)
Header.to_xarray = _to_xarray
Header.to_pandas = _to_pandas
for _f in (_reals, _integers, _strings, _from_xarray, _to_xarray, _to_pandas):
    _f.__qualname__ = "Header." + _f.__name__.lstrip("_")
    _f.__name__ = _f.__name__.lstrip("_")


def _register_xarray():
    """Dataset.har and DataArray.har (to_har), once xarray is imported."""
    from ._xarray_backend import register_accessors

    register_accessors()


if _sys.modules.get("xarray") is not None:
    _register_xarray()


def __getattr__(name):
    if name == "dask":  # korvast_har.dask without importing it first
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
