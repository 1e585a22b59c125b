"""Bytes-like inputs (anything with the buffer protocol) wherever bytes are
taken, decompress's encoding and errors, and the package's version."""

import array
import mmap
import tomllib

import pytest

import brevix
from module_support import REPO_ROOT, SAMPLE_TEXT

RAW = SAMPLE_TEXT.encode()


def as_memoryview(data):
    return memoryview(data)


def as_mmap(data):
    m = mmap.mmap(-1, len(data))
    m.write(data)
    return m


def as_array(data):
    return array.array("B", data)


def as_strided(data):
    # Every byte twice, then every second one: a memoryview that is not
    # contiguous must be read in order, not as its underlying buffer.
    doubled = bytes(b for byte in data for b in (byte, byte))
    return memoryview(doubled)[::2]


KINDS = [as_memoryview, as_mmap, as_array, as_strided, bytearray]
KIND_IDS = ["memoryview", "mmap", "array", "strided memoryview", "bytearray"]


@pytest.mark.parametrize("kind", KINDS, ids=KIND_IDS)
def test_every_function_that_takes_bytes_takes_any_bytes_like_object(kind):
    packed = brevix.compress(RAW)
    container = brevix.pack(RAW)
    assert brevix.compress(kind(RAW)) == packed
    assert brevix.decompress(kind(packed)) == SAMPLE_TEXT
    assert brevix.compress_many([kind(RAW)]) == [packed]
    assert brevix.decompress_many([kind(packed)]) == [SAMPLE_TEXT]
    assert brevix.pack(kind(RAW)) == container
    assert brevix.unpack(kind(container)) == SAMPLE_TEXT
    compressor = brevix.BrevixCompressor()
    assert compressor.compress(kind(RAW)) + compressor.flush() == container
    assert brevix.BrevixDecompressor().decompress(kind(container)) == RAW


@pytest.mark.parametrize("kind", [as_memoryview, as_mmap, as_array], ids=KIND_IDS[:3])
def test_open_writes_bytes_like_objects(tmp_path, kind):
    with brevix.open(tmp_path / "t.brx", "wb") as f:
        assert f.write(kind(RAW)) == len(RAW)
    assert brevix.unpack((tmp_path / "t.brx").read_bytes()) == SAMPLE_TEXT


def test_wide_array_items_are_taken_as_their_bytes():
    wide = array.array("I", [0x20656874, 0x20786f66])  # "the fox " in little-endian words
    assert brevix.decompress(brevix.compress(wide), encoding=None) == wide.tobytes()


@pytest.mark.parametrize(
    "options, expected",
    [
        ({}, "caf\u00e9 au lait"),
        ({"encoding": None}, "caf\u00e9 au lait".encode()),
        ({"encoding": "latin-1"}, "caf\u00e9 au lait".encode().decode("latin-1")),
        ({"encoding": "ascii", "errors": "replace"}, "caf\ufffd\ufffd au lait"),
    ],
    ids=["default utf-8", "bytes", "latin-1", "ascii with replace"],
)
def test_decompress_decodes_as_asked(options, expected):
    assert brevix.decompress(brevix.compress("caf\u00e9 au lait"), **options) == expected


def test_decompress_gives_bytes_for_text_that_is_not_utf8():
    raw = b"caf\xe9 \xff\xfe and more"
    packed = brevix.compress(raw)
    with pytest.raises(UnicodeDecodeError):
        brevix.decompress(packed)
    assert brevix.decompress(packed, encoding=None) == raw
    assert brevix.decompress(packed, encoding=None, max_size=len(raw)) == raw
    with pytest.raises(ValueError):
        brevix.decompress(packed, encoding=None, max_size=len(raw) - 1)


def test_version_is_the_package_version():
    release = tomllib.loads((REPO_ROOT / "pyproject.toml").read_text())["project"]["version"]
    assert brevix.__version__ == release
