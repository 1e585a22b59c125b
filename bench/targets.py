#!/usr/bin/env python3
"""The speed targets in one table: every figure a ratio to a peer measured
in the same run, next to the target it aims at.

    make bench                                  # runs this last
    .venv/bin/python bench/targets.py [--runs 3] [--brx-mb 64] [--messages 20000]
                                      [--memory-mb 100] [--corpus DIR]

Rows:
- compress and decompress of single streams (`compress`/`decompress`, the
  default level) on the corpus's English files against bz2 -9, one core;
- decompress of many streams on one core against bz2 -9 on the same text:
  `unpack` of a .brx of generated English at the default frame size, and
  `decompress_many` of short messages;
- per-call time of 64-128 byte messages against zlib -9;
- two threads over one: `pack`/`unpack` of --brx-mb MB at the default frame
  size, `compress_many`/`decompress_many` of --messages messages;
- the peak memory of compressing --memory-mb MB of random words (letters
  that are no vocabulary entry) as one stream, as a multiple of the input.

One-core rows are timed in CPU seconds of the process, which a busy machine
disturbs least; the two-thread rows in wall-clock seconds, which are only
meaningful on an otherwise idle machine (the load average is printed). Every
figure is the median of --runs runs, the codecs taking turns within a run.
"""

from __future__ import annotations

import argparse
import bz2
import os
import random
import statistics
import string
import sys
import time
import zlib
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import textgen  # noqa: E402
from batch_bench import make_messages  # noqa: E402
from compare import DEFAULT_CORPUS, MEMORY_WORKER, run_worker, short_messages, table  # noqa: E402

import brevix  # noqa: E402

CORPUS_FILES = ("alice29.txt", "book1", "lcet10.txt", "asyoulik.txt", "plrabn12.txt")


def median_times(calls: dict[str, Callable[[], object]], runs: int,
                 clock: Callable[[], float]) -> dict[str, float]:
    """Median seconds of each call; the calls take turns within every run."""
    samples: dict[str, list[float]] = {name: [] for name in calls}
    for _ in range(runs):
        for name, call in calls.items():
            start = clock()
            call()
            samples[name].append(clock() - start)
    return {name: statistics.median(times) for name, times in samples.items()}


def repeat_to(call: Callable[[], object], seconds: float = 0.05) -> Callable[[], object]:
    """`call` repeated enough times that one run lasts about `seconds`, so
    that a short call is not measured at the clock's resolution; the
    repeated call returns the count, which the caller divides by."""
    start = time.process_time()
    count = 0
    while time.process_time() - start < seconds or count == 0:
        call()
        count += 1

    def repeated() -> int:
        for _ in range(count):
            call()
        return count

    repeated.count = count  # type: ignore[attr-defined]
    return repeated


def per_call(calls: dict[str, Callable[[], object]], runs: int) -> dict[str, float]:
    repeated = {name: repeat_to(call) for name, call in calls.items()}
    totals = median_times(repeated, runs, time.process_time)
    return {name: totals[name] / repeated[name].count for name in calls}  # type: ignore[attr-defined]


def span(ratios: list[float]) -> str:
    low, high = min(ratios), max(ratios)
    return f"{low:.2f}x" if abs(high - low) < 0.005 else f"{low:.2f}-{high:.2f}x"


def single_streams(corpus: Path, runs: int) -> tuple[list[float], list[float], list[str]]:
    """Speed ratios to bz2 -9 of compress and decompress on each corpus file."""
    compress_ratios, decompress_ratios, names = [], [], []
    for name in CORPUS_FILES:
        path = corpus / name
        if not path.exists():
            continue
        data = path.read_bytes()
        text = data.decode("latin-1") if not data.isascii() else data.decode("ascii")
        packed, bz = brevix.compress(text), bz2.compress(data, 9)
        times = per_call({
            "brevix c": lambda: brevix.compress(text),
            "bz2 c": lambda: bz2.compress(data, 9),
            "brevix d": lambda: brevix.decompress(packed),
            "bz2 d": lambda: bz2.decompress(bz),
        }, runs)
        compress_ratios.append(times["bz2 c"] / times["brevix c"])
        decompress_ratios.append(times["bz2 d"] / times["brevix d"])
        names.append(name)
    return compress_ratios, decompress_ratios, names


def many_streams(big: bytes, messages: list[str], runs: int) -> tuple[float, float]:
    """Decompress speed ratios to bz2 -9 on one core: unpack of a .brx of
    many frames against one bz2 stream of the same text, and decompress_many
    of messages against one bz2 stream of the messages joined."""
    brx, bz_big = brevix.pack(big), bz2.compress(big, 9)
    packed = brevix.compress_many(messages, threads=1)
    joined = "".join(messages).encode()
    bz_joined = bz2.compress(joined, 9)
    times = median_times({
        "unpack": lambda: brevix.unpack(brx, threads=1),
        "bz2 big": lambda: bz2.decompress(bz_big),
        "decompress_many": lambda: brevix.decompress_many(packed, threads=1),
        "bz2 joined": lambda: bz2.decompress(bz_joined),
    }, runs, time.process_time)
    return times["bz2 big"] / times["unpack"], times["bz2 joined"] / times["decompress_many"]


def short_calls(corpus: Path, runs: int) -> tuple[float, float]:
    """brevix's per-call time over zlib -9's on 64-128 byte messages,
    decompress and compress."""
    messages = short_messages(200, 4, corpus)
    as_bytes = [m.encode() for m in messages]
    packed = [brevix.compress(m) for m in messages]
    deflated = [zlib.compress(b, 9) for b in as_bytes]
    times = per_call({
        "brevix d": lambda: [brevix.decompress(p) for p in packed],
        "zlib d": lambda: [zlib.decompress(z) for z in deflated],
        "brevix c": lambda: [brevix.compress(m) for m in messages],
        "zlib c": lambda: [zlib.compress(b, 9) for b in as_bytes],
    }, runs)
    return times["brevix d"] / times["zlib d"], times["brevix c"] / times["zlib c"]


def two_threads(big: bytes, messages: list[str], runs: int) -> dict[str, float]:
    """Wall-clock speed of 2 threads over 1."""
    brx = brevix.pack(big)
    packed = brevix.compress_many(messages)
    calls = {}
    for threads in (1, 2):
        calls[f"pack {threads}"] = lambda t=threads: brevix.pack(big, threads=t)
        calls[f"unpack {threads}"] = lambda t=threads: brevix.unpack(brx, threads=t)
        calls[f"compress_many {threads}"] = lambda t=threads: brevix.compress_many(messages, threads=t)
        calls[f"decompress_many {threads}"] = lambda t=threads: brevix.decompress_many(packed, threads=t)
    times = median_times(calls, runs, time.perf_counter)
    return {what: times[f"{what} 1"] / times[f"{what} 2"]
            for what in ("pack", "unpack", "compress_many", "decompress_many")}


def random_words(size: int, seed: int) -> str:
    """Lower-case words of 3 to 10 random letters, one space apart: nearly
    every one a literal, the compressor's most expensive kind of token."""
    rng = random.Random(seed)
    letters = string.ascii_lowercase
    words, length = [], 0
    while length < size:
        word = "".join(rng.choices(letters, k=rng.randint(3, 10)))
        words.append(word)
        length += len(word) + 1
    return " ".join(words)[:size]


def compress_peak(size: int, workdir: Path) -> float:
    path = workdir / "random-words.txt"
    path.write_text(random_words(size, 5), encoding="ascii")
    try:
        result = run_worker(MEMORY_WORKER, "compress", str(path), "text")
    finally:
        path.unlink()
    return max(0, result["after_kb"] - result["before_kb"]) * 1024 / size


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--brx-mb", type=float, default=64)
    parser.add_argument("--messages", type=int, default=20_000)
    parser.add_argument("--memory-mb", type=float, default=100)
    parser.add_argument("--corpus", type=Path, default=DEFAULT_CORPUS)
    parser.add_argument("--workdir", type=Path, default=Path("build"))
    args = parser.parse_args(argv)

    def progress(what: str) -> None:
        print(f"[targets] {what}", file=sys.stderr, flush=True)

    brevix.compress("warm up")  # loads the embedded engine
    big = textgen.generate(int(args.brx_mb * 1e6), 11, args.corpus).encode("ascii")
    messages = make_messages(args.messages)
    load_before = os.getloadavg()[0]

    rows = []
    progress("single streams")
    compress_ratios, decompress_ratios, names = single_streams(args.corpus, args.runs)
    if names:
        rows.append(["compress, one core, corpus (" + ", ".join(names) + ")", "bz2 -9",
                     span(compress_ratios), ">= 2x"])
        rows.append(["decompress, one core, one stream (same files)", "bz2 -9",
                     span(decompress_ratios), ">= 2.5x"])
    progress("many streams on one core")
    brx_ratio, batch_ratio = many_streams(big, messages, args.runs)
    rows.append([f"decompress, one core, a .brx of {args.brx_mb:g} MB at default frames", "bz2 -9",
                 f"{brx_ratio:.2f}x", ">= 3x"])
    rows.append([f"decompress, one core, decompress_many of {len(messages):,} messages", "bz2 -9 (joined)",
                 f"{batch_ratio:.2f}x", ">= 3x"])
    progress("short calls")
    short_d, short_c = short_calls(args.corpus, args.runs)
    rows.append(["64-128 B messages per call, time (d / c)", "zlib -9",
                 f"{short_d:.2f}x / {short_c:.2f}x", "<= 1x both"])
    progress("two threads")
    speedups = two_threads(big, messages, args.runs)
    rows.append([f"2 threads over 1, .brx {args.brx_mb:g} MB at default frames (pack / unpack)", "1 thread",
                 f"{speedups['pack']:.2f}x / {speedups['unpack']:.2f}x", ">= 1.8x"])
    rows.append([f"2 threads over 1, batch of {len(messages):,} messages (compress / decompress)", "1 thread",
                 f"{speedups['compress_many']:.2f}x / {speedups['decompress_many']:.2f}x", ">= 1.8x"])
    if args.memory_mb > 0:
        progress("compress peak memory")
        args.workdir.mkdir(parents=True, exist_ok=True)
        peak = compress_peak(int(args.memory_mb * 1e6), args.workdir)
        rows.append([f"compress peak memory, {args.memory_mb:g} MB random words", "input size",
                     f"{peak:.1f}x", "<= 6x"])

    print("## Speed targets\n")
    print(f"{os.cpu_count()} logical CPUs; load average {load_before:.2f} before, "
          f"{os.getloadavg()[0]:.2f} after; median of {args.runs} runs. One-core rows in process "
          "CPU time (speed over the peer's, above 1 is faster; short calls: time over the peer's, "
          "below 1 is faster); two-thread rows in wall-clock time.\n")
    print(table(["what", "peer", "brevix", "target"], rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
