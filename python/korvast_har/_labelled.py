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


def labels(header):
    """The dims, coords and attrs of a header's DataArray."""
    sets = header.sets
    dims = dim_names(sets)
    coords = {d: elements for d, (_, elements) in zip(dims, sets) if elements is not None}
    attrs = {
        "description": header.description,
        "type": header.type,
        "storage": header.storage,
        "sets": tuple(s for s, _ in sets),  # the set names, repeated ones too
    }
    return dims, coords, attrs


def to_xarray(header):
    import xarray as xr

    dims, coords, attrs = labels(header)
    return xr.DataArray(_values(header), dims=dims, coords=coords, name=header.name, attrs=attrs)


def to_pandas(header):
    """A dimension without element names is numbered from 1, as the tools
    number it."""
    import pandas as pd

    sets = header.sets
    values = _values(header)
    if not sets:  # a single value
        return pd.Series([values.item()], name=header.name)
    levels = [elements if elements is not None else range(1, size + 1) for (_, elements), size in zip(sets, header.shape)]
    index = pd.MultiIndex.from_product(levels, names=dim_names(sets))
    return pd.Series(np.ravel(values, order="C"), index=index, name=header.name)


def from_xarray(name, data_array, description=""):
    from . import Header

    da = data_array
    description = description or da.attrs.get("description", "")
    if da.dtype.kind in "OSU":
        if da.ndim != 1:
            raise ValueError(f"strings need one dimension, not {da.ndim}")
        return Header.strings(name, [str(v) for v in da.values], description)
    if da.attrs.get("type") == "2I":
        return Header.integers(name, da.values, description)
    kept = da.attrs.get("sets")
    if isinstance(kept, (tuple, list)) and len(kept) == da.ndim and all(isinstance(s, str) for s in kept):
        set_names = list(kept)
    else:
        set_names = [str(d) for d in da.dims]
    sets = []
    for set_name, dim in zip(set_names, da.dims):
        elements = [str(e) for e in da.indexes[dim]] if dim in da.indexes else None
        sets.append((set_name, elements))
    return Header.reals(name, da.values, description, sets=sets)
