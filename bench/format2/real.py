"""Format 2 against its targets: real streams next to the peers, one run.

For every text of bench/format2/texts.py this measures, in one run:

- sizes: brevix format 2 at level 8 (the default of the command line and
  the container) and level 9 (the strongest), format 1 at level 8, PPMd
  variant I order 8 with 256 MB (pyppmd), bzip2 -9, xz -9 and zstd -19;
- speeds on one core, as CPU time, the fastest of --runs: format 2
  compress and decompress (levels 8 and 9), format 1 level 8, bzip2 -9 and
  PPMd I o8;
- per-call time of a few hundred messages of 64 to 128 bytes cut from the
  texts, format 2 against format 1.

brevix runs in ``f2_real`` (bench/format2/f2_real.cpp), the peers here
through their Python bindings. It prints the targets' rows with their
measured values, a table per kind and one per text, and writes them to
build/format2/real.md (every figure to real.json).

    make bench-format2-real                    # builds f2_real, then runs this
    .venv/bin/python bench/format2/real.py --f2-real build/bench/bench/format2/f2_real
    .venv/bin/python bench/format2/real.py --only alice29.txt,ru --runs 1
"""

from __future__ import annotations

import argparse
import bz2
import json
import lzma
import platform
import random
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import texts as text_sources  # noqa: E402

ROOT = HERE.parents[1]
OUT = ROOT / "build" / "format2"
PPMD_ORDER = 8
PPMD_MEMORY = 256 << 20
DEFAULT_LEVEL = 8  # the command line's and the container's
STRONGEST_LEVEL = 9
MESSAGE_MIN, MESSAGE_MAX = 64, 128

# Which texts each group of the targets sums. Code is Django's held-out part
# and the interpreter's standard library (fields.c, 11 kB of C, is listed
# with the other corpus files instead).
GROUPS = [
    ("prose", lambda n, k: k == "prose"),
    ("code", lambda n, k: n == "code/heldout.txt" or n.startswith("pystdlib")),
    ("logs", lambda n, k: k == "logs"),
    ("json", lambda n, k: k == "json"),
    ("de", lambda n, k: k == "de"),
    ("ru", lambda n, k: k == "ru"),
    ("logs + json + de + ru", lambda n, k: k in ("logs", "json", "de", "ru")),
    ("chat", lambda n, k: k == "chat"),
    ("other corpus files", lambda n, k: k in ("html", "news", "roff") or n == "fields.c"),
    ("all", lambda n, k: True),
]


def log(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Measurements
# ---------------------------------------------------------------------------

def fastest(runs: int, fn, *args):
    """The last result and the fastest CPU time of `runs` calls."""
    best = float("inf")
    out = None
    for _ in range(runs):
        t = time.process_time()
        out = fn(*args)
        best = min(best, time.process_time() - t)
    return out, best


def brevix_file(f2_real: Path, path: Path, fmt: int, level: int, runs: int) -> dict:
    res = subprocess.run([str(f2_real), "runs", str(runs), "format", str(fmt), "level", str(level), "file",
                          str(path)], stdout=subprocess.PIPE, text=True)
    r = json.loads(res.stdout)
    if res.returncode != 0 or not r["round_trip"]:
        raise SystemExit(f"brevix format {fmt} level {level} did not round-trip {path}")
    return r


def ppmd(data: bytes, runs: int) -> dict:
    """PPMd I o8 through pyppmd; the times include setting up the model
    (making the encoder or decoder, which allocates its 256 MB)."""
    import pyppmd
    method = pyppmd.PPMD8_RESTORE_METHOD_RESTART

    def compress(d):
        enc = pyppmd.Ppmd8Encoder(PPMD_ORDER, PPMD_MEMORY, restore_method=method)
        return enc.encode(d) + enc.flush()

    def decompress(p):
        return pyppmd.Ppmd8Decoder(PPMD_ORDER, PPMD_MEMORY, restore_method=method).decode(p, len(data))

    packed, tc = fastest(runs, compress, data)
    out, td = fastest(runs, decompress, packed)
    if out != data:
        raise SystemExit("PPMd did not round-trip")
    return {"packed": len(packed), "compress_s": tc, "decompress_s": td}


def bzip2(data: bytes, runs: int) -> dict:
    packed, tc = fastest(runs, bz2.compress, data, 9)
    out, td = fastest(runs, bz2.decompress, packed)
    if out != data:
        raise SystemExit("bzip2 did not round-trip")
    return {"packed": len(packed), "compress_s": tc, "decompress_s": td}


def sizes_only(data: bytes) -> dict:
    import zstandard
    return {"xz_9": len(lzma.compress(data, preset=9)),
            "zstd_19": len(zstandard.ZstdCompressor(level=19).compress(data))}


def measure_text(f2_real: Path, name: str, kind: str, path: Path, runs: int) -> dict:
    """Every codec once per round, the rounds `runs` times: each codec's
    fastest time then comes from the same stretch of the run as the
    others', which matters on a shared machine, where one codec timed
    alone could meet a quiet minute and the next a busy one."""
    data = path.read_bytes()
    r: dict = {"name": name, "kind": kind, "bytes": len(data)}
    codecs = {
        "f2_8": lambda: brevix_file(f2_real, path, 2, DEFAULT_LEVEL, 1),
        "f2_9": lambda: brevix_file(f2_real, path, 2, STRONGEST_LEVEL, 1),
        "f1_8": lambda: brevix_file(f2_real, path, 1, DEFAULT_LEVEL, 1),
        "ppmd": lambda: ppmd(data, 1),
        "bzip2": lambda: bzip2(data, 1),
    }
    for _ in range(runs):
        for key, measure in codecs.items():
            m = measure()
            if key not in r:
                r[key] = m
                continue
            for t in ("compress_s", "decompress_s"):
                r[key][t] = min(r[key][t], m[t])
    r.update(sizes_only(data))
    return r


def cut_messages(items: list[tuple[str, str, Path]], count: int, seed: int) -> list[bytes]:
    """`count` pieces of 64 to 128 bytes, taken from the texts in turn, each
    starting after a blank or line break and not ending inside a UTF-8
    character."""
    rng = random.Random(seed)
    datas = [d for d in (path.read_bytes() for _, _, path in items) if len(d) > 2 * MESSAGE_MAX]
    if not datas:
        return []
    out = []
    for i in range(count):
        d = datas[i % len(datas)]
        for _ in range(1000):
            s = rng.randrange(1, len(d) - MESSAGE_MAX)
            if d[s - 1] in b" \n":
                break
        e = s + rng.randrange(MESSAGE_MIN, MESSAGE_MAX + 1)
        while e > s + MESSAGE_MIN and (d[e] & 0xC0) == 0x80:
            e -= 1
        out.append(d[s:e])
    return out


def measure_messages(f2_real: Path, messages: list[bytes], runs: int) -> dict:
    OUT.mkdir(parents=True, exist_ok=True)
    path = OUT / "real-messages.bin"
    path.write_bytes(b"".join(b"%d\n" % len(m) + m for m in messages))
    res = subprocess.run([str(f2_real), "runs", str(runs), "level", str(DEFAULT_LEVEL), "messages", str(path)],
                         stdout=subprocess.PIPE, text=True)
    r = json.loads(res.stdout)
    if res.returncode != 0:
        raise SystemExit("a short message did not round-trip")
    return r


# ---------------------------------------------------------------------------
# Tables
# ---------------------------------------------------------------------------

def md_table(header: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(header) + " |",
             "| " + " | ".join("---" if i == 0 else "---:" for i in range(len(header))) + " |"]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


def totals(rs: list[dict]) -> dict:
    """Bytes and seconds summed over texts: ratios of totals weigh each text
    by its size."""
    t = {"bytes": sum(r["bytes"] for r in rs)}
    for codec in ("f2_8", "f2_9", "f1_8", "ppmd", "bzip2"):
        for k in ("packed", "compress_s", "decompress_s"):
            t[f"{codec}.{k}"] = sum(r[codec][k] for r in rs)
    for k in ("xz_9", "zstd_19"):
        t[k] = sum(r[k] for r in rs)
    return t


def group_totals(results: list[dict]) -> dict[str, dict]:
    out = {}
    for name, member in GROUPS:
        rs = [r for r in results if member(r["name"], r["kind"])]
        if rs:
            out[name] = totals(rs)
    return out


def target_rows(groups: dict[str, dict], messages: dict | None) -> list[list[str]]:
    def size_ratio(group, codec):
        g = groups.get(group)
        return None if g is None else g[f"{codec}.packed"] / g["ppmd.packed"]

    a = groups["all"]
    rows = [
        ("format 2 -8, total size / PPMd o8: prose", size_ratio("prose", "f2_8"), "<=", 1.00),
        ("format 2 -8, total size / PPMd o8: code (Django, stdlib)", size_ratio("code", "f2_8"), "<=", 1.00),
        ("format 2 -8, total size / PPMd o8: logs + JSON + German + Russian",
         size_ratio("logs + json + de + ru", "f2_8"), "<=", 1.05),
        ("format 2 -8, total size / PPMd o8: Russian", size_ratio("ru", "f2_8"), "<=", 1.10),
        ("format 2 -9, total size / PPMd o8: prose", size_ratio("prose", "f2_9"), "<=", 0.92),
        # Speeds as ratios of throughput: the peer's time over brevix's.
        ("format 2 -8 compress speed / bzip2 -9 (all texts)",
         a["bzip2.compress_s"] / a["f2_8.compress_s"], ">=", 0.5),
        ("format 2 -8 decompress speed / bzip2 -9 (all texts)",
         a["bzip2.decompress_s"] / a["f2_8.decompress_s"], ">=", 1.0),
        ("format 2 -9 decompress speed / PPMd o8 (all texts)",
         a["ppmd.decompress_s"] / a["f2_9.decompress_s"], ">=", 1.0),
    ]
    if messages:
        f1, f2 = messages["format1"], messages["format2"]
        rows += [
            ("per call, 64-128 B, compress time: format 2 / format 1 (-8)",
             f2["compress_us"] / f1["compress_us"], "<=", 2.0),
            ("per call, 64-128 B, decompress time: format 2 / format 1",
             f2["decompress_us"] / f1["decompress_us"], "<=", 2.0),
        ]
    out = []
    for what, value, op, target in rows:
        if value is None:
            out.append([what, "not measured (no text of this kind)", f"{op} {target:.2f}", ""])
            continue
        met = value <= target if op == "<=" else value >= target
        out.append([what, f"{value:.3f}", f"{op} {target:.2f}", "yes" if met else "**no**"])
    return out


def speed(nbytes: int, seconds: float) -> str:
    return f"{nbytes / seconds / 1e6:.2f}" if seconds > 0 else "-"


def group_rows(groups: dict[str, dict]) -> list[list[str]]:
    rows = []
    for name, g in groups.items():
        ppm = g["ppmd.packed"]
        rows.append([name, f"{g['bytes']:,}", f"{g['f2_8.packed']:,}", f"{g['f2_9.packed']:,}",
                     f"{g['f1_8.packed']:,}", f"{ppm:,}", f"{g['bzip2.packed']:,}", f"{g['xz_9']:,}",
                     f"{g['zstd_19']:,}",
                     f"{g['f2_8.packed'] / ppm:.3f}", f"{g['f2_9.packed'] / ppm:.3f}", f"{g['f1_8.packed'] / ppm:.3f}",
                     f"{g['bzip2.packed'] / ppm:.3f}",
                     f"{g['bzip2.compress_s'] / g['f2_8.compress_s']:.2f}",
                     f"{g['bzip2.decompress_s'] / g['f2_8.decompress_s']:.2f}",
                     f"{g['ppmd.decompress_s'] / g['f2_9.decompress_s']:.2f}"])
    return rows


def text_rows(results: list[dict]) -> list[list[str]]:
    rows = []
    for r in results:
        n = r["bytes"]
        rows.append([r["name"], r["kind"], f"{n:,}", f"{r['f2_8']['packed']:,}", f"{r['f2_9']['packed']:,}",
                     f"{r['f1_8']['packed']:,}", f"{r['ppmd']['packed']:,}", f"{r['bzip2']['packed']:,}",
                     f"{r['xz_9']:,}", f"{r['zstd_19']:,}", f"{r['f2_8']['packed'] / r['ppmd']['packed']:.3f}",
                     speed(n, r["f2_8"]["compress_s"]), speed(n, r["f2_8"]["decompress_s"]),
                     speed(n, r["f2_9"]["decompress_s"]), speed(n, r["f1_8"]["compress_s"]),
                     speed(n, r["f1_8"]["decompress_s"]), speed(n, r["bzip2"]["compress_s"]),
                     speed(n, r["bzip2"]["decompress_s"]), speed(n, r["ppmd"]["compress_s"]),
                     speed(n, r["ppmd"]["decompress_s"])])
    return rows


def report(results: list[dict], messages: dict | None, runs: int, skipped: list[str]) -> str:
    groups = group_totals(results)
    out = [
        "### Format 2 against the targets\n\n"
        f"One run of bench/format2/real.py on {platform.machine()} ({len(results)} texts). Sizes are bytes "
        "summed per kind; speeds are CPU time on one core, the fastest of "
        f"{runs} rounds in which the codecs take turns, and a speed ratio is the peer's time over brevix's (above 1: brevix is faster). "
        "PPMd is variant I, order 8, 256 MB, through pyppmd: its times include setting up the model "
        "(making the encoder or decoder). brevix runs in f2_real (C++), the peers through their "
        "Python bindings.\n\n"
        + md_table(["what", "measured", "target", "met"], target_rows(groups, messages))]
    if skipped:
        out.append("Not measured (texts that could not be built): " + ", ".join(skipped) + ".")
    out.append("### Totals per kind\n\n"
               "Bytes; ratios to PPMd I o8 (below 1 is smaller); speed ratios as above.\n\n"
               + md_table(["kind", "bytes", "f2 -8", "f2 -9", "f1 -8", "PPMd I o8", "bzip2 -9", "xz -9",
                           "zstd -19", "f2 -8 / PPMd", "f2 -9 / PPMd", "f1 -8 / PPMd", "bzip2 / PPMd",
                           "f2 -8 c / bzip2 c", "f2 -8 d / bzip2 d", "f2 -9 d / PPMd d"], group_rows(groups)))
    out.append("### Per text\n\n"
               "Bytes, and MB/s (10^6 bytes of text per CPU second; c = compress, d = decompress). "
               "fields.c counts with the other corpus files, not with code.\n\n"
               + md_table(["text", "kind", "bytes", "f2 -8", "f2 -9", "f1 -8", "PPMd I o8", "bzip2 -9", "xz -9",
                           "zstd -19", "f2 -8 / PPMd", "f2 -8 c", "f2 -8 d", "f2 -9 d", "f1 -8 c", "f1 -8 d",
                           "bzip2 c", "bzip2 d", "PPMd c", "PPMd d"], text_rows(results)))
    if messages:
        rows = []
        for key, label in (("format1", f"format 1 -{messages['level']}"),
                           ("format2", f"format 2 -{messages['level']}"),
                           ("format1_default_level", f"format 1 -{messages['default_level']} (compress's default)")):
            m = messages[key]
            rows.append([label, f"{m['packed']:,}", f"{messages['bytes'] / m['packed']:.3f}",
                         f"{m['compress_us']:.1f}", f"{m['decompress_us']:.1f}"])
        out.append(f"### Short messages\n\n{messages['messages']} messages of {MESSAGE_MIN}-{MESSAGE_MAX} bytes "
                   f"({messages['bytes']:,} bytes) cut from the texts in turn, one call each, the embedded "
                   f"engine; CPU µs per call, the fastest of {runs} rounds in which the codecs take turns.\n\n"
                   + md_table(["codec", "packed", "ratio", "compress µs", "decompress µs"], rows))
    return "\n\n".join(out) + "\n"


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--f2-real", default=str(ROOT / "build" / "bench" / "bench" / "format2" / "f2_real"))
    ap.add_argument("--only", default="", help="comma-separated text names or name prefixes")
    ap.add_argument("--runs", type=int, default=3, help="rounds of timings, the codecs taking turns in each (the fastest counts)")
    ap.add_argument("--messages", type=int, default=300, help="short messages for the per-call times (0: none)")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args(argv)
    f2_real = Path(args.f2_real)
    if not f2_real.is_file():
        ap.error(f"{f2_real} is missing: build it with make bench-format2-real")
    t0 = time.perf_counter()
    items = text_sources.texts(log=log, skip_unavailable=True)
    built = {name.split("/")[0] for name, _, _ in items}
    skipped = [d for d in text_sources.DOMAIN_KINDS if d not in built]
    if args.only:
        keys = args.only.split(",")
        items = [t for t in items if any(t[0] == k or t[0].startswith(k) for k in keys)]
    if not items:
        ap.error("no texts to measure")
    results = []
    for name, kind, path in items:
        results.append(measure_text(f2_real, name, kind, path, args.runs))
        log(f"  {name}: done")
    messages = None
    pieces = cut_messages(items, args.messages, args.seed) if args.messages > 0 else []
    if pieces:
        messages = measure_messages(f2_real, pieces, args.runs)
    text = report(results, messages, args.runs, skipped)
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "real.json").write_text(json.dumps({"texts": results, "messages": messages}, indent=1) + "\n")
    (OUT / "real.md").write_text(text)
    print(text)
    log(f"({time.perf_counter() - t0:.0f} s; tables in {OUT / 'real.md'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
