""".brx containers in one call: pack and unpack.

Both code with the engine given (engine=), or with the process's engine
when none is; the extension takes either through the same function.
"""

from . import _brevix
from ._brevix import DEFAULT_FRAME_SIZE, DEFAULT_PACK_LEVEL, FORMAT_1


def pack(data, *, level=DEFAULT_PACK_LEVEL, format=FORMAT_1, threads=0,
         frame_size=DEFAULT_FRAME_SIZE, embed_assets=False, engine=None, progress=None):
    """Compresses text or bytes into a self-checking .brx container.

    The container names the assets it was written with, cuts the text into
    frames coded in parallel, and checks every frame and the whole text with
    XXH64; the bytes do not depend on the thread count.

    Parameters:
        data: a str (coded as UTF-8) or any bytes-like object.
        level: MIN_LEVEL to MAX_LEVEL; DEFAULT_PACK_LEVEL (8) by default,
            which packs smaller than compress's DEFAULT_LEVEL.
        format: the stream format of the frames: FORMAT_1 (1, the default),
            the packed stream every brevix reads, or FORMAT_2 (2), which codes
            words by their contexts: on English prose about 10-13% smaller than
            format 1 at level 8 and over 40% smaller on Russian, but several
            times slower to compress and to decompress; brevix 0.2 and later
            read it. unpack and open read either.
        threads: threads to code frames on; 0 (the default) means one per
            core.
        frame_size: text per frame, MIN_FRAME_SIZE (1 KiB) to MAX_FRAME_SIZE
            (64 MiB); DEFAULT_FRAME_SIZE (8 MiB) by default.
        embed_assets: True stores the word list and router state (about
            0.3 MB) in the container, so it decodes with any engine.
        engine: an Engine to code with instead of the process's engine.
        progress: None, or a callable progress(done_bytes, total_bytes) over
            the bytes of `data`, called on the calling thread at the start,
            at most four times a second while the frames are coded (inside
            a frame too), and at the end; an exception it raises stops the
            call.

    Returns:
        bytes: the container (13 bytes for an empty text).

    Raises:
        TypeError: `data` is neither str nor bytes-like.
        ValueError: a level, format or frame size out of range.
        KeyboardInterrupt: Ctrl-C, which stops the threads too.

    Example:
        >>> packed = brevix.pack("It was the best of times. " * 100)
        >>> packed[:4], brevix.unpack(packed) == "It was the best of times. " * 100
        (b'\\xb7BRX', True)
    """
    return _brevix.pack(data, level=level, format=format, threads=threads, frame_size=frame_size,
                        embed_assets=embed_assets, progress=progress, engine=engine)


def unpack(data, *, threads=0, encoding="utf-8", errors="strict", engine=None, progress=None):
    """Restores the text of a .brx container (bytes when encoding is None).

    Every frame is checked against its checksum and the whole text against
    the member's; concatenated containers give the concatenation of their
    texts.

    Parameters:
        data: bytes-like, one or more .brx members back to back.
        threads: threads to decode frames on; 0 (the default) means one per
            core.
        encoding: how the text's bytes become a str ("utf-8"); None returns
            the bytes.
        errors: the decoding's error handler, as for bytes.decode.
        engine: the Engine the container was written with, when it is not
            the process's (a container that embeds its assets needs none).
        progress: None, or a callable progress(done_bytes, total_bytes) over
            the bytes of `data`, as for pack.

    Returns:
        str, or bytes when encoding is None.

    Raises:
        BrxError: (a ValueError) DamagedError for damaged or foreign data
            or trailing garbage, TruncatedError for empty data or a
            container cut short, WrongEngineError for a container written
            with other assets (the message names both fingerprints),
            UnsupportedVersionError for a newer container version or stream
            format.
        UnicodeDecodeError: the text is not valid in `encoding`.
        TypeError: `data` is not bytes-like.
        KeyboardInterrupt: Ctrl-C.

    Example:
        >>> brevix.unpack(brevix.pack("one ") + brevix.pack("two"))
        'one two'
    """
    return _brevix.unpack(data, threads=threads, encoding=encoding, errors=errors,
                          progress=progress, engine=engine)
