"""The package's type stubs agree with the installed package (mypy's
stubtest) and give typical code the types it expects (mypy).

brevix.dask (and the modules it is built from) imports its dependencies, so
stubtest can check it only where those are installed: without them the
whole-package check leaves it out, and its own check skips with the reason
(so a run with the extras installed picks it up)."""

import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent

# Module of the package -> the optional dependencies it imports.
OPTIONAL_MODULES = {
    "brevix.dask": ("dask", "distributed"),
    "brevix._dask_files": ("dask", "distributed"),
    "brevix._dask_graph": ("dask", "distributed"),
}


def missing_dependencies(module):
    return [name for name in OPTIONAL_MODULES[module] if importlib.util.find_spec(name) is None]


def run_mypy_tool(*args):
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, cwd=HERE.parent,
                          timeout=600)


def run_stubtest(modules, *options):
    return run_mypy_tool("mypy.stubtest", *modules, "--mypy-config-file", str(HERE / "stubtest.ini"), *options)


def test_stubs_match_the_installed_package(tmp_path):
    # stubtest reports a module that fails to import under the module's own
    # name, so an allowlist entry of that name leaves out exactly that module.
    allowlist = tmp_path / "allowlist.txt"
    unimportable = [m for m in OPTIONAL_MODULES if missing_dependencies(m)]
    allowlist.write_text((HERE / "stubtest-allowlist.txt").read_text() + "".join(f"{m}\n" for m in unimportable))
    result = run_stubtest(["brevix"], "--allowlist", str(allowlist))
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("module", OPTIONAL_MODULES)
def test_stubs_of_an_optional_integration_match(module):
    missing = missing_dependencies(module)
    if missing:
        pytest.skip(f"{', '.join(missing)} not installed: {module} is checked with `make setup-extras`")
    # The allowlist's entries name objects of brevix itself, which this check
    # does not reach.
    result = run_stubtest([module])
    assert result.returncode == 0, result.stdout + result.stderr


def test_typical_code_type_checks_against_the_stubs():
    result = run_mypy_tool("mypy", "--config-file", str(HERE / "stubtest.ini"), "--no-incremental",
                           str(HERE / "typing_sample.py"))
    assert result.returncode == 0, result.stdout + result.stderr
