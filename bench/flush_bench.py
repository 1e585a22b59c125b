#!/usr/bin/env python3
"""What flushing a .brx stream costs in size.

    make bench-flush BENCH_ARGS="[--files alice29.txt,book1] [--every 1K,4K,16K,64K]"
    .venv/bin/python bench/flush_bench.py [--corpus DIR] [--files ...] [--every ...] [--level N]

Writes each text through BrevixCompressor at the container's default level,
flushing after every N bytes of text with FLUSH_FRAME (the frame ends) and
with FLUSH_MEMBER (the member ends), as a program writing a log through
brevix.open and flushing it would, and reports the container's size against
the same text written without flushes: bytes per flush (the records a flush
adds, plus what the fresh models after it lose) and the total overhead.
Sizes do not depend on the machine; nothing here is timed.

A log-like text of service lines (bench/textgen.py's English when the
corpus is absent) is measured besides the corpus files.
"""

from __future__ import annotations

import argparse
import random
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import textgen  # noqa: E402
from compare import DEFAULT_CORPUS, fmt_int, table  # noqa: E402

import brevix  # noqa: E402


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20}
    text = text.strip().upper()
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


def service_log(n_bytes, seed=1):
    """Lines of a service log: what a program flushing a .brx file writes."""
    rng = random.Random(seed)
    users = ["ann", "bob", "chen", "dana", "eve", "farid"]
    actions = ["logged in", "opened report {}", "saved draft {}", "exported {} rows",
               "logged out after idle", "failed to reach the printer on floor {}"]
    lines, size, i = [], 0, 0
    while size < n_bytes:
        action = rng.choice(actions).format(rng.randrange(1, 500))
        line = (f"2024-05-{1 + i // 3000 % 28:02d}T{i // 60 % 24:02d}:{i % 60:02d}:{rng.randrange(60):02d} "
                f"INFO request={rng.randrange(10 ** 6):06d} user={rng.choice(users)} {action}\n")
        lines.append(line)
        size += len(line)
        i += 1
    return "".join(lines).encode()


def written_with_flushes(data, every, mode, level):
    c = brevix.BrevixCompressor(level=level, threads=1)
    out = []
    for at in range(0, len(data), every):
        out.append(c.compress(data[at:at + every]))
        if at + every < len(data):
            out.append(c.flush(mode))
    out.append(c.flush())
    packed = b"".join(out)
    assert brevix.unpack(packed, encoding=None) == data
    return len(packed)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", type=Path, default=DEFAULT_CORPUS)
    ap.add_argument("--files", default="alice29.txt,lcet10.txt")
    ap.add_argument("--every", default="1K,4K,16K,64K", help="text between flushes, in bytes, K or M")
    ap.add_argument("--log-bytes", type=int, default=400_000, help="size of the generated service log")
    ap.add_argument("--level", type=int, default=brevix.DEFAULT_PACK_LEVEL)
    args = ap.parse_args()

    texts = {"service log (generated)": service_log(args.log_bytes)}
    for name in args.files.split(","):
        path = args.corpus / name
        if path.is_file():
            texts[name] = path.read_bytes()
    if len(texts) == 1:
        texts["English (bench/textgen.py)"] = textgen.generate(400_000, seed=7).encode()
    everies = [parse_size(e) for e in args.every.split(",")]

    rows = []
    for name, data in texts.items():
        plain = len(brevix.pack(data, level=args.level, threads=1))
        for every in everies:
            flushes = (len(data) - 1) // every
            if flushes == 0:
                continue
            for label, mode in (("frame", brevix.FLUSH_FRAME), ("member", brevix.FLUSH_MEMBER)):
                size = written_with_flushes(data, every, mode, args.level)
                rows.append([name, fmt_int(len(data)), fmt_int(every), label, fmt_int(flushes),
                             fmt_int(plain), fmt_int(size), fmt_int(round((size - plain) / flushes)),
                             f"+{100 * (size - plain) / plain:.1f}%"])
    print(f"Flushing a .brx stream, level {args.level} (brevix {brevix.__version__})\n")
    print(table(["text", "bytes", "flush every", "flush", "flushes", "unflushed .brx", "flushed .brx",
                 "bytes per flush", "overhead"], rows, align=list("lrrlrrrrr")))


if __name__ == "__main__":
    main()
