#!/usr/bin/env python3
"""Streams a very large generated text through a .brx file and back, to
show that size has no ceiling and memory stays bounded by threads x frame
size rather than by the text.

    make bench-big BIG_ARGS="[--gb 2] [--threads 2] [--dir /tmp]"
    .venv/bin/python bench/big_text.py [--gb 2] [--threads 2] [--dir DIR]

The text is made of generated English blocks (bench/textgen.py) taken in a
seeded random order, so it is produced on the fly and never held whole. It
is written with brevix.open(..., "wb"), read back with brevix.open(..., "rb")
in pieces and compared by SHA-256. Prints sizes, speeds and the process's
peak resident memory.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import random
import resource
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import textgen  # noqa: E402

import brevix  # noqa: E402

BLOCK = 8_000_000
BLOCKS = 6


def peak_rss_mb() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def text_pieces(total: int, seed: int):
    full = textgen.generate(BLOCK * BLOCKS, seed).encode()
    blocks = [full[k * BLOCK:(k + 1) * BLOCK] for k in range(BLOCKS)]
    del full
    rng = random.Random(seed)
    left = total
    while left > 0:
        block = rng.choice(blocks)
        piece = block[: min(left, len(block))]
        left -= len(piece)
        yield piece


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--gb", type=float, default=2.0, help="text size in GB of 10^9 bytes (default 2)")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--dir", type=Path, default=Path(tempfile.gettempdir()))
    args = parser.parse_args(argv)
    total = int(args.gb * 1e9)

    path = args.dir / f"brevix-big-{os.getpid()}.brx"
    try:
        base_rss = peak_rss_mb()
        written = hashlib.sha256()
        start = time.perf_counter()
        with brevix.open(path, "wb", threads=args.threads) as f:
            for piece in text_pieces(total, 1):
                written.update(piece)
                f.write(piece)
        c_sec = time.perf_counter() - start
        packed = path.stat().st_size
        c_rss = peak_rss_mb()

        read = hashlib.sha256()
        size = 0
        start = time.perf_counter()
        with brevix.open(path, "rb", threads=args.threads) as f:
            while piece := f.read(1 << 22):
                read.update(piece)
                size += len(piece)
        d_sec = time.perf_counter() - start
        d_rss = peak_rss_mb()
    finally:
        path.unlink(missing_ok=True)

    print(f"text:        {total:,} bytes")
    print(f"packed:      {packed:,} bytes (ratio {total / packed:.3f})")
    print(f"compress:    {c_sec:.1f} s ({total / c_sec / 1e6:.1f} MB/s, {args.threads} threads)")
    print(f"decompress:  {d_sec:.1f} s ({total / d_sec / 1e6:.1f} MB/s)")
    print(f"peak memory: {base_rss:.0f} MB before, {c_rss:.0f} MB after writing, {d_rss:.0f} MB after reading")
    print(f"round trip:  {'OK' if size == total and read.digest() == written.digest() else 'MISMATCH'}")
    return 0 if read.digest() == written.digest() else 1


if __name__ == "__main__":
    sys.exit(main())
