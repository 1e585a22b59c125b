"""Short messages of one domain: zstd with a trained dictionary against
brevix with its default engine and with an engine trained on the domain,
in format 1 and in format 2 (whose streams start from the engine's primer).

For every domain of fetch.py: a 110 KB zstd dictionary and a brevix engine
are trained on the same sample messages cut from the training part; then
messages of four size buckets are cut from the held-out part and coded one
call at a time by every codec. The report gives, per domain and bucket, the
total compressed size and ratio of each codec, the trained engine's ratio
over zstd's, the per-call compress and decompress time, and the training
times. Every stream is decoded and compared with its message.

    .venv/bin/python bench/domains/bench.py                 # all domains, 300 messages a bucket
    .venv/bin/python bench/domains/bench.py --quick --domains logs,json
    .venv/bin/python bench/domains/bench.py --what-if       # adds the primed estimate (slow)
    .venv/bin/python bench/domains/bench.py --format2 16,512 # adds format 2 primed by the last 16 KB
                                                             # and 512 KB of the training part (slow)
"""

from __future__ import annotations

import argparse
import gc
import json
import random
import statistics
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fetch  # noqa: E402

import brevix  # noqa: E402

BUCKETS = [(64, 128), (128, 512), (512, 2048), (2048, 8192)]
DICT_SIZE = 112_640          # 110 KB, zstd's usual dictionary size
ZSTD_LEVEL = 19
PRIMER_BYTES = 16 * 1024     # the tail of the training part that primes the what-if estimate
TARGET = 1.25                # trained engine ratio over zstd + dictionary ratio

WHITESPACE = b" \t\n"


# ---------------------------------------------------------------------------
# Cutting messages
# ---------------------------------------------------------------------------

def boundary_end(data: bytes, start: int, lo: int, hi: int) -> int | None:
    """End of a message that starts at `start` and is lo <= size < hi bytes:
    after the last line break in range, else before the last blank. ASCII
    line breaks and blanks never fall inside a UTF-8 sequence, so the cut is
    valid UTF-8 whenever the text is."""
    window_end = min(len(data), start + hi - 1)
    if window_end - start < lo:
        return None
    nl = data.rfind(b"\n", start + lo - 1, window_end)
    if nl >= 0:
        return nl + 1
    for pos in range(window_end, start + lo - 1, -1):
        if data[pos:pos + 1] in (b" ", b"\t"):
            return pos
    return None


def line_start(data: bytes, pos: int, hi: int) -> int:
    """The first line start at or after pos (within hi bytes), else the first
    position after a blank."""
    if pos == 0 or data[pos - 1:pos] == b"\n":
        return pos
    nl = data.find(b"\n", pos, pos + hi)
    if nl >= 0:
        return nl + 1
    while pos < len(data) and data[pos:pos + 1] not in (b" ", b"\t"):
        pos += 1
    return pos + 1


def held_out_messages(data: bytes, lo: int, hi: int, count: int, rng: random.Random) -> list[str]:
    """count messages of lo <= size < hi bytes from random places of the
    held-out text, each starting at a line start and ending at a line break
    or a blank; the size aimed at is uniform over the bucket."""
    out: list[str] = []
    attempts = 0
    while len(out) < count and attempts < count * 50:
        attempts += 1
        start = line_start(data, rng.randrange(0, max(1, len(data) - lo)), hi)
        size = rng.randrange(lo, hi)
        end = boundary_end(data, start, lo, size + 1)
        if end is None:
            end = boundary_end(data, start, lo, hi)
        if end is None:
            continue
        piece = data[start:end]
        if lo <= len(piece) < hi:
            out.append(piece.decode("utf-8"))
    return out


def training_samples(data: bytes, rng: random.Random) -> list[str]:
    """The whole training part cut in order into pieces of 64 to 8192
    bytes, sizes log-uniform so that every bucket's scale is represented."""
    out: list[str] = []
    pos = 0
    lo_all, hi_all = BUCKETS[0][0], BUCKETS[-1][1]
    while pos < len(data):
        size = int(lo_all * (hi_all / lo_all) ** rng.random())
        end = boundary_end(data, pos, min(lo_all, len(data) - pos), max(size, lo_all))
        if end is None or end <= pos:
            end = boundary_end(data, pos, 1, hi_all) or min(len(data), pos + hi_all)
        while end < len(data) and (data[end] & 0xC0) == 0x80:   # never split a UTF-8 sequence
            end += 1
        out.append(data[pos:end].decode("utf-8"))
        pos = end
    return [s for s in out if s]


# ---------------------------------------------------------------------------
# Codecs
# ---------------------------------------------------------------------------

@dataclass
class Codec:
    name: str
    compress: Callable[[Any], bytes]
    decompress: Callable[[bytes], Any]
    takes_bytes: bool = False


@dataclass
class Result:
    packed: int = 0
    original: int = 0
    compress_us: float | None = None
    decompress_us: float | None = None
    round_trip: str = "ok"
    extra: dict = field(default_factory=dict)

    @property
    def ratio(self) -> float | None:
        return self.original / self.packed if self.packed else None


def run_codec(codec: Codec, messages: list[str], raw: list[bytes], runs: int) -> Result:
    """Sizes and a round-trip check over all messages, and the median over
    `runs` passes of the time per call."""
    inputs = raw if codec.takes_bytes else messages
    streams = [codec.compress(m) for m in inputs]          # warm-up, and the streams to decode
    restored = [codec.decompress(p) for p in streams]
    c_times, d_times = [], []
    for _ in range(runs):
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            for m in inputs:
                codec.compress(m)
            c_times.append(time.perf_counter() - start)
            start = time.perf_counter()
            for p in streams:
                codec.decompress(p)
            d_times.append(time.perf_counter() - start)
        finally:
            gc.enable()
    res = Result(packed=sum(map(len, streams)), original=sum(map(len, raw)),
                 compress_us=statistics.median(c_times) / len(inputs) * 1e6,
                 decompress_us=statistics.median(d_times) / len(inputs) * 1e6)
    if restored != inputs:
        bad = sum(1 for a, b in zip(restored, inputs) if a != b)
        res.round_trip = f"MISMATCH ({bad} of {len(inputs)})"
    return res


def primed_cost(messages: list[str], raw: list[bytes], primer: str,
                compress: Callable[[str], bytes] = brevix.compress) -> Result:
    """What a primer would buy: each message costs the bytes it adds to the
    coded primer. The primer ends with a line break, so a message's first
    token does not join the primer's last one."""
    base = len(compress(primer))
    extra = [len(compress(primer + m)) - base for m in messages]
    return Result(packed=sum(extra), original=sum(map(len, raw)),
                  extra={"non_positive": sum(1 for e in extra if e <= 0)})


# ---------------------------------------------------------------------------
# Report
# ---------------------------------------------------------------------------

BIT_CLASSES = ["tag", "expert", "index", "casing", "spacing", "literal", "copy distance",
               "copy length"]


def bit_shares(engine, messages: list[str]) -> list[str]:
    """The share of each kind of decision in the coded bits of the messages,
    the bits per text byte, and the tokens coded each way."""
    bits = dict.fromkeys(BIT_CLASSES, 0.0)
    tokens = {"vocabulary": 0, "literal": 0, "copied": 0}
    for m in messages:
        b, t = brevix._brevix._coded_bits(engine, m)
        for k in bits:
            bits[k] += b[k]
        for k in tokens:
            tokens[k] += t[k]
    total = sum(bits.values()) or 1.0
    size = sum(len(m.encode("utf-8")) for m in messages)
    return ([f"{100 * bits[k] / total:.1f}" for k in BIT_CLASSES] + [f"{total / size:.2f}"]
            + [f"{tokens['vocabulary']:,} / {tokens['literal']:,} / {tokens['copied']:,}"])


def tail_lines(data: bytes, size: int) -> str:
    """The last `size` bytes of `data` cut to whole lines, ending with a line
    break."""
    tail = data[: data.rfind(b"\n") + 1][-size:]
    return tail[tail.find(b"\n") + 1:].decode("utf-8")


def table(header: list[str], rows: list[list[str]], left: int = 2) -> str:
    """A Markdown table; the first `left` columns are text, the others figures."""
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    def line(r):
        return "| " + " | ".join(str(c).ljust(w) if i < left else str(c).rjust(w)
                                 for i, (c, w) in enumerate(zip(r, widths))) + " |"
    sep = "|" + "|".join("-" * (w + 2) if i < left else "-" * (w + 1) + ":" for i, w in enumerate(widths)) + "|"
    return "\n".join([line(header), sep] + [line(r) for r in rows])


def fmt_size(res: Result | None) -> str:
    if res is None:
        return "n/a"
    return f"{res.packed:,} ({res.ratio:.2f})" if res.ratio else "n/a"


def fmt_rel(a: Result | None, b: Result | None) -> str:
    if a is None or b is None or not a.ratio or not b.ratio:
        return "n/a"
    return f"{a.ratio / b.ratio:.2f}"


def fmt_us(res: Result | None) -> str:
    if res is None or res.compress_us is None:
        return "n/a"
    return f"{res.compress_us:,.0f} / {res.decompress_us:,.0f}"


def brevix_version() -> str:
    try:
        from importlib.metadata import version
        return version("brevix")
    except Exception:
        return "?"


# ---------------------------------------------------------------------------

def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--domains", default=",".join(fetch.DOMAINS),
                    help=f"comma-separated, from {','.join(fetch.DOMAINS)} (default: all)")
    ap.add_argument("--messages", type=int, default=300, help="messages per bucket (default 300)")
    ap.add_argument("--quick", action="store_true",
                    help="60 messages per bucket and a quarter of each training part")
    ap.add_argument("--what-if", action="store_true",
                    help="also estimate a primed brevix: the bytes each message adds to a coded "
                         "16 KB tail of the training part (slow)")
    ap.add_argument("--format2", metavar="KB,...", default="",
                    help="also estimate format 2 primed by the last KB of the training part for each "
                         "size given (the bytes each message adds to the coded primer; slow)")
    ap.add_argument("--runs", type=int, default=3, help="timed passes per figure, median reported (default 3)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--json", type=Path, help="also write every figure to this file")
    ap.add_argument("--bits", action="store_true",
                    help="also show where the trained engine's bits go, by what they code")
    args = ap.parse_args(argv)
    names = [d for d in args.domains.split(",") if d]
    unknown = [d for d in names if d not in fetch.DOMAINS]
    if unknown:
        ap.error(f"unknown domain(s) {', '.join(unknown)}; known: {', '.join(fetch.DOMAINS)}")
    count = 60 if args.quick and args.messages == 300 else args.messages
    f2_primers = [int(k) for k in args.format2.split(",") if k]

    def log(msg: str) -> None:
        print(msg, file=sys.stderr, flush=True)

    try:
        import zstandard
    except ImportError:
        sys.exit("zstandard is not installed: pip install -r bench/domains/requirements.txt")

    notes = []
    folders = fetch.ensure(names, log)

    rows_size, rows_speed, rows_train, report, rows_bits = [], [], [], [], []
    failed = False
    for name in names:
        train = (folders[name] / "train.txt").read_bytes()
        held = (folders[name] / "heldout.txt").read_bytes()
        if args.quick:
            train = train[: len(train) // 4]
        samples = training_samples(train, random.Random(f"{args.seed}/{name}/train"))
        log(f"{name}: {len(train):,} training bytes in {len(samples):,} samples, {len(held):,} held out")

        start = time.perf_counter()
        dictionary = zstandard.train_dictionary(DICT_SIZE, [s.encode("utf-8") for s in samples])
        dict_s = time.perf_counter() - start
        dictionary.precompute_compress(level=ZSTD_LEVEL)        # not re-digested on every call
        zc = zstandard.ZstdCompressor(level=ZSTD_LEVEL, dict_data=dictionary)
        zd = zstandard.ZstdDecompressor(dict_data=dictionary)
        codecs: dict[str, Codec | None] = {
            "zstd": Codec(f"zstd -{ZSTD_LEVEL} + dict", zc.compress, zd.decompress, takes_bytes=True),
            "brevix": Codec("brevix", brevix.compress, brevix.decompress),
            "trained": None,
        }
        start = time.perf_counter()
        engine = brevix.train_engine(samples)
        engine_s = time.perf_counter() - start
        codecs["trained"] = Codec("brevix trained",
                                  lambda m, e=engine: brevix.compress(m, engine=e),
                                  lambda p, e=engine: brevix.decompress(p, engine=e))
        rows_train.append([name, f"{len(train):,}", f"{len(samples):,}", f"{len(held):,}",
                           f"{len(dictionary.as_bytes()):,}", f"{dict_s:.1f}",
                           f"{engine_s:.1f}"])
        codecs["trained f2"] = Codec("brevix trained, format 2",
                                         lambda m, e=engine: brevix.compress(m, engine=e, format=2),
                                         lambda p, e=engine: brevix.decompress(p, engine=e))
        primer = tail_lines(train, PRIMER_BYTES)

        for lo, hi in BUCKETS:
            messages = held_out_messages(held, lo, hi, count, random.Random(f"{args.seed}/{name}/{lo}"))
            raw = [m.encode("utf-8") for m in messages]
            results: dict[str, Result | None] = {}
            for key, codec in codecs.items():
                results[key] = run_codec(codec, messages, raw, max(1, args.runs)) if codec else None
                if results[key] and results[key].round_trip != "ok":
                    failed = True
                    notes.append(f"{name} {lo}-{hi}: {codec.name} round trip {results[key].round_trip}")
            results["primed"] = primed_cost(messages, raw, primer) if args.what_if else None
            for kb in f2_primers:
                results[f"f2 primed {kb} KB"] = primed_cost(
                    messages, raw, tail_lines(train, kb * 1024),
                    lambda t, e=engine: brevix.compress(t, engine=e, format=2))
            bucket = f"{lo}-{hi}"
            if args.bits:
                rows_bits.append([name, bucket, *bit_shares(engine, messages)])
            log(f"  {bucket}: {len(messages)} messages done")
            row = [name, bucket, f"{len(messages)}", f"{sum(map(len, raw)):,}",
                   fmt_size(results["zstd"]), fmt_size(results["brevix"]), fmt_size(results["trained"]),
                   fmt_rel(results["brevix"], results["zstd"]), fmt_rel(results["trained"], results["zstd"])]
            if args.what_if:
                row += [fmt_size(results["primed"]), fmt_rel(results["primed"], results["zstd"])]
            row += [fmt_size(results["trained f2"]), fmt_rel(results["trained f2"], results["zstd"])]
            for kb in f2_primers:
                row.append(fmt_rel(results[f"f2 primed {kb} KB"], results["zstd"]))
            rows_size.append(row)
            rows_speed.append([name, bucket, fmt_us(results["zstd"]), fmt_us(results["brevix"]),
                               fmt_us(results["trained"])]
                              + [fmt_us(results["trained f2"])])
            report.append({"domain": name, "bucket": [lo, hi], "messages": len(messages),
                           "bytes": sum(map(len, raw)),
                           **{k: (None if r is None else {"packed": r.packed, "ratio": r.ratio,
                                                          "compress_us": r.compress_us,
                                                          "decompress_us": r.decompress_us,
                                                          "round_trip": r.round_trip, **r.extra})
                              for k, r in results.items()}})

    header = ["domain", "bucket (B)", "msgs", "bytes", f"zstd -{ZSTD_LEVEL} + dict", "brevix default",
              "brevix trained", "default ÷ zstd", "trained ÷ zstd"]
    if args.what_if:
        header += ["brevix primed (what-if)", "primed ÷ zstd"]
    header += ["trained, format 2", "trained f2 ÷ zstd"]
    header += [f"f2 primed {kb} KB ÷ zstd (what-if)" for kb in f2_primers]
    print(f"brevix {brevix_version()}: compressed bytes (ratio), messages coded one call "
          f"at a time; target: trained ÷ zstd >= {TARGET:.2f} in every row (format 2 trained: "
          f"its primed streams)\n")
    print(table(header, rows_size))
    print("\nPer-call time, µs (compress / decompress):\n")
    print(table(["domain", "bucket (B)", f"zstd -{ZSTD_LEVEL} + dict", "brevix default", "brevix trained"]
                + ["trained, format 2"], rows_speed))
    print("\nTraining (the same samples for both):\n")
    print(table(["domain", "training bytes", "samples", "held-out bytes", "dict bytes",
                 "zstd dict s", "train_engine s"], rows_train, left=1))
    for key, name in (("trained", "trained"), ("trained f2", "trained, format 2")):
        rel = [r[key]["ratio"] / r["zstd"]["ratio"] for r in report if r[key] and r["zstd"]]
        if rel:
            below = sum(1 for x in rel if x < TARGET)
            print(f"\n{name} ÷ zstd: lowest {min(rel):.2f}, {below} of {len(rel)} rows below "
                  f"{TARGET:.2f}")
    if rows_bits:
        print("\nWhere the trained engine's bits go (% of all coded bits; tokens by how they were "
              "coded):\n")
        print(table(["domain", "bucket (B)", *BIT_CLASSES, "bits/byte", "vocab / literal / copied tokens"],
                    rows_bits))
    if args.what_if:
        print(f"\nprimed (what-if): per message, len(compress(P + m)) - len(compress(P)) with P the last "
              f"{PRIMER_BYTES // 1024} KB of the training part cut to whole lines; no stream to decode.")
    if f2_primers:
        print("\nf2 primed (what-if): the same estimate in format 2 with the trained engine's word list, "
              "P the last KB given of the training part.")
    for n in notes:
        print(f"\nnote: {n}")
    if args.json:
        args.json.parent.mkdir(parents=True, exist_ok=True)
        args.json.write_text(json.dumps({"seed": args.seed, "messages_per_bucket": count,
                                         "quick": args.quick, "rows": report, "notes": notes}, indent=1))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
