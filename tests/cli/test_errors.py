"""Bad command lines and bad files exit 1 (as in gzip, xz and zstd) with one
message each, and neither leaves a partial output behind."""

import os
import pty
import shutil
import subprocess

import pytest
from cli_support import SAMPLE_TEXT, english_like, error_lines, folder_listing

USAGE_ERRORS = [
    (["--no-such-option"], "unknown option --no-such-option"),
    (["-Z"], "unknown option -Z"),
    (["-T", "many", "in.txt"], "thread count: not a number"),
    (["--frame-size", "10", "in.txt"], "frame size must lie between"),
    (["--frame-size", "2G", "in.txt"], "frame size"),
    (["--level", "0", "in.txt"], "--level must lie between 1 and 9"),
    (["--level", "10", "in.txt"], "--level must lie between 1 and 9"),
    (["--format", "3", "in.txt"], "--format must be 1 or 2, not 3"),
    (["--format", "0", "in.txt"], "--format must be 1 or 2, not 0"),
    (["--format=two", "in.txt"], "--format must be 1 or 2, not two"),
    # A number after one dash is one level, never a bundle of digits.
    (["-19", "in.txt"], "invalid compression level -19: levels run from -1 to -9"),
    (["-10", "in.txt"], "invalid compression level -10: levels run from -1 to -9"),
    (["-0", "in.txt"], "invalid compression level -0: levels run from -1 to -9"),
    (["-k99", "in.txt"], "invalid compression level -99"),
    (["--t", "in.txt"], "option --t is ambiguous (--test, --to-stdout, --threads)"),
    (["--fram", "8K", "--thread=x", "in.txt"], "thread count: not a number"),
    (["--qu=1", "in.txt"], "option --quiet takes no value"),
    (["--levelx", "3", "in.txt"], "unknown option --levelx"),
    (["-o", "out.brx", "in.txt", "in2.txt"], "-o names one output"),
    (["-o", "out.brx", "-c", "in.txt"], "-o and -c cannot be combined"),
    (["-t", "-l", "in.txt"], "-t and -l cannot be combined"),
    (["-c", "--rm", "in.txt"], "--rm cannot be combined"),
    (["-d", "--embed-assets", "in.txt.brx"], "--embed-assets applies only when compressing"),
    (["in.txt", "-o"], "option -o needs a value"),
    (["--quiet=yes", "in.txt"], "option --quiet takes no value"),
    (["train", "in.txt"], "train needs -o FILE"),
    (["train", "-o", "router.json"], "train needs at least one corpus file"),
    (["train", "-d", "in.txt", "-o", "router.json"], "unknown option -d"),
    (["--json", "in.txt"], "--json applies only to -l"),
    (["-t", "--json", "in.txt"], "--json applies only to -l"),
    (["-b", "-d", "in.txt"], "-b cannot be combined with -d, -t or -l"),
    (["-bl", "in.txt"], "-b cannot be combined with -d, -t or -l"),
    (["-b", "-c", "in.txt"], "-b writes no file and cannot be combined with -c, -o or --rm"),
    (["-b", "--rm", "in.txt"], "-b writes no file and cannot be combined with -c, -o or --rm"),
    (["-e", "9", "in.txt"], "-e applies only to -b"),
    (["-b9", "-e", "3", "in.txt"], "-e 3 lies below the starting level 9"),
    (["-b", "-e", "10", "in.txt"], "--end-level must lie between 1 and 9"),
]


@pytest.mark.parametrize("args, message", USAGE_ERRORS, ids=[" ".join(a) for a, _ in USAGE_ERRORS])
def test_usage_error_exits_1_without_touching_files(brevix, tmp_path, args, message):
    (tmp_path / "in.txt").write_bytes(SAMPLE_TEXT)
    (tmp_path / "in2.txt").write_bytes(SAMPLE_TEXT)
    before = folder_listing(tmp_path)
    result = brevix(*args)
    assert result.returncode == 1
    lines = error_lines(result.stderr)
    assert len(lines) == 2 and lines[0].startswith("brevix: ") and message in lines[0]
    assert "--help" in lines[1]
    assert folder_listing(tmp_path) == before


@pytest.mark.parametrize("tool", ["gzip", "xz", "zstd"])
def test_a_bad_option_fails_with_the_status_the_other_compressors_give(brevix, tool):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed")
    theirs = subprocess.run([tool, "--no-such-option"], capture_output=True).returncode
    assert brevix("--no-such-option").returncode == theirs == 1


FILE_ERRORS = [
    # (arguments, expected message on standard error)
    (["missing.txt"], "brevix: missing.txt: No such file or directory"),
    (["folder"], "brevix: folder: is a directory"),
    (["-d", "plain.txt"], "brevix: plain.txt: does not end in .brx"),
    (["-d", ".brx"], "brevix: .brx: does not end in .brx"),
    (["good.txt.brx"], "brevix: good.txt.brx: already has the .brx suffix"),
    (["-o", "good.txt", "good.txt"], "brevix: good.txt: input and output are the same file"),
    (["--router", "no-router.json", "plain.txt"], "brevix: no-router.json: No such file or directory"),
    (["--vocab", "folder", "plain.txt"], "brevix: folder: is a directory"),
    (["--router", "plain.txt", "good.txt"], "brevix: plain.txt: router state must have 32 rows of 32 cells"),
]


@pytest.mark.parametrize("args, message", FILE_ERRORS, ids=[" ".join(a) for a, _ in FILE_ERRORS])
def test_file_error_exits_1_with_one_message(brevix, tmp_path, args, message):
    (tmp_path / "folder").mkdir()
    (tmp_path / "plain.txt").write_bytes(SAMPLE_TEXT)
    (tmp_path / "good.txt").write_bytes(SAMPLE_TEXT)
    (tmp_path / ".brx").write_bytes(brevix("-c", stdin_bytes=SAMPLE_TEXT).stdout)
    (tmp_path / "good.txt.brx").write_bytes(brevix("-c", stdin_bytes=SAMPLE_TEXT).stdout)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    result = brevix(*args)
    assert result.returncode == 1
    lines = error_lines(result.stderr)
    assert len(lines) == 1 and lines[0].startswith(message), result.stderr
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


def _truncate_half(data: bytes) -> bytes:
    return data[: len(data) // 2]


def _cut_end_record(data: bytes) -> bytes:
    return data[:-5]


def _flip_middle_byte(data: bytes) -> bytes:
    at = len(data) // 2
    return data[:at] + bytes([data[at] ^ 0x20]) + data[at + 1 :]


def _flip_header_frame_size(data: bytes) -> bytes:
    return data[:6] + bytes([data[6] ^ 0x01]) + data[7:]


def _append_garbage(data: bytes) -> bytes:
    return data + b"garbage"


def _empty(data: bytes) -> bytes:
    return b""


def _plain_text(data: bytes) -> bytes:
    return SAMPLE_TEXT


DAMAGE = [
    (_truncate_half, "truncated"),
    (_cut_end_record, "truncated"),
    (_flip_middle_byte, "damaged frame"),
    (_flip_header_frame_size, "damaged header at offset 0"),
    (_append_garbage, "trailing garbage"),
    (_empty, "the input is empty"),
    (_plain_text, "not a .brx file"),
]


def _damage_cases():
    for operation in ("-d", "-t", "-l"):
        for damage, message in DAMAGE:
            # A listing reads only the records' own checks, not the frames' text.
            if operation == "-l" and damage is _flip_middle_byte:
                continue
            yield pytest.param(damage, message, operation, id=f"{operation} {damage.__name__.strip('_')}")


@pytest.mark.parametrize("damage, message, operation", list(_damage_cases()))
def test_damaged_file_is_refused_and_leaves_no_output(brevix, tmp_path, damage, message, operation):
    packed = brevix("--frame-size", "4K", "-c", stdin_bytes=english_like(40_000, seed=9)).stdout
    (tmp_path / "bad.txt.brx").write_bytes(damage(packed))
    result = brevix(operation, "bad.txt.brx")
    assert result.returncode == 1
    lines = error_lines(result.stderr)
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("brevix: bad.txt.brx: ") and message in lines[0]
    assert folder_listing(tmp_path) == ["bad.txt.brx"]


def _run_with_terminal(cli_path, tmp_path, args, terminal_fd_name, stdin_bytes=b""):
    """Run brevix with one of its standard streams on a pseudo-terminal."""
    import subprocess

    leader, follower = pty.openpty()
    streams = {"stdin": subprocess.PIPE, "stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams[terminal_fd_name] = follower
    proc = subprocess.Popen([str(cli_path), *args], cwd=tmp_path, **streams)
    os.close(follower)
    out, err = proc.communicate(None if terminal_fd_name == "stdin" else stdin_bytes, timeout=120)
    os.close(leader)
    return proc.returncode, out, err.decode() if err is not None else ""


@pytest.mark.parametrize(
    "args, terminal, message",
    [
        ([], "stdout", "compressed data not written to a terminal"),
        (["-c", "in.txt"], "stdout", "compressed data not written to a terminal"),
        (["-d"], "stdin", "compressed data not read from a terminal"),
        (["-t", "-"], "stdin", "compressed data not read from a terminal"),
    ],
)
def test_compressed_data_and_terminals_do_not_mix(cli_path, tmp_path, args, terminal, message):
    (tmp_path / "in.txt").write_bytes(SAMPLE_TEXT)
    code, out, err = _run_with_terminal(cli_path, tmp_path, args, terminal, stdin_bytes=SAMPLE_TEXT)
    assert code == 1
    assert error_lines(err) == [f"brevix: {message}; redirect the {'output' if terminal == 'stdout' else 'input'}, or use -f"]
    assert folder_listing(tmp_path) == ["in.txt"]


def test_damage_in_a_later_member_names_the_frame_the_member_and_the_offset(brevix, tmp_path):
    # Two members one after the other, as `cat a.brx b.brx` makes; bytes
    # flipped across the second one's frame data. Whatever the decoder
    # trips on, the message says which frame of which member is damaged and
    # where its record starts in the file, and speaks of no decoder limit.
    first = brevix("-c", stdin_bytes=english_like(5_000, seed=3)).stdout
    second = brevix("-c", stdin_bytes=english_like(40_000, seed=4)).stdout
    frame_at = len(first) + 9  # after the second member's 9-byte header
    place = f"brevix: bad.brx: .brx data: damaged frame 1 of member 2 at offset {frame_at}: "
    # The frame's head: kind, two varint sizes, checksum (8) and check (2);
    # the one frame's end record takes 4 bytes.
    at = 10
    for _ in range(2):
        while second[at] & 0x80:
            at += 1
        at += 1
    data_start, data_end = len(first) + at + 10, len(first) + len(second) - 4
    for at in range(data_start, data_end, (data_end - data_start) // 6):
        damaged = bytearray(first + second)
        damaged[at] ^= 0x5A
        (tmp_path / "bad.brx").write_bytes(bytes(damaged))
        for args in (["-t"], ["-d", "-c"]):
            result = brevix(*args, "bad.brx")
            lines = error_lines(result.stderr)
            assert result.returncode == 1 and len(lines) == 1, (at, args, result.stderr)
            assert lines[0].startswith(place), (at, args, lines[0])
            assert "limit" not in lines[0], (at, args, lines[0])
