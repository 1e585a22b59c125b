#!/usr/bin/env python3
"""brevix.dask on a local cluster: files and text columns per second.

Writes generated English files (bench/textgen.py) to a temporary directory,
then for 1 and 2 worker processes (one thread each) times compress_files and
decompress_files, and compress_series on a column of short messages. The
per-task overhead is measured twice: tasks that do nothing, and files so
small that coding them costs nothing, one file per task. The closing lines
extrapolate to 1 TB of text on 100 workers from these figures.

    python bench/dask_bench.py [--files 48] [--file-mb 1] [--messages 100000]
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import batch_bench  # noqa: E402
import textgen  # noqa: E402

import brevix  # noqa: E402

try:
    import dask.dataframe as dd
    import distributed
    import pandas as pd
except ImportError as e:  # pragma: no cover - reported, not run
    sys.exit(f"dask_bench needs dask, distributed, pandas and pyarrow ({e}); "
             "pip install -r tests/requirements-extras.txt")

import brevix.dask as bd  # noqa: E402

TINY_FILES = 200


def write_files(root: Path, count: int, size: int) -> int:
    text = textgen.generate(size * min(count, 8), seed=3)
    total = 0
    for i in range(count):
        start = (i % 8) * size
        data = text[start : start + size].encode()
        (root / f"doc{i:04d}.txt").write_bytes(data)
        total += len(data)
    return total


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def noop(x):
    return x


def persisted(collection):
    warnings.filterwarnings("ignore", message="Sending large graph")
    collection = collection.persist()
    distributed.wait(collection)
    return collection


def measure(workers: int, data: Path, tiny: Path, messages, args) -> dict:
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    client = distributed.Client(cluster)
    try:
        client.run(brevix.compress, "warm up")  # load the engine in every worker
        figures = {}
        out = data.parent / f"packed{workers}"
        back = data.parent / f"restored{workers}"
        for d in (out, back):
            shutil.rmtree(d, ignore_errors=True)

        seconds, records = timed(lambda: bd.compress_files(data, out))
        size_in = sum(r[2] for r in records)
        size_out = sum(r[3] for r in records)
        figures["compress_files"] = (seconds, len(records), size_in, size_out)
        seconds, records = timed(lambda: bd.decompress_files(out, back))
        figures["decompress_files"] = (seconds, len(records), size_in, size_out)
        for record in records[:3]:
            original = data / os.path.basename(record[1])
            assert Path(record[1]).read_bytes() == original.read_bytes()

        # Per-task overhead: empty tasks, and tiny files one per task.
        runs = []
        for _ in range(3):
            seconds, _ = timed(lambda: client.gather(client.map(noop, range(TINY_FILES),
                                                                pure=False)))
            runs.append(seconds)
        figures["empty task"] = statistics.median(runs) / TINY_FILES
        tiny_out = tiny.parent / f"tiny{workers}"
        shutil.rmtree(tiny_out, ignore_errors=True)
        seconds, _ = timed(lambda: bd.compress_files(tiny, tiny_out))
        figures["tiny file task"] = seconds / TINY_FILES

        # A text column of short messages through the Arrow path, kept in
        # the workers' memory so only the coding is timed. The column goes
        # into the graph whole (Dask warns about that); it is sent once,
        # before the timing.
        frame = persisted(dd.from_pandas(pd.DataFrame({"text": messages}),
                                         npartitions=8 * workers))
        seconds, packed = timed(lambda: persisted(bd.compress_series(frame["text"])))
        figures["compress_series"] = seconds
        seconds, restored = timed(lambda: persisted(bd.decompress_series(packed)))
        figures["decompress_series"] = seconds
        assert restored.compute().tolist() == messages
        return figures
    finally:
        client.close()
        cluster.close()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=48)
    parser.add_argument("--file-mb", type=float, default=1.0)
    parser.add_argument("--messages", type=int, default=100_000)
    parser.add_argument("--workers", default="1,2", help="worker counts, comma-separated")
    args = parser.parse_args(argv)

    root = Path(tempfile.mkdtemp(prefix="brevix-dask-bench-"))
    try:
        data = root / "data"
        tiny = root / "tiny"
        data.mkdir()
        tiny.mkdir()
        total = write_files(data, args.files, int(args.file_mb * 1e6))
        for i in range(TINY_FILES):
            (tiny / f"t{i:04d}.txt").write_text(f"tiny file {i}\n")
        messages = batch_bench.make_messages(args.messages)
        message_bytes = sum(len(m.encode()) for m in messages)

        print(f"brevix.dask benchmark: {args.files} files of {args.file_mb} MB "
              f"({total / 1e6:.1f} MB), {len(messages):,} messages ({message_bytes / 1e6:.1f} MB) "
              f"in a text column; LocalCluster with worker processes of one thread each; "
              f"{os.cpu_count()} cores; load average before {os.getloadavg()[0]:.2f}\n")
        print("| workers | direction | seconds | files/s | MB/s of text | packed/original |")
        print("| ---: | --- | ---: | ---: | ---: | ---: |")
        results = {}
        for workers in [int(w) for w in args.workers.split(",")]:
            figures = measure(workers, data, tiny, messages, args)
            results[workers] = figures
            for name in ("compress_files", "decompress_files"):
                seconds, count, size_in, size_out = figures[name]
                print(f"| {workers} | {name} | {seconds:.2f} | {count / seconds:.1f} | "
                      f"{size_in / seconds / 1e6:.2f} | {size_out / size_in:.3f} |")
            for name in ("compress_series", "decompress_series"):
                seconds = figures[name]
                print(f"| {workers} | {name} ({len(messages):,} messages) | {seconds:.2f} | | "
                      f"{message_bytes / seconds / 1e6:.2f} | |")

        print("\n| workers | empty task (ms) | one tiny file per task (ms) |")
        print("| ---: | ---: | ---: |")
        for workers, figures in results.items():
            print(f"| {workers} | {figures['empty task'] * 1e3:.2f} | "
                  f"{figures['tiny file task'] * 1e3:.2f} |")

        one = results[min(results)]
        seconds, _, size_in, _ = one["compress_files"]
        per_worker = size_in / seconds
        overhead = one["tiny file task"]
        print("\n1 TB of text on 100 workers (one core each), from the 1-worker figures:")
        print(f"  coding: 1e12 B / (100 x {per_worker / 1e6:.2f} MB/s) = "
              f"{1e12 / (100 * per_worker) / 3600:.2f} h of compression")
        for file_mb in (1, 100):
            tasks = 1e12 / (file_mb * 1e6)
            print(f"  task overhead with {file_mb} MB files (one per task): {tasks:,.0f} tasks x "
                  f"{overhead * 1e3:.1f} ms / 100 workers = "
                  f"{tasks * overhead / 100 / 3600:.2f} h spread over the workers")
        empty = one["empty task"]
        print(f"  scheduler, at worst one task at a time at the empty-task cost "
              f"({empty * 1e3:.1f} ms): {1e12 / 1e6 * empty / 3600:.2f} h for 1 MB files, "
              f"{1e12 / 100e6 * empty / 3600:.3f} h for 100 MB files (files_per_task groups "
              f"small files)")
        print(f"  storage: 100 workers read {100 * per_worker / 1e9:.2f} GB/s and write "
              f"{100 * per_worker * (one['compress_files'][3] / size_in) / 1e9:.2f} GB/s")
        print(f"  load average after: {os.getloadavg()[0]:.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
