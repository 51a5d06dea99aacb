"""The modeller's operations: aggregate through a mapping, extract, stack
runs and compare runs cell by cell. Each is one call of the C++ interface;
on xarray objects the data goes through a header array file in a scratch
directory and the result comes back as xarray."""

import os as _os
import tempfile as _tempfile

from . import _core


def _is_xarray(obj):
    return type(obj).__name__ in ("Dataset", "DataArray")


def _write_xarray(obj, path):
    """The scratch file of xarray input: a DataArray without a description
    goes in with none, as it comes back (nothing of the input is lost)."""
    from . import Header, write

    if type(obj).__name__ == "DataArray":
        if obj.name is None:
            raise ValueError("a DataArray needs a name (the header's) to go into a file")
        arrays = {str(obj.name): obj}
    else:
        arrays = {str(k): v for k, v in obj.data_vars.items()}
    write(path, [Header.from_xarray(k, v) for k, v in arrays.items()])


def _read_xarray(path, like):
    import xarray as xr

    from . import read

    arrays = {h.name: h.to_xarray() for h in read(path).values()}
    if type(like).__name__ == "DataArray" and len(arrays) == 1:
        return next(iter(arrays.values()))
    return xr.Dataset(arrays)


class _Inputs:
    """Paths for the inputs, xarray objects written to a scratch directory."""

    def __init__(self):
        self._dir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._dir is not None:
            self._dir.cleanup()

    def scratch(self, name):
        if self._dir is None:
            self._dir = _tempfile.TemporaryDirectory(prefix="korvast_har-")
        return _os.path.join(self._dir.name, name)

    def path(self, obj, name):
        from . import _path

        if _is_xarray(obj):
            p = self.scratch(name + ".har")
            _write_xarray(obj, p)
            return _os.fsencode(p)
        return _path(obj)


def _result(inputs, out, like):
    """The target path, and a function giving what the call returns."""
    from . import _path, read

    if out is not None:
        return _path(out), lambda: None
    target = inputs.scratch("result.har")
    if _is_xarray(like):
        return _os.fsencode(target), lambda: _read_xarray(target, like)
    return _os.fsencode(target), lambda: read(target)


def _map(set_name, source, rename):
    """A map in the form _core._aggregate takes."""
    rename = rename or ""
    if isinstance(source, dict):
        return (set_name, rename, list(source.items()), None)
    if isinstance(source, (list, tuple)) and all(isinstance(p, (list, tuple)) for p in source):
        return (set_name, rename, [tuple(p) for p in source], None)
    if isinstance(source, tuple):  # (file.har, HEAD) or (file.har, HEAD, ELEMENTS)
        path, head, *elements = source
        return (set_name, rename, _os.fsencode(path) + b":" + head.encode("latin-1"), elements[0] if elements else None)
    return (set_name, rename, _os.fsencode(source), None)


def aggregate(source, out=None, *, maps, rename=None, average=None):
    """Sums every real array over the groups of mapped sets (har aggregate).

    source: a path, or an xarray Dataset or DataArray. maps: {SET: MAP}, MAP
    a CSV path (columns element,group), "FILE.har:HEAD" or (FILE, HEAD
    [, ELEMENTS]) naming a 1C header of groups (in the set's order, or in
    the order of the 1C header ELEMENTS), or a dict {element: group}.
    rename: {SET: NEW}. average: {HEAD: WEIGHT}, a weighted mean instead of
    a sum. Sums are taken in double precision and rounded once. With out,
    the result is written there (atomically) and None returned; without,
    it is returned: a File, or xarray for xarray input."""
    rename = rename or {}
    with _Inputs() as inputs:
        src = inputs.path(source, "source")
        target, result = _result(inputs, out, source)
        _core._aggregate(src, target, [_map(s, m, rename.get(s)) for s, m in maps.items()],
                         list((average or {}).items()))
        return result()


def extract(source, out=None, headers=(), *, where=None):
    """Some headers (all when none), and in each only the elements of where
    ({SET: [E1, E2, ...]}, kept in that order) (har extract). source, out
    and the result as for aggregate()."""
    with _Inputs() as inputs:
        src = inputs.path(source, "source")
        target, result = _result(inputs, out, source)
        _core._extract(src, target, list(headers), [(s, list(e)) for s, e in (where or {}).items()])
        return result()


def stack(runs, out=None, *, set="SCEN", skip_missing=False):  # noqa: A002 - the set's name
    """The runs side by side (har stack): runs is {NAME: run}, each run a path
    or an xarray object; every real array gains a last dimension set whose
    elements are the names. skip_missing leaves out headers not in every run
    alike instead of raising HarError. Returns (result, left_out): result as
    for aggregate() (xarray when the first run is), left_out the headers
    left out with their reasons."""
    runs = dict(runs)
    if not runs:
        raise ValueError("no run given")
    first = next(iter(runs.values()))
    with _Inputs() as inputs:
        paths = [(name, inputs.path(run, f"run{i}")) for i, (name, run) in enumerate(runs.items())]
        target, result = _result(inputs, out, first)
        left = _core._stack(target, paths, set, bool(skip_missing))
        return result(), left


def diff_cells(a, b, *, rtol=0.0, atol=0.0, rtol_of="b"):
    """Every cell that differs between a and b (paths or xarray objects)
    beyond ``|A-B| <= atol + rtol*|X|``, X being ``|B|`` (rtol_of "b"), or the
    smaller ("min") or larger ("max") of ``|A|`` and ``|B|``: a pandas DataFrame with the
    columns header, elements (a tuple of the cell's element names), a, b,
    difference (b - a) and percent (NaN where a is 0)."""
    import numpy as np
    import pandas as pd

    with _Inputs() as inputs:
        cells, _ = _core._diff_cells(inputs.path(a, "a"), inputs.path(b, "b"), float(rtol), float(atol), rtol_of)
    frame = pd.DataFrame(cells, columns=["header", "elements", "a", "b"])
    frame["difference"] = frame["b"] - frame["a"]
    with np.errstate(divide="ignore", invalid="ignore"):
        frame["percent"] = np.where(frame["a"] != 0, 100 * frame["difference"] / frame["a"].abs(), np.nan)
    return frame
