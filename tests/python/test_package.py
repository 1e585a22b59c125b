"""The installed distribution: its name, licences and linked libraries."""

import importlib.metadata
import shutil
import subprocess

import pytest

import brevix


def test_distribution_is_brevix_text_carrying_every_licence():
    dist = importlib.metadata.distribution("brevix-text")
    assert dist.version == brevix.__version__
    names = {str(f).split("/")[-1] for f in dist.files or [] if "licenses" in str(f) or "LICENSE" in str(f)}
    assert {"LICENSE", "NOTICE"} <= names
    licences = [f for f in dist.files if str(f).endswith("LICENSE")]
    assert any("Yann Collet" in f.read_text() for f in licences), "xxHash's licence ships with it"


def test_extension_does_not_need_the_xxhash_library():
    if shutil.which("ldd") is None:
        pytest.skip("ldd is not available")
    out = subprocess.run(["ldd", brevix._brevix.__file__], capture_output=True, text=True, check=True).stdout
    assert "xxhash" not in out
