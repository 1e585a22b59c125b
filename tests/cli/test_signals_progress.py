"""Ctrl-C and SIGTERM leave no partial output; the progress line appears
only on a terminal."""

import os
import re
import pty
import shutil
import signal
import subprocess
import time

import pytest
from cli_support import english_like, folder_listing, with_default_sigint

BIG_TEXT_SIZE = 30_000_000


@pytest.fixture(scope="session")
def big_text_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.txt"
    path.write_bytes(english_like(BIG_TEXT_SIZE, seed=7))
    return path


def unnamed_outputs(folder, pid):
    """The files `pid` holds open in `folder` that have no name there (the
    unnamed temporary files of O_TMPFILE), as their /proc paths."""
    fds = f"/proc/{pid}/fd"
    found = []
    for fd in os.listdir(fds):
        try:
            target = os.readlink(f"{fds}/{fd}")
        except OSError:
            continue
        if os.path.dirname(target) == str(folder) and target.endswith("(deleted)"):
            found.append(f"{fds}/{fd}")
    return found


def wait_for_partial_output(folder, prefix, proc, min_bytes=100_000, limit_s=120):
    """Waits until the temporary output (unnamed, or hidden under `prefix`
    where the file system offers no unnamed files) holds some coded frames."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        assert proc.poll() is None, "brevix finished before it could be interrupted"
        candidates = [str(folder / name) for name in os.listdir(folder) if name.startswith(prefix)]
        for path in candidates + unnamed_outputs(folder, proc.pid):
            try:
                if os.stat(path).st_size >= min_bytes:
                    return path
            except OSError:
                continue
        time.sleep(0.02)
    pytest.fail("no partial output appeared")


@pytest.fixture(scope="session")
def big_packed_file(cli_path, big_text_file):
    path = big_text_file.with_name("big.txt.brx")
    subprocess.run(
        [str(cli_path), "-T0", "--frame-size", "64K", "-o", str(path), str(big_text_file)], capture_output=True, check=True
    )
    return path


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
@pytest.mark.parametrize("direction", ["compress", "decompress"])
def test_signal_during_work_removes_the_partial_output(
    cli_path, tmp_path, big_text_file, big_packed_file, sig, direction
):
    if direction == "compress":
        shutil.copy(big_text_file, tmp_path / "big.txt")
        args, source, temp_prefix = ["-T1", "--frame-size", "64K", "big.txt"], "big.txt", ".big.txt.brx."
    else:
        shutil.copy(big_packed_file, tmp_path / "big.txt.brx")
        args, source, temp_prefix = ["-d", "-T1", "big.txt.brx"], "big.txt.brx", ".big.txt."
    before = (tmp_path / source).read_bytes()

    proc = subprocess.Popen(
        [str(cli_path), *args], cwd=tmp_path, stderr=subprocess.PIPE, preexec_fn=with_default_sigint
    )
    wait_for_partial_output(tmp_path, temp_prefix, proc)
    proc.send_signal(sig)
    proc.wait(timeout=120)
    proc.stderr.close()

    assert proc.returncode == -sig, "brevix ends by the signal it received, as the shell expects"
    assert folder_listing(tmp_path) == [source]
    assert (tmp_path / source).read_bytes() == before


def cpu_seconds(pid):
    """The CPU time a running process has used, as the kernel counts it."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_to_its_end(args, **kwargs):
    """Runs a process to its end: its wait status and the CPU time it used."""
    proc = subprocess.Popen(args, **kwargs)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status
    return status, usage.ru_utime + usage.ru_stime


def test_ctrl_c_ends_the_program_without_coding_the_frames_in_flight(cli_path, tmp_path):
    # Two frames of one 24 MiB word each, coded on two threads: the coder
    # checks for a signal every so many tokens, and a frame of one word
    # holds too few tokens for any check. The program used to wait for its
    # threads to reach a check before it ended, here until both frames were
    # coded whole. The work it does after the signal (its CPU time, as the
    # kernel counts it) must be a small part of what coding them takes.
    text = tmp_path / "one_word.txt"
    text.write_bytes(b"ab" * (24 << 20))
    args = [str(cli_path), "-3", "-T2", "--frame-size", "24M", "-c", str(text)]
    status, whole = run_to_its_end(args, stdout=subprocess.DEVNULL)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0

    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, preexec_fn=with_default_sigint)
    while cpu_seconds(proc.pid) < whole / 10:
        assert proc.poll() is None, "brevix finished before it could be interrupted"
        time.sleep(0.005)
    before = cpu_seconds(proc.pid)
    proc.send_signal(signal.SIGINT)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status
    after = usage.ru_utime + usage.ru_stime - before
    assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT
    assert after < (whole - before) / 3, (whole, before, after)


def test_ctrl_c_while_waiting_for_input_stops_at_once(cli_path, tmp_path):
    proc = subprocess.Popen(
        [str(cli_path), "-c"],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        cwd=tmp_path,
        preexec_fn=with_default_sigint,
    )
    proc.stdin.write(b"some text, and then nothing for a while\n")
    proc.stdin.flush()
    time.sleep(0.5)  # let it block in read
    proc.send_signal(signal.SIGINT)
    proc.wait(timeout=60)
    proc.stdin.close()
    proc.stdout.close()
    assert proc.returncode == -signal.SIGINT


def run_with_terminal_stderr(cli_path, args, cwd):
    leader, follower = pty.openpty()
    proc = subprocess.Popen([str(cli_path), *args], cwd=cwd, stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    chunks = []
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # EIO once the process has closed its side
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(leader)
    proc.wait(timeout=120)
    return proc.returncode, b"".join(chunks).decode("utf-8", "replace")


@pytest.mark.parametrize(
    "size, flags, shows",
    [(6_000_000, [], True), (6_000_000, ["-q"], False), (6_000_000, ["--no-progress"], False),
     (100_000, [], False)],
    ids=["large", "large quiet", "large --no-progress", "small"],
)
def test_progress_line_only_on_a_terminal_for_large_inputs(cli_path, tmp_path, big_text_file, size, flags, shows):
    with open(big_text_file, "rb") as f:
        (tmp_path / "in.txt").write_bytes(f.read(size))
    code, terminal = run_with_terminal_stderr(cli_path, ["-T1", "--frame-size", "256K", *flags, "in.txt"], tmp_path)
    assert code == 0
    progress = "%" in terminal and "MB/s" in terminal and "ratio" in terminal
    assert progress == shows, repr(terminal)
    if shows:
        assert terminal.endswith("\r"), "the line is erased when the work ends"

    # Not a terminal: nothing at all.
    result = subprocess.run(
        [str(cli_path), "-f", "-T1", "--frame-size", "256K", *flags, "in.txt"], cwd=tmp_path, capture_output=True
    )
    assert result.returncode == 0 and result.stderr == b""


@pytest.mark.parametrize(
    "flags",
    [["-T1", "-9"], ["-T2", "--frame-size", "2M", "-9"]],
    ids=["one frame on one thread", "frames on two threads"],
)
def test_progress_percentage_moves_while_frames_are_coded(cli_path, tmp_path, big_text_file, flags):
    # 5 MB, coded slowly: the percentage must climb while a frame is coded,
    # not jump from 0% to the end once the frames are done.
    with open(big_text_file, "rb") as f:
        (tmp_path / "in.txt").write_bytes(f.read(5_000_000))
    code, terminal = run_with_terminal_stderr(cli_path, [*flags, "in.txt"], tmp_path)
    assert code == 0
    redraws = [part for part in terminal.split("\r") if "%" in part]
    assert len(redraws) >= 2, repr(terminal)
    assert all(" s" in part for part in redraws), "each redraw shows the time gone by"
    percentages = [int(re.search(r"(\d+)%", part).group(1)) for part in redraws]
    assert percentages == sorted(percentages), percentages
    assert any(0 < p < 100 for p in percentages), f"no percentage between 0 and 100: {percentages}"


def test_progress_percentage_moves_while_a_frame_is_decoded(cli_path, tmp_path, big_text_file):
    # One 30 MB frame: the percentage must climb while it decodes, not jump
    # from where the input was read to the end once the frame is done.
    subprocess.run(
        [str(cli_path), "-1", "-T1", "--frame-size", "64M", "-o", str(tmp_path / "one.brx"), str(big_text_file)],
        capture_output=True,
        check=True,
    )
    code, terminal = run_with_terminal_stderr(cli_path, ["-d", "-T1", "-c", "one.brx"], tmp_path)
    assert code == 0
    percentages = [int(re.search(r"(\d+)%", part).group(1)) for part in terminal.split("\r") if "%" in part]
    assert percentages == sorted(percentages), percentages
    assert any(0 < p < 100 for p in percentages), f"no percentage between 0 and 100: {percentages}"


def test_no_progress_keeps_the_other_messages(cli_path, tmp_path, big_text_file):
    # zstd's --no-progress: the line goes, -v's report of each file stays.
    with open(big_text_file, "rb") as f:
        (tmp_path / "in.txt").write_bytes(f.read(6_000_000))
    code, terminal = run_with_terminal_stderr(
        cli_path, ["-T1", "--frame-size", "256K", "-1", "-v", "--no-progress", "in.txt"], tmp_path)
    assert code == 0
    assert "%" not in terminal, repr(terminal)
    assert "in.txt: 6,000,000 -> " in terminal and "wrote in.txt.brx" in terminal
