"""Headers as xarray DataArrays and pandas Series, and back. xarray and pandas
are imported here only, when first used."""

import numpy as np


def dim_names(sets):
    """A dimension name per set: its set name, "dim_K" (K from 0) where it has
    none, "NAME_2", "NAME_3", ... where a name is taken already."""
    names = []
    for k, (set_name, _) in enumerate(sets):
        base = set_name or f"dim_{k}"
        name, n = base, 1
        while name in names:
            n += 1
            name = f"{base}_{n}"
        names.append(name)
    return names


def _values(header):
    values = header.values
    return np.array(values, dtype=object) if header.kind == "strings" else values


def numbered(size):
    """The coordinate of a dimension without element names: 1, 2, ..., as
    har show, the CSV export, the viewer, pandas and R number it."""
    return np.arange(1, size + 1, dtype=np.int64)


def is_numbered(index):
    """True for a coordinate 1, 2, ..., n of integers: a dimension without
    element names (an import of CSV reads such labels the same way)."""
    values = np.asarray(index)
    return values.dtype.kind in "iu" and np.array_equal(values, np.arange(1, values.size + 1))


def coordinate(elements, size):
    return numbered(size) if elements is None else list(elements)


def labels(header):
    """The dims, coords and attrs of a header's DataArray."""
    sets = header.sets
    dims = dim_names(sets)
    coords = {d: coordinate(elements, size) for d, (_, elements), size in zip(dims, sets, header.shape)}
    attrs = {
        "description": header.description,
        "type": header.type,
        "storage": header.storage,
        "sets": tuple(s for s, _ in sets),  # the set names, repeated ones too
    }
    return dims, coords, attrs


def to_xarray(header):
    import xarray as xr

    from ._xarray_backend import register_accessors

    register_accessors()

    dims, coords, attrs = labels(header)
    da = xr.DataArray(_values(header), dims=dims, coords=coords, name=header.name, attrs=attrs)
    for dim, (set_name, _) in zip(dims, header.sets):
        da[dim].attrs["har_set"] = set_name or ""  # coordinates keep their attributes through arithmetic
    return da


def to_pandas(header):
    """A dimension without element names is numbered from 1, as the tools
    number it. Levels of element names are ordered categoricals in the
    file's order, so that sorting, grouping and unstacking keep it."""
    import pandas as pd

    sets = header.sets
    values = _values(header)
    if not sets:  # a single value
        return pd.Series([values.item()], name=header.name)
    levels = [
        pd.CategoricalIndex(elements, categories=elements, ordered=True) if elements is not None else range(1, size + 1)
        for (_, elements), size in zip(sets, header.shape)
    ]
    index = pd.MultiIndex.from_product(levels, names=dim_names(sets))
    return pd.Series(np.ravel(values, order="C"), index=index, name=header.name)


def _set_names(da):
    """The set name of each dimension: the one its coordinate names
    (attribute "har_set", kept through arithmetic), else the one kept in the
    DataArray's attrs["sets"], else the dimension's name."""
    kept = da.attrs.get("sets")
    if not (isinstance(kept, (tuple, list)) and len(kept) == da.ndim and all(isinstance(s, str) for s in kept)):
        kept = [str(d) for d in da.dims]
    names = []
    for dim, fallback in zip(da.dims, kept):
        coord = da.coords.get(dim)
        set_name = coord.attrs.get("har_set") if coord is not None else None
        names.append((set_name or None) if isinstance(set_name, str) else (fallback or None))
    return names


def described(data_array, description=None):
    """The description a DataArray is written with: the one given, else its
    attrs' (None when neither has one)."""
    if description is not None:
        return description
    kept = data_array.attrs.get("description")
    return kept if isinstance(kept, str) else None


def from_xarray(name, data_array, description=None):
    from . import Header

    da = data_array
    description = described(da, description) or ""
    if da.dtype.kind in "OSU":
        if da.ndim != 1:
            raise ValueError(f"strings need one dimension, not {da.ndim}")
        return Header.strings(name, [str(v) for v in da.values], description)
    if da.attrs.get("type") == "2I":
        return Header.integers(name, da.values, description)
    set_names = _set_names(da)
    sets = []
    for set_name, dim in zip(set_names, da.dims):
        index = da.indexes[dim] if dim in da.indexes else None
        elements = None if index is None or is_numbered(index) else [str(e) for e in index]
        sets.append((set_name, elements))
    return Header.reals(name, da.values, description, sets=sets)
