"""Hostile input costs a bounded amount.

The fixtures in tests/fixtures/hostile are a few bytes each that declare or
build far more text than they hold (written by tests/fixtures/make_hostile,
see its README). Raw streams are bounded by default; the .brx container by
the sizes its records declare.
"""

import io
import tracemalloc
from pathlib import Path

import pytest

import brevix

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "hostile"
DEFAULT_LIMIT = 64 << 20
LIMIT_HINT = r"limit of {} bytes.*max_size=N.*max_size=None for no limit"


def fixture(name):
    return (FIXTURES / name).read_bytes()


def decode_one(packed, **kw):
    return brevix.decompress(packed, **kw)


def decode_in_batch(packed, **kw):
    return brevix.decompress_many([packed], **kw)[0]


def decode_in_arrow(packed, **kw):
    pa = pytest.importorskip("pyarrow")
    return brevix.decompress_many(pa.array([packed], pa.binary()), **kw)[0].as_py()


RAW_DECODERS = [decode_one, decode_in_batch, decode_in_arrow]


@pytest.mark.parametrize("decode", RAW_DECODERS)
def test_a_huge_declared_text_is_refused_by_default_naming_the_limit(decode):
    # Four bytes declaring 2^28 - 1 tokens: without a default limit they
    # decoded to 1.88 GB.
    with pytest.raises(ValueError, match=LIMIT_HINT.format(DEFAULT_LIMIT)):
        decode(fixture("raw_huge_token_count.bvx"))


@pytest.mark.parametrize("decode", RAW_DECODERS)
def test_tokens_of_no_bytes_are_refused_even_without_a_limit(decode):
    # 13 bytes holding 2^26 empty tokens: 786 MB of token records for ''.
    with pytest.raises(ValueError, match="token of no bytes"):
        decode(fixture("raw_empty_tokens.bvx"), max_size=None)


@pytest.mark.parametrize("decode", RAW_DECODERS)
def test_copies_of_no_tokens_are_refused_even_without_a_limit(decode):
    # A kilobyte holding a million copies that add nothing (a 99 KB stream
    # of 10^8 took 34.5 s for 2 bytes of text).
    with pytest.raises(ValueError, match="back-reference of no tokens"):
        decode(fixture("raw_copies_of_no_tokens.bvx"), max_size=None)


@pytest.mark.parametrize("decode", RAW_DECODERS)
def test_declared_tokens_past_the_limit_are_refused_at_the_first(decode):
    # 2^26 two-byte tokens by doubling copies: 128 MiB declared, refused as
    # soon as the first token shows what the rest must at least hold,
    # rather than after building 64 MiB of text.
    with pytest.raises(ValueError, match=LIMIT_HINT.format(DEFAULT_LIMIT)):
        decode(fixture("raw_doubling_copies.bvx"))


def test_default_limit_is_64_mib_for_short_streams_and_max_size_lifts_it():
    assert brevix.decompress(fixture("raw_one_byte_tokens_64mib.bvx")) == "x" * DEFAULT_LIMIT
    past = fixture("raw_one_byte_tokens_past_64mib.bvx")
    with pytest.raises(ValueError, match=LIMIT_HINT.format(DEFAULT_LIMIT)):
        brevix.decompress(past)
    assert len(brevix.decompress(past, max_size=None)) == DEFAULT_LIMIT + 1
    assert len(brevix.decompress(past, max_size=DEFAULT_LIMIT + 1)) == DEFAULT_LIMIT + 1
    with pytest.raises(ValueError, match=rf"limit of {DEFAULT_LIMIT} bytes$"):
        brevix.decompress(past, max_size=DEFAULT_LIMIT)


def test_default_limit_grows_with_the_stream():
    # A long ordinary text compresses far less than 1024 to 1, so its
    # stream is never refused by default, whatever its length.
    text = "It was the best of times, it was the worst of times. " * 20000
    packed = brevix.compress(text)
    assert brevix.decompress(packed) == text
    assert brevix.decompress(packed, max_size=len(text)) == text


@pytest.mark.parametrize("arrow", [False, True])
def test_a_batch_is_bounded_by_default_as_a_whole(arrow):
    # Each item (14 bytes) decodes to 64 MiB, within its own default limit,
    # but a batch of them may not take 64 MiB per item: refused unless
    # max_size says so.
    items = [fixture("raw_one_byte_tokens_64mib.bvx")] * 2
    if arrow:
        pa = pytest.importorskip("pyarrow")
        items = pa.array(items, pa.binary())
    with pytest.raises(ValueError, match=r"item 1: the batch's streams decode to more than the "
                                         rf"limit of {DEFAULT_LIMIT} bytes together.*"
                                         r"max_size=N.*max_size=None for no limit"):
        brevix.decompress_many(items, encoding=None, threads=1)
    out = brevix.decompress_many(items, encoding=None, max_size=DEFAULT_LIMIT)
    assert [len(item.as_py() if arrow else item) for item in out] == [DEFAULT_LIMIT] * 2


# Never read empty as a text: zero bytes are what a crash or a full disk
# leaves behind, and must not read as an empty document.
def read_with_unpack(path):
    return brevix.unpack(path.read_bytes())


def read_with_decompressor(path):
    d = brevix.BrevixDecompressor()
    return d.decompress(path.read_bytes()) + d.flush()


def read_with_open(path):
    with brevix.open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("read", [read_with_unpack, read_with_decompressor, read_with_open])
def test_an_empty_brx_input_is_refused(tmp_path, read):
    empty = tmp_path / "empty.txt.brx"
    empty.write_bytes(b"")
    with pytest.raises(brevix.BrxError, match="the input is empty"):
        read(empty)
    # An empty text still makes a container, which reads back as empty.
    empty.write_bytes(brevix.pack(""))
    assert read(empty) in ("", b"")


class CountingFile(io.BytesIO):
    """A file in memory that counts the reads made of it and the bytes they
    return."""

    def __init__(self, data):
        super().__init__(data)
        self.reads = 0
        self.bytes_read = 0

    def read(self, size=-1):
        data = super().read(size)
        self.reads += 1
        self.bytes_read += len(data)
        return data


def test_the_first_seek_reads_the_frame_records_once_a_window_at_a_time():
    # 2,500 members of 21 frames of 1 KiB each: the first seek scans every
    # frame record. Scanned one record per read, into a Python tuple per
    # frame, a file of a million one-byte frames took 13.6 s and 175 MB
    # before the first seek decoded anything, against 1.1 s to unpack it all.
    text = "ab " * 7000
    members = 2500
    frames = members * -(-len(text) // brevix.MIN_FRAME_SIZE)
    data = brevix.pack(text, frame_size=brevix.MIN_FRAME_SIZE) * members
    whole = text.encode() * members
    counted = CountingFile(data)
    with brevix.open(counted) as f:
        tracemalloc.start()
        target = len(whole) // 2 + 7
        assert f.seek(target) == target
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        assert counted.reads <= frames // 100, counted.reads
        assert counted.bytes_read <= len(data) + (256 << 10), counted.bytes_read
        assert peak <= 32 * frames + (1 << 20), peak
        # And the index finds every frame, in every member.
        assert f.read(10) == whole[target:target + 10]
        for position in (5, len(whole) - 3, len(text) * 17 + 1000, 0):
            f.seek(position)
            assert f.read(4) == whole[position:position + 4], position
        assert f.seek(0, io.SEEK_END) == len(whole)
