"""Fixtures for the tests of the installed brevix module (shared texts and
checks are in module_support).

The engine (one vocabulary and one router matrix) is process-wide, so every
test gets the default engine back afterwards; behaviours that depend on a
fresh interpreter run in a subprocess through ``run_python``.
"""

import subprocess
import sys
import textwrap

import pytest
from module_support import CORPUS_DIR, NEW_WORDS

import brevix


@pytest.fixture(autouse=True)
def default_engine():
    """Give every test the module and put the embedded assets back after it."""
    yield brevix
    brevix.init()


@pytest.fixture
def word_list(tmp_path):
    """A word-list file of 64 new distinct words, most frequent first."""
    path = tmp_path / "words.txt"
    path.write_text("\n".join(NEW_WORDS) + "\n", encoding="ascii")
    return path


@pytest.fixture
def trained_router(tmp_path):
    """Train the engine on a sample under the current vocabulary; return the file it saved."""
    path = tmp_path / "trained_router.json"
    sample = (
        "It was the best of times, it was the worst of times, it was the age of wisdom, "
        "it was the age of foolishness. "
    ) * 20
    brevix.train(sample, str(path), quiet=True)
    return path


@pytest.fixture
def corpus_dir():
    if not CORPUS_DIR.is_dir():
        pytest.skip(f"compression corpus not found at {CORPUS_DIR}")
    return CORPUS_DIR


@pytest.fixture
def run_python(tmp_path):
    """Run code in a fresh interpreter (working directory tmp_path); return the finished process."""

    def run(code, *args):
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code), *args],
            cwd=tmp_path,
            capture_output=True,
            text=True,
            timeout=300,
        )

    return run
