"""The module functions and engine functions, as help() and inspect show them.

The extension's functions are pybind11 built-ins: inspect.signature cannot
read them, help() lists each as a method of an internal pybind11 class, and
their docstrings are one line. These wrappers give them real signatures and
full documentation and pass their arguments on unchanged. Calls with the
default options pass no keywords, which pybind11 matches slowly, so that a
short message costs little more than the built-in would.
"""

from . import _brevix
from ._brevix import DEFAULT_LEVEL, FORMAT_1


def init(vocab_path="", router_path="", quiet=True):
    """Initializes or re-loads brevix engine with optional custom asset paths.

    Loads a word list and a router state into the process's engine, replacing
    both. Nothing is loaded at import: the first compress, decompress or train
    loads the embedded ones silently, so init() is needed only to load other
    assets, or to go back to the embedded ones. Streams written with some
    assets decode only with the same ones.

    Parameters:
        vocab_path: a word-list file (one entry a line, most frequent
            first), as str or bytes; "" or a missing file selects the
            embedded word list.
        router_path: a router state file (as `train` writes); "" or a
            missing file selects the embedded router state.
        quiet: True (the default) drops the loaders' notices, such as a
            missing file falling back to the embedded asset; False writes them
            to standard error.

    Returns:
        None.

    Raises:
        TypeError: a path that is not str, bytes or bytearray.
        AssetError: (a ValueError) an unusable word list or router state
            (wrong shape).
        IndexError: "stoi", a number in the router file beyond 32 bits.
        RuntimeError: a file that exists but cannot be read.

    Example:
        >>> brevix.init()                      # the embedded assets
        >>> brevix.fingerprint() == brevix.default_engine().fingerprint
        True
    """
    _brevix.init(vocab_path, router_path, quiet)


def compress(text, *, level=DEFAULT_LEVEL, format=FORMAT_1, engine=None):
    """Compresses a string into brevix bytes.

    Codes `text` into a raw packed stream: no header, no checksum, and no
    record of the assets it was coded with (use pack or open for data that
    is stored or sent). The interpreter lock is released while it codes.

    Parameters:
        text: a str (coded as its UTF-8 bytes) or any bytes-like object.
        level: MIN_LEVEL (1, quickest) to MAX_LEVEL (9, smallest);
            DEFAULT_LEVEL (3) writes the bytes compress always has.
        format: FORMAT_1 (1, the default), the packed stream every brevix
            reads, or FORMAT_2 (2), which codes words by their contexts: on
            English prose about 17% smaller than format 1 at DEFAULT_LEVEL
            (11% at level 8) and over 40% smaller on Russian, but several
            times slower to compress and to decompress; brevix 0.2 and later
            read it. decompress reads either.
        engine: an Engine to code with instead of the process's engine.

    Returns:
        bytes: the packed stream, which decompress turns back into `text`
        (b"" for an empty text).

    Raises:
        TypeError: `text` is neither str nor bytes-like, or a str without a
            UTF-8 form (lone surrogates).
        ValueError: a level or format out of range, or a text beyond the raw
            stream's limits (4 GiB; pack has none).
        KeyboardInterrupt: Ctrl-C during a long call.

    Example:
        >>> packed = brevix.compress("The quick brown fox jumps over the lazy dog.")
        >>> type(packed), len(packed) < 44
        (<class 'bytes'>, True)
    """
    if (engine is None and type(level) is int and level == DEFAULT_LEVEL and type(format) is int
            and format == FORMAT_1):
        return _brevix.compress(text)
    return _brevix.compress(text, level=level, format=format, engine=engine)


def decompress(packed_bytes, *, encoding="utf-8", errors="strict", max_size=..., engine=None):
    """Decompresses brevix bytes back into a string.

    Decodes a raw packed stream, as compress returned it, with the engine
    that wrote it (a stream records no assets: other ones give a different
    text or an error).

    Parameters:
        packed_bytes: bytes or any bytes-like object holding the stream; a
            str is read as its UTF-8 bytes (a stream of ASCII bytes can
            travel as text), and an error decoding one says so.
        encoding: how the text's bytes become a str ("utf-8"); None returns
            the bytes themselves.
        errors: the decoding's error handler, as for bytes.decode.
        max_size: the most bytes of text the stream may decode to. Left out,
            the larger of 64 MiB and 1024 times the stream's size, so that a
            few hostile bytes cannot claim gigabytes; None for no limit.
        engine: the Engine the stream was written with, instead of the
            process's engine.

    Returns:
        str, or bytes when encoding is None.

    Raises:
        TypeError: `packed_bytes` is neither bytes-like nor a str.
        DamagedError: (a BrxError, and so a ValueError, as every class
            below) a damaged stream, or one of another engine's that fails
            to decode; TruncatedError (a DamagedError) for a format-2 stream
            cut short.
        LimitExceededError: a text beyond `max_size`.
        UnsupportedVersionError: a stream of a format newer than this brevix
            reads.
        ValueError: a .brx container (read those with unpack or open).
        UnicodeDecodeError: the text is not valid in `encoding`.

    Example:
        >>> packed = brevix.compress("Hello, world.")
        >>> brevix.decompress(packed)
        'Hello, world.'
        >>> brevix.decompress(packed, encoding=None)
        b'Hello, world.'
    """
    if encoding == "utf-8" and errors == "strict" and max_size is ... and engine is None:
        return _brevix.decompress(packed_bytes)
    return _brevix.decompress(packed_bytes, encoding=encoding, errors=errors, max_size=max_size,
                              engine=engine)


def train(corpus_or_path, output_filepath="router_stateless_v4.json", quiet=False):
    """Trains the router state matrix on a text string or corpus file.

    Counts the expert transitions of the corpus under the engine's word list,
    writes the router state to `output_filepath` and makes it the engine's
    router (streams written before decode only with the old one). Two
    progress lines go to standard output.

    Parameters:
        corpus_or_path: the path of a corpus file, or, when no file or
            directory of that name exists, the corpus text itself (str or
            bytes).
        output_filepath: where the router state file is written: a complete
            new file renamed over a regular one, written through symbolic
            links, in place into a device or FIFO, never over a directory.
        quiet: kept for callers that pass it; training writes nothing to
            standard error.

    Returns:
        None.

    Raises:
        TypeError: an argument that is not str, bytes or bytearray.
        FileAccessError: (a RuntimeError, as it has always been, and an
            OSError) "Cannot open corpus file: PATH" or "Cannot write router
            state to: PATH".

    Example:
        >>> brevix.train("It was the best of times, it was the worst of times.",
        ...              "router.json")       # prints two progress lines
        >>> brevix.init()                     # back to the embedded router
    """
    _brevix.train(corpus_or_path, output_filepath, quiet)


def fingerprint():
    """The 64-bit fingerprint of the engine's word list and router state.

    Two engines decode each other's streams exactly when their fingerprints
    agree; a .brx file records the fingerprint of the engine that wrote it.

    Returns:
        int: the process engine's fingerprint (loading the embedded assets
        first if nothing is loaded yet).

    Example:
        >>> hex(brevix.default_engine().fingerprint)
        '0xb924b03743d6efcc'
    """
    return _brevix.fingerprint()


def current_engine():
    """A snapshot of the process's engine, unaffected by later init or train calls.

    Returns:
        Engine: the word list and router state the process codes with now.

    Example:
        >>> engine = brevix.current_engine()
        >>> brevix.decompress(brevix.compress("kept", engine=engine), engine=engine)
        'kept'
    """
    return _brevix.current_engine()


def default_engine():
    """The engine of the embedded word list and router state.

    Returns:
        Engine: the same assets in every build of one version.

    Example:
        >>> brevix.default_engine().is_default
        True
    """
    return _brevix.default_engine()


def export_assets():
    """The process engine's word list and router state as bytes for engine_from_assets.

    Returns:
        bytes: the assets serialised as one record (what a .brx file embeds).

    Example:
        >>> data = brevix.export_assets()
        >>> brevix.engine_from_assets(data).fingerprint == brevix.fingerprint()
        True
    """
    return _brevix.export_assets()


def engine_from_assets(data, *, fingerprint=None):
    """Builds an Engine from export_assets bytes, checking the fingerprint when one is given.

    Parameters:
        data: bytes-like, as export_assets or Engine.export_assets returned.
        fingerprint: the fingerprint the engine must have (an int), or None
            not to check it.

    Returns:
        Engine: with `fingerprint` given, an engine built earlier from the
        very same bytes is reused, so that receiving one engine with every
        task costs nothing after the first.

    Raises:
        AssetError: (a ValueError) damaged assets, or assets whose
            fingerprint is not `fingerprint`.
        TypeError: `data` is not bytes-like.

    Example:
        >>> engine = brevix.engine_from_assets(brevix.export_assets(),
        ...                                    fingerprint=brevix.fingerprint())
        >>> engine.is_default
        True
    """
    return _brevix.engine_from_assets(data, fingerprint=fingerprint)
