#!/usr/bin/env python3
"""Compares brevix with standard compressors on the public corpus and on
generated English text, in one run on one machine.

    make bench BENCH_ARGS="[--large-mb 32] [--runs 3] [--json out.json]"
    .venv/bin/python bench/compare.py [--large-mb 32] [--runs 3] [--json out.json]

For every input (each file of ../shared/corpus/ plus a large generated text)
and every codec it reports the compressed size, the ratio, compress and
decompress throughput (median of --runs timed runs) and checks the round
trip. For brevix it also measures, each in a fresh interpreter, the peak
memory of one compress and one decompress beyond the loaded engine, the
latency of the first call after import, how compress time grows with input
size, and the throughput of awkward input shapes relative to prose.

Peers: zlib level 9, bz2 level 9, lzma preset 6 and 9|PRESET_EXTREME
(standard library), zstandard level 19 and brotli quality 11 (PyPI packages
listed in bench/requirements.txt; skipped with a notice when missing).

Sizes are bytes, MB is 10^6 bytes, throughput is uncompressed bytes per
second in both directions.
"""

from __future__ import annotations

import argparse
import bz2
import datetime
import gc
import importlib.metadata
import json
import lzma
import math
import os
import platform
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import textgen  # noqa: E402

DEFAULT_CORPUS = HERE.parent.parent / "shared" / "corpus"

# The clock of every timed run: wall time by default; with --cpu-time the
# process's CPU time (all its threads), which a busy shared machine disturbs
# far less, and which counts brevix's helper thread as work done.
clock: Callable[[], float] = time.perf_counter

# A single timed run of a fast call is repeated until it lasts this long, so
# that small files are not measured at the clock's resolution.
MIN_RUN_SECONDS = 0.05
# A first call at least this long already is a representative run.
LONG_CALL_SECONDS = 0.25


# ---------------------------------------------------------------------------
# Inputs
# ---------------------------------------------------------------------------


@dataclass
class Input:
    name: str
    data: bytes
    kind: str  # "corpus", "generated" or "shape"
    path: Path | None = None  # file holding `data`, for the subprocess measurements
    text: str | None = field(default=None, repr=False)  # `data` decoded, when valid UTF-8

    def __post_init__(self) -> None:
        if self.text is None:
            try:
                self.text = self.data.decode("utf-8")
            except UnicodeDecodeError:
                self.text = None

    @property
    def utf8(self) -> bool:
        return self.text is not None


def corpus_inputs(corpus_dir: Path) -> list[Input]:
    files = sorted(p for p in corpus_dir.iterdir() if p.is_file() and p.name != "README.md")
    return [Input(p.name, p.read_bytes(), "corpus", path=p) for p in files]


def generated_input(name: str, size: int, seed: int, corpus_dir: Path, kind: str = "generated") -> Input:
    text = textgen.generate(size, seed, corpus_dir)
    return Input(name, text.encode("ascii"), kind, text=text)


def shape_inputs(seed: int, corpus_dir: Path) -> tuple[Input, list[Input]]:
    """English prose as the reference and the awkward shapes measured
    against it."""
    rng = random.Random(seed)
    prose = generated_input("English prose (generated, 1 MB)", 1_000_000, seed, corpus_dir, "shape")
    hex_digits = rng.randbytes(500_000).hex()
    hex_lines = "".join(hex_digits[i : i + 64] + "\n" for i in range(0, len(hex_digits), 64))
    long_lines = textgen.generate(4_000_000, seed + 1, corpus_dir).replace("\n", " ")
    shapes = [
        ('"word " x 1,000,000', "word " * 1_000_000),
        ('"." x 1,000,000', "." * 1_000_000),
        ("hex dump of random bytes, 64 digits a line (1 MB)", hex_lines),
        ("hex digits of random bytes, one line (1 MB)", hex_digits),
        ("prose without newlines, one 4 MB line", long_lines),
    ]
    return prose, [Input(n, t.encode("ascii"), "shape", text=t) for n, t in shapes]


# ---------------------------------------------------------------------------
# Codecs
# ---------------------------------------------------------------------------


@dataclass
class Codec:
    name: str
    compress: Callable[[Any], bytes]
    decompress: Callable[[bytes], Any]
    is_brevix: bool = False

    def argument(self, item: Input) -> Any:
        # brevix codes a str as UTF-8 and takes anything else as bytes.
        if self.is_brevix:
            return item.text if item.utf8 else item.data
        return item.data

    def expected(self, item: Input) -> Any:
        return item.text if self.is_brevix else item.data

    def can_decompress(self, item: Input) -> bool:
        # brevix hands back str, so a stream of a non-UTF-8 text cannot be
        # turned back into its bytes through the module.
        return item.utf8 or not self.is_brevix


def make_codecs(brevix_module) -> tuple[list[Codec], list[str], dict[str, str]]:
    notes: list[str] = []
    versions: dict[str, str] = {
        "zlib": zlib.ZLIB_RUNTIME_VERSION,
        "bz2": "Python " + platform.python_version(),
        "lzma": "Python " + platform.python_version(),
    }
    codecs = [
        Codec("brevix", brevix_module.compress, brevix_module.decompress, is_brevix=True),
        Codec("zlib -9", lambda d: zlib.compress(d, 9), zlib.decompress),
        Codec("bz2 -9", lambda d: bz2.compress(d, 9), bz2.decompress),
        Codec("lzma 6", lambda d: lzma.compress(d, preset=6), lzma.decompress),
        Codec("lzma 9e", lambda d: lzma.compress(d, preset=9 | lzma.PRESET_EXTREME), lzma.decompress),
    ]
    try:
        import zstandard

        zc = zstandard.ZstdCompressor(level=19)
        zd = zstandard.ZstdDecompressor()
        codecs.append(Codec("zstd 19", zc.compress, zd.decompress))
        versions["zstandard"] = zstandard.__version__
    except ImportError:
        notes.append("zstandard is not installed: zstd 19 skipped (pip install -r bench/requirements.txt)")
    try:
        import brotli

        codecs.append(Codec("brotli 11", lambda d: brotli.compress(d, quality=11), brotli.decompress))
        versions["brotli"] = importlib.metadata.version("brotli")
    except (ImportError, importlib.metadata.PackageNotFoundError):
        notes.append("brotli is not installed: brotli 11 skipped (pip install -r bench/requirements.txt)")
    return codecs, notes, versions


# ---------------------------------------------------------------------------
# Timing
# ---------------------------------------------------------------------------


def timed(fn: Callable[[Any], Any], arg: Any, runs: int) -> tuple[Any, float, list[float]]:
    """Calls fn(arg) and returns its result, the median seconds per call over
    `runs` runs and the runs themselves. The first call warms up and sets how
    many calls one run makes."""
    gc.collect()
    start = clock()
    result = fn(arg)
    first = clock() - start
    samples: list[float] = []
    if first >= LONG_CALL_SECONDS:
        samples.append(first)
        loops = 1
    else:
        loops = max(1, math.ceil(MIN_RUN_SECONDS / max(first, 1e-7)))
    while len(samples) < runs:
        gc.collect()
        start = clock()
        for _ in range(loops):
            fn(arg)
        samples.append((clock() - start) / loops)
    return result, statistics.median(samples), samples


def mb_per_s(size: int, seconds: float | None) -> float | None:
    if seconds is None or seconds <= 0:
        return None
    return size / seconds / 1e6


def measure(codec: Codec, item: Input, runs: int) -> dict[str, Any]:
    size = len(item.data)
    packed, c_sec, c_runs = timed(codec.compress, codec.argument(item), runs)
    row: dict[str, Any] = {
        "input": item.name,
        "codec": codec.name,
        "size": size,
        "compressed": len(packed),
        "ratio": size / len(packed) if packed else None,
        "bits_per_byte": 8 * len(packed) / size if size else None,
        "compress_s": c_sec,
        "compress_runs_s": c_runs,
        "compress_mb_s": mb_per_s(size, c_sec),
    }
    if codec.can_decompress(item):
        restored, d_sec, d_runs = timed(codec.decompress, packed, runs)
        row.update(
            decompress_s=d_sec,
            decompress_runs_s=d_runs,
            decompress_mb_s=mb_per_s(size, d_sec),
            round_trip="ok" if restored == codec.expected(item) else "MISMATCH",
        )
    else:
        row.update(decompress_s=None, decompress_runs_s=[], decompress_mb_s=None,
                   round_trip="not checked: not UTF-8, sizes only")
    return row


# ---------------------------------------------------------------------------
# Short messages
# ---------------------------------------------------------------------------

SHORT_MIN, SHORT_MAX = 64, 128


def short_messages(count: int, seed: int, corpus_dir: Path) -> list[str]:
    """English messages of 64 to 128 bytes: whole sentences of generated
    prose on one line, joined until the message is long enough and cut at a
    word boundary when it is too long."""
    text = " ".join(textgen.generate(max(400_000, count * 300), seed, corpus_dir).split())
    sentences = [s for s in re.split(r"(?<=[.!?]) ", text) if s]
    messages: list[str] = []
    current = ""
    for sentence in sentences:
        current = f"{current} {sentence}" if current else sentence
        if len(current) < SHORT_MIN:
            continue
        if len(current) > SHORT_MAX:
            current = current[: current.rfind(" ", 0, SHORT_MAX + 1)]
        if len(current) >= SHORT_MIN:
            messages.append(current)
        current = ""
        if len(messages) == count:
            break
    return messages


def short_codecs(brevix_module, training: list[str], notes: list[str]) -> list[Codec]:
    codecs = [
        Codec("brevix", brevix_module.compress, brevix_module.decompress, is_brevix=True),
        Codec("zlib -9", lambda d: zlib.compress(d, 9), zlib.decompress),
    ]
    try:
        import zstandard

        # Trained on other messages of the same generator than those timed.
        samples = [m.encode("ascii") for m in training]
        dictionary = zstandard.train_dictionary(16 * 1024, samples)
        zc = zstandard.ZstdCompressor(level=19, dict_data=dictionary)
        zd = zstandard.ZstdDecompressor(dict_data=dictionary)
        codecs.append(Codec("zstd 19 + dictionary", zc.compress, zd.decompress))
    except ImportError:
        notes.append("zstandard is not installed: zstd with a dictionary skipped on short messages")
    try:
        import brotli

        codecs.append(Codec("brotli 11", lambda d: brotli.compress(d, quality=11), brotli.decompress))
    except ImportError:
        notes.append("brotli is not installed: brotli skipped on short messages")
    return codecs


def measure_short(brevix_module, rounds: int, seed: int, corpus_dir: Path, notes: list[str]) -> dict[str, Any]:
    """Per-call time of every codec over the same messages, the codecs
    taking turns within each round so that they share the machine's state;
    the median round is reported."""
    messages = short_messages(2200, seed + 3, corpus_dir)
    timed_messages, training = messages[:200], messages[200:]
    as_bytes = [m.encode("ascii") for m in timed_messages]
    codecs = short_codecs(brevix_module, training, notes)
    samples: dict[str, dict[str, list[float]]] = {c.name: {"compress": [], "decompress": []} for c in codecs}
    packed: dict[str, list[bytes]] = {}
    for c in codecs:  # warm-up, and the streams to decompress
        packed[c.name] = [c.compress(m if c.is_brevix else b) for m, b in zip(timed_messages, as_bytes)]
    loops = 5
    for _ in range(max(rounds, 3) * 3):
        for c in codecs:
            inputs = timed_messages if c.is_brevix else as_bytes
            gc.collect()
            start = clock()
            for _ in range(loops):
                for m in inputs:
                    c.compress(m)
            samples[c.name]["compress"].append((clock() - start) / (loops * len(inputs)))
            streams = packed[c.name]
            gc.collect()
            start = clock()
            for _ in range(loops):
                for p in streams:
                    c.decompress(p)
            samples[c.name]["decompress"].append((clock() - start) / (loops * len(streams)))
    rows = []
    for c in codecs:
        expected = timed_messages if c.is_brevix else as_bytes
        restored = [c.decompress(p) for p in packed[c.name]]
        rows.append({
            "codec": c.name,
            "compress_us": statistics.median(samples[c.name]["compress"]) * 1e6,
            "decompress_us": statistics.median(samples[c.name]["decompress"]) * 1e6,
            "compress_runs_us": [t * 1e6 for t in samples[c.name]["compress"]],
            "decompress_runs_us": [t * 1e6 for t in samples[c.name]["decompress"]],
            "ratio": sum(map(len, as_bytes)) / sum(map(len, packed[c.name])),
            "round_trip": "ok" if restored == expected else "MISMATCH",
        })
    return {"messages": len(timed_messages), "mean_len": sum(map(len, as_bytes)) / len(as_bytes),
            "training_messages": len(training), "rows": rows}


# ---------------------------------------------------------------------------
# Fresh-interpreter measurements
# ---------------------------------------------------------------------------

# Peak resident memory of one brevix call beyond what the process holds just
# before it: the engine (loaded by a warm-up round trip), the input and the
# interpreter. The kernel's peak is reset to the current size right before
# the call where /proc/self/clear_refs allows it; otherwise the baseline is
# the peak so far, which can hide up to the size of the input.
MEMORY_WORKER = r"""
import gc, json, resource, sys
import brevix

def peak_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

def current_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * (resource.getpagesize() // 1024)

mode, path, as_text = sys.argv[1], sys.argv[2], sys.argv[3] == "text"
brevix.decompress(brevix.compress("Load the engine before the baseline is taken."))
data = open(path, "rb").read()
if mode == "compress" and as_text:
    data = data.decode("utf-8")
gc.collect()
try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    reset = True
except OSError:
    reset = False
current = current_kb()
before = peak_kb()
out = brevix.compress(data) if mode == "compress" else brevix.decompress(data)
after = peak_kb()
print(json.dumps({"before_kb": before, "after_kb": after, "current_kb": current,
                  "peak_reset": reset, "output_len": len(out)}))
"""

FIRST_CALL_WORKER = r"""
import json, time
t0 = time.perf_counter()
import brevix
t1 = time.perf_counter()
packed = brevix.compress("The first call after import loads the embedded word list and router.")
t2 = time.perf_counter()
brevix.compress("The second call finds the engine ready.")
t3 = time.perf_counter()
print(json.dumps({"import_s": t1 - t0, "first_compress_s": t2 - t1, "second_compress_s": t3 - t2}))
"""


def run_worker(code: str, *args: str) -> dict[str, Any]:
    # The kernel hands a process's peak resident size on through exec, and a
    # child spawned straight from this (large) process would start with this
    # process's peak as its own. Going through a shell that forks first gives
    # the worker the small shell's peak instead; the command after "$@"
    # keeps the shell from exec'ing the worker in its own place.
    launcher = ["/bin/sh", "-c", '"$@"; exit $?', "sh"] if os.path.exists("/bin/sh") else []
    proc = subprocess.run([*launcher, sys.executable, "-c", code, *args], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"measurement subprocess failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def baseline_ok(worker: dict[str, Any]) -> bool:
    # The peak before the call should be the size the process has then; a
    # larger one (no reset, or a peak handed down) hides part of the call.
    return worker["peak_reset"] and worker["before_kb"] <= worker["current_kb"] + 1024


def measure_memory(brevix_module, item: Input, workdir: Path) -> dict[str, Any]:
    path = item.path
    if path is None:
        path = workdir / "input.bin"
        path.write_bytes(item.data)
    packed_path = workdir / "packed.bin"
    packed_path.write_bytes(brevix_module.compress(item.text if item.utf8 else item.data))
    size = len(item.data)
    result: dict[str, Any] = {"input": item.name, "size": size}
    comp = run_worker(MEMORY_WORKER, "compress", str(path), "text" if item.utf8 else "bytes")
    result["compress_peak_bytes"] = max(0, comp["after_kb"] - comp["before_kb"]) * 1024
    result["compress_peak_x"] = result["compress_peak_bytes"] / size
    result["baseline_exact"] = baseline_ok(comp)
    if item.utf8:
        dec = run_worker(MEMORY_WORKER, "decompress", str(packed_path), "bytes")
        result["decompress_peak_bytes"] = max(0, dec["after_kb"] - dec["before_kb"]) * 1024
        result["decompress_peak_x"] = result["decompress_peak_bytes"] / size
        result["baseline_exact"] = result["baseline_exact"] and baseline_ok(dec)
    else:
        result["decompress_peak_bytes"] = None
        result["decompress_peak_x"] = None
    return result


def measure_first_call(runs: int) -> dict[str, Any]:
    samples = [run_worker(FIRST_CALL_WORKER) for _ in range(max(runs, 1))]
    out: dict[str, Any] = {"runs": samples}
    for key in ("import_s", "first_compress_s", "second_compress_s"):
        values = [s[key] for s in samples]
        out[key] = {"median": statistics.median(values), "min": min(values), "max": max(values)}
    return out


# ---------------------------------------------------------------------------
# Report
# ---------------------------------------------------------------------------


def fmt_int(v: int | None) -> str:
    return "n/a" if v is None else f"{v:,}"


def fmt_num(v: float | None, digits: int = 2) -> str:
    return "n/a" if v is None else f"{v:,.{digits}f}"


def table(header: list[str], rows: list[list[str]], align: list[str] | None = None) -> str:
    align = align or ["l"] + ["r"] * (len(header) - 1)
    rule = ["---:" if a == "r" else "---" for a in align]
    lines = ["| " + " | ".join(header) + " |", "| " + " | ".join(rule) + " |"]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


def pivot(results: list[dict], inputs: list[Input], codecs: list[Codec], key: str,
          fmt: Callable[[Any], str], best: str | None, totals: bool = False) -> str:
    """One row per input, one column per codec; the best value of a row in bold."""
    by = {(r["input"], r["codec"]): r for r in results}
    header = ["input", "size"] + [c.name for c in codecs]
    rows = []

    def add_row(label: str, size: int, values: list[Any]) -> None:
        present = [v for v in values if v is not None]
        target = None
        if best == "min" and present:
            target = min(present)
        elif best == "max" and present:
            target = max(present)
        cells = [f"**{fmt(v)}**" if v is not None and v == target else fmt(v) for v in values]
        rows.append([label, fmt_int(size)] + cells)

    for item in inputs:
        add_row(item.name, len(item.data), [by[(item.name, c.name)][key] for c in codecs])
    if totals:
        corpus = [i for i in inputs if i.kind == "corpus"]
        if corpus:
            sums = [sum(by[(i.name, c.name)][key] for i in corpus) for c in codecs]
            add_row("corpus total", sum(len(i.data) for i in corpus), sums)
    return table(header, rows)


def render(report: dict[str, Any], inputs: list[Input], codecs: list[Codec]) -> str:
    res = report["results"]
    out: list[str] = []
    env = report["environment"]
    out.append("# brevix comparison\n")
    out.append(table(["setting", "value"], [[k, str(v)] for k, v in env.items()], ["l", "l"]))
    if report["notes"]:
        out.append("\n" + "\n".join(f"- {n}" for n in report["notes"]))

    out.append("\n## Compressed size (bytes; smallest in bold)\n")
    out.append(pivot(res, inputs, codecs, "compressed", fmt_int, "min", totals=True))
    out.append("\n## Ratio (original / compressed; highest in bold)\n")
    out.append(pivot(res, inputs, codecs, "ratio", lambda v: fmt_num(v, 3), "max"))
    out.append(f"\n## Compress throughput (MB/s, median of {report['parameters']['runs']} runs)\n")
    out.append(pivot(res, inputs, codecs, "compress_mb_s", fmt_num, None))
    out.append(f"\n## Decompress throughput (MB/s, median of {report['parameters']['runs']} runs)\n")
    out.append(pivot(res, inputs, codecs, "decompress_mb_s", fmt_num, None))

    bz2_rows = {r["input"]: r for r in res if r["codec"] == "bz2 -9"}
    if bz2_rows:
        out.append("\n## brevix throughput relative to bz2 -9 (same run; above 1 is faster)\n")
        rows = []
        for r in res:
            ref = bz2_rows.get(r["input"])
            if r["codec"] != "brevix" or ref is None:
                continue
            ratio_c = r["compress_mb_s"] / ref["compress_mb_s"]
            ratio_d = (r["decompress_mb_s"] / ref["decompress_mb_s"]
                       if r["decompress_mb_s"] and ref["decompress_mb_s"] else None)
            rows.append([r["input"], fmt_int(r["size"]), fmt_num(r["compress_mb_s"]), fmt_num(ref["compress_mb_s"]),
                         f"**{fmt_num(ratio_c)}**", fmt_num(r["decompress_mb_s"]), fmt_num(ref["decompress_mb_s"]),
                         f"**{fmt_num(ratio_d)}**"])
        out.append(table(["input", "size", "brevix c MB/s", "bz2 c MB/s", "compress ratio",
                          "brevix d MB/s", "bz2 d MB/s", "decompress ratio"], rows))

    short = report.get("short")
    if short:
        out.append(f"\n## Short messages ({short['messages']} English messages of {SHORT_MIN}-{SHORT_MAX} bytes, "
                   f"mean {short['mean_len']:.0f}; per call, median of interleaved rounds)\n")
        rows = [[r["codec"], fmt_num(r["compress_us"]), fmt_num(r["decompress_us"]), fmt_num(r["ratio"], 3),
                 r["round_trip"]] for r in short["rows"]]
        out.append(table(["codec", "compress µs", "decompress µs", "ratio", "round trip"], rows))
        out.append(f"\nThe zstd dictionary is trained on {short['training_messages']} other messages of the "
                   "same generator; brotli uses its built-in dictionary.")

    out.append("\n## Round trips\n")
    failed = [r for r in res if r["round_trip"] == "MISMATCH"]
    unchecked = [r for r in res if r["round_trip"].startswith("not checked")]
    checked = len(res) - len(unchecked)
    out.append(f"- {checked - len(failed)} of {checked} checked round trips matched.")
    for r in failed:
        out.append(f"- MISMATCH: {r['codec']} on {r['input']}")
    for r in unchecked:
        out.append(f"- {r['codec']} on {r['input']}: {r['round_trip']} (compressed as bytes; "
                   "decompress returns str, so only the size is compared)")

    mem = report.get("memory")
    if mem:
        out.append("\n## brevix peak memory beyond the loaded engine (fresh process per call)\n")
        rows = []
        for m in mem:
            rows.append([
                m["input"], fmt_int(m["size"]),
                fmt_num(m["compress_peak_x"]), fmt_num(m["compress_peak_bytes"] / 1e6, 1),
                fmt_num(m["decompress_peak_x"]),
                "n/a" if m["decompress_peak_bytes"] is None else fmt_num(m["decompress_peak_bytes"] / 1e6, 1),
            ])
        out.append(table(["input", "size", "compress (x input)", "compress (MB)",
                          "decompress (x input)", "decompress (MB)"], rows))
        if not all(m["baseline_exact"] for m in mem):
            out.append("\nFor some inputs the peak could not be brought down to the process's size right "
                       "before the call; their figures leave out up to the baseline's excess.")
        out.append("\nThe input is the original text in both directions; its own copy in the process "
                   "and the engine are part of the baseline.")

    fc = report.get("first_call")
    if fc:
        out.append(f"\n## First call after import (fresh process, {len(fc['runs'])} runs)\n")
        rows = [[label, fmt_num(fc[key]["median"] * 1e3), fmt_num(fc[key]["min"] * 1e3),
                 fmt_num(fc[key]["max"] * 1e3)]
                for label, key in (("import brevix", "import_s"),
                                   ("first compress (loads the embedded assets)", "first_compress_s"),
                                   ("second compress", "second_compress_s"))]
        out.append(table(["step", "median ms", "min ms", "max ms"], rows))

    lin = report.get("linearity")
    if lin:
        out.append("\n## Linearity (generated text, brevix)\n")
        rows = [[p["input"], fmt_int(p["size"]), fmt_num(p["compress_s"], 3), fmt_num(p["compress_mb_s"]),
                 fmt_num(p["decompress_s"], 3), fmt_num(p["decompress_mb_s"])] for p in (lin["base"], lin["large"])]
        out.append(table(["input", "size", "compress s", "compress MB/s", "decompress s", "decompress MB/s"], rows))
        out.append(f"\nCompress time ratio for {lin['size_factor']:.0f}x the input: "
                   f"**{lin['compress_time_ratio']:.2f}** (linear: {lin['size_factor']:.0f}; "
                   f"per byte {lin['compress_time_ratio'] / lin['size_factor']:.2f}x). "
                   f"Decompress: {lin['decompress_time_ratio']:.2f} "
                   f"(per byte {lin['decompress_time_ratio'] / lin['size_factor']:.2f}x).")

    shapes = report.get("shapes")
    if shapes:
        out.append("\n## Awkward inputs (brevix; throughput relative to English prose)\n")
        ref = shapes["reference"]
        rows = []
        for s in [ref] + shapes["shapes"]:
            rel_c = s["compress_mb_s"] / ref["compress_mb_s"] if s["compress_mb_s"] else None
            rel_d = (s["decompress_mb_s"] / ref["decompress_mb_s"]
                     if s["decompress_mb_s"] and ref["decompress_mb_s"] else None)
            rows.append([s["input"], fmt_int(s["size"]), fmt_int(s["compressed"]), fmt_num(s["ratio"], 1),
                         fmt_num(s["compress_mb_s"]), fmt_num(rel_c), fmt_num(s["decompress_mb_s"]),
                         fmt_num(rel_d), s["round_trip"]])
        out.append(table(["input", "size", "packed", "ratio", "compress MB/s", "rel.", "decompress MB/s",
                          "rel.", "round trip"], rows))
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# Main
# ---------------------------------------------------------------------------


def git_revision() -> str:
    try:
        rev = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=HERE, capture_output=True,
                             text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=HERE,
                               capture_output=True, text=True, check=True).stdout.strip()
        return rev + (" (modified)" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def module_built(module) -> str:
    # The installed module can lag behind the sources; its file time tells
    # which state of them was measured.
    try:
        stamp = os.path.getmtime(module.__file__)
    except (AttributeError, TypeError, OSError):
        return "unknown"
    return datetime.datetime.fromtimestamp(stamp).isoformat(timespec="seconds")


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--large-mb", type=float, default=32,
                        help="size of the large generated text in MB (default 32; 0 skips it and the linearity check)")
    parser.add_argument("--runs", type=int, default=3, help="timed runs per measurement; the median is reported (default 3)")
    parser.add_argument("--json", type=Path, help="also write every figure to this JSON file")
    parser.add_argument("--corpus", type=Path, default=DEFAULT_CORPUS, help=f"corpus directory (default {DEFAULT_CORPUS})")
    parser.add_argument("--seed", type=int, default=1, help="seed of the generated texts (default 1)")
    parser.add_argument("--no-memory", action="store_true", help="skip the peak-memory subprocesses")
    parser.add_argument("--codecs", help="comma-separated codec names to run (default all), e.g. 'brevix,bz2 -9'")
    parser.add_argument("--files", help="comma-separated corpus file names to run (default all)")
    parser.add_argument("--no-extras", action="store_true",
                        help="skip first-call latency, linearity and awkward inputs")
    parser.add_argument("--short-only", action="store_true", help="only the short-message comparison")
    parser.add_argument("--cpu-time", action="store_true",
                        help="time with the process's CPU time instead of wall time (steadier on a busy machine)")
    args = parser.parse_args(argv)
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    global clock
    if args.cpu_time:
        clock = time.process_time

    try:
        import brevix
    except ImportError as exc:
        print(f"error: cannot import brevix ({exc}); build it into this interpreter's environment "
              "first (see bench/README.md)", file=sys.stderr)
        return 2

    def progress(msg: str) -> None:
        print(f"[{time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)

    codecs, notes, versions = make_codecs(brevix)
    if args.codecs:
        wanted = [c.strip() for c in args.codecs.split(",")]
        codecs = [c for c in codecs if c.name in wanted]
        if not codecs or codecs[0].name != "brevix":
            parser.error("--codecs must include brevix")
    for n in notes:
        progress(n)

    if args.short_only:
        progress("short messages")
        short = measure_short(brevix, args.runs, args.seed, args.corpus, notes)
        report = {"environment": {}, "parameters": {"runs": args.runs}, "notes": notes, "short": short}
        rows = [[r["codec"], fmt_num(r["compress_us"]), fmt_num(r["decompress_us"]), fmt_num(r["ratio"], 3),
                 r["round_trip"]] for r in short["rows"]]
        print(table(["codec", "compress µs", "decompress µs", "ratio", "round trip"], rows))
        if args.json:
            args.json.write_text(json.dumps(report, indent=2) + "\n")
        return 1 if any(r["round_trip"] == "MISMATCH" for r in short["rows"]) else 0

    inputs: list[Input] = []
    if args.corpus.is_dir() and any(p.name != "README.md" for p in args.corpus.iterdir()):
        inputs = corpus_inputs(args.corpus)
        if args.files:
            wanted_files = {f.strip() for f in args.files.split(",")}
            inputs = [i for i in inputs if i.name in wanted_files]
    else:
        msg = f"corpus not found at {args.corpus}: skipped, running on generated text only"
        notes.append(msg)
        progress(msg)
        inputs.append(generated_input("generated 1 MB", 1_000_000, args.seed + 2, args.corpus))
    large_size = int(args.large_mb * 1_000_000)
    large = None
    if large_size > 0:
        progress(f"generating {large_size:,} bytes of text")
        large = generated_input(f"generated {args.large_mb:g} MB", large_size, args.seed, args.corpus)
        inputs.append(large)
    for item in inputs:
        if not item.utf8:
            notes.append(f"{item.name} is not valid UTF-8: brevix compresses it as bytes and only its size is compared")

    report: dict[str, Any] = {
        "environment": {
            "date": datetime.datetime.now().isoformat(timespec="seconds"),
            "cpu": f"{cpu_model()} ({os.cpu_count()} logical CPUs)",
            "python": platform.python_version(),
            "brevix": (brevix.__version__ + ", repository " + git_revision()
                       + ", module built " + module_built(brevix)),
            "peers": ", ".join(f"{k} {v}" for k, v in versions.items()),
            "generated text": textgen.model_source(args.corpus) + f", seed {args.seed}",
            "clock": "process CPU time (--cpu-time)" if args.cpu_time else "wall time",
        },
        "parameters": {"runs": args.runs, "large_mb": args.large_mb, "seed": args.seed,
                       "corpus": str(args.corpus)},
        "notes": notes,
        "results": [],
    }

    for item in inputs:
        for codec in codecs:
            progress(f"{codec.name} on {item.name}")
            report["results"].append(measure(codec, item, args.runs))

    if not args.no_memory:
        report["memory"] = []
        with tempfile.TemporaryDirectory(prefix="brevix-bench-") as tmp:
            for item in inputs:
                progress(f"peak memory on {item.name}")
                report["memory"].append(measure_memory(brevix, item, Path(tmp)))

    progress("short messages")
    report["short"] = measure_short(brevix, args.runs, args.seed, args.corpus, notes)

    if args.no_extras:
        print(render(report, inputs, codecs))
        if args.json:
            args.json.write_text(json.dumps(report, indent=2) + "\n")
        return 1 if any(r["round_trip"] == "MISMATCH" for r in report["results"]) else 0

    progress("first call latency")
    report["first_call"] = measure_first_call(args.runs)

    if large is not None:
        factor = 8
        progress(f"linearity: {large_size // factor:,} bytes against {large_size:,}")
        base = generated_input(f"generated {args.large_mb / factor:g} MB", large_size // factor, args.seed, args.corpus)
        base_row = measure(codecs[0], base, args.runs)
        large_row = next(r for r in report["results"] if r["input"] == large.name and r["codec"] == "brevix")
        report["linearity"] = {
            "size_factor": len(large.data) / len(base.data),
            "base": base_row,
            "large": large_row,
            "compress_time_ratio": large_row["compress_s"] / base_row["compress_s"],
            "decompress_time_ratio": large_row["decompress_s"] / base_row["decompress_s"],
        }

    progress("awkward inputs")
    prose, shapes = shape_inputs(args.seed, args.corpus)
    report["shapes"] = {
        "reference": measure(codecs[0], prose, args.runs),
        "shapes": [measure(codecs[0], s, args.runs) for s in shapes],
    }

    text = render(report, inputs, codecs)
    print(text)
    if args.json:
        args.json.write_text(json.dumps(report, indent=2) + "\n")
        progress(f"wrote {args.json}")
    failed = any(r["round_trip"] == "MISMATCH" for r in report["results"] + report["shapes"]["shapes"])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
