"""compress_many and decompress_many on pyarrow arrays."""

import struct

import pytest

import brevix

from module_support import SAMPLE_TEXT

pa = pytest.importorskip("pyarrow", reason="pyarrow is not installed (pip install brevix-text[arrow])")

TEXTS = ["", "word", SAMPLE_TEXT, None, "Ünïcödé 漢字 🎉", None, "  spaced  out  ", SAMPLE_TEXT * 3]


def packed_of(values):
    return [None if v is None else brevix.compress(v) for v in values]


@pytest.mark.parametrize(
    "in_type, out_type",
    [
        (pa.string(), pa.binary()),
        (pa.binary(), pa.binary()),
        (pa.large_string(), pa.large_binary()),
        (pa.large_binary(), pa.large_binary()),
        (pa.string_view(), pa.large_binary()),
        (pa.dictionary(pa.int32(), pa.string()), pa.binary()),
    ],
)
def test_each_item_packs_as_compress_alone_and_nulls_stay_null(in_type, out_type):
    values = [v if v is None or not pa.types.is_binary(in_type) else v.encode() for v in TEXTS]
    if pa.types.is_large_binary(in_type):
        values = [None if v is None else v.encode() for v in TEXTS]
    array = pa.array(values, type=in_type)
    packed = brevix.compress_many(array, threads=2)
    assert packed.type == out_type
    assert packed.null_count == 2
    assert packed.to_pylist() == packed_of(TEXTS)
    packed.validate(full=True)


@pytest.mark.parametrize(
    "packed_type, text_type, bytes_type",
    [
        (pa.binary(), pa.string(), pa.binary()),
        (pa.large_binary(), pa.large_string(), pa.large_binary()),
    ],
)
def test_round_trip_gives_strings_or_binaries(packed_type, text_type, bytes_type):
    packed = pa.array(packed_of(TEXTS), type=packed_type)
    texts = brevix.decompress_many(packed, threads=2)
    assert texts.type == text_type
    assert texts.to_pylist() == TEXTS
    texts.validate(full=True)
    raw = brevix.decompress_many(packed, encoding=None)
    assert raw.type == bytes_type
    assert raw.to_pylist() == [None if t is None else t.encode() for t in TEXTS]


@pytest.mark.parametrize("start, length", [(0, 8), (1, 5), (3, 4), (5, 3), (7, 1), (4, 0)])
def test_sliced_arrays_code_only_their_window(start, length):
    # A slice keeps the parent's buffers and shifts its offsets and validity
    # bits; reading from the buffers' start would code the wrong items.
    array = pa.array(TEXTS)[start : start + length]
    packed = brevix.compress_many(array)
    assert packed.to_pylist() == packed_of(TEXTS[start : start + length])
    assert brevix.decompress_many(packed).to_pylist() == TEXTS[start : start + length]
    packed_slice = brevix.compress_many(pa.array(TEXTS))[start : start + length]
    assert brevix.decompress_many(packed_slice).to_pylist() == TEXTS[start : start + length]


@pytest.mark.parametrize(
    "array",
    [
        pa.array([], type=pa.string()),
        pa.array([], type=pa.large_binary()),
        pa.array([None, None, None], type=pa.string()),
        pa.nulls(4),
        pa.array([""] * 5),
    ],
    ids=["empty string", "empty large binary", "all null", "null type", "empty items"],
)
def test_empty_and_null_arrays_round_trip(array):
    packed = brevix.compress_many(array)
    assert len(packed) == len(array)
    assert packed.null_count == array.null_count
    restored = brevix.decompress_many(packed)
    assert restored.to_pylist() == array.to_pylist()


def test_chunked_arrays_keep_their_chunks():
    chunked = pa.chunked_array([pa.array(TEXTS[:3]), pa.array([], pa.string()), pa.array(TEXTS[3:])])
    packed = brevix.compress_many(chunked)
    assert isinstance(packed, pa.ChunkedArray)
    assert [len(c) for c in packed.chunks] == [3, 0, 5]
    assert packed.to_pylist() == packed_of(TEXTS)
    restored = brevix.decompress_many(packed)
    assert restored.type == pa.string() and restored.to_pylist() == TEXTS
    empty = brevix.compress_many(pa.chunked_array([], type=pa.string()))
    assert isinstance(empty, pa.ChunkedArray) and len(empty) == 0


def test_arrow_batch_matches_the_list_batch():
    texts = [f"{SAMPLE_TEXT[: 40 + i % 90]} number {i}" for i in range(3000)]
    packed = brevix.compress_many(pa.array(texts), threads=2)
    assert packed.to_pylist() == brevix.compress_many(texts, threads=1)
    assert brevix.decompress_many(packed, threads=2).to_pylist() == texts


def test_error_in_an_array_item_names_its_position():
    items = packed_of(["one", "two", "three", "four"])
    items[2] = b"\xff" * 12
    with pytest.raises(ValueError) as single:
        brevix.decompress(items[2])
    with pytest.raises(type(single.value)) as raised:
        brevix.decompress_many(pa.array(items, type=pa.binary()))
    assert str(raised.value) == f"item 2: {single.value}"


def test_invalid_utf8_item_raises_unicode_error_or_gives_binary():
    items = pa.array(packed_of([b"fine", b"ok", b"caf\xe9"]), type=pa.binary())
    with pytest.raises(UnicodeDecodeError) as raised:
        brevix.decompress_many(items)
    assert raised.value.reason.startswith("item 2: ")
    assert brevix.decompress_many(items, encoding=None).to_pylist() == [b"fine", b"ok", b"caf\xe9"]


@pytest.mark.parametrize(
    "offsets, data",
    [
        ([0, 5, 3, 8], b"abcdefgh"),
        ([0, 4, 9, 12], b"abcdefgh"),
        ([-4, 0, 4, 8], b"abcdefgh"),
    ],
    ids=["decreasing", "past the data", "negative"],
)
def test_malformed_offsets_are_refused_not_read(offsets, data):
    # pyarrow validates arrays it builds, but buffers can arrive from
    # elsewhere (the C data interface, IPC without validation): the
    # extension's own check is called on raw buffers here.
    from brevix import _brevix

    buffers = (None, pa.py_buffer(struct.pack("<4i", *offsets)), pa.py_buffer(data), 0, 3, 4)
    with pytest.raises(ValueError, match="malformed Arrow array"):
        _brevix._compress_arrow(*buffers)
    with pytest.raises(ValueError, match="malformed Arrow array"):
        _brevix._decompress_arrow(*buffers, as_text=True)


@pytest.mark.parametrize(
    "offset, length, validity",
    [(0, 4, None), (2, 2, None), (0, 3, b"")],
    ids=["one item too many", "window past the end", "short validity bitmap"],
)
def test_buffers_too_short_for_the_window_are_refused(offset, length, validity):
    from brevix import _brevix

    offsets = pa.py_buffer(struct.pack("<4i", 0, 1, 2, 3))
    validity = None if validity is None else pa.py_buffer(validity)
    with pytest.raises(ValueError, match="malformed Arrow array"):
        _brevix._compress_arrow(validity, offsets, pa.py_buffer(b"abc"), offset, length, 4)


@pytest.mark.parametrize(
    "function, array",
    [
        (brevix.compress_many, pa.array([1, 2, 3])),
        (brevix.decompress_many, pa.array(["strings are not streams"])),
        (brevix.decompress_many, pa.array([1.5])),
    ],
)
def test_arrays_of_other_types_are_refused(function, array):
    with pytest.raises(TypeError, match="expected an Arrow array"):
        function(array)


def test_other_encodings_are_refused_for_arrays():
    with pytest.raises(ValueError, match="UTF-8"):
        brevix.decompress_many(pa.array(packed_of(["x"])), encoding="latin-1")


def test_result_buffers_outlive_the_input():
    array = pa.array(TEXTS)
    packed = brevix.compress_many(array)
    del array
    restored = brevix.decompress_many(packed)
    del packed
    assert restored.to_pylist() == TEXTS


# Byte strings at the edges of well-formed UTF-8: the Arrow path checks the
# decoded texts itself, and must agree with Python's decoder on each.
UTF8_EDGES = [
    b"plain ascii",
    "é 漢 🎉 \U0010ffff".encode(),
    b"\xc2\x80",  # smallest two-byte form
    b"\xc1\xbf",  # overlong two-byte form
    b"\xe0\x9f\xbf",  # overlong three-byte form
    b"\xe0\xa0\x80",  # smallest three-byte form
    b"\xed\x9f\xbf",  # last before the surrogates
    b"\xed\xa0\x80",  # a surrogate
    b"\xef\xbf\xbf",
    b"\xf0\x8f\xbf\xbf",  # overlong four-byte form
    b"\xf0\x90\x80\x80",  # smallest four-byte form
    b"\xf4\x8f\xbf\xbf",  # U+10FFFF
    b"\xf4\x90\x80\x80",  # beyond U+10FFFF
    b"\xf5\x80\x80\x80",
    b"\xff",
    b"\x80 continuation first",
    b"cut \xe6\xbc",  # truncated three-byte form at the end
    b"cut \xf0\x9f\x8e",  # truncated four-byte form at the end
    b"\xe6\x41\x41",  # a lead byte followed by ASCII
]


@pytest.mark.parametrize("raw", UTF8_EDGES, ids=[r.hex() for r in UTF8_EDGES])
def test_utf8_check_of_arrow_path_agrees_with_python(raw):
    packed = pa.array([brevix.compress(raw)], type=pa.binary())
    try:
        expected = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        with pytest.raises(UnicodeDecodeError) as raised:
            brevix.decompress_many(packed)
        assert raised.value.reason == f"item 0: {e.reason}"
        assert (raised.value.start, raised.value.end) == (e.start, e.end)
    else:
        assert brevix.decompress_many(packed).to_pylist() == [expected]
