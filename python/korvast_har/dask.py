"""One header of many files as one lazy Dask array, one task per file::

    import korvast_har.dask
    a = korvast_har.dask.stack(paths, "PRIC")          # dask.array, (len(paths), *shape)
    x = korvast_har.dask.to_xarray(paths, "PRIC")      # the same, labelled
    x.mean("file").compute()                           # also on a dask.distributed cluster

The shape, type and labels come from the first file, read when the array is
made; each task opens its own file lazily and reads that one header. A file
that lacks the header or whose header differs from the first file's fails
its task with a HarError naming the file.
"""

import functools
import os

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import HarError, _error
from . import open as _open
from ._labelled import labels

_DTYPES = {"reals": np.float32, "integers": np.int32}  # by Header.kind


def _header(path, name):
    try:
        return _open(path)[name]
    except HarError as e:
        words = str(e) if str(e).startswith(f"{path}: ") else f"{path}: {e}"
        raise _error(getattr(e, "classic", str(e)), words) from None


def _layout(path, name):
    h = _header(path, name)
    if h.kind not in _DTYPES:
        raise _error(f"{path}: header {h.name} is of type {h.type}: only real arrays and integer matrices stack")
    return h


def _differences(h, dtype, shape, sets):
    if _DTYPES.get(h.kind) is not dtype:
        return f"type {h.type}"
    if h.shape != shape:
        return f"shape {h.shape} instead of {shape}"
    if h.sets != sets:
        return "other set or element names"
    return None


def _load(path, *, name, dtype, shape, sets, first):
    h = _header(path, name)
    differs = _differences(h, dtype, shape, sets)
    if differs:
        raise _error(f"{path}: header {name} differs from that of the first file {first}: {differs}")
    # A copy: a chunk that viewed the file's memory would keep the file open.
    return np.array(h.values, order="F")[np.newaxis]


def _paths(paths):
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("no files")
    return paths


def _stack(paths, name):
    first = _layout(paths[0], name)
    dtype = _DTYPES[first.kind]
    shape, sets = first.shape, first.sets
    load = functools.partial(_load, name=name, dtype=dtype, shape=shape, sets=sets, first=paths[0])
    key = f"korvast-har-{name}-" + tokenize(paths, name, shape, sets, first.type)
    zeros = (0,) * len(shape)
    graph = {(key, i, *zeros): (load, p) for i, p in enumerate(paths)}
    chunks = ((1,) * len(paths), *((s,) for s in shape))
    array = da.Array(HighLevelGraph.from_collections(key, graph), key, chunks, dtype=dtype)
    return array, first


def stack(paths, name):
    """A lazy dask.array of header name in every file, of shape
    ``(len(paths), *shape)``, one chunk (one task) per file."""
    return _stack(_paths(paths), name)[0]


def to_xarray(paths, name, dim="file"):
    """stack() as an xarray.DataArray: dim (coords the paths) first, then the
    first file's sets, as Header.to_xarray names them."""
    import xarray as xr

    paths = _paths(paths)
    array, first = _stack(paths, name)
    names, coords, attrs = labels(first)
    if dim in names:
        raise ValueError(f"dim {dim!r} is the name of a set of header {first.name}")
    return xr.DataArray(array, dims=[dim, *names], coords={dim: paths, **coords}, name=first.name, attrs=attrs)
