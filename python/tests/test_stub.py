"""The type stubs beside the package (__init__.pyi, with py.typed) name what
the module defines: the same public functions and classes, each class with
the same members of the same kind (property, static method, method), and the
Python-level functions with the same parameters and defaults."""

import ast
import inspect
import pathlib

import pytest

import korvast_har

PACKAGE = pathlib.Path(korvast_har.__file__).parent
# Special methods that make a File a mapping: part of what the stub promises.
PROTOCOL = {"__len__", "__getitem__", "__contains__", "__iter__"}
REQUIRED = "<required>"


def public(name):
    return not name.startswith("_") or name in PROTOCOL


def stub_tree():
    return ast.parse((PACKAGE / "__init__.pyi").read_text(encoding="utf-8"))


def stub_kind(node):
    decorators = {d.id for d in node.decorator_list if isinstance(d, ast.Name)}
    if "property" in decorators:
        return "property"
    if "staticmethod" in decorators:
        return "static"
    return "method"


def runtime_kind(cls, name):
    raw = inspect.getattr_static(cls, name)
    if isinstance(raw, property) or type(raw).__name__ == "property":
        return "property"
    if isinstance(raw, staticmethod):
        return "static"
    return "method"


def stub_classes():
    return {n.name: n for n in stub_tree().body if isinstance(n, ast.ClassDef)}


def stub_functions():
    return {n.name: n for n in stub_tree().body if isinstance(n, ast.FunctionDef)}


def test_files_are_beside_the_package():
    assert (PACKAGE / "__init__.pyi").is_file()
    assert (PACKAGE / "py.typed").is_file()


def test_module_level_names_match():
    stubbed = {name for name in [*stub_classes(), *stub_functions()] if public(name)}
    assert stubbed == set(korvast_har.__all__)
    for name in korvast_har.__all__:
        assert hasattr(korvast_har, name), name


@pytest.mark.parametrize("name", sorted(n for n in korvast_har.__all__ if inspect.isclass(getattr(korvast_har, n))))
def test_class_members_match(name):
    cls = getattr(korvast_har, name)
    node = stub_classes()[name]
    stubbed = {n.name: stub_kind(n) for n in node.body if isinstance(n, ast.FunctionDef) and public(n.name)}
    actual = {m: runtime_kind(cls, m) for m in vars(cls) if public(m)}
    assert stubbed == actual
    if issubclass(cls, BaseException):  # HeaderNotFoundError is also a KeyError
        assert [ast.unparse(b) for b in node.bases] == [b.__name__ for b in cls.__bases__]


def python_level():
    """(qualified name, runtime function, stub node) of every function
    written in Python, whose signature can be read."""
    out = []
    for name, node in stub_functions().items():
        fn = getattr(korvast_har, name, None)  # a name the module lacks fails above
        if inspect.isfunction(fn):
            out.append((name, fn, node))
    for cname, cnode in stub_classes().items():
        cls = getattr(korvast_har, cname, None)
        for node in cnode.body if cls is not None else []:
            if isinstance(node, ast.FunctionDef) and public(node.name):
                fn = inspect.getattr_static(cls, node.name)
                fn = fn.__func__ if isinstance(fn, staticmethod) else fn
                if inspect.isfunction(fn):
                    out.append((f"{cname}.{node.name}", fn, node))
    return out


@pytest.mark.parametrize("name,fn,node", python_level(), ids=lambda v: v if isinstance(v, str) else "")
def test_signatures_match(name, fn, node):
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    stubbed = [(a.arg, REQUIRED if d is None else ast.literal_eval(d)) for a, d in zip(positional, defaults)]
    stubbed += [(a.arg, REQUIRED if d is None else ast.literal_eval(d)) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    actual = [
        (p.name, REQUIRED if p.default is inspect.Parameter.empty else p.default)
        for p in inspect.signature(fn).parameters.values()
    ]
    assert stubbed == actual, name
