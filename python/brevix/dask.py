"""brevix on a Dask cluster: text columns, bags of texts and files as tasks.

Needs the optional dependencies ``dask`` and ``distributed`` (``pip install
brevix-text[dask]``), and ``pyarrow`` and ``pandas`` for data frames.

Every function takes its engine once, on the client: the ``engine`` argument,
or a snapshot of the process's engine when it is None. The engine travels
with the graph as one task of its own, so each worker receives it once per
graph; the embedded defaults travel as their fingerprint alone, custom word
lists and router states with their assets. Before coding, every task checks
that the engine it received has the fingerprint recorded on the client, so
no worker codes with other assets, and workers never touch their own
process engine.

Coding inside a task uses ``threads`` native threads (default 1: Dask's own
worker threads and processes already spread the tasks over the cores).

The functions that compute (compress_files, decompress_files, train_engine)
take ``progress=callable(done, total)``, called on the calling thread as the
results of their tasks reach the client: bytes of input files for the file
functions, partitions counted for train_engine. The series, column and bag
functions only build a graph; their progress is the computation's, shown by
Dask's own ``dask.diagnostics.ProgressBar`` or ``distributed.progress``.
"""

from __future__ import annotations

import glob as _glob
import os
import sys
import time
from pathlib import Path

import brevix
from brevix._extras import require

dask = require("dask", "dask", "brevix.dask")
_bag = require("dask.bag", "dask", "brevix.dask")

__all__ = [
    "compress_series",
    "decompress_series",
    "compress_columns",
    "decompress_columns",
    "compress_bag",
    "decompress_bag",
    "compress_files",
    "decompress_files",
    "train_engine",
]

# Bytes of a file read and coded at a time by the file tasks.
_FILE_CHUNK = 4 << 20


# -- engines -----------------------------------------------------------------


class _ShippedEngine:
    """The engine a graph codes with: one graph key holding the Engine, and
    the fingerprint the client saw, which travels inside every task."""

    def __init__(self, engine):
        engine = brevix.current_engine() if engine is None else engine
        if not isinstance(engine, brevix.Engine):
            raise TypeError(f"engine must be a brevix.Engine, not {type(engine).__name__}")
        self.fingerprint = engine.fingerprint
        self.delayed = dask.delayed(engine, name=f"brevix-engine-{self.fingerprint:016x}",
                                    pure=True)


def _checked(engine, fingerprint):
    """The engine a task received, after checking it is the client's."""
    if not isinstance(engine, brevix.Engine) or engine.fingerprint != fingerprint:
        got = getattr(engine, "fingerprint", None)
        raise ValueError(
            f"brevix engine mismatch on worker: expected fingerprint {fingerprint:#018x}, got "
            + (f"{got:#018x}" if isinstance(got, int) else repr(type(engine).__name__)))
    return engine


# -- progress ----------------------------------------------------------------


class _Report:
    """progress(done, total) as the native calls report it: at the start, at
    most every INTERVAL seconds while tasks finish, and at the end with
    done == total; done never goes back."""

    INTERVAL = 0.25

    def __init__(self, progress, total):
        if not callable(progress):
            raise TypeError("progress must be a callable taking (done, total), not "
                            + type(progress).__name__)
        self.progress, self.total, self.done = progress, total, 0
        self._report()

    def _report(self):
        self.progress(self.done, self.total)
        self.next = time.monotonic() + self.INTERVAL

    def add(self, amount):
        self.done = min(self.done + amount, self.total)
        if time.monotonic() >= self.next:
            self._report()

    def finish(self):
        self.done = self.total
        self._report()


def _distributed_client():
    """The distributed Client that dask.compute would run on now, or None
    for a local scheduler."""
    scheduler = dask.base.get_scheduler()
    client = getattr(scheduler, "__self__", None)
    distributed = sys.modules.get("distributed")
    return client if distributed is not None and isinstance(client, distributed.Client) else None


def _compute(outputs, tracked, report):
    """dask.compute(*outputs), adding each weight of `tracked` ((delayed,
    weight) pairs, tasks of the outputs' graph) to `report` on this thread
    as its task finishes: through futures on a distributed client, through
    the local schedulers' task callbacks (which run on the thread that
    computes) otherwise."""
    client = _distributed_client()
    if client is None:
        from dask.callbacks import Callback

        weights = {d.key: w for d, w in tracked}

        class Tally(Callback):
            def _posttask(self, key, result, dsk, state, worker_id):
                if key in weights:
                    report.add(weights.pop(key))

        with Tally():
            return dask.compute(*outputs)
    from distributed import as_completed

    futures = client.compute(list(outputs) + [d for d, _ in tracked])
    try:
        weight_of = {id(f): w for f, (_, w) in zip(futures[len(outputs):], tracked)}
        for future in as_completed(futures[len(outputs):]):
            report.add(weight_of[id(future)])
        return tuple(client.gather(futures[: len(outputs)]))
    except BaseException:
        client.cancel(futures)
        raise


# -- data frames -------------------------------------------------------------


def _pandas_arrow():
    return (require("pandas", "dask", "brevix.dask's data frames"),
            require("pyarrow", "dask", "brevix.dask's data frames"))


def _to_arrow(series):
    """A pandas Series of texts or streams as an Arrow array, in place where
    it is Arrow-backed already; None and NaN become nulls."""
    _, pa = _pandas_arrow()
    return pa.array(series, from_pandas=True)


def _compress_partition(series, engine, fingerprint, threads, format):
    pd, pa = _pandas_arrow()
    engine = _checked(engine, fingerprint)
    packed = brevix.compress_many(_to_arrow(series), threads=threads, format=format,
                                  engine=engine)
    # Every partition gets the large (64-bit offset) form, whichever form its
    # texts came in, so the partitions agree with the declared dtype.
    packed = packed.cast(pa.large_binary())
    return pd.Series(pd.arrays.ArrowExtensionArray(packed), index=series.index, name=series.name)


def _decompress_partition(series, engine, fingerprint, threads, text):
    pd, pa = _pandas_arrow()
    engine = _checked(engine, fingerprint)
    stream = _to_arrow(series)
    if pa.types.is_null(stream.type):
        stream = stream.cast(pa.binary())
    restored = brevix.decompress_many(stream, threads=threads, engine=engine,
                                      encoding="utf-8" if text else None)
    if text:
        values = pd.array(restored, dtype=pd.StringDtype("pyarrow"))
    else:
        values = pd.arrays.ArrowExtensionArray(restored.cast(pa.large_binary()))
    return pd.Series(values, index=series.index, name=series.name)


def _packed_meta(series):
    pd, pa = _pandas_arrow()
    return pd.Series([], dtype=pd.ArrowDtype(pa.large_binary()), name=series.name)


def _text_meta(series, text):
    pd, pa = _pandas_arrow()
    dtype = pd.StringDtype("pyarrow") if text else pd.ArrowDtype(pa.large_binary())
    return pd.Series([], dtype=dtype, name=series.name)


def compress_series(series, *, threads=1, engine=None, format=brevix.FORMAT_1):
    """A Dask Series of texts (str, bytes, or nulls) as a Series of raw packed
    streams (Arrow large_binary dtype), partition by partition through the Arrow
    path of compress_many. Nulls stay null.

    Parameters:
        series: a dask.dataframe Series of texts.
        threads: native threads per task (1 by default: the workers already
            spread the tasks over the cores).
        engine: the Engine to code with (it travels with the graph, once per
            worker); None takes a snapshot of the process's engine now.
        format: the stream format, as for brevix.compress: FORMAT_1 (1, the
            default) or FORMAT_2 (2).

    Returns:
        dask.dataframe.Series: lazy; each stream is what brevix.compress gives.

    Raises:
        TypeError: `engine` is not a brevix.Engine.
        ValueError: (when computed) a worker holding another engine.

    Example:
        >>> import dask.dataframe as dd, pandas as pd
        >>> texts = dd.from_pandas(pd.Series(["first message", None]), npartitions=1)
        >>> packed = brevix.dask.compress_series(texts).compute()
        >>> packed[0] == brevix.compress("first message"), packed.isna().tolist()
        (True, [False, True])
    """
    shipped = _ShippedEngine(engine)
    return series.map_partitions(_compress_partition, shipped.delayed, shipped.fingerprint,
                                 threads, format, meta=_packed_meta(series))


def decompress_series(series, *, threads=1, engine=None, encoding="utf-8"):
    """The texts of a Dask Series of raw packed streams: str (pandas string
    dtype backed by Arrow), or bytes (Arrow large_binary dtype) when encoding is
    None. Nulls stay null.

    Parameters:
        series: a dask.dataframe Series of packed streams (bytes or nulls).
        threads: native threads per task (1 by default: the workers already
            spread the tasks over the cores).
        engine: the Engine to code with (it travels with the graph, once per
            worker); None takes a snapshot of the process's engine now.
        encoding: "utf-8" (the default) for str, or None for bytes.

    Returns:
        dask.dataframe.Series: lazy.

    Raises:
        ValueError: an encoding other than UTF-8 or None; (when computed) a
            damaged stream or a worker holding another engine.
        TypeError: `engine` is not a brevix.Engine.

    Example:
        >>> import dask.dataframe as dd, pandas as pd
        >>> texts = dd.from_pandas(pd.Series(["hello", None]), npartitions=1)
        >>> packed = brevix.dask.compress_series(texts)
        >>> brevix.dask.decompress_series(packed).compute().tolist()
        ['hello', <NA>]
    """
    if encoding is not None and encoding.lower().replace("_", "-") not in ("utf-8", "utf8"):
        raise ValueError("series decompress to UTF-8 strings or, with encoding=None, to bytes")
    shipped = _ShippedEngine(engine)
    text = encoding is not None
    return series.map_partitions(_decompress_partition, shipped.delayed, shipped.fingerprint,
                                 threads, text, meta=_text_meta(series, text))


def _column_list(columns):
    return [columns] if isinstance(columns, str) else list(columns)


def compress_columns(frame, columns, *, threads=1, engine=None, format=brevix.FORMAT_1):
    """A Dask DataFrame with the named text columns replaced by their packed
    streams; the other columns are kept as they are.

    Parameters:
        frame: a dask.dataframe DataFrame.
        columns: a column name, or a list of them.
        threads: native threads per task (1 by default: the workers already
            spread the tasks over the cores).
        engine: the Engine to code with (it travels with the graph, once per
            worker); None takes a snapshot of the process's engine now.
        format: the stream format, as for brevix.compress: FORMAT_1 (1, the
            default) or FORMAT_2 (2).

    Returns:
        dask.dataframe.DataFrame: lazy, as compress_series codes each column.

    Raises:
        KeyError: a column the frame lacks.
        TypeError: `engine` is not a brevix.Engine.

    Example:
        >>> import dask.dataframe as dd, pandas as pd
        >>> df = dd.from_pandas(pd.DataFrame({"id": [1], "body": ["a message"]}), npartitions=1)
        >>> packed = brevix.dask.compress_columns(df, "body")
        >>> brevix.dask.decompress_columns(packed, "body").compute()["body"].tolist()
        ['a message']
    """
    engine = brevix.current_engine() if engine is None else engine
    return frame.assign(**{c: compress_series(frame[c], threads=threads, engine=engine,
                                              format=format)
                           for c in _column_list(columns)})


def decompress_columns(frame, columns, *, threads=1, engine=None, encoding="utf-8"):
    """compress_columns undone: the named columns of packed streams restored
    to their texts.

    Parameters:
        frame: a dask.dataframe DataFrame.
        columns: a column name, or a list of them, holding packed streams.
        threads: native threads per task (1 by default: the workers already
            spread the tasks over the cores).
        engine: the Engine to code with (it travels with the graph, once per
            worker); None takes a snapshot of the process's engine now.
        encoding: "utf-8" (the default) for str, or None for bytes.

    Returns:
        dask.dataframe.DataFrame: lazy.

    Raises:
        KeyError: a column the frame lacks.
        ValueError: an encoding other than UTF-8 or None; (when computed) a
            damaged stream.

    Example:
        >>> import dask.dataframe as dd, pandas as pd
        >>> df = dd.from_pandas(pd.DataFrame({"id": [7], "body": ["x y"]}), npartitions=1)
        >>> packed = brevix.dask.compress_columns(df, ["body"])
        >>> brevix.dask.decompress_columns(packed, ["body"]).compute()["body"].tolist()
        ['x y']
    """
    engine = brevix.current_engine() if engine is None else engine
    return frame.assign(**{c: decompress_series(frame[c], threads=threads, engine=engine,
                                                encoding=encoding)
                           for c in _column_list(columns)})


# -- bags --------------------------------------------------------------------


def _compress_items(items, engine, fingerprint, threads, format):
    return brevix.compress_many(items, threads=threads, format=format,
                                engine=_checked(engine, fingerprint))


def _decompress_items(items, engine, fingerprint, threads, encoding):
    return brevix.decompress_many(items, threads=threads, encoding=encoding,
                                  engine=_checked(engine, fingerprint))


def compress_bag(bag, *, threads=1, engine=None, format=brevix.FORMAT_1):
    """A Dask Bag of texts (str or bytes) as a Bag of raw packed streams, each
    partition coded in one compress_many call.

    Parameters:
        bag: a dask.bag Bag of texts.
        threads: native threads per task (1 by default: the workers already
            spread the tasks over the cores).
        engine: the Engine to code with (it travels with the graph, once per
            worker); None takes a snapshot of the process's engine now.
        format: the stream format, as for brevix.compress: FORMAT_1 (1, the
            default) or FORMAT_2 (2).

    Returns:
        dask.bag.Bag: lazy; each stream is what brevix.compress gives.

    Raises:
        TypeError: `engine` is not a brevix.Engine; (when computed) an item
            that is neither str nor bytes ("item N: ...").

    Example:
        >>> import dask.bag as db
        >>> packed = brevix.dask.compress_bag(db.from_sequence(["one", "two"]))
        >>> packed.compute() == brevix.compress_many(["one", "two"])
        True
    """
    shipped = _ShippedEngine(engine)
    return bag.map_partitions(_compress_items, shipped.delayed, shipped.fingerprint, threads,
                              format)


def decompress_bag(bag, *, threads=1, engine=None, encoding="utf-8"):
    """A Dask Bag of raw packed streams as a Bag of their texts (bytes when
    encoding is None).

    Parameters:
        bag: a dask.bag Bag of packed streams.
        threads: native threads per task (1 by default: the workers already
            spread the tasks over the cores).
        engine: the Engine to code with (it travels with the graph, once per
            worker); None takes a snapshot of the process's engine now.
        encoding: "utf-8" (the default), or None for bytes.

    Returns:
        dask.bag.Bag: lazy.

    Raises:
        TypeError: `engine` is not a brevix.Engine.
        ValueError: (when computed) a damaged stream ("item N: ...").

    Example:
        >>> import dask.bag as db
        >>> brevix.dask.decompress_bag(db.from_sequence(brevix.compress_many(["a", "b"]))).compute()
        ['a', 'b']
    """
    shipped = _ShippedEngine(engine)
    return bag.map_partitions(_decompress_items, shipped.delayed, shipped.fingerprint, threads,
                              encoding)


# -- training ----------------------------------------------------------------


def _count_samples(samples):
    """The training statistics of one partition; missing values (None, NaN)
    are no samples."""
    stats = brevix.TrainingStats()
    stats.add(s for s in samples if isinstance(s, (str, bytes, bytearray)))
    return stats


def _merge_statistics(parts):
    merged = brevix.TrainingStats()
    for part in parts:
        merged.merge(part)
    return merged


def train_engine(samples, *, words=brevix._brevix.DEFAULT_TRAINED_WORDS,
                 primer_size=brevix._brevix.DEFAULT_PRIMER_SIZE, english="always",
                 split_every=8, progress=None):
    """Learns an Engine from a Dask Bag or Series of sample texts (str or
    bytes; missing values are skipped), for sample sets beyond one machine's
    memory.

    Each partition is counted on a worker, the statistics are merged in a
    tree (split_every at a time) and the engine is built on the client: it
    is the engine brevix.train_engine gives for the same samples with the
    same options.

    Parameters:
        samples: a dask.bag Bag or dask.dataframe Series of sample texts.
        words: the most entries learned, as for brevix.train_engine.
        primer_size: bytes of sample text in the primer, as for
            brevix.train_engine.
        english: "always", "never" or "auto", as for brevix.train_engine.
        split_every: how many partitions' statistics are merged at a time.
        progress: None, or a callable progress(done_partitions,
            total_partitions), called on the calling thread at the start, at
            most four times a second as the partitions' counts reach the
            client, and at the end, once the engine is built, with done ==
            total; an exception it raises stops the call (and its tasks).

    Returns:
        brevix.Engine.

    Raises:
        ValueError: samples without any word, or options out of range
            (split_every below 2).

    Example:
        >>> import dask.bag as db
        >>> samples = [f"GET /items/{n} 200 {n % 7}ms" for n in range(300)]
        >>> engine = brevix.dask.train_engine(db.from_sequence(samples, npartitions=3), primer_size=0)
        >>> engine.fingerprint == brevix.train_engine(samples, primer_size=0).fingerprint
        True
    """
    if split_every < 2:
        raise ValueError("split_every must be at least 2")
    bag = samples if isinstance(samples, _bag.Bag) else samples.to_bag()
    counted = [dask.delayed(_count_samples, pure=True)(part) for part in bag.to_delayed()]
    level = counted
    while len(level) > 1:
        level = [dask.delayed(_merge_statistics, pure=True)(level[i : i + split_every])
                 for i in range(0, len(level), split_every)]
    if not level:
        stats = brevix.TrainingStats()  # no partitions: build refuses it
    elif progress is None:
        (stats,) = dask.compute(*level)
    else:
        report = _Report(progress, len(counted))
        (stats,) = _compute(level, [(c, 1) for c in counted], report)
    engine = stats.build(words=words, primer_size=primer_size, english=english)
    if progress is not None:
        report.finish()
    return engine


# -- files -------------------------------------------------------------------


def _glob_root(pattern):
    """The directory a glob starts from: its leading parts without wildcards."""
    parts = Path(pattern).parts
    fixed = []
    for part in parts:
        if _glob.has_magic(part):
            break
        fixed.append(part)
    return os.path.join(*fixed) if fixed else os.curdir


def _expand(source, pattern):
    """(path, name) of every file named by `source`: a directory (its files
    matching `pattern`), a glob, a path, or a list of any of these. The name
    is the path below the directory or the glob's fixed start, the file name
    for a path."""
    if isinstance(source, (list, tuple)):
        return [pair for s in source for pair in _expand(s, pattern)]
    source = os.fspath(source)
    if os.path.isdir(source):
        paths, root = [str(p) for p in Path(source).glob(pattern)], source
    elif _glob.has_magic(source):
        paths, root = _glob.glob(source, recursive=True), _glob_root(source)
    elif os.path.isfile(source):
        return [(source, os.path.basename(source))]
    else:
        raise FileNotFoundError(f"no such file or directory: {source!r}")
    return sorted((p, os.path.relpath(p, root)) for p in paths if os.path.isfile(p))


def _target(path, name, dest, suffix, strip):
    """Where the output of `path` goes: beside it, or at `name` below dest."""
    if strip:
        if not name.endswith(suffix) or len(os.path.basename(name)) == len(suffix):
            raise ValueError(f"{path!r} does not end in {suffix!r}")
        name = name[: -len(suffix)]
    else:
        name += suffix
    if dest is None:
        return os.path.join(os.path.dirname(path), os.path.basename(name))
    return os.path.join(os.fspath(dest), name)


def _copy_through(read, write):
    total = 0
    while chunk := read(_FILE_CHUNK):
        write(chunk)
        total += len(chunk)
    return total


# Temporary files of the fallback below are hidden and carry this marker,
# so that no later run takes them for inputs.
_PART_MARKER = ".brevix-part-"


def _is_temporary(path, suffix):
    """A temporary file of this module: the hidden ones written now, or the
    NAME<suffix>.part-PID ones that earlier versions could leave behind."""
    name = os.path.basename(path)
    return (name.startswith(".") and _PART_MARKER in name) or f"{suffix}.part-" in name


def _publish_unnamed(fd, target):
    """Gives an O_TMPFILE file the name `target`, replacing a regular file
    there: linked under a hidden name, then renamed over the target."""
    folder = os.path.dirname(target) or os.curdir
    hidden = os.path.join(folder, f".{os.path.basename(target)}{_PART_MARKER}{os.getpid()}-{fd}")
    # Passing a directory descriptor makes os.link use linkat, which follows
    # the /proc link to the open file (plain link(2) would not).
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.link(f"/proc/self/fd/{fd}", os.path.basename(hidden), src_dir_fd=folder_fd,
                dst_dir_fd=folder_fd, follow_symlinks=True)
    finally:
        os.close(folder_fd)
    try:
        os.replace(hidden, target)
    except BaseException:
        os.remove(hidden)
        raise


def _write_atomically(target, fill):
    """Writes `target` through fill(file) as every file brevix writes: a new
    file, unnamed while it is written where the file system allows it (so
    that even a killed worker leaves nothing), renamed over a regular file
    or where none is; through symbolic links; in place into a device or
    FIFO; never over a directory."""
    target = os.path.realpath(target)
    if os.path.isdir(target):
        raise IsADirectoryError(f"{target!r} is a directory")
    if os.path.exists(target) and not os.path.isfile(target):
        with open(target, "wb") as out:
            fill(out)
        return
    folder = os.path.dirname(target) or os.curdir
    os.makedirs(folder, exist_ok=True)
    try:
        fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666)
    except (AttributeError, OSError):
        fd = None
    if fd is not None:
        with os.fdopen(fd, "wb", closefd=False) as out:
            try:
                fill(out)
                out.flush()
                _publish_unnamed(fd, target)
            finally:
                os.close(fd)
        return
    temporary = os.path.join(folder, f".{os.path.basename(target)}{_PART_MARKER}{os.getpid()}")
    try:
        with open(temporary, "wb") as out:
            fill(out)
        os.replace(temporary, target)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def _compress_file_group(pairs, engine, fingerprint, options):
    engine = _checked(engine, fingerprint)
    results = []
    for source, target in pairs:
        sizes = {}

        def fill(out, source=source, sizes=sizes):
            with open(source, "rb") as src, brevix.open(out, "wb", engine=engine,
                                                        **options) as brx:
                sizes["in"] = _copy_through(src.read, brx.write)

        _write_atomically(target, fill)
        results.append((source, target, sizes["in"], os.path.getsize(target)))
    return results


def _decompress_file_group(pairs, engine, fingerprint, options):
    engine = _checked(engine, fingerprint)
    results = []
    for source, target in pairs:
        sizes = {}

        def fill(out, source=source, sizes=sizes):
            with brevix.open(source, "rb", engine=engine, **options) as brx:
                sizes["out"] = _copy_through(brx.read, out.write)

        _write_atomically(target, fill)
        results.append((source, target, os.path.getsize(source), sizes["out"]))
    return results


def _file_tasks(function, files, dest, suffix, strip, files_per_task, engine, options,
                overwrite):
    if files_per_task < 1:
        raise ValueError("files_per_task must be at least 1")
    # A rerun over the same folder must not take this function's own
    # outputs (files already ending in the suffix, when compressing) or a
    # killed run's temporary files for inputs.
    files = [(p, name) for p, name in files
             if not _is_temporary(p, suffix) and (strip or not name.endswith(suffix))]
    # Absolute paths: a worker's current directory is not the client's, so
    # a relative path would name another file there or none at all.
    pairs = [(os.path.abspath(p), os.path.abspath(_target(p, name, dest, suffix, strip)))
             for p, name in files]
    seen = {}
    for source, target in pairs:
        if target in seen:
            raise ValueError(f"{seen[target]!r} and {source!r} would both be written to {target!r}")
        seen[target] = source
    # As the command line does without -f: refused before any task runs,
    # so nothing is half done.
    existing = [target for _, target in pairs if os.path.lexists(target)] if not overwrite else []
    if existing:
        more = f" and {len(existing) - 1} more" if len(existing) > 1 else ""
        raise FileExistsError(f"{existing[0]!r}{more} already exist(s); pass overwrite=True "
                              "to replace them")
    shipped = _ShippedEngine(engine)
    task = dask.delayed(function, pure=False)
    groups = [pairs[i : i + files_per_task] for i in range(0, len(pairs), files_per_task)]
    return [(task(group, shipped.delayed, shipped.fingerprint, options), group)
            for group in groups]


def _run(tasks_and_groups, compute, progress):
    """The file tasks' records, or the tasks themselves with compute=False;
    progress counts a task's input bytes (measured here) once it is done."""
    tasks = [task for task, _ in tasks_and_groups]
    if not compute:
        if progress is not None:
            raise ValueError("progress is reported only with compute=True")
        return tasks
    if progress is None:
        results = dask.compute(*tasks)
    else:
        weights = [sum(os.path.getsize(source) for source, _ in group)
                   for _, group in tasks_and_groups]
        report = _Report(progress, sum(weights))
        results = _compute(tasks, list(zip(tasks, weights)), report)
        report.finish()
    return [record for records in results for record in records]


def compress_files(source, dest=None, *, pattern="*", suffix=".brx", files_per_task=1,
                   threads=1, level=brevix.DEFAULT_PACK_LEVEL, format=brevix.FORMAT_1,
                   frame_size=brevix.DEFAULT_FRAME_SIZE, embed_assets=False, engine=None,
                   overwrite=False, compute=True, progress=None):
    """Compresses files to .brx files, one per input, as tasks on the cluster.

    source is a directory (its files matching `pattern`; "**/*" spans
    subdirectories), a glob ("**" spans directories), a file, or a list of
    these; each input becomes ``<name><suffix>`` beside it, or, in `dest`, at
    its path below the directory or the glob's fixed start (subdirectories
    are created). Inputs and
    outputs must be reachable under the same paths from every worker. Each
    task codes `files_per_task` files, streaming them through brevix.open.
    Existing outputs are refused with FileExistsError before any task runs,
    unless overwrite is true.

    Parameters:
        source: a directory, a glob, a file, or a list of these.
        dest: the directory the outputs go below; None writes each beside
            its input.
        pattern: the files of a directory to take ("*" by default; "**/*"
            for every depth).
        suffix: what each output's name gets (".brx").
        files_per_task: how many files one task codes, so that small files
            do not each pay the scheduler's cost of a task.
        threads: native threads per task (1 by default: the workers already
            spread the tasks over the cores).
        level: the compression level, DEFAULT_PACK_LEVEL (8) by default.
        format: the stream format of the frames, as for brevix.open:
            FORMAT_1 (1, the default) or FORMAT_2 (2).
        frame_size: text per frame, as for brevix.open.
        embed_assets: True stores the word list and router state in every
            output.
        engine: the Engine to code with (it travels with the graph, once per
            worker); None takes a snapshot of the process's engine now.
        overwrite: True replaces existing outputs.
        compute: False returns the tasks instead of running them.
        progress: None, or a callable progress(done_bytes, total_bytes) over
            the input files' bytes, called on the calling thread at the
            start, at most four times a second as tasks finish (a task's
            files count once it is done), and at the end with done_bytes ==
            total_bytes; an exception it raises stops the call and cancels
            the tasks not yet run. Only with compute=True.

    Returns:
        list of (input, output, input bytes, output bytes) records with
        absolute paths, or, with compute=False, the list of dask.delayed
        tasks that yield those lists.

    Raises:
        FileNotFoundError: a source that names nothing.
        FileExistsError: outputs that exist already (before any task runs).
        ValueError: two inputs that would land on one output, or
            files_per_task below 1, or progress with compute=False.

    Example:
        >>> _ = open("report.txt", "w").write("A report of several words.\\n" * 100)
        >>> [(source, target)] = [r[:2] for r in brevix.dask.compress_files("report.txt")]
        >>> target.endswith("report.txt.brx")
        True
    """
    options = dict(threads=threads, level=level, format=format, frame_size=frame_size,
                   embed_assets=embed_assets)
    files = _expand(source, pattern)
    return _run(_file_tasks(_compress_file_group, files, dest, suffix, False, files_per_task,
                            engine, options, overwrite), compute, progress)


def decompress_files(source, dest=None, *, pattern="**/*.brx", suffix=".brx", files_per_task=1,
                     threads=1, engine=None, overwrite=False, compute=True, progress=None):
    """Restores .brx files to the files they were made from (the name without
    `suffix`), beside them or in `dest` as compress_files places its outputs,
    as tasks on the cluster. A directory is searched with `pattern`, which
    by default finds the .brx files at every depth, as compress_files writes
    them below dest. Existing outputs are refused as by compress_files.

    Parameters:
        source: a directory, a glob, a .brx file, or a list of these.
        dest: the directory the outputs go below; None writes each beside
            its input.
        pattern: the files of a directory to take ("**/*.brx" by default).
        suffix: what is taken off each input's name (".brx").
        files_per_task: how many files one task decodes.
        threads: native threads per task (1 by default: the workers already
            spread the tasks over the cores).
        engine: the Engine to code with (it travels with the graph, once per
            worker); None takes a snapshot of the process's engine now.
        overwrite: True replaces existing outputs.
        compute: False returns the tasks instead of running them.
        progress: None, or a callable progress(done_bytes, total_bytes) over
            the .brx files' bytes, as for compress_files.

    Returns:
        list of (input, output, input bytes, output bytes) records, or the
        delayed tasks with compute=False.

    Raises:
        FileNotFoundError: a source that names nothing.
        FileExistsError: outputs that exist already (before any task runs).
        ValueError: an input without the suffix, or progress with
            compute=False.
        BrxError: (when computed) damaged or foreign data.

    Example:
        >>> with brevix.open("notes.txt.brx", "wb") as f:
        ...     _ = f.write(b"some notes")
        >>> _ = brevix.dask.decompress_files("notes.txt.brx")
        >>> open("notes.txt", "rb").read()
        b'some notes'
    """
    options = dict(threads=threads)
    files = _expand(source, pattern)
    return _run(_file_tasks(_decompress_file_group, files, dest, suffix, True, files_per_task,
                            engine, options, overwrite), compute, progress)
