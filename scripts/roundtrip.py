"""Compress a text file with brevix, decompress it and check the round trip.

Usage: python scripts/roundtrip.py [FILE]

Prints the original and packed sizes, the ratio and the time each direction
took. Text files are handled as str (UTF-8); files that are not valid UTF-8
are compressed as bytes and checked byte for byte.
"""

import sys
import time
from pathlib import Path

import brevix


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = Path(argv[1])
    raw = path.read_bytes()
    try:
        original: str | bytes = raw.decode("utf-8")
    except UnicodeDecodeError:
        original = raw

    start = time.perf_counter()
    brevix.init()  # embedded word list and router state
    init_s = time.perf_counter() - start

    start = time.perf_counter()
    packed = brevix.compress(original)
    compress_s = time.perf_counter() - start

    start = time.perf_counter()
    if isinstance(original, str):
        restored_ok = brevix.decompress(packed) == original
    else:
        # decompress() returns str; a non-UTF-8 text cannot come back as one.
        try:
            restored_ok = brevix.decompress(packed).encode("utf-8") == original
        except UnicodeDecodeError:
            restored_ok = False
    decompress_s = time.perf_counter() - start

    size = len(raw)
    print(f"file:        {path}")
    print(f"original:    {size:,} bytes")
    print(f"packed:      {len(packed):,} bytes")
    if size:
        print(f"ratio:       {size / max(len(packed), 1):.3f}x ({8 * len(packed) / size:.3f} bits per byte)")
    print(f"init:        {init_s * 1000:.1f} ms")
    print(f"compress:    {compress_s * 1000:.1f} ms ({size / 1e6 / max(compress_s, 1e-9):.2f} MB/s)")
    print(f"decompress:  {decompress_s * 1000:.1f} ms ({size / 1e6 / max(decompress_s, 1e-9):.2f} MB/s)")
    print(f"round trip:  {'OK' if restored_ok else 'FAILED'}")
    return 0 if restored_ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
