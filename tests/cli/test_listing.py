"""-l reports what a file holds and -t checks it, without writing files."""

import os
import random
import re

import pytest
from cli_support import SAMPLE_TEXT, english_like, folder_listing


def parse_listing(stdout: bytes):
    lines = stdout.decode().splitlines()
    assert lines[0].split() == [
        "Frames", "Compressed", "Uncompressed", "Ratio", "Assets", "Embedded", "Checksum", "Filename",
    ]
    return lines[1:]


def number(text: str) -> int:
    return int(text.replace(",", ""))


@pytest.mark.parametrize("frame_size, text_size", [(4096, 50_000), (65536, 50_000), (1024, 1024), (4096, 0)])
def test_listing_counts_frames_and_sizes(brevix, tmp_path, frame_size, text_size):
    text = english_like(text_size, seed=2)
    (tmp_path / "t.txt").write_bytes(text)
    assert brevix("--frame-size", frame_size, "t.txt").returncode == 0
    packed_size = (tmp_path / "t.txt.brx").stat().st_size

    result = brevix("-l", "-v", "t.txt.brx")
    assert result.returncode == 0, result.stderr
    rows = parse_listing(result.stdout)
    frames, packed, unpacked, ratio, assets, embedded, checksum, name = rows[0].split()
    assert (number(packed), number(unpacked), name, embedded) == (packed_size, text_size, "t.txt.brx", "no")
    if text_size:
        assert float(ratio) == pytest.approx(text_size / packed_size, abs=0.001)
    frame_rows = [r.split() for r in rows if re.match(r"^\s+\d+\s+[\d,]+\s+(packed|stored)\s", r)]
    assert len(frame_rows) == number(frames)
    # Frames are cut at whitespace no later than the frame size, and together
    # hold the whole text.
    assert sum(number(r[3]) for r in frame_rows) == text_size
    assert all(number(r[3]) <= frame_size for r in frame_rows)
    if text_size > frame_size:
        assert number(frames) >= text_size // frame_size
    assert re.fullmatch(r"0x[0-9a-f]{16}", assets) and re.fullmatch(r"0x[0-9a-f]{16}", checksum)
    assert folder_listing(tmp_path) == ["t.txt", "t.txt.brx"]


def test_listing_several_files_ends_with_totals(brevix, tmp_path):
    for name, text in {"a": SAMPLE_TEXT, "b": english_like(30_000, seed=4)}.items():
        (tmp_path / name).write_bytes(text)
    assert brevix("a", "b").returncode == 0
    rows = parse_listing(brevix("-l", "a.brx", "b.brx").stdout)
    assert len(rows) == 3 and rows[2].endswith("2 files")
    assert number(rows[2].split()[2]) == len(SAMPLE_TEXT) + 30_000


def test_listing_a_concatenation_counts_its_members(brevix):
    joined = brevix("-c", stdin_bytes=b"one\n").stdout + brevix("-c", stdin_bytes=b"two\n").stdout
    rows = parse_listing(brevix("-l", stdin_bytes=joined).stdout)
    assert rows[0].split()[6:8] == ["2", "members"]
    assert number(rows[0].split()[2]) == 8


@pytest.mark.parametrize("source", ["file", "stdin"])
def test_test_option_checks_without_writing(brevix, tmp_path, source):
    packed = brevix("-c", stdin_bytes=SAMPLE_TEXT).stdout
    (tmp_path / "ok.brx").write_bytes(packed)
    args, data = (["ok.brx"], b"") if source == "file" else ([], packed)
    result = brevix("-t", "-v", *args, stdin_bytes=data)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b""
    assert f"OK, {len(SAMPLE_TEXT):,} bytes of text in 1 member" in result.stderr
    assert folder_listing(tmp_path) == ["ok.brx"]


# Every key of the JSON listing, as the manual documents them.
FILE_KEYS = {"file", "compressed_size", "uncompressed_size", "ratio", "frames", "members"}
MEMBER_KEYS = {"offset", "format_version", "frame_size_limit", "assets", "embedded_assets",
               "compressed_size", "uncompressed_size", "checksum", "frames"}
FRAME_KEYS = {"offset", "kind", "compressed_size", "uncompressed_size", "checksum"}
PACKED_FRAME_KEYS = FRAME_KEYS | {"format"}


def test_json_listing_parses_and_agrees_with_the_files(brevix, tmp_path):
    import json

    texts = {"a.txt": english_like(50_000, seed=5), "b.txt": SAMPLE_TEXT}
    for name, text in texts.items():
        (tmp_path / name).write_bytes(text)
    assert brevix("--frame-size", "8K", "a.txt", "b.txt").returncode == 0
    # Standard input as a third file: two members, the second with its assets.
    joined = brevix("-c", stdin_bytes=b"one\n").stdout + brevix("-c", "--embed-assets", stdin_bytes=b"two\n").stdout

    result = brevix("-l", "--json", "a.txt.brx", "b.txt.brx", "-", stdin_bytes=joined)
    assert result.returncode == 0, result.stderr
    listed = json.loads(result.stdout)
    assert [f["file"] for f in listed] == ["a.txt.brx", "b.txt.brx", "stdin"]
    for entry, packed in zip(listed, [(tmp_path / "a.txt.brx").read_bytes(), (tmp_path / "b.txt.brx").read_bytes(), joined]):
        assert set(entry) == FILE_KEYS
        assert entry["compressed_size"] == len(packed)
        assert entry["ratio"] == pytest.approx(entry["uncompressed_size"] / len(packed), abs=0.001)
        assert entry["frames"] == sum(len(m["frames"]) for m in entry["members"])
        assert sum(m["compressed_size"] for m in entry["members"]) == len(packed)
        for member in entry["members"]:
            assert set(member) == MEMBER_KEYS
            assert re.fullmatch(r"0x[0-9a-f]{16}", member["assets"]) and re.fullmatch(r"0x[0-9a-f]{16}", member["checksum"])
            assert member["uncompressed_size"] == sum(f["uncompressed_size"] for f in member["frames"])
            for frame in member["frames"]:
                assert set(frame) == (PACKED_FRAME_KEYS if frame["kind"] == "packed" else FRAME_KEYS)
                # Each frame's record starts where the one before it ends.
                assert packed[frame["offset"]] in (1, 2)
    a, b, stdin = listed
    assert a["uncompressed_size"] == len(texts["a.txt"]) and a["frames"] >= len(texts["a.txt"]) // 8192
    assert b["uncompressed_size"] == len(texts["b.txt"])
    assert [m["embedded_assets"] for m in stdin["members"]] == [False, True]
    assert [m["offset"] for m in stdin["members"]] == [0, stdin["members"][0]["compressed_size"]]
    assert stdin["uncompressed_size"] == 8


def test_json_listing_names_each_packed_frames_stream_format(brevix, tmp_path):
    import json

    # Members of either format back to back, and a frame of noise the writer
    # stores as it is: the listing must take each frame's format from its
    # own stream, not from the file's first frame or the member.
    noise = random.Random(3).randbytes(3000)
    members = [(["--format", "1"], SAMPLE_TEXT, [1]), (["--format", "2"], SAMPLE_TEXT, [2]),
               (["--format", "2"], noise, [None])]
    joined = b"".join(brevix("-c", *flags, stdin_bytes=text).stdout for flags, text, _ in members)
    result = brevix("-l", "--json", "-", stdin_bytes=joined)
    assert result.returncode == 0, result.stderr
    [entry] = json.loads(result.stdout)
    listed = [[f.get("format") for f in m["frames"]] for m in entry["members"]]
    assert listed == [formats for *_, formats in members]
    for member in entry["members"]:
        for frame in member["frames"]:
            assert ("format" in frame) == (frame["kind"] == "packed")


def test_json_listing_stays_valid_when_a_file_fails(brevix, tmp_path):
    import json

    (tmp_path / "good.brx").write_bytes(brevix("-c", stdin_bytes=SAMPLE_TEXT).stdout)
    (tmp_path / "bad.brx").write_bytes(b"not a container")
    for order in (["bad.brx", "good.brx"], ["good.brx", "bad.brx"], ["bad.brx"]):
        result = brevix("-l", "--json", *order)
        assert result.returncode == 1
        assert [f["file"] for f in json.loads(result.stdout)] == [n for n in order if n == "good.brx"]
        assert "brevix: bad.brx: " in result.stderr


def test_json_listing_escapes_file_names(brevix, tmp_path):
    import json

    packed = brevix("-c", stdin_bytes=SAMPLE_TEXT).stdout
    names = ['quote " and back\\slash.brx', "tab\tand é.brx"]
    for name in names:
        (tmp_path / name).write_bytes(packed)
    raw = os.fsencode(tmp_path) + b"/not utf-8 \xff.brx"
    with open(raw, "wb") as f:
        f.write(packed)
    result = brevix("-l", "--json", *names, os.fsdecode(raw))
    assert result.returncode == 0, result.stderr
    listed = json.loads(result.stdout.decode("utf-8"))
    assert [f["file"] for f in listed[:2]] == names
    assert listed[2]["file"].endswith("/not utf-8 \ufffd.brx")


def test_listing_shows_each_members_version_and_where_its_frames_lie(brevix, tmp_path):
    # A member written before container version 3 (version 1, 1 KiB frames)
    # and a version 3 member of the same text: the listing gives each its
    # version, and frame records follow each other from the end of the header.
    import json
    from pathlib import Path

    legacy = Path(__file__).resolve().parents[1] / "fixtures" / "legacy"
    old = (legacy / "v1_frames.brx").read_bytes()
    text = (legacy / "v1_frames.txt").read_bytes()
    new = brevix("-c", "--frame-size", "1K", stdin_bytes=text).stdout
    assert len(new) < len(old)
    (tmp_path / "mixed.brx").write_bytes(old + new)
    assert brevix("-d", "-c", "mixed.brx").stdout == text + text
    listed = json.loads(brevix("-l", "--json", "mixed.brx").stdout)[0]
    members = listed["members"]
    assert [m["format_version"] for m in members] == [1, 3]
    assert [m["frame_size_limit"] for m in members] == [1024, 1024]
    assert members[0]["frames"][0]["offset"] == 22
    assert members[1]["frames"][0]["offset"] == len(old) + 9
    for member in members:
        assert member["uncompressed_size"] == len(text)
        frames = member["frames"]
        for before, after in zip(frames, frames[1:]):
            head = after["offset"] - before["offset"] - before["compressed_size"]
            assert head == 21 if member["format_version"] == 1 else 12 <= head <= 19
