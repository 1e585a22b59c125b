"""Shared fixtures for the tests of the installed brevix module.

The engine (one vocabulary and one router matrix) is process-wide, so every
test gets the default engine back afterwards; behaviours that depend on a
fresh interpreter run in a subprocess through ``run_python``.
"""

import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import brevix

REPO_ROOT = Path(__file__).resolve().parents[2]
CORPUS_DIR = REPO_ROOT.parent / "shared" / "corpus"

# A text mixing common words, punctuation and spacing: enough decisions for
# two different engine states to produce different packed streams.
SAMPLE_TEXT = (
    "The quick brown fox jumps over the lazy dog, and the rain in Spain "
    "stays mainly in the plain.\n  It was the best of times; it was the worst of times!\n"
)

# None of these is an entry of the embedded vocabulary or of its appended
# affixes and phrases, so a file of them adds exactly 64 entries.
NEW_WORDS = [f"qzv{i:02d}x" for i in range(64)]


def expect_decompresses_to(packed, raw):
    """decompress gives back `raw` as a str, or, when `raw` is not UTF-8,
    fails as UTF-8 on exactly those bytes (it can only hand back a str)."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        with pytest.raises(UnicodeDecodeError) as excinfo:
            brevix.decompress(packed)
        assert excinfo.value.object == raw
    else:
        assert brevix.decompress(packed) == text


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
