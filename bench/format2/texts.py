"""The texts of the format-2 simulation, assembled reproducibly.

- the corpus files of ``../shared/corpus`` (English prose, C, HTML, roff,
  news), when present;
- the held-out parts of the domain benchmark's texts (``bench/domains/fetch.py``:
  logs from fail2ban's test logs and GDB's test-suite log, botocore's JSON
  service descriptions, Django's Python sources, German and Russian manual
  pages, fortune-file chat), built from pinned Debian and PyPI packages on
  first use; for logs the training part, since its held-out part is small;
- ``pystdlib``: the first 1 MB of the running interpreter's standard library
  sources (top-level ``*.py`` files in name order), so another kind of
  source code than Django's.

    .venv/bin/python bench/format2/texts.py      # lists the texts, building what is missing
"""

from __future__ import annotations

import hashlib
import sys
import sysconfig
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"
OUT = ROOT / "build" / "format2" / "texts"
STDLIB_BYTES = 1_000_000

sys.path.insert(0, str(ROOT / "bench" / "domains"))
import fetch  # noqa: E402  (the domain benchmark's assembler)

# Kind of each text, for the summary by kind.
CORPUS_KINDS = {
    "alice29.txt": "prose", "asyoulik.txt": "prose", "book1": "prose", "lcet10.txt": "prose",
    "plrabn12.txt": "prose", "news": "news", "paper1": "prose", "cp.html": "html",
    "fields.c": "code", "xargs.1": "roff",
}
DOMAIN_KINDS = {"logs": "logs", "json": "json", "code": "code", "de": "de", "ru": "ru", "chat": "chat"}


def stdlib_text() -> Path:
    """The first STDLIB_BYTES of the interpreter's own standard library."""
    version = f"{sys.version_info.major}.{sys.version_info.minor}"
    path = OUT / f"pystdlib-{version}.py.txt"
    if path.is_file():
        return path
    lib = Path(sysconfig.get_paths()["stdlib"])
    parts, total = [], 0
    for f in sorted(lib.glob("*.py")):
        data = f.read_bytes()
        if total + len(data) > STDLIB_BYTES:
            data = data[: STDLIB_BYTES - total]
            cut = data.rfind(b"\n")
            data = data[: cut + 1]
        parts.append(data)
        total += len(data)
        if total >= STDLIB_BYTES - 1000:
            break
    OUT.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"".join(parts))
    return path


def domain_folders(skip_unavailable: bool, log=print) -> dict[str, Path]:
    """The domain texts' folders. With `skip_unavailable`, a domain whose
    packages cannot be downloaded (no network, a registry without them) is
    left out with a message instead of ending the run."""
    if not skip_unavailable:
        return fetch.ensure(list(DOMAIN_KINDS), log=log)
    folders = {}
    for name in DOMAIN_KINDS:
        try:
            folders.update(fetch.ensure([name], log=log))
        except (Exception, SystemExit) as e:  # fetch ends with sys.exit when a download fails
            log(f"note: the {name} text could not be built, so it is left out ({str(e).strip()[:200]})")
    return folders


def texts(log=print, skip_unavailable: bool = False) -> list[tuple[str, str, Path]]:
    """(name, kind, path) of every text, building those that are missing."""
    out = []
    if CORPUS.is_dir():
        for name in sorted(CORPUS_KINDS):
            if (CORPUS / name).is_file():
                out.append((name, CORPUS_KINDS[name], CORPUS / name))
    else:
        log(f"note: {CORPUS} is missing; the corpus files are left out")
    folders = domain_folders(skip_unavailable, log=log)
    for name, folder in folders.items():
        part = "train.txt" if name == "logs" else "heldout.txt"
        out.append((f"{name}/{part}", DOMAIN_KINDS[name], folder / part))
    out.append((stdlib_text().name, "code", stdlib_text()))
    return out


def main() -> int:
    for name, kind, path in texts():
        data = path.read_bytes()
        print(f"{name:24} {kind:6} {len(data):>10,}  sha256 {hashlib.sha256(data).hexdigest()[:16]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
