#!/usr/bin/env python3
"""Time and peak memory of the calls that once did work without a bound:
Ctrl-C in long calls, files whose members each carry large assets, the
first seek in a file of a million frames, and saving an engine onto a FIFO
that nothing reads.

    make bench-hostile BENCH_ARGS="[--only NAME,...]"
    .venv/bin/python bench/hostile_bench.py --inputs DIR [--python PY] [--brevix PATH] [--only NAME,...]

DIR holds what `make_hostile --measure DIR` writes (tests/fixtures/
make_hostile.cpp; `make bench-hostile` builds and runs it into
build/hostile). --python and --brevix name the build to measure (by
default this interpreter and the brevix beside it), so that two builds are
measured with the same script. Every case runs in a process of its own,
under GNU time (/usr/bin/time, Debian package time), whose peak resident
set is given for the whole process (the texts it makes are in it). Times
are wall-clock seconds of one run on whatever load the machine has;
nothing is asserted.

Cases:
  ctrl-c-train        train_engine on one sample of --train-mb MB: seconds
                      from Ctrl-C (sent 1 s into the call) to KeyboardInterrupt
  ctrl-c-batch        compress_many of 4 texts of 2 MB at level 8, 2 threads
  ctrl-c-cli          brevix -3 -T2 --frame-size 16M on 32 MiB of one word
                      ("abab..."), whose frames the coder checks seldom: from
                      SIGINT (sent once 0.3 s of CPU time is spent) to exit
  asset-members       unpack of ten members, each carrying other assets that
                      inflate to 16 MiB
  first-seek          the first seek into a file of a million one-byte frames
                      (and, for scale, unpacking the whole file)
  fifo-save           Engine.save onto a FIFO that nothing reads: how long it
                      takes to return (given up after --fifo-limit seconds)
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

WORDS = "the quick brown fox jumps over a lazy dog and Alice reads her book".split()

MAKE_TEXT = textwrap.dedent(
    """
    import random
    def text_of(n_bytes, seed):
        words = {words!r}
        rng = random.Random(seed)
        out = " ".join(rng.choices(words, k=n_bytes // 4))
        return out[:n_bytes]
    """
).format(words=WORDS)


def peak_rss_mb(time_output: str) -> float | None:
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", time_output)
    return int(match.group(1)) / 1000 if match else None


def timed(argv: list[str]) -> list[str]:
    return ["/usr/bin/time", "-v", *argv]


def python_child(python: str, body: str) -> subprocess.Popen:
    script = "import signal, sys, time, brevix\n" \
             "signal.signal(signal.SIGINT, signal.default_int_handler)\n" + MAKE_TEXT + \
             textwrap.dedent(body)
    return subprocess.Popen(timed([python, "-c", script]), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def ctrl_c_in_python(python: str, prepare: str, call: str, delay: float) -> dict:
    """Seconds from Ctrl-C to the KeyboardInterrupt of `call`, which starts
    when the child says "ready"; the signal comes `delay` seconds later."""
    proc = python_child(python, f"""
        {prepare}
        print("ready", flush=True)
        start = time.perf_counter()
        try:
            {call}
            print("finished", time.perf_counter() - start, flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - start, flush=True)
        """)
    assert proc.stdout.readline().strip() == "ready"
    time.sleep(delay)
    sent = time.perf_counter()
    os.kill(timed_child(proc), signal.SIGINT)
    line = proc.stdout.readline().split()
    answered = time.perf_counter() - sent
    _, err = proc.communicate()
    return {"outcome": line[0] if line else "?", "seconds after Ctrl-C": answered,
            "peak MB": peak_rss_mb(err)}


def case_ctrl_c_train(args) -> dict:
    return ctrl_c_in_python(args.python, f"sample = text_of({args.train_mb} * 10**6, 1)",
                            "brevix.train_engine([sample])", 1.0)


def case_ctrl_c_batch(args) -> dict:
    return ctrl_c_in_python(args.python,
                            "items = [text_of(2 * 10**6, seed) for seed in range(4)]",
                            "brevix.compress_many(items, threads=2, level=8)", 1.0)


def timed_child(proc: subprocess.Popen) -> int:
    """The process GNU time runs: signals go to it (time ignores Ctrl-C)."""
    while True:
        try:
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                return int(f.read().split()[0])
        except (IndexError, OSError):
            time.sleep(0.005)


def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def case_ctrl_c_cli(args) -> dict:
    path = args.inputs / "one_word_32mib.txt"
    if not path.exists():
        path.write_bytes(b"ab" * (16 << 20))
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(timed([args.brevix, "-3", "-T2", "--frame-size", "16M", "-c", "-q",
                                       str(path)]), stdout=null, stderr=subprocess.PIPE, text=True)
        child = timed_child(proc)
        while cpu_seconds(child) < 0.3:
            time.sleep(0.005)
        sent = time.perf_counter()
        os.kill(child, signal.SIGINT)
        _, err = proc.communicate()
    return {"seconds after Ctrl-C": time.perf_counter() - sent, "peak MB": peak_rss_mb(err)}


def whole_call(python: str, prepare: str, call: str) -> dict:
    proc = python_child(python, f"""
        {prepare}
        start = time.perf_counter()
        {call}
        print(time.perf_counter() - start, flush=True)
        """)
    out, err = proc.communicate()
    if proc.returncode != 0:
        return {"failed": err.strip().splitlines()[-1] if err.strip() else proc.returncode}
    return {"seconds": float(out.split()[-1]), "peak MB": peak_rss_mb(err)}


def case_asset_members(args) -> dict:
    path = args.inputs / "brx_ten_members_of_16mib_assets.brx"
    return whole_call(args.python, f"data = open({str(path)!r}, 'rb').read()",
                      "assert brevix.unpack(data) == 'x' * 10")


def case_first_seek(args) -> dict:
    path = args.inputs / "brx_million_one_byte_frames.brx"
    seek = whole_call(args.python, f"f = brevix.open({str(path)!r})",
                      "f.seek(500_000); assert f.read(1) == b'x'")
    unpack = whole_call(args.python, f"data = open({str(path)!r}, 'rb').read()",
                        "assert len(brevix.unpack(data)) == 1_000_000")
    return {"first seek": seek, "unpack, for scale": unpack}


def case_fifo_save(args) -> dict:
    folder = Path(tempfile.mkdtemp(prefix="brevix-fifo-"))
    try:
        fifo = folder / "pipe"
        os.mkfifo(fifo)
        proc = python_child(args.python, f"""
            start = time.perf_counter()
            try:
                brevix.default_engine().save({str(fifo)!r})
                print("saved", time.perf_counter() - start, flush=True)
            except OSError as e:
                print("refused", time.perf_counter() - start, e, flush=True)
            """)
        try:
            out, err = proc.communicate(timeout=args.fifo_limit)
        except subprocess.TimeoutExpired:
            # Give it a reader, so that it ends.
            with open(fifo, "rb") as f:
                f.read()
            out, err = proc.communicate()
            return {"outcome": f"still waiting after {args.fifo_limit} s", "peak MB": peak_rss_mb(err)}
        words = out.split()
        return {"outcome": " ".join(words[:1] + words[2:]), "seconds": float(words[1]),
                "peak MB": peak_rss_mb(err)}
    finally:
        shutil.rmtree(folder)


CASES = {
    "ctrl-c-train": case_ctrl_c_train,
    "ctrl-c-batch": case_ctrl_c_batch,
    "ctrl-c-cli": case_ctrl_c_cli,
    "asset-members": case_asset_members,
    "first-seek": case_first_seek,
    "fifo-save": case_fifo_save,
}


def show(value) -> str:
    if isinstance(value, dict):
        return ", ".join(f"{k}: {show(v)}" for k, v in value.items())
    if isinstance(value, float):
        return f"{value:.2f}"
    return str(value)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--inputs", type=Path, required=True)
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--brevix", default=str(Path(sys.executable).with_name("brevix")))
    parser.add_argument("--only", default=",".join(CASES))
    parser.add_argument("--train-mb", type=int, default=60)
    parser.add_argument("--fifo-limit", type=float, default=10.0)
    args = parser.parse_args()
    if not Path("/usr/bin/time").exists():
        sys.exit("GNU time is needed: apt-get install time")
    print(f"python {args.python}\nbrevix {args.brevix}")
    for name in args.only.split(","):
        print(f"{name:14} {show(CASES[name](args))}", flush=True)


if __name__ == "__main__":
    main()
