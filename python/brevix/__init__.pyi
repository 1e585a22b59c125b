"""brevix Python extension module"""

import io
import os
from typing import IO, Literal, overload

def init(vocab_path: str | bytes | bytearray = "", router_path: str | bytes | bytearray = "", quiet: bool = True) -> None:
    """Initializes or re-loads brevix engine with optional custom asset paths."""

def compress(text: str | bytes | bytearray) -> bytes:
    """Compresses a string into brevix bytes."""

def decompress(packed_bytes: str | bytes | bytearray, *, max_size: int | None = None) -> str:
    """Decompresses brevix bytes back into a string."""

def train(
    corpus_or_path: str | bytes | bytearray,
    output_filepath: str | bytes | bytearray = "router_stateless_v4.json",
    quiet: bool = False,
) -> None:
    """Trains the router state matrix on a text string or corpus file."""

DEFAULT_FRAME_SIZE: int
MIN_FRAME_SIZE: int
MAX_FRAME_SIZE: int

class BrxError(ValueError):
    """Damaged, truncated or foreign .brx data, or data written with other assets."""

def pack(
    data: str | bytes | bytearray, *, threads: int = 0, frame_size: int = ..., embed_assets: bool = False
) -> bytes:
    """Compresses text or bytes into a self-checking .brx container."""

@overload
def unpack(data: bytes | bytearray, *, threads: int = 0, encoding: str = "utf-8", errors: str = "strict") -> str: ...
@overload
def unpack(data: bytes | bytearray, *, threads: int = 0, encoding: None, errors: str = "strict") -> bytes: ...
def fingerprint() -> int:
    """The 64-bit fingerprint of the engine's word list and router state."""

class BrevixCompressor:
    """Compresses data incrementally into one .brx container member."""
    def __init__(self, *, threads: int = 0, frame_size: int = ..., embed_assets: bool = False) -> None: ...
    def compress(self, data: str | bytes | bytearray) -> bytes: ...
    def flush(self) -> bytes: ...
    @property
    def bytes_in(self) -> int: ...
    @property
    def bytes_out(self) -> int: ...

class BrevixDecompressor:
    """Decompresses .brx data incrementally; concatenated members give the concatenation of their texts."""
    def __init__(self, *, threads: int = 0) -> None: ...
    def decompress(self, data: bytes | bytearray) -> bytes: ...
    def flush(self) -> bytes: ...
    @property
    def at_member_boundary(self) -> bool: ...

class BrevixFile(io.BufferedIOBase):
    """A file object reading or writing a .brx container."""
    def __init__(
        self,
        filename: str | bytes | os.PathLike[str] | IO[bytes],
        mode: str = "r",
        *,
        threads: int = 0,
        frame_size: int = ...,
        embed_assets: bool = False,
    ) -> None: ...

@overload
def open(
    filename: str | bytes | os.PathLike[str] | IO[bytes],
    mode: Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"] = "rb",
    *,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
    threads: int = 0,
    frame_size: int = ...,
    embed_assets: bool = False,
) -> BrevixFile: ...
@overload
def open(
    filename: str | bytes | os.PathLike[str] | IO[bytes],
    mode: Literal["rt", "wt", "xt", "at"],
    *,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
    threads: int = 0,
    frame_size: int = ...,
    embed_assets: bool = False,
) -> io.TextIOWrapper: ...
