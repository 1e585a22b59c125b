"""The repaired wheel that `make wheel` builds, installed into a fresh
virtual environment with nothing else: the commands and the module work."""

import os
import subprocess
import sys
import venv
from pathlib import Path

import pytest

REPO_ROOT = Path(__file__).resolve().parents[2]
WHEELHOUSE = REPO_ROOT / "build" / "wheelhouse"
TEXT = b"The quick brown fox jumps over the lazy dog.\nIt was the best of times.\n" * 50


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    wheels = sorted(WHEELHOUSE.glob("brevix_text-*manylinux*.whl"))
    if not wheels:
        pytest.fail(f"no repaired wheel in {WHEELHOUSE}: run `make wheel` first")
    env_dir = tmp_path_factory.mktemp("wheel") / "venv"
    venv.EnvBuilder(with_pip=True).create(env_dir)
    python = env_dir / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-index", "--no-deps", str(wheels[-1])],
                   check=True, capture_output=True)
    return env_dir / "bin"


def run(program, *args, data=b"", cwd=None):
    # No LD_LIBRARY_PATH or site directories of the build: only the wheel.
    env = {"PATH": os.defpath, "HOME": os.environ.get("HOME", "/tmp")}
    return subprocess.run([str(program), *args], input=data, capture_output=True, env=env, cwd=cwd,
                          timeout=300)


def test_commands_round_trip_from_the_wheel(installed, tmp_path):
    version = run(installed / "brevix", "-V")
    assert version.returncode == 0 and version.stdout.startswith(b"brevix ")
    packed = run(installed / "brevix", "-c", data=TEXT)
    assert packed.returncode == 0, packed.stderr
    restored = run(installed / "unbrevix", "-c", data=packed.stdout)
    assert restored.returncode == 0 and restored.stdout == TEXT


def test_module_round_trips_from_the_wheel(installed, tmp_path):
    script = ("import brevix, sys; t = sys.stdin.read(); "
              "assert brevix.unpack(brevix.pack(t)) == t and brevix.decompress(brevix.compress(t)) == t; "
              "print(brevix.__version__)")
    result = run(installed / "python", "-c", script, data=TEXT, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip()


def test_extension_carries_no_library_that_manylinux_forbids(installed):
    wheel = sorted(WHEELHOUSE.glob("brevix_text-*manylinux*.whl"))[-1]
    shown = subprocess.run([sys.executable, "-m", "auditwheel", "show", str(wheel)], capture_output=True,
                           text=True)
    assert shown.returncode == 0, shown.stderr
    assert "manylinux" in shown.stdout and "xxhash" not in shown.stdout
