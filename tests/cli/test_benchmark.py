"""brevix -b, like zstd -b: each file compressed and decompressed in memory at
the levels chosen, a line each with sizes, ratio and speeds; no file written."""

import pytest
from cli_support import SAMPLE_TEXT, english_like, error_lines, folder_listing

HEADER = ["Level", "Uncompressed", "Compressed", "Ratio", "Compress", "MB/s", "Decompress", "MB/s", "Filename"]


def bench_rows(stdout: bytes):
    """The rows after the header, each as (level, text bytes, packed bytes,
    ratio, compress MB/s, decompress MB/s, name)."""
    lines = stdout.decode().splitlines()
    assert lines[0].split() == HEADER
    rows = []
    for line in lines[1:]:
        level, text, packed, ratio, compress, decompress, name = line.split(maxsplit=6)
        rows.append((int(level), int(text.replace(",", "")), int(packed.replace(",", "")), float(ratio),
                     float(compress), float(decompress), name))
    return rows


def packed_size(brevix, text: bytes, *args) -> int:
    result = brevix("-c", *args, stdin_bytes=text)
    assert result.returncode == 0, result.stderr
    return len(result.stdout)


def test_benchmark_reports_each_level_with_the_sizes_the_files_would_have(brevix, tmp_path):
    texts = {"prose.txt": english_like(60_000, seed=11), "short.txt": SAMPLE_TEXT}
    for name, text in texts.items():
        (tmp_path / name).write_bytes(text)
    result = brevix("-b2", "-e", "4", "--frame-size", "16K", "-T1", *texts)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    rows = bench_rows(result.stdout)
    assert [(r[0], r[6]) for r in rows] == [(-2, "prose.txt"), (-3, "prose.txt"), (-4, "prose.txt"),
                                            (-2, "short.txt"), (-3, "short.txt"), (-4, "short.txt")]
    for level, text_size, packed, ratio, compress, decompress, name in rows:
        assert text_size == len(texts[name])
        # What compressing the file at that level writes, byte for byte.
        assert packed == packed_size(brevix, texts[name], f"-{-level}", "--frame-size", "16K")
        assert ratio == pytest.approx(text_size / packed, abs=0.001)
        assert compress > 0 and decompress > 0
    assert folder_listing(tmp_path) == sorted(texts), "nothing is written"


def test_benchmark_at_the_default_level_reads_standard_input_and_honours_the_options(brevix):
    text = english_like(20_000, seed=12)
    rows = bench_rows(brevix("-b", "-T2", stdin_bytes=text).stdout)
    assert [(r[0], r[1], r[6]) for r in rows] == [(-8, len(text), "stdin")]
    assert rows[0][2] == packed_size(brevix, text)
    embedded = bench_rows(brevix("-b", "--embed-assets", stdin_bytes=text).stdout)
    assert embedded[0][2] == packed_size(brevix, text, "--embed-assets") > rows[0][2]


def test_benchmark_goes_on_past_a_file_that_cannot_be_read(brevix, tmp_path):
    (tmp_path / "good.txt").write_bytes(SAMPLE_TEXT)
    result = brevix("-b1", "missing.txt", "good.txt")
    assert result.returncode == 1
    assert error_lines(result.stderr) == ["brevix: missing.txt: No such file or directory"]
    assert [r[6] for r in bench_rows(result.stdout)] == ["good.txt"]
