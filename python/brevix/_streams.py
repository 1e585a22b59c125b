"""Incremental compressor and decompressor objects for .brx containers, in
the manner of bz2.BZ2Compressor and lzma.LZMADecompressor.

They hold the extension's coders, so that help() and inspect show their
real signatures and full documentation rather than pybind11's.
"""

from . import _brevix
from ._brevix import DEFAULT_FRAME_SIZE, DEFAULT_PACK_LEVEL, FLUSH_FINISH, FORMAT_1


class BrevixCompressor:
    """Compresses data incrementally into one .brx container member.

    Text handed to compress() is cut into frames, which are coded on
    `threads` threads as they fill; compress() returns the container bytes
    that are ready (none until the first frame fills), flush() the rest.

    Parameters:
        level: MIN_LEVEL to MAX_LEVEL; DEFAULT_PACK_LEVEL (8) by default.
        format: the stream format of the frames, as for pack: FORMAT_1 (1,
            the default) or FORMAT_2 (2), smaller and several times slower.
        threads: threads to code frames on; 0 (the default) means one per
            core. The bytes written do not depend on it.
        frame_size: text per frame, MIN_FRAME_SIZE to MAX_FRAME_SIZE;
            DEFAULT_FRAME_SIZE (8 MiB) by default.
        embed_assets: True stores the word list and router state in the
            member (about 0.3 MB), so it decodes with any engine.

    Raises:
        ValueError: a level, format or frame size out of range.

    Example:
        >>> c = brevix.BrevixCompressor()
        >>> data = c.compress("first part, ") + c.compress(b"second part")
        >>> data += c.flush()
        >>> brevix.unpack(data)
        'first part, second part'
    """

    def __init__(self, *, level=DEFAULT_PACK_LEVEL, format=FORMAT_1, threads=0,
                 frame_size=DEFAULT_FRAME_SIZE, embed_assets=False):
        self._coder = _brevix.BrevixCompressor(level=level, format=format, threads=threads,
                                               frame_size=frame_size, embed_assets=embed_assets)

    def compress(self, data):
        """Takes more data; returns the container bytes that are ready.

        Parameters:
            data: a str (coded as UTF-8) or any bytes-like object.

        Returns:
            bytes: the container bytes ready so far, in order: the member's
            header at the first call, then each frame once it fills (or at a
            flush), so often b"".

        Raises:
            TypeError: `data` is neither str nor bytes-like.
            ValueError: the compressor was finished already.
            KeyboardInterrupt: Ctrl-C; calling again goes on where it stopped.

        Example:
            >>> c = brevix.BrevixCompressor()
            >>> len(c.compress("short text"))      # the header; the text waits for its frame
            9
            >>> c.compress("more text")
            b''
        """
        return self._coder.compress(data)

    def flush(self, mode=FLUSH_FINISH):
        """Hands out the bytes held back: ends the frame, the member or the stream.

        Parameters:
            mode: FLUSH_FINISH (the default) ends the stream and spends the
                compressor; FLUSH_MEMBER ends the member, so that all the
                bytes so far are a complete container, and the next data
                starts a new member; FLUSH_FRAME ends only the current frame,
                so that every byte of text so far decodes incrementally
                (BrevixDecompressor) while the member stays open. A flush
                restarts the models: it costs from about 150 bytes (after
                1 KiB of text) to 1.5 KB (after 64 KiB), see the README's
                "Flushing".

        Returns:
            bytes: the container bytes that were held back (b"" when a
            FLUSH_FRAME or FLUSH_MEMBER finds nothing new since the last
            flush).

        Raises:
            ValueError: an unknown mode, or a compressor already finished.
            KeyboardInterrupt: Ctrl-C; flushing again goes on where it stopped.

        Example:
            >>> c = brevix.BrevixCompressor()
            >>> head = c.compress("a line of a log\\n") + c.flush(brevix.FLUSH_MEMBER)
            >>> brevix.unpack(head)
            'a line of a log\\n'
        """
        return self._coder.flush(mode)

    @property
    def bytes_in(self):
        """Bytes of text taken so far."""
        return self._coder.bytes_in

    @property
    def bytes_out(self):
        """Bytes of container handed out so far."""
        return self._coder.bytes_out


class BrevixDecompressor:
    """Decompresses one .brx member incrementally, as lzma.LZMADecompressor does: bytes after its end go to unused_data.

    decompress() takes the container in pieces of any size and returns the
    text decoded so far; at the end of the member eof turns true and any
    bytes after it are kept in unused_data, so that text decoded before a
    second member or trailing garbage is never lost. Every frame is checked
    against its checksum, and the member against its end record.

    Parameters:
        threads: threads to decode frames on; 0 (the default) means one per
            core.

    Raises:
        TypeError: `threads` is not an int.

    Example:
        >>> d = brevix.BrevixDecompressor()
        >>> d.decompress(brevix.pack("one member") + b"and more")
        b'one member'
        >>> d.eof, d.unused_data
        (True, b'and more')
    """

    def __init__(self, *, threads=0):
        self._coder = _brevix.BrevixDecompressor(threads=threads)

    def decompress(self, data, max_length=-1):
        """Takes more container bytes; returns at most max_length bytes of the data decoded so far (all of it when max_length is negative).

        Parameters:
            data: bytes-like, the next piece of the container (b"" for none:
                while needs_input is false, text comes without more input,
                frames still being decoded are then waited for).
            max_length: the most bytes of text to return; the rest is kept
                for the next call. Negative (the default) returns all of it.

        Returns:
            bytes: text, possibly b"" while a frame is incomplete.

        Raises:
            BrxError: (a ValueError) DamagedError for damaged or foreign
                data, WrongEngineError for data written with other assets,
                UnsupportedVersionError for a newer version or format.
            EOFError: called again after the end of the member.
            KeyboardInterrupt: Ctrl-C; nothing fed is lost.

        Example:
            >>> d = brevix.BrevixDecompressor()
            >>> d.decompress(brevix.pack("abcdef"), max_length=2)
            b'ab'
            >>> d.decompress(b"")
            b'cdef'
        """
        return self._coder.decompress(data, max_length)

    def flush(self):
        """Declares the end of the input; returns the rest of the data, or raises ValueError when the input was cut short.

        Returns:
            bytes: the text still held back.

        Raises:
            TruncatedError: (a BrxError, a ValueError) the input ended
                inside the member, or held no member at all.

        Example:
            >>> d = brevix.BrevixDecompressor()
            >>> d.decompress(brevix.pack("whole"), max_length=0) + d.flush()
            b'whole'
        """
        return self._coder.flush()

    @property
    def at_member_boundary(self):
        """True when everything fed so far was whole members."""
        return self._coder.at_member_boundary

    @property
    def eof(self):
        """True once the end of the member has been read."""
        return self._coder.eof

    @property
    def unused_data(self):
        """The bytes that followed the end of the member."""
        return self._coder.unused_data

    @property
    def needs_input(self):
        """False while decompress() can return more data without more input."""
        return self._coder.needs_input
