"""`python -m brevix` runs the brevix command installed with the package."""

import os
import sys
import sysconfig
from pathlib import Path


def main():
    exe = Path(sysconfig.get_path("scripts")) / "brevix"
    if not exe.is_file():
        sys.exit(f"brevix: the command-line tool is not installed at {exe}")
    os.execv(exe, [str(exe), *sys.argv[1:]])


if __name__ == "__main__":
    main()
