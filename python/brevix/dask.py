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

import brevix
from brevix._extras import require

dask = require("dask", "dask", "brevix.dask")
_bag = require("dask.bag", "dask", "brevix.dask")
# After the requirements above, which name the extra to install when dask is
# missing: the file functions and the graph's shared parts need it too.
from brevix._dask_files import compress_files, decompress_files
from brevix._dask_graph import _Report, _ShippedEngine, _checked, _compute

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
