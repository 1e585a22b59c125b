"""Coding many texts in one call: compress_many and decompress_many.

They take a sequence or iterable of items, a pyarrow array or a pandas
Series, and code the items on native threads with one engine.
"""

import sys

from . import _brevix
from ._brevix import DEFAULT_LEVEL, FORMAT_1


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


def compress_many(texts, *, threads=0, level=DEFAULT_LEVEL, format=FORMAT_1, engine=None,
                  progress=None):
    """Compresses every item of `texts` into its own raw packed stream.

    The items are coded on native threads without the interpreter lock, all
    with one engine (`engine`, or a snapshot of the process's engine taken at
    the start); each result is what compress(item, level=level, format=format)
    returns.

    Parameters:
        texts: a sequence or iterable of str (coded as UTF-8) or bytes-like
            items (a single str or bytes is refused), a pyarrow string or
            binary Array or ChunkedArray, or a pandas Series.
        threads: native threads to code on; 0 (the default) means one per
            core, fewer for small batches.
        level: as for compress (DEFAULT_LEVEL, 3, by default).
        format: as for compress: FORMAT_1 (1, the default) or FORMAT_2 (2).
        engine: an Engine to code with instead of the process's engine.
        progress: None, or a callable progress(done_bytes, total_bytes),
            called on the calling thread (holding the interpreter lock) at the
            start, at most four times a second while the items are coded, and
            at the end with done_bytes == total_bytes; the bytes are the
            items' input bytes (for an Arrow array, its buffers', counted per
            chunk). An exception it raises stops the call.

    Returns:
        list of bytes in input order; for an Arrow input a binary array of
        the same kind, for a pandas Series a Series of bytes with the same
        index (nulls and missing values stay missing in both).

    Raises:
        TypeError: an item that is not str or bytes-like, reported as
            "item N: ..." for the first such item.
        ValueError: a level or format out of range, or an item beyond a raw
            stream's limits ("item N: ...").
        KeyboardInterrupt: Ctrl-C, honoured within about a tenth of a second.

    Example:
        >>> packed = brevix.compress_many(["first message", "second message"])
        >>> packed[1] == brevix.compress("second message")
        True
    """
    if _is_arrow(texts):
        from . import _arrow

        return _arrow.compress_array(texts, threads=threads, level=level, format=format,
                                     engine=engine, progress=progress)
    if _is_pandas(texts):
        return _code_series(texts, _brevix._compress_many, threads=threads, level=level,
                            format=format, engine=engine, progress=progress)
    return _brevix._compress_many(texts, threads=threads, level=level, format=format,
                                  engine=engine, progress=progress)


def decompress_many(packed, *, threads=0, encoding="utf-8", errors="strict", max_size=...,
                    engine=None, progress=None):
    """Decompresses every raw packed stream of `packed`.

    Each result is what decompress(item) returns; the items are decoded on
    native threads without the interpreter lock, all with one engine.

    Parameters:
        packed: a sequence or iterable of bytes-like items, a pyarrow binary
            Array or ChunkedArray, or a pandas Series.
        threads: native threads to decode on; 0 (the default) means one per
            core.
        encoding: how each text's bytes become a str ("utf-8"); None returns
            bytes. Arrow arrays take only "utf-8" or None.
        errors: the decoding's error handler, as for bytes.decode.
        max_size: left out, the batch's texts together may take at most the
            larger of 64 MiB and 1024 times the batch's packed size; N holds
            each item to N bytes instead; None lifts the limit.
        engine: the Engine the streams were written with, instead of the
            process's engine.
        progress: None, or a callable progress(done_bytes, total_bytes), as
            for compress_many; the bytes are the streams' bytes.

    Returns:
        list of str in input order (of bytes when encoding is None); for an
        Arrow input a string array (binary with encoding=None), for a pandas
        Series a Series with the same index; nulls stay null.

    Raises:
        TypeError: an item that is not bytes-like ("item N: ...").
        BrxError: (a ValueError) the first item that cannot be read
            ("item N: ..."), as decompress raises it: DamagedError,
            TruncatedError, LimitExceededError (texts beyond the limit) or
            UnsupportedVersionError.
        ValueError: a .brx container.
        UnicodeDecodeError: an item whose text is not valid in `encoding`
            (its position in the reason).
        KeyboardInterrupt: Ctrl-C.

    Example:
        >>> brevix.decompress_many(brevix.compress_many(["a", "b c"]))
        ['a', 'b c']
    """
    if _is_arrow(packed):
        from . import _arrow

        return _arrow.decompress_array(packed, threads=threads, encoding=encoding, errors=errors,
                                       max_size=max_size, engine=engine, progress=progress)
    if _is_pandas(packed):
        return _code_series(packed, _brevix._decompress_many, threads=threads,
                            encoding=encoding, errors=errors, max_size=max_size, engine=engine,
                            progress=progress)
    return _brevix._decompress_many(packed, threads=threads, encoding=encoding, errors=errors,
                                    max_size=max_size, engine=engine, progress=progress)
