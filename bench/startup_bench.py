#!/usr/bin/env python3
"""Times the brevix command's start-up: whole processes on a tiny file, the
way `find -exec` and shell scripts run it, next to gzip on the same file.

    make bench-startup
    python bench/startup_bench.py [--brevix PATH] [--runs 41]

Each command runs --runs times, interleaved with its peers so that the
machine's load touches them alike; the median and the best wall time are
printed, and the ratio of each median to `gzip -c`'s. The commands are
`brevix -V`, `-h`, `-l` on a .brx file, `-c` (compress to standard output)
and `-dc` (decompress) of a 45-byte text.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
TEXT = b"The quick brown fox jumps over the lazy dog.\n"  # 45 bytes


def run_once(argv: list[str], stdin_path: Path | None) -> float:
    with open(stdin_path or os.devnull, "rb") as stdin:
        start = time.perf_counter()
        subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--brevix", default=str(REPO / "build/cpp/programs/brevix"))
    parser.add_argument("--runs", type=int, default=41)
    args = parser.parse_args()
    gzip = shutil.which("gzip")
    if gzip is None:
        print("gzip not found: it is the peer every figure is compared with", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        text = Path(tmp) / "tiny.txt"
        text.write_bytes(TEXT)
        packed = Path(tmp) / "tiny.txt.brx"
        packed.write_bytes(subprocess.run([args.brevix, "-c", str(text)], check=True,
                                          stdout=subprocess.PIPE).stdout)
        commands = {
            "gzip -c": [gzip, "-c", str(text)],
            "brevix -V": [args.brevix, "-V"],
            "brevix -h": [args.brevix, "-h"],
            "brevix -l": [args.brevix, "-l", str(packed)],
            "brevix -c": [args.brevix, "-c", str(text)],
            "brevix -dc": [args.brevix, "-dc", str(packed)],
        }
        times: dict[str, list[float]] = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, argv in commands.items():
                times[name].append(run_once(argv, None))
    load = os.getloadavg()[0]
    peer = statistics.median(times["gzip -c"])
    print(f"start-up on a {len(TEXT)}-byte file, {args.runs} runs each, load average {load:.1f}")
    print(f"{'command':<12} {'median ms':>10} {'best ms':>9} {'x gzip':>7}")
    for name, samples in times.items():
        median = statistics.median(samples)
        print(f"{name:<12} {median * 1e3:>10.2f} {min(samples) * 1e3:>9.2f} {median / peer:>7.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
