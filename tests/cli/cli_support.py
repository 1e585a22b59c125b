"""Texts, paths and checks shared by the tests of the brevix command."""

import os
import random
import signal
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
CORPUS_DIR = REPO_ROOT.parent / "shared" / "corpus"

SAMPLE_TEXT = (
    b"The quick brown fox jumps over the lazy dog, and the rain in Spain "
    b"stays mainly in the plain.\n  It was the best of times; it was the worst of times!\n"
) * 40

_WORDS = (
    "the of and to a in that it was he for on are with as his they at be this from I have or "
    "by one had not but what all were when we there can an your which their said if do will "
    "each about how up out them then she many some so these would other into has more her two "
    "like him see time could no make than first been its who now people my made over did down "
    "only way find use may water long little very after words called just where most know "
    "Alice Rabbit Queen garden quixotic zephyr 1865 42"
).split()


def english_like(size: int, seed: int = 1) -> bytes:
    """`size` bytes of words drawn from a small word list, with punctuation,
    line breaks and paragraph breaks between them."""
    rng = random.Random(seed)
    count = size // 4 + 16
    words = rng.choices(_WORDS, k=count)
    gaps = rng.choices([" ", ", ", ". ", "\n", ";\n", ".\n\n"], weights=[80, 6, 5, 6, 1, 2], k=count)
    return "".join(w + g for w, g in zip(words, gaps)).encode("ascii")[:size]


def folder_listing(folder: Path) -> list[str]:
    """Every name in `folder`, hidden temporary files included."""
    return sorted(os.listdir(folder))


def error_lines(stderr: str) -> list[str]:
    return [line for line in stderr.splitlines() if line.strip()]


def with_default_sigint():
    """For Popen's preexec_fn: a child whose parent runs in the background
    (nohup ... &) inherits SIGINT ignored, and brevix, like gzip, leaves an
    ignored signal ignored; the Ctrl-C tests need the usual disposition."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
