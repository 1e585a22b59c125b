"""brevix Python extension module"""

import io
import os
from collections.abc import Buffer, Callable, Iterable
from typing import IO, Any, Literal, overload

__version__: str
__all__ = [
    "init",
    "compress",
    "decompress",
    "train",
    "pack",
    "unpack",
    "fingerprint",
    "compress_many",
    "decompress_many",
    "Engine",
    "current_engine",
    "default_engine",
    "export_assets",
    "engine_from_assets",
    "train_engine",
    "load_engine",
    "TrainingStats",
    "open",
    "BrevixFile",
    "BrevixCompressor",
    "BrevixDecompressor",
    "BrevixError",
    "BrxError",
    "DamagedError",
    "TruncatedError",
    "LimitExceededError",
    "WrongEngineError",
    "UnsupportedVersionError",
    "AssetError",
    "FileAccessError",
    "MIN_LEVEL",
    "DEFAULT_LEVEL",
    "DEFAULT_PACK_LEVEL",
    "MAX_LEVEL",
    "DEFAULT_FRAME_SIZE",
    "MIN_FRAME_SIZE",
    "MAX_FRAME_SIZE",
    "FLUSH_FRAME",
    "FLUSH_MEMBER",
    "FLUSH_FINISH",
    "FORMAT_1",
    "FORMAT_2",
]

# What the coding functions take: a str (coded as UTF-8) or any object with
# the buffer protocol (bytes, bytearray, memoryview, mmap, array).
_Data = str | Buffer
# progress(done_bytes, total_bytes), called on the calling thread; what it
# returns is ignored.
_Progress = Callable[[int, int], object]

def init(vocab_path: str | bytes | bytearray = "", router_path: str | bytes | bytearray = "", quiet: bool = True) -> None:
    """Initializes or re-loads brevix engine with optional custom asset paths."""

def compress(text: _Data, *, level: int = 3, format: int = 1, engine: Engine | None = None) -> bytes:
    """Compresses a string into brevix bytes."""

@overload
def decompress(
    packed_bytes: _Data,
    *,
    encoding: str = "utf-8",
    errors: str = "strict",
    max_size: int | None = ...,
    engine: Engine | None = None,
) -> str:
    """Decompresses brevix bytes back into a string."""

@overload
def decompress(
    packed_bytes: _Data,
    *,
    encoding: None,
    errors: str = "strict",
    max_size: int | None = ...,
    engine: Engine | None = None,
) -> bytes:
    """Decompresses brevix bytes back into a string."""

def train(
    corpus_or_path: str | bytes | bytearray,
    output_filepath: str | bytes | bytearray = "router_stateless_v4.json",
    quiet: bool = False,
) -> None:
    """Trains the router state matrix on a text string or corpus file."""

MIN_LEVEL: int
DEFAULT_LEVEL: int
DEFAULT_PACK_LEVEL: int
MAX_LEVEL: int
DEFAULT_FRAME_SIZE: int
MIN_FRAME_SIZE: int
MAX_FRAME_SIZE: int
FLUSH_FRAME: int
FLUSH_MEMBER: int
FLUSH_FINISH: int
# Stream formats: 1 (every brevix reads it) and 2 (brevix 0.2 and later).
FORMAT_1: int
FORMAT_2: int

# The errors brevix raises, all under BrevixError. Those about data brevix
# cannot read are BrxErrors, and so ValueErrors as they have always been; an
# asset brevix cannot use is an AssetError (a ValueError); a file brevix
# itself cannot read or write (train's corpus and output) a FileAccessError,
# an OSError and the RuntimeError it has always been. Ctrl-C stays
# KeyboardInterrupt, and a file that Python code opens raises Python's own
# OSError.
class BrevixError(Exception):
    """Base class of the errors brevix raises."""

class BrxError(BrevixError, ValueError):
    """Data brevix cannot read: a raw stream or a .brx container."""

class DamagedError(BrxError):
    """Damaged, foreign or garbage bytes: no brevix writer produced them."""

class TruncatedError(DamagedError):
    """Data that stops before its end, or no data at all."""

class LimitExceededError(BrxError):
    """A raw stream that would decode to more than max_size (or the default limit)."""

class WrongEngineError(BrxError):
    """A .brx container written with other assets than the engine's."""

class UnsupportedVersionError(BrxError):
    """A container version or stream format newer than this brevix reads."""

class AssetError(BrevixError, ValueError):
    """A word list, router state, primer or engine file brevix cannot use."""

class FileAccessError(BrevixError, OSError, RuntimeError):
    """A file brevix cannot open, read or write (also a RuntimeError)."""

def pack(
    data: _Data,
    *,
    level: int = 8,
    format: int = 1,
    threads: int = 0,
    frame_size: int = ...,
    embed_assets: bool = False,
    engine: Engine | None = None,
    progress: _Progress | None = None,
) -> bytes:
    """Compresses text or bytes into a self-checking .brx container."""

@overload
def unpack(
    data: Buffer,
    *,
    threads: int = 0,
    encoding: str = "utf-8",
    errors: str = "strict",
    engine: Engine | None = None,
    progress: _Progress | None = None,
) -> str: ...
@overload
def unpack(
    data: Buffer,
    *,
    threads: int = 0,
    encoding: None,
    errors: str = "strict",
    engine: Engine | None = None,
    progress: _Progress | None = None,
) -> bytes: ...
def fingerprint() -> int:
    """The 64-bit fingerprint of the engine's word list and router state."""

class Engine:
    """An immutable snapshot of a word list, router state and, for a trained
    engine, primer.

    Coding with it never consults the process's engine. It pickles with its
    assets (only its fingerprint for the embedded defaults) and checks their
    fingerprint when unpickled.
    """
    @property
    def fingerprint(self) -> int: ...
    @property
    def is_default(self) -> bool: ...
    @property
    def words(self) -> int: ...
    @property
    def primer_size(self) -> int: ...
    def export_assets(self) -> bytes: ...
    def save(self, path: str | os.PathLike[str]) -> None: ...

class TrainingStats:
    """What training learns from sample texts; statistics of parts merge."""
    def __init__(self) -> None: ...
    def add(self, samples: Iterable[str | bytes | bytearray]) -> None: ...
    def merge(self, other: TrainingStats) -> None: ...
    @property
    def sample_bytes(self) -> int: ...
    def build(self, *, words: int = 16384, primer_size: int = 524288, english: str = "always") -> Engine: ...

def train_engine(
    samples: Iterable[str | bytes | bytearray],
    *,
    words: int = 16384,
    primer_size: int = 524288,
    english: Literal["always", "never", "auto"] = "always",
    progress: _Progress | None = None,
) -> Engine:
    """Learns an Engine from sample texts of one kind."""

def load_engine(path: str | os.PathLike[str]) -> Engine:
    """Reads an Engine from a file that Engine.save wrote."""

def current_engine() -> Engine:
    """A snapshot of the process's engine, unaffected by later init or train calls."""

def default_engine() -> Engine:
    """The engine of the embedded word list and router state."""

def export_assets() -> bytes:
    """The process engine's word list and router state as bytes for engine_from_assets."""

def engine_from_assets(data: Buffer, *, fingerprint: int | None = None) -> Engine:
    """Builds an Engine from export_assets bytes, checking the fingerprint when one is given."""

# pyarrow is optional: its arrays pass through as Any.
@overload
def compress_many(
    texts: Iterable[_Data],
    *,
    threads: int = 0,
    level: int = 3,
    format: int = 1,
    engine: Engine | None = None,
    progress: _Progress | None = None,
) -> list[bytes]: ...
@overload
def compress_many(
    texts: Any,
    *,
    threads: int = 0,
    level: int = 3,
    format: int = 1,
    engine: Engine | None = None,
    progress: _Progress | None = None,
) -> Any: ...
@overload
def decompress_many(
    packed: Iterable[Buffer],
    *,
    threads: int = 0,
    encoding: str = "utf-8",
    errors: str = "strict",
    max_size: int | None = ...,
    engine: Engine | None = None,
    progress: _Progress | None = None,
) -> list[str]: ...
@overload
def decompress_many(
    packed: Iterable[Buffer],
    *,
    threads: int = 0,
    encoding: None,
    errors: str = "strict",
    max_size: int | None = ...,
    engine: Engine | None = None,
    progress: _Progress | None = None,
) -> list[bytes]: ...
@overload
def decompress_many(
    packed: Any,
    *,
    threads: int = 0,
    encoding: str | None = "utf-8",
    errors: str = "strict",
    max_size: int | None = ...,
    engine: Engine | None = None,
    progress: _Progress | None = None,
) -> Any: ...

class BrevixCompressor:
    """Compresses data incrementally into one .brx container member."""
    def __init__(
        self,
        *,
        level: int = 8,
        format: int = 1,
        threads: int = 0,
        frame_size: int = ...,
        embed_assets: bool = False,
    ) -> None: ...
    def compress(self, data: _Data) -> bytes: ...
    def flush(self, mode: int = ...) -> bytes: ...
    @property
    def bytes_in(self) -> int: ...
    @property
    def bytes_out(self) -> int: ...

class BrevixDecompressor:
    """Decompresses one .brx member incrementally, as lzma.LZMADecompressor does: bytes after its end go to unused_data."""
    def __init__(self, *, threads: int = 0) -> None: ...
    def decompress(self, data: _Data, max_length: int = -1) -> bytes: ...
    def flush(self) -> bytes: ...
    @property
    def at_member_boundary(self) -> bool: ...
    @property
    def eof(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...
    @property
    def needs_input(self) -> bool: ...

class BrevixFile(io.BufferedIOBase):
    """A file object reading or writing a .brx container."""
    def __init__(
        self,
        filename: str | bytes | os.PathLike[str] | IO[bytes],
        mode: str = "r",
        *,
        level: int | None = None,
        format: int = 1,
        threads: int = 0,
        frame_size: int = ...,
        embed_assets: bool = False,
        engine: Engine | None = None,
        compresslevel: int | None = None,
    ) -> None: ...
    @property
    def mode(self) -> str: ...
    @property
    def name(self) -> Any: ...
    def read(self, size: int | None = -1) -> bytes: ...
    def read1(self, size: int = -1) -> bytes: ...
    def peek(self, size: int = 0) -> bytes: ...
    def readinto(self, b: Buffer) -> int: ...
    def readline(self, size: int | None = -1) -> bytes: ...
    def seek(self, offset: int, whence: int = 0) -> int: ...
    def write(self, data: Buffer) -> int: ...
    def flush(self, mode: int = ...) -> None: ...

@overload
def open(
    filename: str | bytes | os.PathLike[str] | IO[bytes],
    mode: Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"] = "rb",
    *,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
    level: int | None = None,
    format: int = 1,
    threads: int = 0,
    frame_size: int = ...,
    embed_assets: bool = False,
    engine: Engine | None = None,
    compresslevel: int | None = None,
) -> BrevixFile: ...
@overload
def open(
    filename: str | bytes | os.PathLike[str] | IO[bytes],
    mode: Literal["rt", "wt", "xt", "at"],
    *,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
    level: int | None = None,
    format: int = 1,
    threads: int = 0,
    frame_size: int = ...,
    embed_assets: bool = False,
    engine: Engine | None = None,
    compresslevel: int | None = None,
) -> io.TextIOWrapper: ...
