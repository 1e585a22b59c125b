"""Which inputs the command takes: directories with -r, and the special
files that gzip also leaves alone unless forced."""

import os
import stat
import subprocess

import pytest
from cli_support import SAMPLE_TEXT, english_like, error_lines, folder_listing


def make_tree(root):
    """A small tree: files at two depths, one already compressed, a link."""
    files = {
        "a.txt": SAMPLE_TEXT,
        "sub/b.txt": english_like(5000, seed=2),
        "sub/deeper/c.md": english_like(700, seed=3),
        "sub/empty.txt": b"",
    }
    for name, data in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    os.symlink("a.txt", root / "link-to-a.txt")
    return files


def tree_listing(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


def test_recursive_compresses_every_regular_file_and_decompresses_them_back(brevix, tmp_path):
    tree = tmp_path / "docs"
    files = make_tree(tree)
    result = brevix("-r", "docs")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    compressed = sorted(name + ".brx" for name in files)
    assert tree_listing(tree) == sorted([*files, *compressed, "link-to-a.txt"])
    assert not (tree / "link-to-a.txt.brx").exists(), "links met below a directory are passed over"

    # A second run leaves the .brx files alone rather than compressing them
    # again (the existing outputs are refused without -f).
    again = brevix("-r", "docs")
    assert not list(tree.rglob("*.brx.brx"))
    assert all("already exists" in line for line in error_lines(again.stderr))

    for name in files:
        (tree / name).unlink()
    result = brevix("-r", "-d", "docs")
    assert result.returncode == 0, result.stderr
    for name, data in files.items():
        assert (tree / name).read_bytes() == data


def test_recursive_test_and_list_see_only_brx_files(brevix, tmp_path):
    tree = tmp_path / "docs"
    files = make_tree(tree)
    assert brevix("-r", "docs").returncode == 0
    listing = brevix("-l", "-r", "docs")
    assert listing.returncode == 0, listing.stderr
    rows = listing.stdout.decode().splitlines()
    assert len(rows) == 1 + len(files) + 1, "a header, one row per file, a total"
    assert brevix("-t", "-r", "docs").returncode == 0


def test_directory_without_recursive_is_still_refused(brevix, tmp_path):
    make_tree(tmp_path / "docs")
    result = brevix("docs")
    assert result.returncode == 1
    assert error_lines(result.stderr) == ["brevix: docs: is a directory"]


def test_recursive_with_output_file_is_a_usage_error(brevix, tmp_path):
    make_tree(tmp_path / "docs")
    result = brevix("-r", "-o", "all.brx", "docs")
    assert result.returncode == 1
    assert "-r cannot be combined with -o" in result.stderr


def make_fifo(path):
    os.mkfifo(path)
    return path


SKIPPED = [
    # (what to create, arguments, message)
    ("symlink", ["link.txt"], "brevix: link.txt: is a symbolic link, skipped (use -f to follow it)"),
    ("fifo", ["fifo"], "brevix: fifo: is a FIFO, skipped (use -f to read it)"),
    ("fifo", ["-c", "fifo"], "brevix: fifo: is a FIFO, skipped (use -f to read it)"),
    ("device", ["-c", "/dev/zero"], "brevix: /dev/zero: is a character device, skipped (use -f to read it)"),
    ("hardlink", ["--rm", "plain.txt"], "brevix: plain.txt: has 1 other hard link, left unchanged"),
]


@pytest.mark.parametrize("kind, args, message", SKIPPED, ids=[" ".join(a) for _, a, _ in SKIPPED])
def test_special_inputs_are_skipped_with_a_message_and_nothing_changes(brevix, tmp_path, kind, args, message):
    (tmp_path / "plain.txt").write_bytes(SAMPLE_TEXT)
    if kind == "symlink":
        os.symlink("plain.txt", tmp_path / "link.txt")
    elif kind == "fifo":
        make_fifo(tmp_path / "fifo")  # nobody writes to it: reading would block forever
    elif kind == "hardlink":
        os.link(tmp_path / "plain.txt", tmp_path / "other-name.txt")
    before = folder_listing(tmp_path)
    result = brevix(*args)
    assert result.returncode == 1
    lines = error_lines(result.stderr)
    assert len(lines) == 1 and lines[0].startswith(message), result.stderr
    assert folder_listing(tmp_path) == before
    assert result.stdout == b""


def test_force_follows_a_symlink(brevix, tmp_path):
    (tmp_path / "plain.txt").write_bytes(SAMPLE_TEXT)
    os.symlink("plain.txt", tmp_path / "link.txt")
    assert brevix("-f", "link.txt").returncode == 0
    assert brevix("-d", "-c", "link.txt.brx").stdout == SAMPLE_TEXT


def test_symlink_to_standard_output_needs_no_force(brevix, tmp_path):
    (tmp_path / "plain.txt").write_bytes(SAMPLE_TEXT)
    os.symlink("plain.txt", tmp_path / "link.txt")
    result = brevix("-c", "link.txt")
    assert result.returncode == 0
    assert brevix("-d", stdin_bytes=result.stdout).stdout == SAMPLE_TEXT


def test_force_reads_a_fifo_to_standard_output(cli_path, tmp_path):
    fifo = make_fifo(tmp_path / "fifo")
    proc = subprocess.Popen([str(cli_path), "-f", "-c", str(fifo)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(fifo, "wb") as writer:
        writer.write(SAMPLE_TEXT)
    packed, errors = proc.communicate(timeout=120)
    assert proc.returncode == 0, errors
    restored = subprocess.run([str(cli_path), "-d"], input=packed, capture_output=True, check=True)
    assert restored.stdout == SAMPLE_TEXT


def test_force_removes_one_name_of_a_hard_linked_file(brevix, tmp_path):
    (tmp_path / "plain.txt").write_bytes(SAMPLE_TEXT)
    os.link(tmp_path / "plain.txt", tmp_path / "other-name.txt")
    result = brevix("-f", "--rm", "plain.txt")
    assert result.returncode == 0, result.stderr
    assert folder_listing(tmp_path) == ["other-name.txt", "plain.txt.brx"]
    assert (tmp_path / "other-name.txt").read_bytes() == SAMPLE_TEXT
    assert stat.S_ISREG((tmp_path / "plain.txt.brx").stat().st_mode)
