# Sphinx configuration of the user guide and the reference.
# Built by scripts/docs.sh into build/docs (warnings are errors there), which
# sets HAR_DOXYGEN_XML (the XML of the C++ headers, read through breathe) and
# puts the built Python module on PYTHONPATH (read through autodoc).
import importlib
import inspect
import os
import pathlib
import re
import xml.etree.ElementTree as ET

from sphinx.util import logging

project = "korvast-har"
author = "The korvast-har developers"
copyright = "2026, the korvast-har developers"

extensions = ["sphinx.ext.autodoc", "breathe"]

exclude_patterns = ["_build"]
html_theme = "alabaster"
html_static_path = []
nitpicky = True

_root = pathlib.Path(__file__).resolve().parent.parent
breathe_projects = {
    "korvast-har": os.environ.get("HAR_DOXYGEN_XML", str(_root / "build" / "docs" / "doxygen" / "xml")),
}
breathe_default_project = "korvast-har"
breathe_default_members = ("members",)
primary_domain = "cpp"
highlight_language = "none"

# The reference of the Python module lists members in the order of the
# source; the signature of a compiled member comes from its docstring.
autodoc_member_order = "bysource"
autodoc_docstring_signature = True
autodoc_typehints = "none"

# Names of the standard library and of numpy, pandas and xarray that the
# references mention but that no page here documents.
nitpick_ignore_regex = [
    ("cpp:identifier", r"(std|korvast)(::.*)?"),
    ("cpp:identifier", r"(THeadRec|THarFile|RecFileIOError|WriteHarFile|ReadHarFile|size_t|int32_t|int64_t|byte)"),
    ("py:class", r"(numpy|pandas|xarray|dask|os)\..*"),
]

_log = logging.getLogger("korvast_har.docs")
_documented = set()  # what autodoc documented, by full name


def _undocumented(app, what, name, obj, options, lines):
    """A public function, method, class or property of korvast_har without a
    docstring of its own is a warning (an error in scripts/docs.sh)."""
    _documented.add(name)
    if what not in ("function", "method", "class", "property", "attribute", "exception"):
        return
    if name.rsplit(".", 1)[-1].startswith("_"):
        return
    if not any(line.strip() for line in lines):
        _log.warning(f"{name} ({what}) has no docstring", type="korvast_har", subtype="undocumented")


def _signature(app, what, name, obj, options, signature, return_annotation):
    """Compiled members name their class as korvast_har._core.X: shown as
    the package names it."""
    if signature:
        signature = re.sub(r"self: [\w.]+", "self", signature).replace("korvast_har._core.", "korvast_har.")
    if return_annotation:
        return_annotation = return_annotation.replace("korvast_har._core.", "korvast_har.")
    return signature, return_annotation


def _python_public():
    """The public functions and classes of korvast_har and korvast_har.dask."""
    import korvast_har

    names = [f"korvast_har.{n}" for n in korvast_har.__all__]
    dask = importlib.import_module("korvast_har.dask")
    names += [
        f"korvast_har.dask.{n}"
        for n, v in vars(dask).items()
        if not n.startswith("_") and inspect.isfunction(v) and v.__module__ == dask.__name__
    ]
    return names


def _cpp_public(xml_dir):
    """The classes, functions, enums and macros of the C++ interface, as the
    directive that shows each names it: (directive, name)."""
    out = []
    index = ET.parse(pathlib.Path(xml_dir) / "index.xml").getroot()
    for compound in index.findall("compound"):
        kind, name = compound.get("kind"), compound.findtext("name")
        if kind in ("class", "struct"):
            out.append((f"doxygen{kind}", name))
        elif kind == "namespace" and name == "korvast::har":
            for m in compound.findall("member"):
                if m.get("kind") in ("function", "enum"):
                    out.append((f"doxygen{m.get('kind')}", f"{name}::{m.findtext('name')}"))
        elif kind == "file":
            out += [("doxygendefine", m.findtext("name")) for m in compound.findall("member") if m.get("kind") == "define"]
    return out


def _missing_from_reference(app, env):
    """Every public name of either interface has its entry in the reference:
    a new one left out of docs/reference/*.rst is a warning."""
    for name in _python_public():
        if name not in _documented:
            _log.warning(f"{name} is not in docs/reference/python.rst", type="korvast_har", subtype="missing")
    cpp = (pathlib.Path(app.srcdir) / "reference" / "cpp.rst").read_text(encoding="utf-8")
    def listed(directive, name):
        return re.search(rf"^\.\. {directive}:: {re.escape(name)}\b", cpp, re.M) is not None

    for directive, name in _cpp_public(breathe_projects["korvast-har"]):
        # A class inside a class is shown with the members of the outer one.
        outer = name.rsplit("::", 1)[0]
        if any(listed(d, outer) for d in ("doxygenclass", "doxygenstruct")):
            continue
        if not listed(directive, name):
            _log.warning(f"{name} is not in docs/reference/cpp.rst ({directive})", type="korvast_har", subtype="missing")


def setup(app):
    app.connect("env-check-consistency", _missing_from_reference)
    app.connect("autodoc-process-docstring", _undocumented)
    app.connect("autodoc-process-signature", _signature)
