"""xarray's own door to header array files::

    import xarray as xr
    ds = xr.open_dataset("results.har", engine="har")      # lazy: the index is read, no values
    runs = xr.open_mfdataset("runs/*.har", engine="har", combine="nested", concat_dim="run", parallel=True)
    ds.har.to_har("out.har")                               # or korvast_har.write("out.har", ds)

A Dataset holds every real array, integer matrix and string header of the
file, one variable each, named after the header. Dimensions are shared by
set name where the elements agree: a set of the same name with other
elements gets a dimension of its own, SET__HEADER; the second and further
uses of a set in one header are SET_2, SET_3, ...; a dimension without a set
is HEADER_dimK (K from 1). Each dimension has a coordinate: its element
names, or 1, 2, ... where it has none, with the set's name in the
coordinate's attribute "har_set" ("" for none), which writing reads back.
Each variable's attributes are the header's description, type, storage and
set names. Values are read one header at a time, when first needed, each
time from a lazily opened file that is closed at once (the values stay, with
no copy), so that nothing but what is asked for stays in memory, no file is
left open, and a Dataset travels to Dask workers as a path and names.
"""

import hashlib
import os

import numpy as np
import pandas as pd
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import HarError
from . import open as _open

_DTYPES = {"reals": np.float32, "integers": np.int32}


class _HeaderValues(BackendArray):
    """A header's values, read when indexed from the file at path.

    It travels to Dask workers as the path, the header's name, its shape and
    type and a digest of its sets and elements (a few hundred bytes, however
    many elements), and holds no file between reads."""

    __slots__ = ("path", "name", "shape", "dtype", "layout")

    def __init__(self, path, name, shape, dtype, layout):
        self.path = path
        self.name = name
        self.shape = tuple(shape)
        self.dtype = np.dtype(dtype)
        self.layout = layout

    def __reduce__(self):
        return (_HeaderValues, (self.path, self.name, self.shape, self.dtype.str, self.layout))

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key):
        f = _open(self.path)
        try:
            h = f[self.name]
            if h.shape != self.shape or _layout(h.sets) != self.layout:
                raise HarError(f"{os.fsdecode(self.path)}: header {self.name} changed since the file was opened")
            values = h.values
        finally:
            f.close()  # the values stay, over the library's memory; the open file goes now
        return values[key]


def _layout(sets):
    """A digest of a header's set and element names, to find a header whose
    labels changed after its file was opened."""
    return hashlib.blake2b(repr(sets).encode("utf-8", "surrogatepass"), digest_size=16).digest()


def _dimension_names(headers):
    """The name of each dimension of each header, and each dimension's
    (set name, elements, size), shared by set name where the elements agree."""
    dims = {}  # name -> (set name, elements, size)
    names = []
    for h in headers:
        seen = {}
        mine = []
        for k, ((set_name, elements), size) in enumerate(zip(h.sets, h.shape), start=1):
            label = (set_name, None if elements is None else tuple(elements), size)
            if not set_name:
                name = f"{h.name}_dim{k}"
            else:
                seen[set_name] = seen.get(set_name, 0) + 1
                base = set_name if seen[set_name] == 1 else f"{set_name}_{seen[set_name]}"
                name = base if dims.get(base, label) == label else f"{base}__{h.name}"
            n = 1
            unique = name
            while dims.get(unique, label) != label or unique in mine:
                n += 1
                unique = f"{name}_{n}"
            dims[unique] = label
            mine.append(unique)
        names.append(mine)
    return names, dims


def _coordinate(name, label):
    set_name, elements, size = label
    # 1, 2, ..., size as a range: a few bytes to pickle and to compare, not size integers
    values = pd.RangeIndex(1, size + 1) if elements is None else np.array(elements, dtype=object)
    return xr.Variable((name,), values, attrs={"har_set": set_name or ""})


def open_har_dataset(path, drop_variables=None):
    path = os.fspath(path)
    f = _open(path)
    drop = set(drop_variables or ())
    headers = [h for h in f.values() if h.name not in drop]
    names, dims = _dimension_names(headers)
    variables = {}
    for h, hdims in zip(headers, names):
        attrs = {"description": h.description, "type": h.type, "storage": h.storage,
                 "sets": tuple(s or "" for s, _ in h.sets)}
        if h.kind == "strings":
            data = np.array(h.values, dtype=object)
        else:
            data = indexing.LazilyIndexedArray(_HeaderValues(path, h.name, h.shape, _DTYPES[h.kind], _layout(h.sets)))
        variables[h.name] = xr.Variable(hdims, data, attrs=attrs)
    coords = {name: _coordinate(name, label) for name, label in dims.items()}
    attrs = {}
    for h in f.history:
        if h.kind == "strings":
            attrs["har_" + h.name.lower()] = "\n".join(h.values)
    f.close()
    return xr.Dataset(variables, coords=coords, attrs=attrs)


class HarBackendEntrypoint(BackendEntrypoint):
    """engine="har" of xarray.open_dataset and xarray.open_mfdataset."""

    description = "Header array files (KORVAST HAR files), through korvast_har"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj, *, drop_variables=None):
        """The Dataset of the file at filename_or_obj (a path), without the
        headers named in drop_variables; only the file's index is read."""
        if not isinstance(filename_or_obj, (str, os.PathLike)):
            raise TypeError("engine 'har' opens a file by its path")
        return open_har_dataset(filename_or_obj, drop_variables)

    def guess_can_open(self, filename_or_obj):
        """True for a path ending in .har (any case)."""
        try:
            return os.fspath(filename_or_obj).lower().endswith(".har")
        except TypeError:
            return False


def register_accessors():
    """Dataset.har.to_har(path) and DataArray.har.to_har(path): written by
    korvast_har.write."""
    if hasattr(xr.Dataset, "har"):
        return

    class _Accessor:
        def __init__(self, obj):
            self._obj = obj

        def to_har(self, path, framing="new", storage="auto"):
            """Writes this Dataset (or this DataArray, as one header named
            after it) to path, replacing it only once written whole."""
            from . import write

            obj = self._obj
            if isinstance(obj, xr.DataArray):
                if obj.name is None:
                    raise ValueError("a DataArray needs a name to be written as a header")
                obj = {str(obj.name): obj}
            write(path, obj, framing=framing, storage=storage)

    xr.register_dataset_accessor("har")(_Accessor)
    xr.register_dataarray_accessor("har")(_Accessor)


register_accessors()
