"""brevix Python extension module"""

# The four module functions come first and in this order; the container
# functions and file objects follow. The functions and coder objects are
# Python wrappers of the extension's (see _functions), for their signatures
# and documentation.
from ._functions import init, compress, decompress, train
from ._brevix import __version__
from ._brevix import (
    DEFAULT_FRAME_SIZE,
    DEFAULT_LEVEL,
    DEFAULT_PACK_LEVEL,
    FLUSH_FINISH,
    FLUSH_FRAME,
    FLUSH_MEMBER,
    FORMAT_1,
    FORMAT_2,
    MAX_FRAME_SIZE,
    MAX_LEVEL,
    MIN_LEVEL,
    MIN_FRAME_SIZE,
    BrevixError,
    BrxError,
    DamagedError,
    TruncatedError,
    LimitExceededError,
    WrongEngineError,
    UnsupportedVersionError,
    AssetError,
    FileAccessError,
    Engine,
)
from ._functions import current_engine, default_engine, engine_from_assets, export_assets, fingerprint
from ._streams import BrevixCompressor, BrevixDecompressor
from ._batch import compress_many, decompress_many
from ._pack import pack, unpack
from ._file import BrevixFile, open
from ._brevix import TrainingStats
from ._engines import load_engine, train_engine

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

# help() and reprs name the public functions and classes as brevix's, not
# as those of the private modules that define them.
for _name in __all__:
    _obj = globals()[_name]
    if getattr(_obj, "__module__", "").startswith("brevix._") and _obj.__module__ != "brevix._brevix":
        _obj.__module__ = __name__
del _name, _obj
