"""Every public function and coder object of brevix (and of brevix.dask, with
Dask installed) shows a real signature to inspect and help(), and documents
each of its parameters, what it returns, what it raises and an example; the
examples run, as doctests, in a scratch folder."""

import doctest
import importlib
import importlib.util
import inspect
import pydoc
import re

import pytest

import brevix

FUNCTIONS = [name for name in brevix.__all__ if inspect.isfunction(getattr(brevix, name))]
CLASSES = ["BrevixFile", "BrevixCompressor", "BrevixDecompressor"]
# Methods beyond io's own, whose meaning the io module documents.
METHODS = ["BrevixCompressor.compress", "BrevixCompressor.flush", "BrevixDecompressor.decompress",
           "BrevixDecompressor.flush", "BrevixFile.flush", "Engine.save"]
DASK_FUNCTIONS = ["compress_series", "decompress_series", "compress_columns", "decompress_columns",
                  "compress_bag", "decompress_bag", "compress_files", "decompress_files", "train_engine"]


def resolve(name):
    if name.startswith("dask."):
        if importlib.util.find_spec("dask") is None or importlib.util.find_spec("distributed") is None:
            pytest.skip("dask is not installed (`make setup-extras` installs it)")
        return getattr(importlib.import_module("brevix.dask"), name.removeprefix("dask."))
    obj = brevix
    for part in name.split("."):
        obj = getattr(obj, part)
    return obj


def sections(doc):
    """The docstring's sections ("Parameters", "Returns", ...) as the text
    under each heading."""
    found = {}
    current = None
    for line in inspect.cleandoc(doc).splitlines():
        heading = re.fullmatch(r"(Parameters|Returns|Raises|Example):", line)
        if heading:
            current = found.setdefault(heading.group(1), [])
        elif current is not None and (line.startswith(" ") or not line):
            current.append(line)
        else:
            current = None
    return {name: "\n".join(lines) for name, lines in found.items()}


def documented_parameters(section):
    """The names of the entries of a Parameters section: its least indented
    lines, "name: what it is"."""
    lines = [line for line in section.splitlines() if line.strip()]
    indent = min(len(line) - len(line.lstrip()) for line in lines)
    return [m.group(1) for line in lines
            if len(line) - len(line.lstrip()) == indent and (m := re.match(r"\s*(\w+):", line))]


def parameters(obj):
    callable_ = obj.__init__ if inspect.isclass(obj) else obj
    return [p for p in inspect.signature(callable_).parameters if p != "self"]


ALL = FUNCTIONS + CLASSES + METHODS + [f"dask.{name}" for name in DASK_FUNCTIONS]


@pytest.mark.parametrize("name", ALL)
def test_docstring_documents_every_parameter_the_result_the_errors_and_an_example(name):
    obj = resolve(name)
    doc = inspect.getdoc(obj)
    assert doc, f"{name} has no docstring"
    found = sections(doc)
    params = parameters(obj)
    if params:
        assert "Parameters" in found, f"{name}: no Parameters section"
        assert documented_parameters(found["Parameters"]) == params, name
        assert "Raises" in found, f"{name}: no Raises section"
    if not inspect.isclass(obj):
        assert "Returns" in found, f"{name}: no Returns section"
    assert ">>>" in found.get("Example", ""), f"{name}: no example"


@pytest.mark.parametrize("name", FUNCTIONS + CLASSES)
def test_help_shows_the_signature_and_no_pybind11_internals(name):
    obj = getattr(brevix, name)
    text = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    assert "pybind11" not in text
    callable_ = obj.__init__ if inspect.isclass(obj) else obj
    for param in parameters(obj):
        assert re.search(rf"\b{param}\b", str(inspect.signature(callable_))), (name, param)


@pytest.mark.parametrize("name", ALL)
def test_docstring_example_runs(name, tmp_path, monkeypatch):
    obj = resolve(name)
    monkeypatch.chdir(tmp_path)
    globs = {"brevix": brevix}
    finder = doctest.DocTestFinder(recurse=False)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    tests = finder.find(obj, name, globs=globs)
    assert tests and tests[0].examples, f"{name}: no example found"
    for test in tests:
        runner.run(test)
    assert runner.failures == 0, f"{name}: {runner.failures} example(s) failed (see the output above)"
