"""brevix on a Dask cluster: text columns, bags of texts and files as tasks."""

import os
from collections.abc import Callable, Sequence
from typing import Literal, overload

from dask.bag import Bag
from dask.dataframe import DataFrame, Series
from dask.delayed import Delayed

from . import Engine

__all__ = [
    "compress_series",
    "decompress_series",
    "compress_columns",
    "decompress_columns",
    "compress_bag",
    "decompress_bag",
    "compress_files",
    "decompress_files",
    "train_engine",
]

_Path = str | os.PathLike[str]
_Source = _Path | Sequence[_Path]
# (input, output, input bytes, output bytes)
_FileRecord = tuple[str, str, int, int]
# progress(done, total), called on the calling thread; what it returns is
# ignored.
_Progress = Callable[[int, int], object]

def compress_series(
    series: Series, *, threads: int = 1, engine: Engine | None = None, format: int = 1
) -> Series: ...
def decompress_series(
    series: Series, *, threads: int = 1, engine: Engine | None = None, encoding: str | None = "utf-8"
) -> Series: ...
def compress_columns(
    frame: DataFrame,
    columns: str | Sequence[str],
    *,
    threads: int = 1,
    engine: Engine | None = None,
    format: int = 1,
) -> DataFrame: ...
def decompress_columns(
    frame: DataFrame,
    columns: str | Sequence[str],
    *,
    threads: int = 1,
    engine: Engine | None = None,
    encoding: str | None = "utf-8",
) -> DataFrame: ...
def compress_bag(bag: Bag, *, threads: int = 1, engine: Engine | None = None, format: int = 1) -> Bag: ...
def decompress_bag(
    bag: Bag, *, threads: int = 1, engine: Engine | None = None, encoding: str | None = "utf-8"
) -> Bag: ...
@overload
def compress_files(
    source: _Source,
    dest: _Path | None = None,
    *,
    pattern: str = "*",
    suffix: str = ".brx",
    files_per_task: int = 1,
    threads: int = 1,
    level: int = 8,
    format: int = 1,
    frame_size: int = ...,
    embed_assets: bool = False,
    engine: Engine | None = None,
    overwrite: bool = False,
    compute: Literal[True] = True,
    progress: _Progress | None = None,
) -> list[_FileRecord]: ...
@overload
def compress_files(
    source: _Source,
    dest: _Path | None = None,
    *,
    pattern: str = "*",
    suffix: str = ".brx",
    files_per_task: int = 1,
    threads: int = 1,
    level: int = 8,
    format: int = 1,
    frame_size: int = ...,
    embed_assets: bool = False,
    engine: Engine | None = None,
    overwrite: bool = False,
    compute: Literal[False],
    progress: None = None,
) -> list[Delayed]: ...
@overload
def decompress_files(
    source: _Source,
    dest: _Path | None = None,
    *,
    pattern: str = "**/*.brx",
    suffix: str = ".brx",
    files_per_task: int = 1,
    threads: int = 1,
    engine: Engine | None = None,
    overwrite: bool = False,
    compute: Literal[True] = True,
    progress: _Progress | None = None,
) -> list[_FileRecord]: ...
@overload
def decompress_files(
    source: _Source,
    dest: _Path | None = None,
    *,
    pattern: str = "**/*.brx",
    suffix: str = ".brx",
    files_per_task: int = 1,
    threads: int = 1,
    engine: Engine | None = None,
    overwrite: bool = False,
    compute: Literal[False],
    progress: None = None,
) -> list[Delayed]: ...

def train_engine(
    samples: Bag | Series,
    *,
    words: int = 16384,
    primer_size: int = 524288,
    english: Literal["always", "never", "auto"] = "always",
    split_every: int = 8,
    progress: _Progress | None = None,
) -> Engine:
    """Learns an Engine from a Dask Bag or Series of sample texts."""
