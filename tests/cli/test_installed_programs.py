"""What the package installs: the executables need no library beyond the C
and C++ runtimes and zlib, and unbrevix is a launcher, not a second copy."""

import shutil
import subprocess

import pytest
from cli_support import SAMPLE_TEXT

# Libraries every Linux wheel may assume (manylinux), and zlib, which
# auditwheel copies into a wheel.
ALLOWED = ("linux-vdso", "libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "ld-linux", "libpthread",
           "libdl.so", "librt.so", "libz.so")


def linked_libraries(path):
    if shutil.which("ldd") is None:
        pytest.skip("ldd is not available")
    out = subprocess.run(["ldd", str(path)], capture_output=True, text=True, check=True).stdout
    return [line.split()[0].rsplit("/", 1)[-1] for line in out.splitlines() if line.strip()]


@pytest.mark.parametrize("program", ["brevix", "unbrevix"])
def test_executables_need_no_library_beyond_the_runtimes(cli_path, program):
    if not (cli_path.parent.parent / "share").is_dir():
        pytest.skip(f"{cli_path} is a build tree's copy (sanitizer builds link their runtimes)")
    path = cli_path.with_name(program)
    if not path.exists():
        pytest.skip(f"no {program} beside {cli_path}")
    libraries = linked_libraries(path.resolve())
    assert libraries and all(lib.startswith(ALLOWED) for lib in libraries), libraries


def test_unbrevix_is_a_small_launcher_that_runs_brevix(brevix, cli_path, tmp_path):
    unbrevix = cli_path.with_name("unbrevix")
    if not unbrevix.exists():
        pytest.skip(f"no unbrevix beside {cli_path}")
    if not unbrevix.is_symlink():
        assert unbrevix.stat().st_size * 10 < cli_path.stat().st_size, "a launcher, not a copy"
    packed = brevix("-c", stdin_bytes=SAMPLE_TEXT).stdout
    result = brevix("-c", stdin_bytes=packed, program=unbrevix)
    assert result.returncode == 0 and result.stdout == SAMPLE_TEXT
    refused = brevix("-Z", program=unbrevix)
    assert refused.returncode == 1 and refused.stderr.startswith("unbrevix: unknown option -Z")
