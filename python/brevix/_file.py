"""File objects for .brx containers, in the manner of bz2.open and lzma.open."""

import bisect
import builtins
import io
import os
from array import array

from ._brevix import (
    DEFAULT_FRAME_SIZE,
    DEFAULT_PACK_LEVEL,
    FLUSH_MEMBER,
    FORMAT_1,
    BrevixCompressor,
    BrxError,
    TruncatedError,
    _scan_frames as _scan_frames_in,
    _StreamDecompressor,
)

# Compressed bytes read from the underlying file at a time. The decompressor
# holds at most two frames per thread in flight, so memory stays bounded by
# the thread count times the frame size, whatever the file's length.
_READ_CHUNK = 1 << 20

_READ_MODES = {"", "r", "rb"}
_WRITE_MODES = {"w", "wb", "a", "ab", "x", "xb"}


class _FrameIndex:
    """Where the frames of a container file lie, as the first seek finds
    them (the extension's _scan_frames, with the container's own parser of
    record heads): where each frame's text starts (and, after the last,
    where the text ends), where its record starts in the file and how long
    it is, and for each member holding frames its start, the size of its
    header (with its assets), its first frame and its number among all the
    members (counting from 1, as messages do). Views of machine integers,
    some 20 bytes a frame: a file of a million tiny frames takes 20 MB, not
    a Python tuple per frame."""

    # The arrays in the order _scan_frames gives them, with their item types.
    FIELDS = (("text_starts", "Q"), ("records", "Q"), ("record_sizes", "I"),
              ("member_starts", "Q"), ("member_prefixes", "Q"), ("member_first_frames", "Q"),
              ("member_numbers", "Q"))

    def __init__(self, scanned=None):
        """From _scan_frames' bytes, or empty (the text ends at 0)."""
        if scanned is None:
            scanned = (array("Q", [0]).tobytes(),) + (b"",) * (len(self.FIELDS) - 1)
        for (name, code), data in zip(self.FIELDS, scanned):
            setattr(self, name, memoryview(data).cast(code))

    def __len__(self):
        return len(self.records)

    @property
    def text_size(self):
        return self.text_starts[-1]

    def frame_holding(self, position):
        """The frame whose text holds `position`, or None past the end."""
        if position >= self.text_size:
            return None
        return bisect.bisect_right(self.text_starts, position) - 1

    def member_of(self, k):
        """The start and header size of the member of frame k."""
        m = bisect.bisect_right(self.member_first_frames, k) - 1
        return self.member_starts[m], self.member_prefixes[m]

    def place_of(self, k, base):
        """Frame k as the reader's messages name it: "frame 3 of member 2 at
        offset 1234", numbers from 1 within the member, the offset its
        record's from `base`, where reading starts."""
        m = bisect.bisect_right(self.member_first_frames, k) - 1
        return (f"frame {k - self.member_first_frames[m] + 1} of member {self.member_numbers[m]} "
                f"at offset {self.records[k] - base}")


def _read_fully(fp, size):
    parts = []
    while size > 0:
        part = fp.read(size)
        if not part:
            break
        parts.append(part)
        size -= len(part)
    return b"".join(parts)


def _level_of(level, compresslevel):
    """The compression level from `level` or its other name `compresslevel`
    (gzip.open's and bz2.open's), DEFAULT_PACK_LEVEL when neither is given."""
    if level is None:
        return DEFAULT_PACK_LEVEL if compresslevel is None else compresslevel
    if compresslevel is not None and compresslevel != level:
        raise TypeError(f"level={level!r} and compresslevel={compresslevel!r} disagree: "
                        "pass one of them (compresslevel is another name for level)")
    return level


def _scan_frames(fp, base):
    """The frames of the container data from `base` on, as a _FrameIndex,
    or None when the data does not parse as whole members (decoding from the
    start then reports what is wrong). The extension reads the records'
    heads a window at a time through read_at and seeks past frame data."""

    def read_at(offset, size):
        fp.seek(offset)
        return _read_fully(fp, size)

    scanned = _scan_frames_in(read_at, base)
    return None if scanned is None else _FrameIndex(scanned)


class BrevixFile(io.BufferedIOBase):
    """A file object reading or writing a .brx container.

    Reading decodes frame by frame; concatenated containers read as the
    concatenation of their texts. Writing with mode "a" appends a new
    container to the file, which then reads as the old text followed by the
    new one. Writing codes at DEFAULT_PACK_LEVEL and in format 1 unless level
    and format are given; reading reads frames of either format.
    brevix.open makes one, in binary or text mode.

    Parameters:
        filename: a path (str, bytes or PathLike) or a file object to read
            from or write to (left open when closing this one).
        mode: "r"/"rb" (the default), "w"/"wb", "x"/"xb" or "a"/"ab".
        level: the compression level, DEFAULT_PACK_LEVEL (8) by default.
        format: the stream format of the frames when writing, as for pack:
            FORMAT_1 (1, the default) or FORMAT_2 (2), smaller and several
            times slower; brevix 0.2 and later read it.
        threads: threads to code frames on; 0 (the default) means one per
            core.
        frame_size: text per frame when writing; DEFAULT_FRAME_SIZE (8 MiB)
            by default.
        embed_assets: True stores the word list and router state in the file
            when writing.
        engine: an Engine to code with instead of the process's engine.
        compresslevel: another name for level, as gzip and bz2 call it.

    Raises:
        ValueError: an invalid mode, level, format or frame size.
        TypeError: level and compresslevel disagree, or `filename` is
            neither a path nor a file object.
        OSError: the file cannot be opened.

    Example:
        >>> with brevix.BrevixFile("example.brx", "wb") as f:
        ...     f.write(b"some text")
        9
        >>> brevix.BrevixFile("example.brx").read()
        b'some text'
    """

    def __init__(self, filename, mode="r", *, level=None, format=FORMAT_1, threads=0,
                 frame_size=DEFAULT_FRAME_SIZE, embed_assets=False, engine=None,
                 compresslevel=None):
        self._fp = None
        self._close_fp = False
        self._closing = False
        level = _level_of(level, compresslevel)
        if mode in _READ_MODES:
            self._reading = True
            file_mode = "rb"
        elif mode in _WRITE_MODES:
            self._reading = False
            file_mode = mode[0] + "b"
        else:
            raise ValueError(f"invalid mode: {mode!r}")

        if self._reading:
            self._new_decompressor = lambda threads=threads: _StreamDecompressor(
                threads=threads, engine=engine)
            self._decompressor = self._new_decompressor()
            self._buffer = b""
            self._buffer_offset = 0
            self._eof = False
            self._frames = None  # a _FrameIndex, once a seek has scanned the file
            self._next_frame = None  # after a seek: the frame that _fill decodes next
        else:
            options = dict(level=level, format=format, threads=threads, frame_size=frame_size,
                           embed_assets=embed_assets)
            self._compressor = BrevixCompressor(engine=engine, **options)
        self._pos = 0

        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, file_mode)
            self._close_fp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        self._mode = "rb" if self._reading else "wb"
        self._base = None
        if self._reading and self._fp_seekable():
            self._base = self._fp.tell()

    @property
    def mode(self):
        """"rb" when reading, "wb" when writing (also for modes "a" and "x")."""
        return self._mode

    @property
    def name(self):
        """The name of the underlying file."""
        self._check_open()
        return self._fp.name

    # -- state ---------------------------------------------------------------

    def close(self):
        if self.closed:
            return
        # io's close() calls flush() first; the member is ended here, once.
        self._closing = True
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

    def _fp_seekable(self):
        return getattr(self._fp, "seekable", lambda: False)()

    def seekable(self):
        """True when reading a file that can seek: seek() then jumps to the
        frame holding the target (backwards too) and decodes from there."""
        self._check_open()
        return self._reading and self._base is not None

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
            if self._next_frame is not None:
                if self._next_frame >= len(self._frames):
                    return False
                self._buffer = self._decode_frame(self._next_frame)
                self._buffer_offset = 0
                self._next_frame += 1
                continue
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

    # -- seeking -------------------------------------------------------------

    def seek(self, offset, whence=io.SEEK_SET):
        """Moves to a position in the uncompressed data and returns it.

        The first seek scans the frame records of the file; every seek then
        decodes only the frame that holds the target, and reading goes on
        frame by frame from there (each frame checked against its checksum).
        Positions before the start count as 0, positions past the end as
        the end.
        """
        self._check_reading()
        if not self.seekable():
            raise io.UnsupportedOperation("the underlying file does not support seeking")
        if self._frames is None:
            scanned = _scan_frames(self._fp, self._base)
            self._frames = _FrameIndex() if scanned is None else scanned
            self._indexed = scanned is not None
            if not self._indexed:
                self._fp.seek(self._base)
                self._restart()
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            target = self._size() + offset
        else:
            raise ValueError(f"invalid whence ({whence!r}, should be 0, 1 or 2)")
        target = max(target, 0)
        if self._indexed:
            return self._seek_to_frame(target)
        return self._seek_by_decoding(target)

    def _size(self):
        if self._indexed:
            return self._frames.text_size
        while self._fill():
            self._take(-1)
        return self._pos

    def _seek_to_frame(self, target):
        k = self._frames.frame_holding(target)
        if k is None:
            # Past the end (or an empty file): nothing left to read.
            self._buffer, self._buffer_offset = b"", 0
            self._next_frame = len(self._frames)
            self._pos = self._size()
            return self._pos
        self._buffer = self._decode_frame(k)
        self._buffer_offset = target - self._frames.text_starts[k]
        self._next_frame = k + 1
        self._pos = target
        return self._pos

    def _decode_frame(self, k):
        """The text of frame k: its member's header (and assets) and the
        frame record go through a one-thread decompressor, which decodes a
        frame as soon as it is whole and checks it against its checksum."""
        frames = self._frames
        size = frames.text_starts[k + 1] - frames.text_starts[k]
        member, prefix = frames.member_of(k)
        self._fp.seek(member)
        head = self._fp.read(prefix)
        self._fp.seek(frames.records[k])
        data = self._fp.read(frames.record_sizes[k])
        place = frames.place_of(k, self._base)
        try:
            text = self._new_decompressor(threads=1).decompress(head + data)
        except BrxError as e:
            # The decompressor saw this frame alone, as the first of a
            # member whose record follows its header: name where the frame
            # really lies, as reading the file through would.
            alone = f"frame 1 of member 1 at offset {prefix}"
            raise type(e)(str(e).replace(alone, place)) from None
        if len(text) != size:
            raise TruncatedError(f".brx data: {place} could not be read in full")
        return text

    def _restart(self):
        self._decompressor = self._new_decompressor()
        self._buffer, self._buffer_offset = b"", 0
        self._eof = False
        self._pos = 0

    def _seek_by_decoding(self, target):
        # The file does not parse as whole members: move as gzip does, so
        # that reading reports the damage where it lies.
        if target < self._pos:
            self._fp.seek(self._base)
            self._restart()
        while self._pos < target and self._fill():
            self._take(min(target - self._pos, len(self._buffer) - self._buffer_offset))
        return self._pos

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

    def flush(self, mode=FLUSH_MEMBER):
        """Makes everything written so far readable from the underlying file.

        As gzip's file objects do. Either mode codes the text after the
        flush with fresh models, which costs ratio: about 150 bytes per flush
        after 1 KiB of text, 1.5 KB after 64 KiB (see the README's
        "Flushing"), so flush by time or by the amount written, not after
        every line. Flushing a file opened for reading, or with nothing
        written since the last flush, writes nothing.

        Parameters:
            mode: FLUSH_MEMBER (the default) ends the member (its end record
                is written) and flushes the underlying file, so the file as
                it stands is a complete container: brevix.open, unpack and
                the brevix command read all of the text written so far,
                while this file stays open for more (which starts a new
                member; with embed_assets=True it carries the assets again,
                about 0.3 MB). FLUSH_FRAME only ends the current frame: about
                20 bytes cheaper, and everything written reads back
                incrementally (BrevixDecompressor), but a reader of the whole
                file reports it as truncated until it is closed.

        Returns:
            None.

        Raises:
            ValueError: an unknown mode, or a closed file.
            OSError: the underlying file cannot be written.

        Example:
            >>> log = brevix.open("service.log.brx", "wt", encoding="utf-8")
            >>> _ = log.write("12:00:01 service started\\n")
            >>> log.flush()
            >>> brevix.unpack(open("service.log.brx", "rb").read())
            '12:00:01 service started\\n'
            >>> log.close()
        """
        self._check_open()
        if self._reading or self._closing:
            return
        self._fp.write(self._compressor.flush(mode))
        if hasattr(self._fp, "flush"):
            self._fp.flush()


def open(filename, mode="rb", *, encoding=None, errors=None, newline=None, level=None,
         format=FORMAT_1, threads=0, frame_size=DEFAULT_FRAME_SIZE, embed_assets=False,
         engine=None, compresslevel=None):
    """Opens a .brx file in binary or text mode, returning a file object.

    As bz2.open and lzma.open: the file streams frame by frame, so a file of
    many gigabytes holds only a few frames per thread in memory.

    Parameters:
        filename: a path (str, bytes or PathLike) or a file object to read
            from or write to.
        mode: "r", "rb", "w", "wb", "x", "xb", "a" or "ab" for binary mode,
            or "rt", "wt", "xt" or "at" for text mode ("rb" by default).
            Appending adds a new container to the file.
        encoding: text mode only: the text's encoding (the locale's, as for
            the built-in open, when None).
        errors: text mode only: the encoding's error handler.
        newline: text mode only: how line endings are translated, as for the
            built-in open.
        level: the compression level, MIN_LEVEL to MAX_LEVEL;
            DEFAULT_PACK_LEVEL (8) by default, as pack and the command line
            use.
        format: the stream format of the frames when writing, as for pack:
            FORMAT_1 (1, the default) or FORMAT_2 (2), smaller and several
            times slower; brevix 0.2 and later read it. Reading reads
            either.
        threads: threads to code frames on; 0 (the default) means one per
            core.
        frame_size: text per frame when writing; DEFAULT_FRAME_SIZE (8 MiB)
            by default.
        embed_assets: True stores the word list and router state in the file,
            so it decodes with any engine.
        engine: an Engine to code with instead of the process's engine.
        compresslevel: another name for level, as gzip.open and bz2.open
            call it; giving both with different values is a TypeError.

    Returns:
        BrevixFile in binary mode, io.TextIOWrapper over one in text mode.
        Its flush() makes everything written so far readable (see
        BrevixFile.flush).

    Raises:
        ValueError: an invalid mode, an encoding, errors or newline in binary
            mode, or a level, format or frame size out of range.
        TypeError: level and compresslevel disagree.
        OSError: the file cannot be opened.
        BrxError: (when reading; a ValueError) DamagedError for damaged or
            foreign data, TruncatedError for a file cut short,
            WrongEngineError for a file written with other assets,
            UnsupportedVersionError for a newer container version or stream
            format.

    Example:
        >>> with brevix.open("notes.txt.brx", "wt", encoding="utf-8") as f:
        ...     _ = f.write("first line\\nsecond line\\n")
        >>> with brevix.open("notes.txt.brx", "rt", encoding="utf-8") as f:
        ...     f.readlines()
        ['first line\\n', 'second line\\n']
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
    binary = BrevixFile(filename, mode.replace("t", ""), level=_level_of(level, compresslevel),
                        format=format, threads=threads, frame_size=frame_size,
                        embed_assets=embed_assets, engine=engine)
    if "t" in mode:
        return io.TextIOWrapper(binary, io.text_encoding(encoding), errors, newline)
    return binary
