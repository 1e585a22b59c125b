"""Engines learned from sample texts, and engine files.

train_engine builds an Engine from samples of one kind of text (logs, JSON,
source code, a language other than English, ...): a word list of the
samples' most useful words, punctuation runs and phrases, a router state
fitted to it, and a primer of sample text whose coded state every stream of
the engine starts from. Engine.save and load_engine keep it in one file.
"""

import errno
import os
import stat
import tempfile

from . import _brevix

DEFAULT_TRAINED_WORDS = _brevix.DEFAULT_TRAINED_WORDS
DEFAULT_PRIMER_SIZE = _brevix.DEFAULT_PRIMER_SIZE


def train_engine(samples, *, words=DEFAULT_TRAINED_WORDS, primer_size=DEFAULT_PRIMER_SIZE,
                 english="always", progress=None):
    """Learns an Engine from sample texts of one kind.

    The engine holds a word list of the samples' most useful words,
    punctuation runs and phrases, a router state fitted to it, and a primer
    of sample text whose coded state every stream of the engine starts from.
    Training on the same samples with the same options gives the same
    engine, byte for byte. Streams written with the engine decode only with
    it: keep it with Engine.save and load_engine, or write .brx files with
    embed_assets=True.

    Parameters:
        samples: a sequence or iterable of str (coded as UTF-8) or bytes:
            whole documents or short messages alike (not a single text).
        words: the most entries learned from them (16,384 by default).
        primer_size: bytes of sample text in the primer, 0 for none, at most
            2 MiB (512 KiB by default).
        english: whether the embedded English word list follows the learned
            entries: "always" (the default), "never", or "auto", which codes
            held-out samples both ways and keeps the smaller.
        progress: None, or a callable progress(done_bytes, total_bytes) over
            the samples' bytes (a str's as UTF-8), called on the calling
            thread at the start, at most four times a second while the
            samples are counted, and at the end, once the engine is built,
            with done_bytes == total_bytes; an exception it raises stops the
            call. To know the total, an iterator of samples is read into a
            list first.

    Returns:
        Engine: pass it as engine= to any coding function.

    Raises:
        TypeError: a single text instead of a collection, or a sample that
            is neither str nor bytes.
        ValueError: samples without any word, or options out of range.
        KeyboardInterrupt: Ctrl-C while the engine is built.

    Example:
        >>> tickets = [f"Ticket {n}: printer PRN-{n % 9} jammed on floor {n % 4}" for n in range(500)]
        >>> engine = brevix.train_engine(tickets, primer_size=4096)
        >>> packed = brevix.compress("Ticket 501: printer PRN-3 jammed on floor 1", engine=engine)
        >>> len(packed) < len(brevix.compress("Ticket 501: printer PRN-3 jammed on floor 1"))
        True
    """
    if isinstance(samples, (str, bytes, bytearray, memoryview)):
        raise TypeError("samples must be a sequence or iterable of texts, not a single text")
    return _brevix._train_engine(samples, words=words, primer_size=primer_size, english=english,
                                 progress=progress)


def load_engine(path):
    """Reads an Engine from a file that Engine.save wrote.

    Parameters:
        path: the engine file (str or PathLike), up to 256 MiB.

    Returns:
        Engine: the engine saved, with the fingerprint it had.

    Raises:
        AssetError: (a ValueError) a damaged, truncated or foreign file, or
            one written by a newer brevix, naming the file and the cause;
            nothing is loaded.
        OSError: the file cannot be read.

    Example:
        >>> brevix.default_engine().save("default.brxe")
        >>> brevix.load_engine("default.brxe").is_default
        True
    """
    with open(path, "rb") as f:
        data = f.read(_MAX_ENGINE_FILE_SIZE + 1)
    return _brevix._engine_from_file_bytes(data, os.fspath(path))


def _save(self, path):
    """Writes the engine to `path` as one file: its word list, router state
    and primer, with its fingerprint and a checksum.

    A regular file is replaced only once the new one is complete; a symbolic
    link is written through to its target; a device or FIFO is written in
    place, and a FIFO that nothing reads is refused with OSError (ENXIO)
    rather than waited on; a directory is refused.

    Parameters:
        path: where to write it (str or PathLike).

    Returns:
        None. load_engine(path) reads it back.

    Raises:
        IsADirectoryError: `path` is a directory.
        OSError: the file cannot be written (nothing is left behind), or it
            is a FIFO that nothing reads.

    Example:
        >>> brevix.default_engine().save("engine.brxe")
    """
    _replace_file(path, _brevix._engine_file_bytes(self))


_MAX_ENGINE_FILE_SIZE = 256 << 20


def _creation_mode():
    """The mode a new file gets: 0o666 less the process's umask, read without
    changing it (setting it would race with other threads)."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return 0o666 & ~int(line.split()[1], 8)
    except OSError:
        pass
    return 0o644


def _write_in_place(target, data, path):
    """Writes a device or a FIFO as it is. O_NONBLOCK makes opening a FIFO
    that nothing reads fail at once (ENXIO) instead of waiting for a reader
    that may never come, as the command line refuses one; the writing then
    blocks as usual."""
    try:
        fd = os.open(target, os.O_WRONLY | os.O_TRUNC | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        if e.errno == errno.ENXIO:
            raise OSError(errno.ENXIO, "is a FIFO that nothing reads", os.fspath(path)) from None
        raise
    os.set_blocking(fd, True)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def _replace_file(path, data):
    target = os.path.realpath(os.fspath(path))
    try:
        st = os.stat(target)
    except FileNotFoundError:
        st = None
    if st is not None and stat.S_ISDIR(st.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), os.fspath(path))
    if st is not None and not stat.S_ISREG(st.st_mode):
        _write_in_place(target, data, path)
        return
    directory, name = os.path.split(target)
    fd, temporary = tempfile.mkstemp(prefix=f".{name}.", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, stat.S_IMODE(st.st_mode) if st is not None else _creation_mode())
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


_brevix.Engine.save = _save
