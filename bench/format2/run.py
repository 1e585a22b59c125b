"""Format-2 design measurements: simulated code lengths next to real sizes.

For every text of bench/format2/texts.py this prints

- the real sizes of brevix (raw ``compress`` at levels 3, 8 and 9, through
  the Python module) and of peers run here: PPMd variant I order 8 with
  256 MB (pyppmd; variant H order 8 too), bzip2 -9, xz -9 and zstd -19;
- the code lengths that ``f2sim`` computes for the format-2 variants (ideal
  adaptive code lengths of integer models, plus the header and the coder's
  final state), as bytes and as ratios to PPMd o8 and to brevix -9;
- per variant, where the bits go and what a decoder would do per byte and
  per token (adaptive decisions, hashed lookups, entries scanned, mixer
  inputs) and the size of its tables.

    make bench-format2                                  # builds f2sim, then runs this
    .venv/bin/python bench/format2/run.py --f2sim build/bench/bench/format2/f2sim
    .venv/bin/python bench/format2/run.py --only alice29.txt,ru --variants A,B,D3

The results also go to build/format2/results.json and results.md.
"""

from __future__ import annotations

import argparse
import bz2
import json
import lzma
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import texts as text_sources  # noqa: E402

ROOT = HERE.parents[1]
OUT = ROOT / "build" / "format2"

# The variants, cumulative where it makes sense (see README.md). The first
# four are the table's columns; the others are the ablations behind the
# design's choices.
VARIANTS = {
    "A": "A",
    "B": "B",
    "C": "C:tok=utf8,esc=D,copy=8",
    "D1": "D1:tok=utf8,esc=SEE,copy=8,inh=1",
    "D2": "D2:tok=utf8,esc=SEE,copy=8,inh=1,mps=1",
    "D3": "D3:tok=utf8,esc=SEE,copy=8,inh=1,mps=1,cm=1",
    "D4": "D4:tok=utf8,esc=SEE,copy=8,inh=1,mps=1,cmw=1",
    # the recommended default (R) and a stronger setting (R3)
    "R": "R:tok=utf8,esc=SEE,copy=8,cupd=0,inh=1,cm=1",
    "R3": "R3:tok=utf8,esc=SEE,copy=8,cupd=0,inh=1,cm=1,order=3",
    # ablations of C and D
    "C-brevix-tokens": "Cb:tok=brevix,esc=D,copy=8",
    "C-order1": "Co1:tok=utf8,esc=D,copy=8,order=1",
    "C-order3": "Co3:tok=utf8,esc=D,copy=8,order=3",
    "C-PPMC": "Cc:tok=utf8,esc=C,copy=8",
    "C-no-order0-exclusion": "Cx0:tok=utf8,esc=D,copy=8,excl0=0",
    "C-no-copies": "Cn:tok=utf8,esc=D,copy=0",
    "C-copy4": "C4:tok=utf8,esc=D,copy=4",
    "C-copy16": "C16:tok=utf8,esc=D,copy=16",
    "C-copies-no-update": "Cu0:tok=utf8,esc=D,copy=8,cupd=0",
    "C-ascii-case": "Ca:tok=utf8,esc=D,copy=8,ucase=0",
    "C-casing-order0": "Cc0:tok=utf8,esc=D,copy=8,cctx=0",
    "C-spell-order3": "Cs3:tok=utf8,esc=D,copy=8,spell=3",
    "D1-no-inheritance": "D1n:tok=utf8,esc=SEE,copy=8",
    "D3-kind-apart": "D3j:tok=utf8,esc=SEE,copy=8,inh=1,mps=1,cm=1,joint=0",
    "D3-order3": "D3o3:tok=utf8,esc=SEE,copy=8,inh=1,mps=1,cm=1,order=3",
    "D3-utf8-split": "D3s:tok=utf8s,esc=SEE,copy=8,inh=1,mps=1,cm=1",
    "R-kind-apart": "Rj:tok=utf8,esc=SEE,copy=8,cupd=0,inh=1,cm=1,joint=0",
}
MAIN = ["A", "B", "C", "D1", "D2", "D3", "D4", "R", "R3"]
# Texts whose compress and decompress speeds are measured, one codec at a time.
SPEED_TEXTS = ("book1", "ru/heldout.txt", "code/heldout.txt")


# ---------------------------------------------------------------------------
# Peers and brevix
# ---------------------------------------------------------------------------

def timed(fn, *args):
    t = time.perf_counter()
    out = fn(*args)
    return out, time.perf_counter() - t


def ppmd(data: bytes, variant: str) -> tuple[int, float, float]:
    """Size, compress and decompress seconds of PPMd order 8 with 256 MB."""
    import pyppmd
    mem = 256 << 20
    if variant == "I":
        enc = pyppmd.Ppmd8Encoder(8, mem, restore_method=pyppmd.PPMD8_RESTORE_METHOD_RESTART)
        packed, tc = timed(lambda: enc.encode(data) + enc.flush())
        dec = pyppmd.Ppmd8Decoder(8, mem, restore_method=pyppmd.PPMD8_RESTORE_METHOD_RESTART)
    else:
        enc = pyppmd.Ppmd7Encoder(8, mem)
        packed, tc = timed(lambda: enc.encode(data) + enc.flush())
        dec = pyppmd.Ppmd7Decoder(8, mem)
    out, td = timed(lambda: dec.decode(packed, len(data)))
    if out != data:
        raise SystemExit(f"PPMd {variant} did not round-trip")
    return len(packed), tc, td


def peers(data: bytes) -> dict:
    r = {}
    size, tc, td = ppmd(data, "I")
    r["ppmd_i8"] = size
    r["ppmd_h8"] = ppmd(data, "H")[0]
    r["bzip2_9"] = len(bz2.compress(data, 9))
    r["xz_9"] = len(lzma.compress(data, preset=9))
    if shutil.which("zstd"):
        r["zstd_19"] = len(subprocess.run(["zstd", "-19", "-c", "-q"], input=data,
                                          stdout=subprocess.PIPE, check=True).stdout)
    return r


def brevix_sizes(data: bytes) -> dict:
    import brevix
    return {f"brevix_{level}": len(brevix.compress(data, level=level)) for level in (3, 8, 9)}


def speeds(data: bytes, runs: int = 3) -> dict:
    """MB/s of compressing and decompressing, fastest of `runs`, one at a
    time: bzip2 -9, PPMd I o8 and brevix -8 (the speed targets' peers)."""
    import brevix
    import pyppmd
    mem = 256 << 20
    method = pyppmd.PPMD8_RESTORE_METHOD_RESTART

    def ppmd_c(d):
        enc = pyppmd.Ppmd8Encoder(8, mem, restore_method=method)
        return enc.encode(d) + enc.flush()

    def ppmd_d(p):
        return pyppmd.Ppmd8Decoder(8, mem, restore_method=method).decode(p, len(data))

    codecs = {
        "bzip2 -9": (lambda d: bz2.compress(d, 9), bz2.decompress),
        "PPMd I o8": (ppmd_c, ppmd_d),
        "brevix -8": (lambda d: brevix.compress(d, level=8), lambda p: brevix.decompress(p, encoding=None)),
    }
    out = {}
    mb = len(data) / 1e6
    for name, (c, d) in codecs.items():
        packed = c(data)
        tc = min(timed(c, data)[1] for _ in range(runs))
        td = min(timed(d, packed)[1] for _ in range(runs))
        out[name] = [mb / tc, mb / td]
    return out


def simulate(f2sim: Path, path: Path, variants: list[str]) -> dict:
    definitions = [VARIANTS[v] for v in variants]
    res = subprocess.run([str(f2sim), str(path), *definitions], stdout=subprocess.PIPE, check=True, text=True)
    d = json.loads(res.stdout)
    by_name = {}
    for v, definition in zip(variants, definitions):
        by_name[v] = d["variants"][definition]
    d["variants"] = by_name
    return d


# ---------------------------------------------------------------------------
# Tables
# ---------------------------------------------------------------------------

def md_table(header: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(header) + " |", "| " + " | ".join("---" if i == 0 else "---:" for i in range(len(header))) + " |"]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


def report(results: list[dict], variants: list[str], speed_rows: list) -> str:
    out = []
    main = [v for v in variants if v in MAIN]
    # Bytes per file.
    header = ["text", "kind", "bytes", "brevix -3", "brevix -8", "brevix -9", "PPMd I o8", "PPMd H o8",
              "bzip2 -9", "xz -9", "zstd -19"] + main
    rows = []
    for r in results:
        p = r["peers"]
        rows.append([r["name"], r["kind"], f"{r['size']:,}", f"{r['brevix']['brevix_3']:,}",
                     f"{r['brevix']['brevix_8']:,}", f"{r['brevix']['brevix_9']:,}", f"{p['ppmd_i8']:,}",
                     f"{p['ppmd_h8']:,}", f"{p['bzip2_9']:,}", f"{p['xz_9']:,}", f"{p.get('zstd_19', 0):,}"]
                    + [f"{r['sim']['variants'][v]['bytes']:,}" for v in main])
    out.append("### Bytes per text\n\n" + md_table(header, rows))

    # Ratios to PPMd and to brevix -9, per text and per kind.
    header = ["text"] + [f"{v} / PPMd" for v in ["brevix -9"] + main] + [f"{v} / brevix -9" for v in main]
    rows = []
    for r in results:
        ppm = r["peers"]["ppmd_i8"]
        b9 = r["brevix"]["brevix_9"]
        vals = [r["sim"]["variants"][v]["bytes"] for v in main]
        rows.append([r["name"], f"{b9 / ppm:.3f}"] + [f"{x / ppm:.3f}" for x in vals] + [f"{x / b9:.3f}" for x in vals])
    kinds = {}
    for r in results:
        kinds.setdefault(r["kind"], []).append(r)
    groups = list(kinds.items())
    prose_code = [r for r in results if r["kind"] in ("prose", "code")]
    other = [r for r in results if r["kind"] in ("logs", "json", "de", "ru")]
    groups += [("prose + code", prose_code), ("logs + json + de + ru", other), ("all", results)]
    for name, rs in groups:
        if not rs:
            continue
        ppm = sum(r["peers"]["ppmd_i8"] for r in rs)
        b9 = sum(r["brevix"]["brevix_9"] for r in rs)
        vals = [sum(r["sim"]["variants"][v]["bytes"] for r in rs) for v in main]
        rows.append([f"**{name}**", f"{b9 / ppm:.3f}"] + [f"{x / ppm:.3f}" for x in vals] + [f"{x / b9:.3f}" for x in vals])
    out.append("### Ratios (totals per kind in bold)\n\n" + md_table(header, rows))

    # A's check against the real stream.
    rows = [[r["name"], f"{r['sim']['real']:,}", f"{r['sim']['variants']['A']['bytes']:,}",
             f"{(r['sim']['variants']['A']['bytes'] / r['sim']['real'] - 1) * 100:+.3f}%"]
            for r in results if "A" in r["sim"]["variants"]]
    if rows:
        out.append("### Variant A against the real level-9 stream\n\n" + md_table(["text", "real", "A", "difference"], rows))

    # Ablations: totals per kind group relative to C.
    abl = [v for v in variants if v not in MAIN]
    if abl and "C" in variants:
        header = ["variant"] + [name for name, rs in groups if rs]
        rows = []
        for v in ["C", "D1", "D3", "R"] + abl:
            if v not in variants:
                continue
            row = [v]
            for name, rs in groups:
                if not rs:
                    continue
                ppm = sum(r["peers"]["ppmd_i8"] for r in rs)
                row.append(f"{sum(r['sim']['variants'][v]['bytes'] for r in rs) / ppm:.3f}")
            rows.append(row)
        out.append("### Ablations (total / PPMd I o8 per kind)\n\n" + md_table(header, rows))

    # Cost drivers per variant, over all texts.
    header = ["variant", "bits: words", "escapes+mps", "spelling", "spacing", "casing", "copies", "other",
              "decisions / byte", "binary / byte", "lookups / token", "scanned / token", "mixer inputs / byte",
              "tables (largest text)"]
    rows = []
    total_size = sum(r["size"] for r in results)
    for v in variants:
        bits = {}
        work = {"symbols": 0, "binary": 0, "lookups": 0, "scanned": 0, "mixer_inputs": 0}
        tokens = 0
        tables = 0
        for r in results:
            vv = r["sim"]["variants"][v]
            for k, x in vv["bits"].items():
                bits[k] = bits.get(k, 0) + x
            for k in work:
                work[k] += vv["work"][k]
            tokens += vv.get("tokens", 0)
            tables = max(tables, vv.get("table_bytes", 0))
        tb = sum(bits.values()) or 1

        def share(*keys):
            return f"{100 * sum(bits.get(k, 0) for k in keys) / tb:.1f}%"

        rows.append([v, share("word_o2", "word_o1", "word_o0", "word_new", "word_cm", "expert_index"),
                     share("escape", "mps"), share("spelling"), share("spacing"), share("casing"),
                     share("copy_len", "copy_dist"), share("tag"),
                     f"{work['symbols'] / total_size:.2f}", f"{work['binary'] / total_size:.2f}",
                     f"{work['lookups'] / max(tokens, 1):.2f}", f"{work['scanned'] / max(tokens, 1):.1f}",
                     f"{work['mixer_inputs'] / total_size:.2f}", f"{tables / 1e6:.1f} MB"])
    out.append("### Where the bits go and what a decoder does (all texts)\n\n" + md_table(header, rows))

    # Speeds of the peers that set the targets.
    rows = []
    for name, sp in speed_rows:
        rows.append([name] + [f"{sp[c][k]:.1f}" for c in ("bzip2 -9", "PPMd I o8", "brevix -8") for k in (0, 1)])
    if rows:
        out.append("### Speeds, MB/s on one core (fastest of 3, wall clock, nothing else running in this script)\n\n"
                   + md_table(["text", "bzip2 -9 c", "bzip2 -9 d", "PPMd I o8 c", "PPMd I o8 d", "brevix -8 c",
                               "brevix -8 d"], rows))
    return "\n\n".join(out) + "\n"


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--f2sim", default=str(ROOT / "build" / "bench" / "bench" / "format2" / "f2sim"))
    ap.add_argument("--only", default="", help="comma-separated text names or name prefixes")
    ap.add_argument("--variants", default=",".join(VARIANTS), help="comma-separated, default: all")
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args(argv)
    f2sim = Path(args.f2sim)
    if not f2sim.is_file():
        ap.error(f"{f2sim} is missing: build it with make bench-format2")
    variants = [v for v in args.variants.split(",") if v]
    unknown = [v for v in variants if v not in VARIANTS]
    if unknown:
        ap.error(f"unknown variants {unknown}; known: {', '.join(VARIANTS)}")
    if "A" not in variants:
        variants.insert(0, "A")
    items = text_sources.texts(log=lambda m: print(m, file=sys.stderr))
    if args.only:
        keys = args.only.split(",")
        items = [t for t in items if any(t[0] == k or t[0].startswith(k) for k in keys)]
    t0 = time.perf_counter()

    def one(item):
        name, kind, path = item
        data = path.read_bytes()
        sim = simulate(f2sim, path, variants)
        r = {"name": name, "kind": kind, "size": len(data), "sim": sim, "peers": peers(data),
             "brevix": brevix_sizes(data)}
        print(f"  {name}: done", file=sys.stderr)
        return r

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(one, items))
    speed_rows = []
    for name, kind, path in items:
        if name in SPEED_TEXTS:
            speed_rows.append((name, speeds(path.read_bytes())))
    text = report(results, variants, speed_rows)
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "results.json").write_text(json.dumps(results, indent=1) + "\n")
    (OUT / "results.md").write_text(text)
    print(text)
    print(f"({time.perf_counter() - t0:.0f} s)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
