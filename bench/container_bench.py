#!/usr/bin/env python3
"""The .brx container against the raw functions and the standard
compressors, in one run on one machine.

    make bench-container BENCH_ARGS="[--mb 100] [--runs 3]"
    .venv/bin/python bench/container_bench.py [--mb 100] [--runs 3] [--corpus DIR]

Reports:
- the cost of framing: raw stream size against container size, both at
  the container's default level, on every corpus file, and on the
  generated text at several frame sizes;
- compress and decompress throughput on a generated English text of --mb
  megabytes: raw compress/decompress, pack/unpack at 1 and 2 threads, and
  zlib -9 and bz2 -9 (plus lzma 6 with --all-peers), with the speed-up of 2
  threads over 1;
- how much work another Python thread gets done while a call runs, relative
  to an idle interpreter (the interpreter lock is released while coding).

MB is 10^6 bytes; throughput is uncompressed bytes per second.
"""

from __future__ import annotations

import argparse
import bz2
import lzma
import sys
import threading
import time
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import textgen  # noqa: E402
from compare import DEFAULT_CORPUS, fmt_int, fmt_num, table, timed  # noqa: E402

import brevix  # noqa: E402


def framing_cost(corpus: Path, large: bytes) -> str:
    rows = []
    files = sorted(p for p in corpus.glob("*") if p.is_file() and p.name != "README.md") if corpus.is_dir() else []
    raw_total = brx_total = 0
    for path in files:
        data = path.read_bytes()
        raw = len(brevix.compress(data, level=brevix.DEFAULT_PACK_LEVEL))
        brx = len(brevix.pack(data))
        raw_total += raw
        brx_total += brx
        rows.append([path.name, fmt_int(len(data)), fmt_int(raw), fmt_int(brx), f"{100 * (brx - raw) / raw:+.2f}%"])
    if files:
        rows.append(["corpus total", "", fmt_int(raw_total), fmt_int(brx_total),
                     f"{100 * (brx_total - raw_total) / raw_total:+.2f}%"])
    raw = len(brevix.compress(large, level=brevix.DEFAULT_PACK_LEVEL))
    for frame in (1 << 20, 4 << 20, 8 << 20, 16 << 20):
        brx = len(brevix.pack(large, frame_size=frame))
        rows.append([f"generated, frames of {frame >> 10} KiB", fmt_int(len(large)), fmt_int(raw), fmt_int(brx),
                     f"{100 * (brx - raw) / raw:+.2f}%"])
    return table(["input", "size", "raw stream", ".brx", "cost"], rows, ["l", "r", "r", "r", "r"])


def speed(data: bytes, runs: int, all_peers: bool) -> str:
    text = data.decode()
    codecs = [
        ("brevix raw", brevix.compress, brevix.decompress),
        ("brevix .brx, 1 thread", lambda d: brevix.pack(d, threads=1), lambda p: brevix.unpack(p, threads=1)),
        ("brevix .brx, 2 threads", lambda d: brevix.pack(d, threads=2), lambda p: brevix.unpack(p, threads=2)),
        ("zlib -9", lambda d: zlib.compress(d, 9), zlib.decompress),
        ("bz2 -9", lambda d: bz2.compress(d, 9), bz2.decompress),
    ]
    if all_peers:
        codecs.append(("lzma 6", lambda d: lzma.compress(d, preset=6), lzma.decompress))
    rows = []
    figures = {}
    for name, comp, decomp in codecs:
        packed, c_sec, _ = timed(comp, data, runs)
        restored, d_sec, _ = timed(decomp, packed, runs)
        ok = restored == (text if isinstance(restored, str) else data)
        figures[name] = (len(data) / c_sec / 1e6, len(data) / d_sec / 1e6)
        rows.append([name, fmt_int(len(packed)), fmt_num(len(data) / len(packed), 3),
                     fmt_num(figures[name][0], 1), fmt_num(figures[name][1], 1), "ok" if ok else "MISMATCH"])
    out = table(["codec", "packed", "ratio", "compress MB/s", "decompress MB/s", "round trip"], rows,
                ["l", "r", "r", "r", "r", "l"])
    one, two = figures["brevix .brx, 1 thread"], figures["brevix .brx, 2 threads"]
    bz = figures["bz2 -9"]
    out += (f"\n\n2 threads over 1: compress {two[0] / one[0]:.2f}x, decompress {two[1] / one[1]:.2f}x"
            f"\n.brx at 2 threads over bz2 -9: compress {two[0] / bz[0]:.2f}x, decompress {two[1] / bz[1]:.2f}x")
    return out


def other_thread_progress(data: bytes) -> str:
    """Counts how far a pure-Python loop gets in another thread while each
    call runs, relative to the same time with the interpreter idle."""

    def counting_during(fn) -> float:
        count = 0
        done = threading.Event()

        def spin():
            nonlocal count
            while not done.is_set():
                count += 1

        t = threading.Thread(target=spin)
        t.start()
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        done.set()
        t.join()
        return count / elapsed

    idle = counting_during(lambda: time.sleep(1.0))
    packed = brevix.compress(data)
    calls = [
        ("brevix.compress", lambda: brevix.compress(data)),
        ("brevix.decompress", lambda: brevix.decompress(packed)),
        ("brevix.pack, 1 thread", lambda: brevix.pack(data, threads=1)),
        ("zlib.compress -9", lambda: zlib.compress(data, 9)),
        ("bz2.compress -9", lambda: bz2.compress(data, 9)),
    ]
    rows = [[name, f"{100 * counting_during(fn) / idle:.0f}%"] for name, fn in calls]
    return table(["call running", "other thread's speed"], rows, ["l", "r"])


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mb", type=float, default=100, help="size of the generated text (default 100)")
    parser.add_argument("--runs", type=int, default=3, help="timed runs; the median is reported (default 3)")
    parser.add_argument("--corpus", type=Path, default=DEFAULT_CORPUS)
    parser.add_argument("--all-peers", action="store_true", help="also time lzma 6 (slow on large texts)")
    args = parser.parse_args(argv)

    brevix.compress("warm up")
    large = textgen.generate(int(args.mb * 1e6), 1).encode()
    print(f"# brevix container benchmark\n\ngenerated English: {len(large) / 1e6:.0f} MB\n")
    print(f"## Cost of framing (level {brevix.DEFAULT_PACK_LEVEL}; default frame size 8 MiB unless stated)\n")
    print(framing_cost(args.corpus, large[: 32_000_000]))
    print(f"\n## Throughput on {len(large) / 1e6:.0f} MB of generated English (median of {args.runs})\n")
    print(speed(large, args.runs, args.all_peers))
    print("\n## Another Python thread during a call (8 MB of the text)\n")
    print(other_thread_progress(large[: 8_000_000]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
