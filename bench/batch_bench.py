#!/usr/bin/env python3
"""Throughput of compress_many and decompress_many on many short messages.

Generates English-like messages of 64 to 512 bytes (bench/textgen.py) and
codes them with a Python loop over compress/decompress, with the batch
functions on one and two threads, and through the Arrow path when pyarrow is
installed. Also times small batches, where starting threads could cost more
than it saves. Prints wall-clock figures (median of --runs runs), the
machine's load average (other processes on a shared machine slow the
two-thread runs most) and the ratios the batch functions aim at.

    python bench/batch_bench.py [--messages 100000] [--runs 3]
"""

from __future__ import annotations

import argparse
import os
import random
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import textgen  # noqa: E402

import brevix  # noqa: E402

MIN_LEN, MAX_LEN = 64, 512


def make_messages(count: int, seed: int = 7) -> list[str]:
    """`count` messages of MIN_LEN to MAX_LEN bytes, each ending at a word
    boundary, cut from one generated text."""
    text = textgen.generate(count * (MAX_LEN + MIN_LEN) // 2 + MAX_LEN * 4, seed=seed)
    rng = random.Random(seed)
    messages = []
    pos = 0
    while len(messages) < count:
        piece = text[pos : pos + rng.randint(MIN_LEN, MAX_LEN)]
        cut = piece.rfind(" ")
        if cut >= MIN_LEN:
            piece = piece[: cut + 1]
        pos += len(piece)
        if pos >= len(text):
            pos = 0
        messages.append(piece)
    return messages


# CPU seconds of the process (all its threads) beside the wall-clock ones:
# on a busy machine the one-thread figures stay comparable in CPU time.
CPU_TIMES: dict[float, float] = {}


def median_time(function, runs: int) -> float:
    """The median wall-clock seconds of `runs` calls; CPU_TIMES maps it to
    the median CPU seconds."""
    walls, cpus = [], []
    for _ in range(runs):
        cpu, start = time.process_time(), time.perf_counter()
        function()
        walls.append(time.perf_counter() - start)
        cpus.append(time.process_time() - cpu)
    wall = statistics.median(walls)
    CPU_TIMES[wall] = statistics.median(cpus)
    return wall


def row(label: str, seconds: float, count: int, size: int, base: float | None = None) -> str:
    ratio = "" if base is None else f"{base / seconds:.2f}x"
    return (f"| {label:<38} | {seconds:8.3f} | {CPU_TIMES[seconds]:8.3f} | "
            f"{size / seconds / 1e6:7.2f} | {seconds / count * 1e6:8.2f} | {ratio:>7} |")


def table_head(title: str) -> None:
    print(f"\n{title}\n")
    print(f"| {'method':<38} | {'seconds':>8} | {'CPU s':>8} | {'MB/s':>7} | {'us/item':>8} "
          f"| {'vs loop':>7} |")
    print(f"| {'-' * 38} | {'-' * 7}: | {'-' * 7}: | {'-' * 6}: | {'-' * 7}: | {'-' * 6}: |")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--messages", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args(argv)

    messages = make_messages(args.messages)
    size = sum(len(m.encode()) for m in messages)
    brevix.compress("warm up")  # loads the embedded engine
    packed = brevix.compress_many(messages)
    step = max(1, len(messages) // 500)
    assert packed[::step] == [brevix.compress(m) for m in messages[::step]]
    packed_size = sum(map(len, packed))
    assert brevix.decompress_many(packed) == messages

    print(f"brevix batch benchmark: {len(messages):,} messages, {size / 1e6:.2f} MB "
          f"({size / len(messages):.0f} bytes on average), packed to {packed_size / 1e6:.2f} MB "
          f"({packed_size / size:.3f}); {os.cpu_count()} cores; load average before "
          f"{os.getloadavg()[0]:.2f}; median of {args.runs} runs")

    n = len(messages)
    table_head("Compression")
    loop = median_time(lambda: [brevix.compress(m) for m in messages], args.runs)
    print(row("Python loop over compress", loop, n, size))
    one = median_time(lambda: brevix.compress_many(messages, threads=1), args.runs)
    print(row("compress_many, 1 thread", one, n, size, loop))
    two = median_time(lambda: brevix.compress_many(messages, threads=2), args.runs)
    print(row("compress_many, 2 threads", two, n, size, loop))
    compress_figures = (loop, one, two)

    table_head("Decompression")
    loop = median_time(lambda: [brevix.decompress(p) for p in packed], args.runs)
    print(row("Python loop over decompress", loop, n, size))
    one = median_time(lambda: brevix.decompress_many(packed, threads=1), args.runs)
    print(row("decompress_many, 1 thread", one, n, size, loop))
    two = median_time(lambda: brevix.decompress_many(packed, threads=2), args.runs)
    print(row("decompress_many, 2 threads", two, n, size, loop))
    decompress_figures = (loop, one, two)

    try:
        import pyarrow as pa
    except ImportError:
        print("\nArrow: pyarrow is not installed, skipped")
    else:
        texts = pa.array(messages)
        streams = brevix.compress_many(texts, threads=2)
        table_head("Arrow arrays (string -> binary -> string)")
        for threads in (1, 2):
            t = median_time(lambda: brevix.compress_many(texts, threads=threads), args.runs)
            print(row(f"compress_many(pa.array), {threads} thread" + "s" * (threads > 1), t, n, size,
                      compress_figures[0]))
        for threads in (1, 2):
            t = median_time(lambda: brevix.decompress_many(streams, threads=threads), args.runs)
            print(row(f"decompress_many(pa.array), {threads} thread" + "s" * (threads > 1), t, n, size,
                      decompress_figures[0]))

    print("\nSmall batches (compress_many; microseconds per call, median of 200 calls)\n")
    print("| items | bytes | 1 thread | 2 threads | Python loop |")
    print("| ---: | ---: | ---: | ---: | ---: |")
    for items in (1, 10, 100, 1000):
        batch = messages[:items]
        batch_size = sum(len(m) for m in batch)
        calls = 200 if items <= 100 else 20
        cells = []
        for threads in (1, 2):
            t = median_time(lambda: brevix.compress_many(batch, threads=threads), calls)
            cells.append(f"{t * 1e6:.1f}")
        t = median_time(lambda: [brevix.compress(m) for m in batch], calls)
        cells.append(f"{t * 1e6:.1f}")
        print(f"| {items} | {batch_size:,} | {' | '.join(cells)} |")

    print("\nRatios")
    for name, (loop, one, two) in (("compress", compress_figures),
                                   ("decompress", decompress_figures)):
        print(f"  {name:<10}: 2 threads / 1 thread = {one / two:.2f}x (target >= 1.8), "
              f"1 thread / Python loop = {loop / one:.2f}x wall, "
              f"{CPU_TIMES[loop] / CPU_TIMES[one]:.2f}x CPU (target >= 3)")
    print(f"  load average after: {os.getloadavg()[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
