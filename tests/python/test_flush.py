"""Flushing a compressor or a file before the end: what was written so far is
readable while the writer stays open, and flushing changes no text."""

import random

import pytest

import brevix

SMALL_FRAMES = 4096


def log_lines(count, seed):
    """Lines of a service log, as a program writing one would flush them."""
    rng = random.Random(seed)
    users = ["ann", "bob", "chen", "dana"]
    actions = ["logged in", "opened report 17", "saved the draft", "logged out after idle"]
    return [f"2024-05-{1 + i % 28:02d} 12:{i % 60:02d}:{rng.randrange(60):02d} user {rng.choice(users)} "
            f"{rng.choice(actions)}\n" for i in range(count)]


LINES = log_lines(1500, 1)
# Where the writer flushes: after the first line, after a few more, after a
# stretch of several frames, and twice in a row with nothing between.
FLUSH_AFTER = [1, 4, 4, 700, 1500]


def read_with_file_object(path):
    with brevix.open(path, "rt", encoding="utf-8") as f:
        return f.read()


def decode_so_far(data):
    """The text of container data that may stop inside its last member, as
    an incremental reader gets it: member after member, up to where it stops."""
    text = b""
    while data:
        d = brevix.BrevixDecompressor()
        text += d.decompress(data)
        while not d.eof and not d.needs_input:  # frames still being decoded
            text += d.decompress(b"")
        data = d.unused_data if d.eof else b""
    return text


def read_incrementally(path):
    return decode_so_far(path.read_bytes()).decode("utf-8")


READERS = {
    "unpack": lambda path: brevix.unpack(path.read_bytes()),
    "brevix.open": read_with_file_object,
    "BrevixDecompressor": read_incrementally,
}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("mode", ["binary", "text"])
def test_file_flush_makes_what_was_written_readable_while_the_writer_is_open(tmp_path, reader, mode):
    path = tmp_path / "service.log.brx"
    written = []
    opened = brevix.open(path, "wb", frame_size=SMALL_FRAMES) if mode == "binary" else \
        brevix.open(path, "wt", encoding="utf-8", frame_size=SMALL_FRAMES)
    with opened as log:
        start = 0
        for end in FLUSH_AFTER:
            for line in LINES[start:end]:
                log.write(line.encode() if mode == "binary" else line)
            written.extend(LINES[start:end])
            start = end
            log.flush()
            assert READERS[reader](path) == "".join(written), f"after {end} lines"
    assert READERS[reader](path) == "".join(LINES)


def test_frame_flush_is_readable_incrementally_but_the_open_member_is_truncated(tmp_path):
    path = tmp_path / "frames.brx"
    with brevix.open(path, "wb", frame_size=SMALL_FRAMES) as log:
        log.write("".join(LINES[:300]).encode())
        log.flush(brevix.FLUSH_FRAME)
        assert read_incrementally(path) == "".join(LINES[:300])
        with pytest.raises(brevix.BrxError, match="truncated"):
            brevix.unpack(path.read_bytes())
    assert brevix.unpack(path.read_bytes()) == "".join(LINES[:300])


# (flushes between the pieces, the members the output then holds)
COMPRESSOR_CASES = {
    "frames": ([brevix.FLUSH_FRAME] * 3, 1),
    "members": ([brevix.FLUSH_MEMBER] * 3, 4),
    "mixed": ([brevix.FLUSH_FRAME, brevix.FLUSH_MEMBER, brevix.FLUSH_FRAME], 2),
}


@pytest.mark.parametrize("case", COMPRESSOR_CASES)
def test_compressor_flush_hands_out_every_byte_for_the_text_so_far(case):
    modes, members = COMPRESSOR_CASES[case]
    pieces = ["".join(LINES[i::4]) for i in range(4)]
    c = brevix.BrevixCompressor(frame_size=SMALL_FRAMES, threads=2)
    out = b""
    for k, mode in enumerate(modes):
        out += c.compress(pieces[k]) + c.flush(mode)
        assert decode_so_far(out) == "".join(pieces[: k + 1]).encode(), k
    out += c.compress(pieces[-1]) + c.flush()
    assert brevix.unpack(out) == "".join(pieces)
    assert (c.bytes_in, c.bytes_out) == (len("".join(pieces)), len(out))
    assert out.count(b"\xb7BRX") == members


def test_member_flush_then_finish_writes_the_same_bytes_as_one_member():
    text = "".join(LINES[:200])
    c = brevix.BrevixCompressor()
    out = c.compress(text) + c.flush(brevix.FLUSH_MEMBER)
    assert out == brevix.pack(text)
    assert c.flush(brevix.FLUSH_MEMBER) == b""  # nothing new: no empty member
    assert c.flush() == b""
    with pytest.raises(ValueError, match="already flushed"):
        c.flush(brevix.FLUSH_FRAME)


@pytest.mark.parametrize("mode", [brevix.FLUSH_FRAME, brevix.FLUSH_MEMBER])
def test_flushing_before_any_data_writes_nothing_and_the_end_is_an_empty_container(mode):
    c = brevix.BrevixCompressor()
    assert c.flush(mode) == b""
    assert c.flush() == brevix.pack("")


def test_closing_a_text_file_after_its_implicit_flush_writes_one_member_as_before(tmp_path):
    # TextIOWrapper.close() flushes the binary file before closing it: that
    # member flush and the close's end of stream must not add a member.
    text = "".join(LINES[:400])
    with brevix.open(tmp_path / "t.brx", "wt", encoding="utf-8") as f:
        f.write(text)
    assert (tmp_path / "t.brx").read_bytes() == brevix.pack(text)


@pytest.mark.parametrize("mode", [0, 4, -1])
def test_unknown_flush_mode_is_refused(mode, tmp_path):
    with pytest.raises(ValueError, match="flush mode"):
        brevix.BrevixCompressor().flush(mode)
    with brevix.open(tmp_path / "x.brx", "wb") as f, pytest.raises(ValueError, match="flush mode"):
        f.flush(mode)
