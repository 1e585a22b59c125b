"""--format chooses the stream format of the frames a file is written with;
-d, -t and -l read files of either format, and members of both formats in
one stream, without being told."""

import json

import pytest
from cli_support import SAMPLE_TEXT, english_like

TEXT = english_like(40_000, seed=21) + SAMPLE_TEXT


def compressed(brevix, *args, data=TEXT):
    result = brevix("-c", *args, stdin_bytes=data)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_format_1_is_the_default_and_format_2_writes_smaller_files(brevix):
    default = compressed(brevix)
    assert compressed(brevix, "--format", "1") == default
    assert len(compressed(brevix, "--format", "2")) < len(default)


@pytest.mark.parametrize("flags", [["--format", "2"], ["--format=2", "-9", "--frame-size", "4K"],
                                   ["--format", "2", "-1", "-T", "2", "--frame-size", "1K"]],
                         ids=["format 2", "with -9 and 4K frames", "with -1, 2 threads, 1K frames"])
def test_format_2_file_comes_back_and_checks(brevix, tmp_path, flags):
    (tmp_path / "t.txt").write_bytes(TEXT)
    written = brevix(*flags, "t.txt")
    assert written.returncode == 0, written.stderr
    packed = (tmp_path / "t.txt.brx").read_bytes()
    # Files and standard output carry the same bytes.
    assert compressed(brevix, *flags) == packed
    assert brevix("-t", "t.txt.brx").returncode == 0
    restored = brevix("-d", "-c", "t.txt.brx")
    assert restored.returncode == 0, restored.stderr
    assert restored.stdout == TEXT
    listing = brevix("-l", "--json", "t.txt.brx")
    assert listing.returncode == 0, listing.stderr
    [entry] = json.loads(listing.stdout)
    assert (entry["compressed_size"], entry["uncompressed_size"]) == (len(packed), len(TEXT))
    frames = [frame for member in entry["members"] for frame in member["frames"]]
    assert sum(frame["uncompressed_size"] for frame in frames) == len(TEXT)


def test_damaged_format_2_frame_fails_the_test(brevix, tmp_path):
    packed = bytearray(compressed(brevix, "--format", "2"))
    packed[len(packed) // 2] ^= 0x40
    (tmp_path / "t.txt.brx").write_bytes(bytes(packed))
    result = brevix("-t", "t.txt.brx")
    assert result.returncode == 1
    assert "t.txt.brx" in result.stderr


def test_members_of_both_formats_decompress_as_one_stream(brevix):
    parts = [b"first part. ", SAMPLE_TEXT, b" last part."]
    stream = (compressed(brevix, "--format", "1", data=parts[0])
              + compressed(brevix, "--format", "2", data=parts[1])
              + compressed(brevix, data=parts[2]))
    result = brevix("-d", stdin_bytes=stream)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"".join(parts)


def test_benchmark_in_format_2_reports_the_size_the_file_would_have(brevix, tmp_path):
    (tmp_path / "t.txt").write_bytes(TEXT)
    sizes = {}
    for fmt in ("1", "2"):
        result = brevix("-b", "--format", fmt, "t.txt")
        assert result.returncode == 0, result.stderr
        [row] = result.stdout.decode().splitlines()[1:]
        sizes[fmt] = int(row.split()[2].replace(",", ""))
        assert sizes[fmt] == len(compressed(brevix, "--format", fmt))
    assert sizes["2"] < sizes["1"]
