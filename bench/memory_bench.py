#!/usr/bin/env python3
"""Peak memory (resident set) of the brevix command by thread count, frame
size, level and stream format, compressing and decompressing a text of
about 48 MB.

    make bench-memory BENCH_ARGS="[--size-mb 48] [--runs 2] [--formats 1,2] [--brevix PATH]"
    .venv/bin/python bench/memory_bench.py [--size-mb 48] [--runs 2] [--formats 1,2] [--brevix PATH]

The text is the public corpus's files concatenated over and over up to the
size (../shared/corpus), or generated English (bench/textgen.py) where the
corpus is absent; it is kept in build/memory-bench/ between runs. Each
figure is the largest of --runs runs of the whole process (`brevix -c FILE > /dev/null`, and
`brevix -d -c` of what it wrote), its peak resident set as GNU time
(/usr/bin/time, Debian package time) reports it, so the engine, the
buffers and every thread's working memory are in it. With two threads the
peak moves from run to run, with how the threads' frames overlap in time,
hence the largest of several. "Text in flight" is the thread
count times the frame size: the text coded at once, which is what the peak
follows (not the input's size). MB is 10^6 bytes. gzip -9 and bzip2 -9 are
measured the same way for scale.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
CORPUS = REPO.parent / "shared" / "corpus"
sys.path.insert(0, str(HERE))
import textgen  # noqa: E402

# (threads, frame size in MiB, level or None for the default, stream
# format): the default level and frame size at one and two threads, then
# the frame size and the level each varied at two threads; then format 2,
# whose word contexts grow with the frame, at one and two threads and with
# smaller frames.
BREVIX_CASES = [
    (1, 8, None, 1),
    (2, 8, None, 1),
    (1, 4, None, 1),
    (2, 4, None, 1),
    (2, 16, None, 1),
    (2, 8, 3, 1),
    (2, 8, 9, 1),
    (1, 8, None, 2),
    (2, 8, None, 2),
    (1, 4, None, 2),
    (1, 2, None, 2),
]


def make_text(path: Path, size: int) -> str:
    """Writes the input once and says what it is."""
    files = sorted(p for p in CORPUS.glob("*") if p.is_file()) if CORPUS.is_dir() else []
    if files:
        what = f"the {len(files)} corpus files concatenated over and over"
    else:
        what = "generated English (bench/textgen.py, seed 1)"
    if not path.exists():
        partial = path.with_suffix(".part")
        with open(partial, "wb") as out:
            if files:
                blob = b"".join(p.read_bytes() for p in files)
                written = 0
                while written < size:
                    piece = blob[: size - written]
                    out.write(piece)
                    written += len(piece)
            else:
                out.write(textgen.generate(size, 1).encode("ascii"))
        partial.rename(path)
    return what


TIME = "/usr/bin/time"


def peak_rss_mb(argv: list[str], stdout, work_dir: Path) -> float:
    """Runs `argv` to the end and returns its peak resident set in MB.

    GNU time runs it: a child of this interpreter would inherit the
    interpreter's own peak (about 20 MB) as its starting point, since Linux
    keeps the largest resident set across exec.
    """
    report = work_dir / "time.out"
    proc = subprocess.run([TIME, "-f", "%M", "-o", str(report), *argv], stdout=stdout)
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} failed with status {proc.returncode}")
    kib = int(report.read_text().split()[-1])
    report.unlink()
    return kib * 1024 / 1e6


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=48, help="size of the text in MB (default 48)")
    parser.add_argument("--runs", type=int, default=2, help="runs per figure; the largest is shown (default 2)")
    parser.add_argument("--brevix", default=str(REPO / ".venv" / "bin" / "brevix"), help="the brevix executable")
    parser.add_argument("--work-dir", type=Path, default=REPO / "build" / "memory-bench")
    parser.add_argument("--formats", default="1,2",
                        help="stream formats whose rows to measure, comma-separated (default 1,2)")
    args = parser.parse_args()
    args.formats = {int(f) for f in args.formats.split(",")}

    if not os.access(TIME, os.X_OK):
        raise SystemExit(f"{TIME} is missing: install the Debian package time")
    args.work_dir.mkdir(parents=True, exist_ok=True)
    size = int(args.size_mb * 1_000_000)
    text = args.work_dir / f"text-{size}.txt"
    what = make_text(text, size)
    packed = args.work_dir / "packed.brx"

    print("# Peak memory of the brevix command\n")
    print(f"Input: {size:,} bytes, {what}; peak resident set, the largest of {args.runs} runs "
          "(MB = 10^6 bytes).\n")
    print("| command | text in flight MB | compress peak MB | decompress peak MB |")
    print("| --- | ---: | ---: | ---: |")
    for threads, frame_mib, level, stream_format in BREVIX_CASES:
        if stream_format not in args.formats:
            continue
        options = [f"-T{threads}", "--frame-size", f"{frame_mib}M"]
        if level is not None:
            options.append(f"-{level}")
        if stream_format != 1:
            options += ["--format", str(stream_format)]
        label = f"-T{threads} --frame-size {frame_mib}M" + (f" -{level}" if level is not None else "")
        if stream_format != 1:
            label += f" --format {stream_format}"
        print(f"measuring brevix {label} ...", file=sys.stderr)
        comp = decomp = 0.0
        for _ in range(args.runs):
            with open(packed, "wb") as out:
                comp = max(comp, peak_rss_mb([args.brevix, *options, "-c", str(text)], out, args.work_dir))
            with open(os.devnull, "wb") as out:
                decomp = max(decomp, peak_rss_mb([args.brevix, "-d", f"-T{threads}", "-c", str(packed)], out,
                                                 args.work_dir))
        in_flight = threads * frame_mib * (1 << 20) / 1e6
        print(f"| brevix {label} | {in_flight:.1f} | {comp:.0f} | {decomp:.0f} |")
    for tool in ("gzip", "bzip2"):
        if shutil.which(tool) is None:
            print(f"{tool}: not found, left out", file=sys.stderr)
            continue
        with open(packed, "wb") as out:
            comp = peak_rss_mb([tool, "-9", "-c", str(text)], out, args.work_dir)
        with open(os.devnull, "wb") as out:
            decomp = peak_rss_mb([tool, "-d", "-c", str(packed)], out, args.work_dir)
        print(f"| {tool} -9 | - | {comp:.0f} | {decomp:.0f} |")
    packed.unlink(missing_ok=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
