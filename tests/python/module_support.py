"""Texts, paths and checks shared by the tests of the installed brevix module."""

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
