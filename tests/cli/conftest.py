"""Fixtures for driving the brevix command as a user would: as a separate
process, with files in a scratch folder, reading its exit status, standard
output and standard error.

The executable is taken from the BREVIX_CLI environment variable when set
(the sanitizer build runs these tests that way), else from the repository's
.venv/bin/brevix, else from PATH.
"""

import os
import random
import shutil
import subprocess
from pathlib import Path

import pytest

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


def find_cli() -> Path | None:
    named = os.environ.get("BREVIX_CLI")
    if named:
        return Path(named).resolve()
    in_venv = REPO_ROOT / ".venv" / "bin" / "brevix"
    if in_venv.is_file():
        return in_venv
    on_path = shutil.which("brevix")
    return Path(on_path) if on_path else None


@pytest.fixture(scope="session")
def cli_path() -> Path:
    path = find_cli()
    if path is None:
        pytest.skip("no brevix executable: `make setup` installs .venv/bin/brevix (or put brevix on PATH)")
    return path


@pytest.fixture
def brevix(cli_path, tmp_path):
    """Run brevix with the given arguments in tmp_path; return the finished process.

    Standard output comes back as bytes, standard error as text.
    """

    def run(*args, stdin_bytes: bytes | None = None, cwd: Path | None = None, program: Path | None = None):
        proc = subprocess.run(
            [str(program or cli_path), *map(str, args)],
            input=stdin_bytes if stdin_bytes is not None else b"",
            capture_output=True,
            cwd=cwd or tmp_path,
            timeout=600,
        )
        proc.stderr = proc.stderr.decode("utf-8", "replace")
        return proc

    return run


@pytest.fixture
def corpus_dir() -> Path:
    if not CORPUS_DIR.is_dir():
        pytest.skip(f"compression corpus not found at {CORPUS_DIR}")
    return CORPUS_DIR


def folder_listing(folder: Path) -> list[str]:
    """Every name in `folder`, hidden temporary files included."""
    return sorted(os.listdir(folder))


def error_lines(stderr: str) -> list[str]:
    return [line for line in stderr.splitlines() if line.strip()]
