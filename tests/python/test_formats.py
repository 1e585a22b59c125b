"""Choosing the stream format from Python: every call that writes takes
format=1 or 2, and every reader takes streams and containers of either
format without being told which."""

import io

import pytest

import brevix
from module_support import SAMPLE_TEXT

# English and Cyrillic words, so that format 2's word contexts and its
# spelling of words outside the vocabulary both come into play.
TEXT = SAMPLE_TEXT * 6 + "Съешь же ещё этих мягких французских булок, да выпей чаю.\n" * 4
MESSAGES = ["", "x", SAMPLE_TEXT, "Привет, мир. " * 5, SAMPLE_TEXT * 3]
# A format-2 stream names itself by its first two bytes; those of an engine
# with a primer start from its primer's models and say so.
FORMAT_2_TAG = b"\x82\x00"
PRIMED_FORMAT_2_TAG = b"\x83\x00"
FORMATS = [brevix.FORMAT_1, brevix.FORMAT_2]


def samples():
    """Samples of one kind, for an engine whose vocabulary is not the default's."""
    return [f"order {i} shipped to depot-{i % 7} status=ok crate={i * 37}\n" for i in range(300)]


@pytest.fixture(scope="module")
def other_engine():
    return brevix.train_engine(samples(), primer_size=2048)


def test_format_1_stays_the_default_and_format_2_names_itself():
    default = brevix.compress(TEXT)
    assert default == brevix.compress(TEXT, format=brevix.FORMAT_1)
    assert not default.startswith(FORMAT_2_TAG)
    packed = brevix.compress(TEXT, format=brevix.FORMAT_2)
    assert packed.startswith(FORMAT_2_TAG)
    assert len(packed) < len(default)
    assert brevix.pack(TEXT) == brevix.pack(TEXT, format=brevix.FORMAT_1)


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("level", [brevix.MIN_LEVEL, brevix.DEFAULT_LEVEL, brevix.MAX_LEVEL])
def test_raw_stream_round_trips_at_every_level(fmt, level):
    for text in MESSAGES + [TEXT]:
        assert brevix.decompress(brevix.compress(text, level=level, format=fmt)) == text


@pytest.mark.parametrize("fmt", FORMATS)
def test_batch_items_are_the_streams_compress_writes(fmt):
    packed = brevix.compress_many(MESSAGES, format=fmt, threads=2)
    assert packed == [brevix.compress(m, format=fmt) for m in MESSAGES]
    assert brevix.decompress_many(packed, threads=2) == MESSAGES


@pytest.mark.parametrize("fmt", FORMATS)
def test_container_frames_hold_the_chosen_format(fmt):
    # One frame: its payload is the raw stream of the whole text at the
    # container's level, in the chosen format.
    container = brevix.pack(TEXT, format=fmt)
    assert brevix.compress(TEXT, level=brevix.DEFAULT_PACK_LEVEL, format=fmt) in container
    assert brevix.unpack(container) == TEXT
    many_frames = brevix.pack(TEXT * 4, format=fmt, frame_size=brevix.MIN_FRAME_SIZE, threads=2)
    assert brevix.unpack(many_frames, threads=2) == TEXT * 4


def test_members_of_both_formats_read_as_one_text():
    mixed = brevix.pack("first, ", format=1) + brevix.pack(TEXT, format=2) + brevix.pack("last")
    assert brevix.unpack(mixed) == "first, " + TEXT + "last"


def test_file_written_in_format_2_reads_and_seeks(tmp_path):
    path = tmp_path / "text.brx"
    data = TEXT.encode() * 4
    with brevix.open(path, "wb", format=2, frame_size=brevix.MIN_FRAME_SIZE) as f:
        f.write(data[:1000])
        f.flush()
        f.write(data[1000:])
    # Appending in the other format adds a member that reads on seamlessly.
    with brevix.BrevixFile(path, "ab", format=1) as f:
        f.write(b"tail")
    data += b"tail"
    with brevix.open(path) as f:
        assert f.read() == data
        for offset in (len(data) - 10, 3000, 0, 1500):
            f.seek(offset)
            assert f.read(700) == data[offset:offset + 700]
    with brevix.open(path, "rt", encoding="utf-8") as f:
        assert f.read() == data.decode()


def test_text_mode_writes_format_2(tmp_path):
    path = tmp_path / "notes.brx"
    with brevix.open(path, "wt", encoding="utf-8", format=2) as f:
        f.write(TEXT)
    assert FORMAT_2_TAG in path.read_bytes()
    assert brevix.unpack(path.read_bytes()) == TEXT


def test_compressor_flushes_decode_as_they_come():
    compressor = brevix.BrevixCompressor(format=2, frame_size=brevix.MIN_FRAME_SIZE)
    decompressor = brevix.BrevixDecompressor()
    pieces = [TEXT[:500], TEXT[500:3000], TEXT[3000:]]
    got = b""
    for i, piece in enumerate(pieces):
        out = compressor.compress(piece) + compressor.flush(brevix.FLUSH_FRAME)
        got += decompressor.decompress(out)
        while not decompressor.needs_input:  # frames still being decoded
            got += decompressor.decompress(b"")
        # Everything handed over so far decodes without more input.
        assert got == "".join(pieces[:i + 1]).encode()
    got += decompressor.decompress(compressor.flush())
    assert got == TEXT.encode() and decompressor.eof


def test_member_flush_in_format_2_ends_a_complete_container():
    compressor = brevix.BrevixCompressor(format=2)
    head = compressor.compress(TEXT) + compressor.flush(brevix.FLUSH_MEMBER)
    assert brevix.unpack(head) == TEXT
    rest = compressor.compress("more") + compressor.flush()
    assert brevix.unpack(head + rest) == TEXT + "more"


@pytest.mark.parametrize("fmt", FORMATS)
def test_explicit_engine_paths_write_the_chosen_format(fmt, other_engine, tmp_path):
    text = "".join(samples()[:40]) + TEXT
    packed = brevix.compress(text, format=fmt, engine=other_engine)
    assert packed.startswith(PRIMED_FORMAT_2_TAG) == (fmt == 2)
    assert brevix.decompress(packed, engine=other_engine) == text
    container = brevix.pack(text, format=fmt, engine=other_engine)
    assert brevix.compress(text, level=brevix.DEFAULT_PACK_LEVEL, format=fmt,
                           engine=other_engine) in container
    assert brevix.unpack(container, engine=other_engine) == text
    path = tmp_path / "engine.brx"
    with brevix.open(path, "wb", format=fmt, engine=other_engine) as f:
        f.write(text.encode())
    assert path.read_bytes() == container
    with brevix.open(path, engine=other_engine) as f:
        assert f.read() == text.encode()


@pytest.mark.parametrize("fmt", FORMATS)
def test_stream_decoded_with_another_engine_fails_cleanly_or_differs(fmt, other_engine):
    # A raw stream records no engine: decoded with another one it gives
    # other text or a ValueError, in either format, and never crashes.
    for writer, reader in ((other_engine, brevix.default_engine()),
                           (brevix.default_engine(), other_engine)):
        packed = brevix.compress(TEXT, format=fmt, engine=writer)
        try:
            out = brevix.decompress(packed, encoding=None, engine=reader)
        except ValueError:
            continue
        assert out != TEXT.encode()


def test_primed_engine_streams_start_from_its_primer_wherever_they_are_read(other_engine):
    # An engine with a primer writes format-2 streams that start from the
    # models its primer left, tagged 83: smaller for its own kind of text,
    # refused as the wrong engine without it, and read from a container that
    # carries the engine's assets with no engine given.
    message = "order 9001 shipped to depot-3 status=ok crate=1234\n"
    packed = brevix.compress(message, format=2, engine=other_engine)
    assert packed.startswith(PRIMED_FORMAT_2_TAG)
    assert brevix.decompress(packed, engine=other_engine) == message
    assert len(packed) < len(brevix.compress(message, format=2))
    with pytest.raises(brevix.WrongEngineError):
        brevix.decompress(packed)
    container = brevix.pack(message * 3, format=2, engine=other_engine, embed_assets=True)
    assert brevix.unpack(container) == message * 3


def test_container_of_another_engine_is_refused_in_format_2(other_engine):
    container = brevix.pack(TEXT, format=2, engine=other_engine)
    with pytest.raises(brevix.BrxError, match=f"{other_engine.fingerprint:#018x}"):
        brevix.unpack(container)


WRITERS = {
    "compress": lambda fmt, tmp: brevix.compress("text", format=fmt),
    "compress engine": lambda fmt, tmp: brevix.compress(
        "text", format=fmt, engine=brevix.default_engine()),
    "compress_many": lambda fmt, tmp: brevix.compress_many(["text"], format=fmt),
    "pack": lambda fmt, tmp: brevix.pack("text", format=fmt),
    "pack engine": lambda fmt, tmp: brevix.pack("text", format=fmt,
                                                engine=brevix.default_engine()),
    "BrevixCompressor": lambda fmt, tmp: brevix.BrevixCompressor(format=fmt),
    "open": lambda fmt, tmp: brevix.open(tmp / "out.brx", "wb", format=fmt),
    "open engine": lambda fmt, tmp: brevix.open(io.BytesIO(), "wb", format=fmt,
                                                engine=brevix.default_engine()),
    "BrevixFile": lambda fmt, tmp: brevix.BrevixFile(io.BytesIO(), "wb", format=fmt),
}


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("fmt, error", [(0, ValueError), (3, ValueError), (-1, ValueError),
                                        ("2", TypeError), (2.0, TypeError), (None, TypeError)])
def test_invalid_format_is_refused_by_every_writer(writer, fmt, error, tmp_path):
    with pytest.raises(error) as excinfo:
        WRITERS[writer](fmt, tmp_path)
    if error is ValueError:
        assert "1 or 2" in str(excinfo.value)
    # Refused before the file is even created.
    assert not (tmp_path / "out.brx").exists()


def test_arrow_and_pandas_batches_take_the_format():
    pa = pytest.importorskip("pyarrow")
    pd = pytest.importorskip("pandas")
    array = pa.array(MESSAGES + [None])
    packed = brevix.compress_many(array, format=2)
    assert packed.to_pylist()[:-1] == [brevix.compress(m, format=2) for m in MESSAGES]
    assert brevix.decompress_many(packed).to_pylist() == MESSAGES + [None]
    series = pd.Series(MESSAGES, index=range(10, 10 + len(MESSAGES)))
    packed_series = brevix.compress_many(series, format=2)
    assert packed_series.tolist() == [brevix.compress(m, format=2) for m in MESSAGES]
    with pytest.raises(ValueError, match="1 or 2"):
        brevix.compress_many(array, format=3)
