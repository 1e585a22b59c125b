"""Code as users write it, type-checked by test_typing.py against the
package's stubs: every line must check cleanly, and the reveal_type lines
pin the types the overloads give."""

import array
import io
import mmap

import brevix
import brevix.dask

packed: bytes = brevix.compress(b"text", level=5)
text: str = brevix.decompress(packed)
raw: bytes = brevix.decompress(memoryview(packed), encoding=None)
many: list[bytes] = brevix.compress_many(["a", b"b", array.array("B", b"c")], level=9)
back: list[str] = brevix.decompress_many(many, progress=lambda done, total: print(done, total))
container: bytes = brevix.pack("text", progress=lambda done, total: None)
smaller: bytes = brevix.pack("text", format=brevix.FORMAT_2) + brevix.compress("text", format=2)
version: str = brevix.__version__

d = brevix.BrevixDecompressor()
chunk: bytes = d.decompress(mmap.mmap(-1, 4), max_length=100)
done: bool = d.eof and not d.needs_input
rest: bytes = d.unused_data

f = brevix.BrevixFile("x.brx", "wb", level=7)
g = brevix.open("y.brx", "wt", compresslevel=9)
mode: str = f.mode
with brevix.open("x.brx") as r:
    position: int = r.seek(10, io.SEEK_SET)
    data: bytes = r.read(5)

records: list[tuple[str, str, int, int]] = brevix.dask.compress_files("crawl/**/*.txt", "out/", level=4)
tasks = brevix.dask.decompress_files("out/", compute=False)
first = tasks[0].compute()
