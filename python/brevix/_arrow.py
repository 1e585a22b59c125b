"""Arrow arrays through the batch coder without a Python object per item.

The extension reads an array's validity bitmap, offsets and data buffers in
place and returns the result's three buffers, which become the new array
without a copy. Nulls stay null; string and binary arrays give binary arrays
and back, their large (64-bit offset) forms give the large forms, and a
32-bit result that would outgrow its offsets becomes the large form.
"""

from . import _brevix
from ._extras import require

# pyarrow, imported by the first call: the module itself imports without it
# (only a caller holding an Arrow array reaches these functions).
pa = None


def _import_pyarrow():
    global pa
    if pa is None:
        pa = require("pyarrow", "arrow", "brevix's Arrow paths")


def _flat(array, accept):
    """The array in a layout of validity, offsets and data, or TypeError."""
    t = array.type
    if pa.types.is_dictionary(t):
        array = array.dictionary_decode()
        t = array.type
    if pa.types.is_string_view(t):
        array = array.cast(pa.large_string())
    elif pa.types.is_binary_view(t):
        array = array.cast(pa.large_binary())
    t = array.type
    if pa.types.is_null(t) or (accept(t)):
        return array
    raise TypeError(f"expected an Arrow array of {_ACCEPT_NAMES[accept]}, not {t}")


def _texts(t):
    return (pa.types.is_string(t) or pa.types.is_large_string(t) or pa.types.is_binary(t)
            or pa.types.is_large_binary(t))


def _streams(t):
    return pa.types.is_binary(t) or pa.types.is_large_binary(t)


_ACCEPT_NAMES = {_texts: "strings or binaries", _streams: "binaries"}


def _offset_width(t):
    return 8 if pa.types.is_large_string(t) or pa.types.is_large_binary(t) else 4


def _result_type(offset_width, text):
    if text:
        return pa.string() if offset_width == 4 else pa.large_string()
    return pa.binary() if offset_width == 4 else pa.large_binary()


def _code_chunk(array, code, text_out, accept, **options):
    """One Array coded by `code` (the extension's Arrow function)."""
    array = _flat(array, accept)
    if pa.types.is_null(array.type):
        return pa.nulls(len(array), _result_type(4, text_out))
    width = _offset_width(array.type)
    if len(array) == 0:
        return pa.array([], type=_result_type(width, text_out))
    validity, offsets, data = array.buffers()[:3]
    if array.null_count == 0:
        validity = None
    out_validity, out_offsets, out_data, out_width, null_count = code(
        validity, offsets, data, array.offset, len(array), width, **options)
    buffers = [
        None if out_validity is None else pa.py_buffer(out_validity),
        pa.py_buffer(out_offsets),
        pa.py_buffer(out_data),
    ]
    return pa.Array.from_buffers(_result_type(out_width, text_out), len(array), buffers,
                                 null_count=null_count)


class _ChunkProgress:
    """progress(done, total) for an array coded chunk by chunk: counted in
    the bytes of the chunks' buffers, reported at the start and after each
    chunk (the batch functions report inside one call as well)."""

    def __init__(self, progress, chunks):
        self._progress = progress
        self._total = sum(c.nbytes for c in chunks)
        self._done = 0
        self.report()

    def report(self, chunk=None):
        if self._progress is None:
            return
        if chunk is not None:
            self._done += chunk.nbytes
        self._progress(self._done, self._total)


def _code(array, code, text_out, accept, progress=None, **options):
    if isinstance(array, pa.ChunkedArray):
        done = _ChunkProgress(progress, array.chunks)
        chunks = []
        for c in array.chunks:
            chunks.append(_code_chunk(c, code, text_out, accept, **options))
            done.report(c)
        if not chunks:
            return pa.chunked_array([], type=_result_type(_offset_width(array.type), text_out))
        # One chunk that outgrew 32-bit offsets takes the others along.
        if len({c.type for c in chunks}) > 1:
            chunks = [c.cast(_result_type(8, text_out)) for c in chunks]
        return pa.chunked_array(chunks, type=chunks[0].type)
    done = _ChunkProgress(progress, [array])
    coded = _code_chunk(array, code, text_out, accept, **options)
    done.report(array)
    return coded


def compress_array(array, *, threads=0, level=_brevix.DEFAULT_LEVEL, format=_brevix.FORMAT_1,
                   engine=None, progress=None):
    _import_pyarrow()
    engine = _brevix.current_engine() if engine is None else engine
    return _code(array, _brevix._compress_arrow, False, _texts, progress, threads=threads,
                 level=level, format=format, engine=engine)


def decompress_array(array, *, threads=0, encoding="utf-8", errors="strict", max_size=...,
                     engine=None, progress=None):
    _import_pyarrow()
    if encoding is not None and (encoding.lower().replace("_", "-") not in ("utf-8", "utf8")
                                 or errors != "strict"):
        raise ValueError("Arrow arrays decompress to UTF-8 strings (encoding='utf-8', "
                         "errors='strict') or to binaries (encoding=None)")
    engine = _brevix.current_engine() if engine is None else engine
    return _code(array, _brevix._decompress_arrow, encoding is not None, _streams, progress,
                 as_text=encoding is not None, max_size=max_size, threads=threads, engine=engine)
