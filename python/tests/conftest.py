"""Shared pieces of the korvast_har tests. ctest runs them on the module just
built (PYTHONPATH), with HAR_PYDUMP the program that prints what the C++
interface reads from a file, and HAR_TEST_DATA_DIRS the directories of the
test files."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]


def data_dirs():
    dirs = os.environ.get("HAR_TEST_DATA_DIRS")
    if dirs:
        return [pathlib.Path(d) for d in dirs.split(os.pathsep)]
    return [REPO / "tests" / "data", REPO / "examples"]


def fixture_files():
    return sorted(p for d in data_dirs() for p in d.glob("*.har"))


EXAMPLE = REPO / "examples" / "example.har"


def cpp_dump(path):
    """What the C++ interface reads from path: a dict with "framing",
    "headers" and "history", or with "error", its exception's text."""
    program = os.environ.get("HAR_PYDUMP")
    if not program:
        pytest.skip("HAR_PYDUMP (the dump program of the build) not set")
    out = subprocess.run([program, os.fspath(path)], capture_output=True, check=True, text=True, encoding="utf-8")
    return json.loads(out.stdout)


def file_order(values):
    """Values as the file holds them: the first dimension fastest."""
    return np.asarray(values).ravel(order="F")


def assert_header_matches(h, expected):
    """A header of the module against the C++ interface's dump of it."""
    assert h.name == expected["name"]
    assert h.description == expected["description"]
    assert h.type == expected["type"]
    assert h.kind == expected["kind"]
    assert h.storage == expected["storage"]
    assert h.shape == tuple(expected["shape"])
    assert h.sets == [(s, e) for s, e in expected["sets"]]
    v = h.values
    if h.kind == "strings":
        assert v == expected["values"]
        return
    assert v.shape == h.shape
    assert v.dtype == (np.int32 if h.kind == "integers" else np.float32)
    assert not v.flags.writeable
    assert v.flags.f_contiguous
    if h.kind == "integers":
        assert file_order(v).tolist() == expected["values"]
    else:
        assert file_order(v).view(np.uint32).tolist() == expected["values"]

