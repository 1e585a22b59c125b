"""Fixtures for driving the brevix command as a user would: as a separate
process, with files in a scratch folder, reading its exit status, standard
output and standard error.

The executable is taken from the BREVIX_CLI environment variable when set
(the sanitizer build runs these tests that way), else from the repository's
.venv/bin/brevix, else from PATH.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest
from cli_support import CORPUS_DIR, REPO_ROOT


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
