"""brevix.open: seek and tell as gzip.open has them, name and mode, and
seeks that start decoding at the frame that holds the target."""

import gzip
import io
import random

from pathlib import Path

import pytest

import brevix

FRAME = 4096
TEXT = "".join(f"Line {i}: the quick brown fox jumps over the lazy dog.\n" for i in range(4000)).encode()


@pytest.fixture(scope="module")
def brx_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("seek") / "t.brx"
    # Two members, the second with its assets embedded: seeks cross members.
    half = len(TEXT) // 2
    path.write_bytes(brevix.pack(TEXT[:half], frame_size=FRAME)
                     + brevix.pack(TEXT[half:], frame_size=FRAME, embed_assets=True))
    return path


def test_random_seeks_and_reads_agree_with_gzip(brx_path, tmp_path):
    gz_path = tmp_path / "t.gz"
    gz_path.write_bytes(gzip.compress(TEXT))
    rng = random.Random(5)
    with brevix.open(brx_path) as b, gzip.open(gz_path) as g:
        assert b.seekable()
        for _ in range(60):
            whence = rng.choice([io.SEEK_SET, io.SEEK_CUR])
            offset = rng.randrange(0, len(TEXT) + 100) if whence == io.SEEK_SET else rng.randrange(-20_000, 20_000)
            if whence == io.SEEK_CUR and g.tell() + offset < 0:
                offset = -g.tell()
            assert b.seek(offset, whence) == g.seek(offset, whence)
            size = rng.choice([0, 1, 100, 10_000, -1])
            assert b.read(size) == g.read(size)
            assert b.tell() == g.tell()


def test_seek_from_the_end_and_past_it(brx_path):
    with brevix.open(brx_path) as f:
        assert f.seek(-10, io.SEEK_END) == len(TEXT) - 10
        assert f.read() == TEXT[-10:]
        assert f.seek(len(TEXT) + 50) == len(TEXT)
        assert f.read() == b""
        assert f.seek(-5) == 0 and f.read(4) == TEXT[:4]


def test_a_seek_decodes_only_the_frame_it_lands_in(brx_path, tmp_path):
    # Frame 1 is damaged: reading from the start fails, but a seek beyond
    # it lands in a later frame and reads on from there.
    data = bytearray(brx_path.read_bytes())
    data[9 + 15 + 40] ^= 0x10  # after the header and frame 1's head
    damaged = tmp_path / "damaged.brx"
    damaged.write_bytes(bytes(data))
    with brevix.open(damaged) as f, pytest.raises(brevix.BrxError, match="frame 1"):
        f.read()
    target = len(TEXT) // 3
    with brevix.open(damaged) as f:
        f.seek(target)
        assert f.read(50_000) == TEXT[target : target + 50_000]
        # Going back into the damaged frame reports it.
        with pytest.raises(brevix.BrxError, match="frame 1"):
            f.seek(10)


def test_text_mode_tell_and_seek_return_to_a_line(brx_path):
    with brevix.open(brx_path, "rt", encoding="utf-8") as f:
        f.readline()
        mark = f.tell()
        line = f.readline()
        f.read(1000)
        f.seek(mark)
        assert f.readline() == line == TEXT.decode().splitlines(keepends=True)[1]


def test_name_and_mode_like_gzip(tmp_path, brx_path):
    with brevix.open(brx_path) as f:
        assert f.name == str(brx_path) and f.mode == "rb"
    for mode in ("wb", "ab", "xb"):
        target = tmp_path / f"{mode}.brx"
        with brevix.open(target, mode) as f:
            assert f.name == str(target) and f.mode == "wb"
            assert not f.seekable()
            with pytest.raises(io.UnsupportedOperation):
                f.seek(0)


def test_unseekable_source_refuses_seek_but_reads(brx_path):
    class Pipe(io.RawIOBase):
        def __init__(self, data):
            self._data = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, b):
            return self._data.readinto(b)

    with brevix.open(Pipe(brx_path.read_bytes())) as f:
        assert not f.seekable()
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
        assert f.read() == TEXT


def test_damaged_layout_falls_back_to_decoding_and_reports_the_damage(tmp_path, brx_path):
    path = tmp_path / "garbage.brx"
    path.write_bytes(brx_path.read_bytes() + b"trailing garbage")
    with brevix.open(path) as f:
        with pytest.raises(brevix.BrxError, match="trailing garbage"):
            f.seek(0, io.SEEK_END)


LEGACY = Path(__file__).resolve().parents[1] / "fixtures" / "legacy"


def test_seeks_find_the_frames_of_old_and_new_members_alike(tmp_path):
    # Members of versions 1 and 2 (written before version 3), a version 3
    # member of many frames and an empty one: one index, one text.
    old = [(LEGACY / f"{name}.brx").read_bytes() for name in ("v1_frames", "v2_embedded", "v1_empty")]
    old_text = b"".join((LEGACY / f"{name}.txt").read_bytes() for name in ("v1_frames", "v2_embedded", "v1_empty"))
    new_text = TEXT[:30_000]
    path = tmp_path / "mixed.brx"
    path.write_bytes(old[0] + brevix.pack(new_text, frame_size=FRAME) + old[1] + brevix.pack(b"") + old[2])
    text = old_text[:4530] + new_text + old_text[4530:]
    rng = random.Random(9)
    with brevix.open(path) as f:
        assert f.seek(0, io.SEEK_END) == len(text)
        # The frames were found from their records, not by decoding.
        assert f._indexed and len(f._frames) == 5 + len(new_text) // FRAME + 1 + 1
        for _ in range(40):
            at = rng.randrange(0, len(text))
            assert f.seek(at) == at
            assert f.read(3000) == text[at : at + 3000]


@pytest.fixture(scope="module")
def three_members(tmp_path_factory):
    """An empty member, then two of many frames: (path, data, frame index)."""
    half = len(TEXT) // 2
    data = (brevix.pack(b"") + brevix.pack(TEXT[:half], frame_size=FRAME)
            + brevix.pack(TEXT[half:], frame_size=FRAME, embed_assets=True))
    path = tmp_path_factory.mktemp("places") / "three.brx"
    path.write_bytes(data)
    with brevix.open(path) as f:
        f.seek(0, io.SEEK_END)
        return path, data, f._frames


# (frame, member) as messages count them, from 1; the empty member counts.
DAMAGED_FRAMES = [(1, 2), (5, 2), (2, 3), (9, 3)]


@pytest.mark.parametrize("frame, member", DAMAGED_FRAMES)
@pytest.mark.parametrize("how", ["seek into it", "read on into it after a seek"])
def test_a_seek_names_a_damaged_frame_as_reading_through_does(three_members, tmp_path, frame,
                                                              member, how):
    path, data, index = three_members
    k = index.member_first_frames[member - 2] + frame - 1
    record = index.records[k]
    damaged = bytearray(data)
    damaged[record + index.record_sizes[k] // 2] ^= 0x10
    damaged_path = tmp_path / "damaged.brx"
    damaged_path.write_bytes(bytes(damaged))
    place = f"frame {frame} of member {member} at offset {record}"
    with brevix.open(damaged_path) as f, pytest.raises(brevix.BrxError) as through:
        f.read()
    assert place in str(through.value)
    with brevix.open(damaged_path) as f, pytest.raises(brevix.BrxError) as sought:
        if how == "seek into it":
            f.seek(index.text_starts[k] + 7)
        else:
            f.seek(max(index.text_starts[k] - 7, 0))
            f.read(100)
    assert place in str(sought.value)
