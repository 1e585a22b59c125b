"""BrevixDecompressor behaves as lzma.LZMADecompressor: one member, eof,
unused_data, needs_input and max_length."""

import lzma

import pytest

import brevix

TEXT = "".join(f"Line {i}: the quick brown fox jumps over the lazy dog.\n" for i in range(3000))
RAW = TEXT.encode()


@pytest.fixture(scope="module")
def member():
    return brevix.pack(TEXT, frame_size=4096, threads=1)


def test_bytes_after_the_member_go_to_unused_data_with_the_text_kept(member):
    d = brevix.BrevixDecompressor()
    assert d.decompress(member + b"next member or garbage") == RAW
    assert d.eof and not d.needs_input
    assert d.unused_data == b"next member or garbage"
    with pytest.raises(EOFError):
        d.decompress(b"more")


def test_a_second_member_is_left_for_another_decompressor_as_lzma_does(member):
    both = member + brevix.pack("second text")
    d = brevix.BrevixDecompressor()
    assert d.decompress(both) == RAW
    assert brevix.BrevixDecompressor().decompress(d.unused_data) == b"second text"
    # The same shape as lzma's own decompressor.
    xz = lzma.compress(b"first") + lzma.compress(b"second")
    ld = lzma.LZMADecompressor()
    assert ld.decompress(xz) == b"first" and ld.eof and ld.unused_data == lzma.compress(b"second")


@pytest.mark.parametrize("piece", [1, 7, 1000, 1 << 20])
def test_fed_in_pieces_the_text_comes_out_whole_and_eof_at_the_end(member, piece):
    d = brevix.BrevixDecompressor()
    out = []
    for at in range(0, len(member), piece):
        assert not d.eof
        out.append(d.decompress(member[at : at + piece]))
    assert b"".join(out) == RAW
    assert d.eof and d.unused_data == b""


@pytest.mark.parametrize("limit", [1, 333, 50_000])
def test_max_length_bounds_each_call_and_needs_input_tells_when_to_feed(member, limit):
    d = brevix.BrevixDecompressor()
    half = len(member) // 2
    pieces = [member[:half], member[half:] + b"TAIL"]
    out = []
    idle = 0
    while not d.eof:
        data = pieces.pop(0) if d.needs_input and pieces else b""
        got = d.decompress(data, max_length=limit)
        assert len(got) <= limit
        idle = 0 if got or data else idle + 1
        assert idle < 2, "needs_input must ask for input when nothing more can come without it"
        out.append(got)
    assert b"".join(out) == RAW
    assert d.unused_data == b"TAIL"


def test_max_length_zero_returns_nothing_and_keeps_the_input(member):
    d = brevix.BrevixDecompressor()
    assert d.decompress(member, max_length=0) == b""
    assert not d.eof
    assert d.decompress(b"") == RAW and d.eof


def test_needs_input_before_the_member_is_complete(member):
    d = brevix.BrevixDecompressor()
    d.decompress(member[:30])
    assert d.needs_input and not d.eof and d.unused_data == b""


def test_flush_reports_a_cut_member_and_returns_the_rest_otherwise(member):
    d = brevix.BrevixDecompressor()
    d.decompress(member[:-5])
    with pytest.raises(brevix.BrxError, match="truncated"):
        d.flush()
    d = brevix.BrevixDecompressor()
    head = d.decompress(member + b"x", max_length=10)
    assert head + d.flush() == RAW


def test_garbage_instead_of_a_member_is_refused(member):
    with pytest.raises(brevix.BrxError, match="not a .brx file"):
        brevix.BrevixDecompressor().decompress(b"plain text, not a container")


@pytest.mark.parametrize("threads", [1, 2])
def test_without_more_input_the_frames_in_flight_come_out_and_then_input_is_asked_for(threads):
    # What a flushed, still open member holds: its frames decode with no
    # more input, needs_input staying false until their text is out.
    c = brevix.BrevixCompressor(frame_size=4096)
    data = c.compress(TEXT) + c.flush(brevix.FLUSH_FRAME)
    d = brevix.BrevixDecompressor(threads=threads)
    out = [d.decompress(data)]
    calls = 0
    while not d.needs_input:
        out.append(d.decompress(b""))
        calls += 1
        assert calls <= 200, "decompress(b'') must make progress while needs_input is false"
    assert b"".join(out) == RAW and not d.eof
    with pytest.raises(brevix.BrxError, match="truncated"):
        d.flush()
