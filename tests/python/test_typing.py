"""The package's type stubs agree with the installed package (mypy's
stubtest) and give typical code the types it expects (mypy)."""

import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


def run_mypy_tool(*args):
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, cwd=HERE.parent,
                          timeout=600)


def test_stubs_match_the_installed_package():
    result = run_mypy_tool("mypy.stubtest", "brevix", "--mypy-config-file", str(HERE / "stubtest.ini"),
                           "--allowlist", str(HERE / "stubtest-allowlist.txt"))
    assert result.returncode == 0, result.stdout + result.stderr


def test_typical_code_type_checks_against_the_stubs():
    result = run_mypy_tool("mypy", "--config-file", str(HERE / "stubtest.ini"), "--no-incremental",
                           str(HERE / "typing_sample.py"))
    assert result.returncode == 0, result.stdout + result.stderr
