"""Outputs are never lost, never left half-written, and never clobber what
brevix does not own: a second run on a taken name fails, a killed run or one
past the file size limit leaves no file behind, and a FIFO is not waited on."""

import os
import resource
import signal
import subprocess
import time

from cli_support import english_like, error_lines, folder_listing

TEXT = english_like(200_000)


def start(cli_path, tmp_path, *args, **kw):
    return subprocess.Popen([str(cli_path), *args], cwd=tmp_path, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def test_a_name_taken_while_running_is_not_clobbered_without_force(cli_path, tmp_path):
    # The run checks its target at the start, then waits for its input;
    # meanwhile another run (here: a plain write) takes the name.
    proc = start(cli_path, tmp_path, "-o", "out.brx", "-")
    proc.stdin.write(TEXT[:100_000])
    proc.stdin.flush()
    time.sleep(0.3)
    (tmp_path / "out.brx").write_bytes(b"the other run's result")
    proc.stdin.write(TEXT[100_000:])
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == 1
    assert error_lines(err.decode()) == ["brevix: out.brx: already exists; use -f to overwrite it"]
    assert (tmp_path / "out.brx").read_bytes() == b"the other run's result"
    assert folder_listing(tmp_path) == ["out.brx"]


def test_force_still_replaces_a_name_taken_while_running(cli_path, tmp_path, brevix):
    proc = start(cli_path, tmp_path, "-f", "-o", "out.brx", "-")
    proc.stdin.write(TEXT[:100_000])
    proc.stdin.flush()
    time.sleep(0.3)
    (tmp_path / "out.brx").write_bytes(b"replaced")
    proc.stdin.write(TEXT[100_000:])
    proc.communicate(timeout=60)
    assert proc.returncode == 0
    assert brevix("-dc", "out.brx").stdout == TEXT
    assert folder_listing(tmp_path) == ["out.brx"]


def test_a_killed_run_leaves_no_file(cli_path, tmp_path):
    proc = start(cli_path, tmp_path, "-o", "out.brx", "-")
    proc.stdin.write(TEXT)
    proc.stdin.flush()
    time.sleep(0.5)
    proc.kill()
    proc.communicate(timeout=60)
    assert proc.returncode == -signal.SIGKILL
    assert folder_listing(tmp_path) == []


def test_the_file_size_limit_is_an_error_with_cleanup(cli_path, tmp_path):
    (tmp_path / "big.txt").write_bytes(TEXT)

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (10_000, resource.RLIM_INFINITY))

    proc = subprocess.run([str(cli_path), "big.txt"], cwd=tmp_path, capture_output=True,
                          preexec_fn=limit_file_size, timeout=60)
    assert proc.returncode == 1
    assert error_lines(proc.stderr.decode()) == ["brevix: big.txt.brx: cannot write: File too large"]
    assert folder_listing(tmp_path) == ["big.txt"]


def run_briefly(cli_path, tmp_path, *args):
    # Waiting for the other end of a FIFO would hang here; the timeout
    # turns that into a failure.
    proc = subprocess.run([str(cli_path), *args], cwd=tmp_path, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=20)
    return proc.returncode, error_lines(proc.stderr.decode())


def test_a_fifo_input_is_refused_without_waiting_for_a_writer(cli_path, tmp_path):
    os.mkfifo(tmp_path / "pipe")
    for args in (["pipe"], ["-d", "pipe"]):
        assert run_briefly(cli_path, tmp_path, *args) == (
            1, ["brevix: pipe: is a FIFO, skipped (use -f to read it)"])
    assert folder_listing(tmp_path) == ["pipe"]


def test_a_fifo_output_without_a_reader_is_refused_at_once(cli_path, tmp_path):
    (tmp_path / "a.txt").write_bytes(TEXT[:1000])
    os.mkfifo(tmp_path / "pipe")
    assert run_briefly(cli_path, tmp_path, "-f", "-o", "pipe", "a.txt") == (
        1, ["brevix: pipe: is a FIFO that nothing reads"])
