"""File objects for .brx containers, in the manner of bz2.open and lzma.open."""

import builtins
import io
import os

from ._brevix import (
    DEFAULT_FRAME_SIZE,
    DEFAULT_LEVEL,
    BrevixCompressor,
    BrevixDecompressor,
    _EngineCompressor,
    _EngineDecompressor,
)

# Compressed bytes read from the underlying file at a time. The decompressor
# holds back at most a batch of frames, so memory stays bounded by the
# thread count times the frame size, whatever the file's length.
_READ_CHUNK = 1 << 20

_READ_MODES = {"", "r", "rb"}
_WRITE_MODES = {"w", "wb", "a", "ab", "x", "xb"}


class BrevixFile(io.BufferedIOBase):
    """A file object reading or writing a .brx container.

    Reading decodes frame by frame; concatenated containers read as the
    concatenation of their texts. Writing with mode "a" appends a new
    container to the file, which then reads as the old text followed by the
    new one.
    """

    def __init__(self, filename, mode="r", *, level=DEFAULT_LEVEL, threads=0,
                 frame_size=DEFAULT_FRAME_SIZE, embed_assets=False, engine=None):
        self._fp = None
        self._close_fp = False
        if mode in _READ_MODES:
            self._reading = True
            file_mode = "rb"
        elif mode in _WRITE_MODES:
            self._reading = False
            file_mode = mode[0] + "b"
        else:
            raise ValueError(f"invalid mode: {mode!r}")

        if self._reading:
            if engine is None:
                self._decompressor = BrevixDecompressor(threads=threads)
            else:
                self._decompressor = _EngineDecompressor(engine, threads=threads)
            self._buffer = b""
            self._buffer_offset = 0
            self._eof = False
        else:
            options = dict(level=level, threads=threads, frame_size=frame_size,
                           embed_assets=embed_assets)
            if engine is None:
                self._compressor = BrevixCompressor(**options)
            else:
                self._compressor = _EngineCompressor(engine, **options)
        self._pos = 0

        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, file_mode)
            self._close_fp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")

    # -- state ---------------------------------------------------------------

    def close(self):
        if self.closed:
            return
        try:
            if not self._reading:
                self._fp.write(self._compressor.flush())
        finally:
            try:
                super().close()
            finally:
                try:
                    if self._close_fp:
                        self._fp.close()
                finally:
                    self._fp = None

    @property
    def closed(self):
        return self._fp is None

    def fileno(self):
        self._check_open()
        return self._fp.fileno()

    def seekable(self):
        return False

    def readable(self):
        self._check_open()
        return self._reading

    def writable(self):
        self._check_open()
        return not self._reading

    def tell(self):
        """The position in the uncompressed data."""
        self._check_open()
        return self._pos

    def _check_open(self):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self):
        self._check_open()
        if not self._reading:
            raise io.UnsupportedOperation("File not open for reading")

    def _check_writing(self):
        self._check_open()
        if self._reading:
            raise io.UnsupportedOperation("File not open for writing")

    # -- reading -------------------------------------------------------------

    def _fill(self):
        """Decodes until some data is buffered; False at the end of the file."""
        while self._buffer_offset >= len(self._buffer):
            if self._eof:
                return False
            chunk = self._fp.read(_READ_CHUNK)
            if chunk:
                data = self._decompressor.decompress(chunk)
            else:
                data = self._decompressor.flush()
                self._eof = True
            self._buffer = data
            self._buffer_offset = 0
        return True

    def _take(self, size):
        end = len(self._buffer) if size < 0 else self._buffer_offset + size
        data = self._buffer[self._buffer_offset:end]
        self._buffer_offset += len(data)
        self._pos += len(data)
        return data

    def read(self, size=-1):
        self._check_reading()
        if size is None:
            size = -1
        if size == 0:
            return b""
        parts = []
        while size != 0 and self._fill():
            data = self._take(size)
            parts.append(data)
            if size > 0:
                size -= len(data)
        return b"".join(parts)

    def read1(self, size=-1):
        self._check_reading()
        if size == 0 or not self._fill():
            return b""
        return self._take(size)

    def peek(self, size=0):
        self._check_reading()
        if not self._fill():
            return b""
        return self._buffer[self._buffer_offset:]

    def readinto(self, b):
        data = self.read(len(memoryview(b).cast("B")))
        memoryview(b).cast("B")[: len(data)] = data
        return len(data)

    def readline(self, size=-1):
        self._check_reading()
        parts = []
        while size != 0 and self._fill():
            end = self._buffer.find(b"\n", self._buffer_offset)
            take = len(self._buffer) - self._buffer_offset if end < 0 else end + 1 - self._buffer_offset
            if size > 0:
                take = min(take, size)
                size -= take
            parts.append(self._take(take))
            if parts[-1].endswith(b"\n"):
                break
        return b"".join(parts)

    # -- writing -------------------------------------------------------------

    def write(self, data):
        self._check_writing()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data).cast("B").tobytes()
            length = len(data)
        self._fp.write(self._compressor.compress(data))
        self._pos += length
        return length

    def flush(self):
        """Passes on the container bytes written so far; a container member
        is completed only by close()."""
        self._check_open()
        if not self._reading and hasattr(self._fp, "flush"):
            self._fp.flush()


def open(filename, mode="rb", *, encoding=None, errors=None, newline=None, level=DEFAULT_LEVEL,
         threads=0, frame_size=DEFAULT_FRAME_SIZE, embed_assets=False, engine=None):
    """Opens a .brx file in binary or text mode, returning a file object.

    mode is "r", "rb", "w", "wb", "x", "xb", "a" or "ab" for binary mode, or
    "rt", "wt", "xt" or "at" for text mode (default "rb"). filename is a path
    or a file object to read from or write to. In text mode the data is
    wrapped in io.TextIOWrapper with the given encoding, errors and newline.
    level (compression level), threads (0: one per core), frame_size,
    embed_assets and engine (an
    Engine to code with instead of the process's) are passed to BrevixFile.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary = BrevixFile(filename, mode.replace("t", ""), level=level, threads=threads,
                        frame_size=frame_size, embed_assets=embed_assets, engine=engine)
    if "t" in mode:
        return io.TextIOWrapper(binary, io.text_encoding(encoding), errors, newline)
    return binary
