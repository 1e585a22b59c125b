"""Coding many texts in one call, and containers with a given engine.

compress_many and decompress_many take a sequence or iterable of items, or a
pyarrow array; pack, unpack and open take engine= to code with an Engine
instead of the process's engine.
"""

import sys

from . import _brevix
from ._brevix import DEFAULT_LEVEL


def _is_arrow(obj):
    # pyarrow is never imported here: an object can only be one of its arrays
    # when the caller has imported it already.
    pa = sys.modules.get("pyarrow")
    return pa is not None and isinstance(obj, (pa.Array, pa.ChunkedArray))


def _is_pandas(obj):
    # As with pyarrow: only a caller that imported pandas can pass a Series.
    pd = sys.modules.get("pandas")
    return pd is not None and isinstance(obj, pd.Series)


def _code_series(series, code, **options):
    """A Series coded item by item; missing values (None, NaN, pd.NA, NaT)
    stay missing, and the result keeps the Series' index and name."""
    import pandas as pd

    present = series.notna().to_numpy()
    coded = code([item for item, keep in zip(series.tolist(), present) if keep], **options)
    values = iter(coded)
    return pd.Series([next(values) if keep else None for keep in present], index=series.index,
                     name=series.name, dtype=object)


def compress_many(texts, *, threads=0, level=DEFAULT_LEVEL, engine=None):
    """Compresses every item of `texts` into its own raw packed stream.

    texts is a sequence or iterable of str (coded as UTF-8), bytes or
    bytearray, or a pyarrow string or binary Array or ChunkedArray. The result
    is a list of bytes in input order, each what compress(item, level=level)
    returns; for an Arrow input it is a binary array of the same kind, and
    for a pandas Series a Series of bytes with the same index (nulls and
    missing values stay missing in both).
    The items are coded on `threads` native threads (0: one per core) without
    the interpreter lock, all with one engine: `engine`, or a snapshot of the
    process's engine taken at the start. An item that cannot be coded raises
    its own exception with "item N: " before the message.
    """
    if _is_arrow(texts):
        from . import _arrow

        return _arrow.compress_array(texts, threads=threads, level=level, engine=engine)
    if _is_pandas(texts):
        return _code_series(texts, _brevix._compress_many, threads=threads, level=level,
                            engine=engine)
    return _brevix._compress_many(texts, threads=threads, level=level, engine=engine)


def decompress_many(packed, *, threads=0, encoding="utf-8", errors="strict", max_size=...,
                    engine=None):
    """Decompresses every raw packed stream of `packed`.

    packed is a sequence or iterable of bytes or bytearray, or a pyarrow
    binary Array or ChunkedArray. The result is a list of str in input order
    (bytes when encoding is None), each what decompress(item) returns; for an
    Arrow input it is a string array (binary when encoding is None; nulls stay
    null), for a pandas Series a Series with the same index (missing values
    stay missing). By default the batch's texts together may take at most the
    larger of 64 MiB and 1024 times the batch's packed size; max_size=N bounds
    each item's text to N bytes instead, and max_size=None lifts the limit.
    Threads, engine and errors work as in compress_many.
    """
    if _is_arrow(packed):
        from . import _arrow

        return _arrow.decompress_array(packed, threads=threads, encoding=encoding, errors=errors,
                                       max_size=max_size, engine=engine)
    if _is_pandas(packed):
        return _code_series(packed, _brevix._decompress_many, threads=threads,
                            encoding=encoding, errors=errors, max_size=max_size, engine=engine)
    return _brevix._decompress_many(packed, threads=threads, encoding=encoding, errors=errors,
                                    max_size=max_size, engine=engine)


def pack(data, *, engine=None, **options):
    """Compresses text or bytes into a self-checking .brx container.

    With `engine`, the container is written with that Engine's assets instead
    of the process's; the other keywords are those of the container writer
    (level, threads, frame_size, embed_assets). The level defaults to
    DEFAULT_PACK_LEVEL, which packs smaller than compress()'s DEFAULT_LEVEL.
    """
    if engine is None:
        return _brevix.pack(data, **options)
    return _brevix._pack_with(data, engine, **options)


def unpack(data, *, engine=None, **options):
    """Restores the text of a .brx container (bytes when encoding is None).

    With `engine`, the container must have been written with that Engine's
    assets (or carry its own); the other keywords are threads, encoding and
    errors.
    """
    if engine is None:
        return _brevix.unpack(data, **options)
    return _brevix._unpack_with(data, engine, **options)
