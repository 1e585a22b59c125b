#!/usr/bin/env python3
"""Times the brevix command next to gzip, bzip2, xz and zstd, each run as a
whole process on the same generated English text, the way a user runs them.

    make bench-cli BENCH_ARGS="[--size-mb 32] [--runs 3] [--threads 1 2]"
    .venv/bin/python bench/cli_bench.py [--size-mb 32] [--runs 3] [--threads 1 2] [--brevix PATH]

The text comes from bench/textgen.py (seed 1, as bench/compare.py uses) and
is kept in build/cli-bench/ between runs. Every tool compresses it to a file
and decompresses that file to /dev/null; the reported time is the median of
--runs runs of the whole process, start-up included. Each output is checked
to decompress to the input once.

Peers: gzip -9, bzip2 -9 (single-threaded tools, listed once), xz -9 and
zstd -19 (with -T for each thread count; xz -9 cuts blocks of three times
its 64 MiB dictionary, so it cannot spread a 32 MB input over threads).
brevix runs with -T for each thread count and its default 8 MiB frames.

Sizes are bytes, MB is 10^6 bytes, speeds are MB of text per second in both
directions; "x bzip2" columns divide by bzip2's figure (sizes: smaller is
better; speeds: larger is better). The machine's load average is printed
with the results: other work on the machine slows every tool.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(HERE))
import textgen  # noqa: E402

SEED = 1


@dataclass
class Tool:
    label: str
    threads: int | None  # None: the tool has no thread option
    compress: list[str]  # reads the file named last, writes standard output
    decompress: list[str]
    size: int = 0
    compress_s: list[float] = field(default_factory=list)
    decompress_s: list[float] = field(default_factory=list)


def tool_list(brevix: str, thread_counts: list[int]) -> list[Tool]:
    tools: list[Tool] = []
    for t in thread_counts:
        tools.append(Tool(f"brevix -T{t}", t, [brevix, f"-T{t}", "-c"], [brevix, "-d", f"-T{t}", "-c"]))
    tools.append(Tool("gzip -9", None, ["gzip", "-9", "-c"], ["gzip", "-d", "-c"]))
    tools.append(Tool("bzip2 -9", None, ["bzip2", "-9", "-c"], ["bzip2", "-d", "-c"]))
    for t in thread_counts:
        tools.append(Tool(f"xz -9 -T{t}", t, ["xz", "-9", f"-T{t}", "-c"], ["xz", "-d", f"-T{t}", "-c"]))
    for t in thread_counts:
        tools.append(Tool(f"zstd -19 -T{t}", t, ["zstd", "-19", f"-T{t}", "-q", "-c"], ["zstd", "-d", "-q", "-c"]))
    return tools


def run_timed(argv: list[str], stdout_path: str) -> float:
    """Runs one process with its output going to `stdout_path`; returns the wall time."""
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        err = proc.stderr.decode(errors="replace").strip()
        raise RuntimeError(f"{' '.join(argv)} failed ({proc.returncode}): {err}")
    return elapsed


def digest(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def measure(tool: Tool, text: Path, work: Path, runs: int) -> None:
    packed = work / "packed"
    restored = work / "restored"
    for _ in range(runs):
        tool.compress_s.append(run_timed([*tool.compress, str(text)], str(packed)))
    tool.size = packed.stat().st_size
    run_timed([*tool.decompress, str(packed)], str(restored))
    if digest(restored) != digest(text):
        raise RuntimeError(f"{tool.label}: the round trip changed the text")
    restored.unlink()
    for _ in range(runs):
        tool.decompress_s.append(run_timed([*tool.decompress, str(packed)], os.devnull))
    packed.unlink()


def tool_version(argv0: str) -> str:
    for flag in ("--version", "-V"):
        try:
            proc = subprocess.run([argv0, flag], capture_output=True, text=True, timeout=30)
        except OSError:
            return "missing"
        text = (proc.stdout or proc.stderr).strip()
        if proc.returncode == 0 and text:
            return text.splitlines()[0]
    return "unknown version"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=32, help="size of the generated text in MB (default 32)")
    parser.add_argument("--runs", type=int, default=3, help="timed runs per figure; the median is shown (default 3)")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2], help="thread counts (default 1 2)")
    parser.add_argument("--brevix", default=str(REPO / ".venv" / "bin" / "brevix"), help="the brevix executable")
    parser.add_argument("--work-dir", type=Path, default=REPO / "build" / "cli-bench")
    args = parser.parse_args()

    args.work_dir.mkdir(parents=True, exist_ok=True)
    size = int(args.size_mb * 1_000_000)
    text = args.work_dir / f"english-{size}-seed{SEED}.txt"
    if not text.exists():
        print(f"generating {size:,} bytes of text into {text} ...", file=sys.stderr)
        partial = text.with_suffix(".part")
        partial.write_text(textgen.generate(size, SEED), encoding="ascii")
        partial.rename(text)

    tools = []
    for tool in tool_list(args.brevix, args.threads):
        if shutil.which(tool.compress[0]) is None:
            print(f"{tool.label}: {tool.compress[0]} not found, left out", file=sys.stderr)
            continue
        tools.append(tool)

    print("# The brevix command against standard compressors, whole processes\n")
    print(f"Input: {text.name}, {size:,} bytes of generated English (bench/textgen.py, seed {SEED}); "
          f"median of {args.runs} runs; {os.cpu_count()} cores; load average before the runs "
          f"{os.getloadavg()[0]:.2f}.\n")
    for argv0 in sorted({t.compress[0] for t in tools}):
        print(f"- `{Path(argv0).name}`: {tool_version(argv0)}")
    print()

    for tool in tools:
        print(f"measuring {tool.label} ...", file=sys.stderr)
        measure(tool, text, args.work_dir, args.runs)

    reference = next((t for t in tools if t.label.startswith("bzip2")), None)

    def mbps(seconds: list[float]) -> float:
        return size / 1e6 / statistics.median(seconds)

    print("| command | size | ratio | size x bzip2 | compress MB/s | x bzip2 | decompress MB/s | x bzip2 |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for t in tools:
        c, d = mbps(t.compress_s), mbps(t.decompress_s)
        if reference is not None:
            rc, rd = mbps(reference.compress_s), mbps(reference.decompress_s)
            rel = f"{t.size / reference.size:.3f} | {c:.2f} | {c / rc:.2f} | {d:.2f} | {d / rd:.2f}"
        else:
            rel = f"- | {c:.2f} | - | {d:.2f} | -"
        print(f"| {t.label} | {t.size:,} | {size / t.size:.3f} | {rel} |")
    load = os.getloadavg()
    print(f"\nLoad average after the runs: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} (1, 5, 15 minutes).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
