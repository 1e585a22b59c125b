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


def measure(methods: dict, runs: int) -> dict[str, tuple[float, float]]:
    """Median (wall, CPU) seconds of each method. The methods take turns
    within every run, so a change in the machine's load during the
    benchmark falls on all of them alike. CPU seconds count all the
    process's threads: on a busy machine the one-thread CPU figures stay
    comparable when the wall-clock ones do not."""
    walls: dict[str, list[float]] = {name: [] for name in methods}
    cpus: dict[str, list[float]] = {name: [] for name in methods}
    for _ in range(runs):
        for name, function in methods.items():
            cpu, start = time.process_time(), time.perf_counter()
            function()
            walls[name].append(time.perf_counter() - start)
            cpus[name].append(time.process_time() - cpu)
    return {name: (statistics.median(walls[name]), statistics.median(cpus[name]))
            for name in methods}


def row(label: str, figures: tuple[float, float], count: int, size: int,
        base: tuple[float, float] | None = None) -> str:
    seconds, cpu = figures
    ratio = "" if base is None else f"{base[0] / seconds:.2f}x"
    return (f"| {label:<38} | {seconds:8.3f} | {cpu:8.3f} | "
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
    methods = {
        "Python loop over compress": lambda: [brevix.compress(m) for m in messages],
        "compress_many, 1 thread": lambda: brevix.compress_many(messages, threads=1),
        "compress_many, 2 threads": lambda: brevix.compress_many(messages, threads=2),
        "Python loop over decompress": lambda: [brevix.decompress(p) for p in packed],
        "decompress_many, 1 thread": lambda: brevix.decompress_many(packed, threads=1),
        "decompress_many, 2 threads": lambda: brevix.decompress_many(packed, threads=2),
    }
    try:
        import pyarrow as pa
    except ImportError:
        pa = None
    if pa is not None:
        texts = pa.array(messages)
        streams = brevix.compress_many(texts, threads=2)
        for threads in (1, 2):
            label = f"{threads} thread" + "s" * (threads > 1)
            methods[f"compress_many(pa.array), {label}"] = (
                lambda t=threads: brevix.compress_many(texts, threads=t))
            methods[f"decompress_many(pa.array), {label}"] = (
                lambda t=threads: brevix.decompress_many(streams, threads=t))
    figures = measure(methods, args.runs)

    for title, direction in (("Compression", "compress"), ("Decompression", "decompress")):
        table_head(title)
        loop = figures[f"Python loop over {direction}"]
        for name, value in figures.items():
            if name.startswith(f"{direction}_many") or name.endswith(f"loop over {direction}"):
                print(row(name, value, n, size, None if value is loop else loop))
    if pa is None:
        print("\nArrow: pyarrow is not installed, skipped")

    print("\nSmall batches (compress; microseconds per call, median of 200 calls)\n")
    print("| items | bytes | compress_many, 1 thread | compress_many, 2 threads | Python loop |")
    print("| ---: | ---: | ---: | ---: | ---: |")
    for items in (1, 10, 100, 1000):
        batch = messages[:items]
        calls = 200 if items <= 100 else 20
        small = measure({
            "1": lambda: brevix.compress_many(batch, threads=1),
            "2": lambda: brevix.compress_many(batch, threads=2),
            "loop": lambda: [brevix.compress(m) for m in batch],
        }, calls)
        cells = " | ".join(f"{small[k][0] * 1e6:.1f}" for k in ("1", "2", "loop"))
        print(f"| {items} | {sum(len(m) for m in batch):,} | {cells} |")

    print("\nRatios")
    for direction in ("compress", "decompress"):
        loop = figures[f"Python loop over {direction}"]
        one = figures[f"{direction}_many, 1 thread"]
        two = figures[f"{direction}_many, 2 threads"]
        print(f"  {direction:<10}: 2 threads / 1 thread = {one[0] / two[0]:.2f}x (target >= 1.8), "
              f"1 thread / Python loop = {loop[0] / one[0]:.2f}x wall, "
              f"{loop[1] / one[1]:.2f}x CPU (target >= 3)")
    print(f"  load average after: {os.getloadavg()[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
