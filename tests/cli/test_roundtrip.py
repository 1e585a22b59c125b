"""Files and streams come back byte for byte, with the options that say
where the output goes and what happens to the input."""

import os
import random
import re
import shutil
import stat

import pytest
from cli_support import SAMPLE_TEXT, english_like, folder_listing


def corpus_files():
    from cli_support import CORPUS_DIR

    if not CORPUS_DIR.is_dir():
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"compression corpus not found at {CORPUS_DIR}"))]
    return sorted(p.name for p in CORPUS_DIR.iterdir() if p.is_file())


@pytest.mark.parametrize("name", corpus_files())
def test_corpus_file_comes_back_beside_its_compressed_copy(brevix, tmp_path, corpus_dir, name):
    original = (corpus_dir / name).read_bytes()
    (tmp_path / name).write_bytes(original)

    packed = brevix(name)
    assert packed.returncode == 0, packed.stderr
    assert packed.stderr == "" and packed.stdout == b""
    assert (tmp_path / name).read_bytes() == original, "the input must be kept"

    (tmp_path / name).rename(tmp_path / "original")
    unpacked = brevix("-d", name + ".brx")
    assert unpacked.returncode == 0, unpacked.stderr
    assert (tmp_path / name).read_bytes() == original
    assert folder_listing(tmp_path) == sorted([name, name + ".brx", "original"])


STREAM_INPUTS = {
    "empty": b"",
    "one word": b"hello",
    "whitespace only": b" \n\t\r\n  ",
    "not UTF-8, with NULs": bytes(range(256)) * 3 + b"\xff\xfe\x00caf\xe9",
    "prose": SAMPLE_TEXT,
    "many frames": english_like(300_000, seed=3),
}


@pytest.mark.parametrize("how", ["no operand", "dash operand"])
@pytest.mark.parametrize("name", list(STREAM_INPUTS))
def test_standard_input_round_trip(brevix, tmp_path, name, how):
    data = STREAM_INPUTS[name]
    operand = [] if how == "no operand" else ["-"]
    packed = brevix("--frame-size", "16K", *operand, stdin_bytes=data)
    assert packed.returncode == 0, packed.stderr
    assert packed.stdout[:4] == b"\xb7BRX"
    unpacked = brevix("-d", *operand, stdin_bytes=packed.stdout)
    assert unpacked.returncode == 0, unpacked.stderr
    assert unpacked.stdout == data
    assert folder_listing(tmp_path) == [], "standard streams must not leave files"


def test_output_does_not_depend_on_thread_count(brevix):
    data = english_like(200_000, seed=5)
    outputs = {
        threads: brevix("-T", threads, "--frame-size", "8K", stdin_bytes=data).stdout for threads in (1, 2, 0)
    }
    assert outputs[1] == outputs[2] == outputs[0]


@pytest.mark.parametrize("flags", [["-1"], ["--fast"], ["-5"], ["-9"], ["--best"], ["--level", "7"]])
def test_every_level_round_trips(brevix, flags):
    data = english_like(60_000, seed=6)
    packed = brevix(*flags, "-c", stdin_bytes=data)
    assert packed.returncode == 0, packed.stderr
    unpacked = brevix("-d", stdin_bytes=packed.stdout)
    assert unpacked.returncode == 0, unpacked.stderr
    assert unpacked.stdout == data


def test_default_level_is_the_one_the_help_names(brevix, tmp_path):
    # The help names the default; a file packed without a level must be
    # that level's bytes, and not its neighbours' (which differ on prose).
    found = re.search(r"-(\d) is the default", brevix("--help").stdout.decode())
    assert found, "the help names the default level"
    level = int(found.group(1))
    # Many lines that start alike and end in one of a few dozen ways: a
    # copy's best source lies many candidates back, where the higher
    # levels' wider searches find other sources than the lower ones.
    rng = random.Random(7)
    words = english_like(4000, seed=3).decode().split()
    endings = [" ".join(rng.choices(words, k=4)) for _ in range(48)]
    data = "".join(f"and so it was {rng.choice(endings)}.\n" for _ in range(1500)).encode()
    (tmp_path / "in.txt").write_bytes(data)
    assert brevix("in.txt").returncode == 0
    default = (tmp_path / "in.txt.brx").read_bytes()
    at_level = {n: brevix(f"-{n}", "-c", "in.txt").stdout for n in (level - 1, level, level + 1) if 1 <= n <= 9}
    assert default == at_level[level]
    assert all(default != packed for n, packed in at_level.items() if n != level)


def test_unbrevix_decompresses_by_default(brevix, cli_path, tmp_path):
    unbrevix = cli_path.with_name("unbrevix")
    if not unbrevix.exists():
        pytest.skip(f"no unbrevix beside {cli_path}")
    (tmp_path / "a.txt").write_bytes(SAMPLE_TEXT)
    assert brevix("--rm", "a.txt").returncode == 0
    result = brevix("a.txt.brx", program=unbrevix)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "a.txt").read_bytes() == SAMPLE_TEXT


def test_every_file_is_processed_and_a_missing_one_fails_the_run(brevix, tmp_path):
    texts = {"one.txt": b"first file\n", "three.txt": SAMPLE_TEXT}
    for name, data in texts.items():
        (tmp_path / name).write_bytes(data)
    result = brevix("one.txt", "two.txt", "three.txt")
    assert result.returncode == 1
    assert result.stderr.splitlines() == ["brevix: two.txt: No such file or directory"]
    for name, data in texts.items():
        assert brevix("-d", "-c", name + ".brx").stdout == data


def test_stdout_with_several_files_concatenates_members(brevix, tmp_path):
    (tmp_path / "a").write_bytes(b"alpha beta\n")
    (tmp_path / "b").write_bytes(SAMPLE_TEXT)
    joined = brevix("-c", "a", "b")
    assert joined.returncode == 0, joined.stderr
    assert folder_listing(tmp_path) == ["a", "b"], "-c must not write files"
    assert brevix("-c", "a").stdout + brevix("-c", "b").stdout == joined.stdout
    assert brevix("-d", stdin_bytes=joined.stdout).stdout == b"alpha beta\n" + SAMPLE_TEXT


def test_output_option_names_both_directions(brevix, tmp_path):
    (tmp_path / "in.txt").write_bytes(SAMPLE_TEXT)
    (tmp_path / "sub").mkdir()
    assert brevix("-o", "sub/packed.data", "in.txt").returncode == 0
    assert folder_listing(tmp_path / "sub") == ["packed.data"]
    # No .brx suffix: decompressing needs -o (or -c).
    refused = brevix("-d", "sub/packed.data")
    assert refused.returncode == 1 and "does not end in .brx" in refused.stderr
    assert brevix("-d", "-o", "back.txt", "sub/packed.data").returncode == 0
    assert (tmp_path / "back.txt").read_bytes() == SAMPLE_TEXT
    assert brevix("-d", "-c", "sub/packed.data").stdout == SAMPLE_TEXT


@pytest.mark.parametrize(
    "flags, input_kept",
    [([], True), (["-k"], True), (["--rm"], False), (["--rm", "-k"], True), (["-k", "--rm"], False)],
)
@pytest.mark.parametrize("direction", ["compress", "decompress"])
def test_keep_and_remove_input(brevix, tmp_path, direction, flags, input_kept):
    if direction == "compress":
        (tmp_path / "t.txt").write_bytes(SAMPLE_TEXT)
        args, source, target = [], "t.txt", "t.txt.brx"
    else:
        (tmp_path / "t.txt.brx").write_bytes(brevix("-c", stdin_bytes=SAMPLE_TEXT).stdout)
        args, source, target = ["-d"], "t.txt.brx", "t.txt"
    result = brevix(*args, *flags, source)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / source).exists() == input_kept
    text = brevix("-d", "-c", target).stdout if direction == "compress" else (tmp_path / target).read_bytes()
    assert text == SAMPLE_TEXT


@pytest.mark.parametrize("direction", ["compress", "decompress"])
def test_mode_and_times_are_carried_over(brevix, tmp_path, direction):
    source = tmp_path / ("doc.txt" if direction == "compress" else "doc.txt.brx")
    source.write_bytes(SAMPLE_TEXT if direction == "compress" else brevix("-c", stdin_bytes=SAMPLE_TEXT).stdout)
    source.chmod(0o640)
    atime_ns, mtime_ns = 1_000_000_123_456_789, 1_234_567_890_987_654_321
    os.utime(source, ns=(atime_ns, mtime_ns))
    result = brevix(*([] if direction == "compress" else ["-d"]), source.name)
    assert result.returncode == 0, result.stderr
    target = tmp_path / ("doc.txt.brx" if direction == "compress" else "doc.txt")
    st = target.stat()
    assert stat.S_IMODE(st.st_mode) == 0o640
    assert st.st_mtime_ns == mtime_ns
    assert st.st_atime_ns == atime_ns


def test_force_replaces_an_existing_output_and_otherwise_leaves_it(brevix, tmp_path):
    (tmp_path / "f.txt").write_bytes(SAMPLE_TEXT)
    (tmp_path / "f.txt.brx").write_bytes(b"precious")
    refused = brevix("f.txt")
    assert refused.returncode == 1
    assert refused.stderr.splitlines() == ["brevix: f.txt.brx: already exists; use -f to overwrite it"]
    assert (tmp_path / "f.txt.brx").read_bytes() == b"precious"
    assert folder_listing(tmp_path) == ["f.txt", "f.txt.brx"]

    forced = brevix("-f", "f.txt")
    assert forced.returncode == 0, forced.stderr
    assert brevix("-d", "-c", "f.txt.brx").stdout == SAMPLE_TEXT


def test_compressing_to_an_unwritable_place_leaves_nothing(brevix, tmp_path):
    shutil.copy(__file__, tmp_path / "src.py")
    result = brevix("-o", "/dev/full", "src.py")
    assert result.returncode == 1
    assert result.stderr.splitlines() == ["brevix: /dev/full: cannot write: No space left on device"]
    assert folder_listing(tmp_path) == ["src.py"]


@pytest.mark.parametrize(
    "abbreviated, full",
    [(["--dec", "--std"], ["--decompress", "--stdout"]), (["--lev=9", "--thr", "1"], ["--level=9", "--threads", "1"])],
    ids=["--dec --std", "--lev --thr"],
)
def test_unambiguous_long_option_prefixes_work_like_the_full_names(brevix, tmp_path, abbreviated, full):
    data = english_like(20_000, seed=8)
    (tmp_path / "in.txt").write_bytes(data)
    packed = brevix("-c", "in.txt").stdout
    (tmp_path / "in.txt.brx").write_bytes(packed)
    target = "in.txt.brx" if "--decompress" in full else "in.txt"
    short = brevix(*abbreviated, "-c" if "--stdout" not in full else "-q", target)
    longer = brevix(*full, "-c" if "--stdout" not in full else "-q", target)
    assert short.returncode == longer.returncode == 0, short.stderr
    assert short.stdout == longer.stdout
    assert short.stdout == (data if "--decompress" in full else brevix("-9", "-c", "in.txt").stdout)


@pytest.mark.parametrize("digit", range(1, 10))
def test_each_single_digit_is_its_level(brevix, digit):
    data = english_like(8_000, seed=9)
    assert brevix(f"-{digit}", "-c", stdin_bytes=data).stdout == brevix("--level", digit, "-c", stdin_bytes=data).stdout
