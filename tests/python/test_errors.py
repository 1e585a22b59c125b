"""What went wrong is told by the exception's class: one input per kind,
through every function that reads, raises exactly its class, which is still
the built-in class (ValueError for data and assets, RuntimeError for files)
these errors always were, and which survives pickling to another process."""

import builtins
import pickle

import pytest

import brevix
from module_support import REPO_ROOT, SAMPLE_TEXT

GOLDEN = REPO_ROOT / "tests" / "golden"
TEXT = SAMPLE_TEXT * 40
# A tagged stream of format 4, newer than any this brevix reads.
FORMAT_4_STREAM = b"\x84\x00\x05\x00\x12\x34"
# Declares 2e8 tokens: beyond the default limit for five bytes.
HOSTILE_STREAM = bytes([0x80, 0x84, 0xAF, 0x5F, 0x00])


@pytest.fixture(scope="module")
def other_engine():
    return brevix.train_engine(
        [f"order {i} shipped to depot-{i % 7} status=ok\n" for i in range(200)], primer_size=1024)


def golden(name):
    return (GOLDEN / name).read_bytes()


def newer_version(data):
    data = bytearray(data)
    data[4] += 1
    return bytes(data)


def read_file(tmp_path, data, engine=None):
    path = tmp_path / "data.brx"
    path.write_bytes(data)
    with brevix.open(path, "rb", engine=engine) as f:
        return f.read()


def seek_after_the_file_was_cut(tmp_path):
    """The first seek indexes the frames; the file then loses its second
    half, and a seek into it finds its frame cut short. (The file is far
    larger than the reader's buffer, which would otherwise still hold it.)"""
    text = " ".join(f"n{i * 7919 % 100003}" for i in range(40_000))
    path = tmp_path / "data.brx"
    path.write_bytes(brevix.pack(text, frame_size=brevix.MIN_FRAME_SIZE))
    with brevix.open(path, "rb") as f:
        f.seek(10)
        with builtins.open(path, "r+b") as raw:
            raw.truncate(path.stat().st_size // 2)
        f.seek(len(text) - 100)
        return f.read(10)


def flush_cut_short(data):
    d = brevix.BrevixDecompressor()
    d.decompress(data)
    return d.flush()


# (name, what to call with the fixtures, the class it must raise)
CASES = [
    ("raw: damaged payload",
     lambda fx: brevix.decompress(golden("bad/copy_distance_zero.bvx")), brevix.DamagedError),
    ("raw: damaged header",
     lambda fx: brevix.decompress(golden("bad/negative_token_count.bvx")), brevix.DamagedError),
    ("raw: format 2 cut short",
     lambda fx: brevix.decompress(golden("format2_bad/stream_cut_short.bvx")), brevix.TruncatedError),
    ("raw: newer format",
     lambda fx: brevix.decompress(FORMAT_4_STREAM), brevix.UnsupportedVersionError),
    ("raw: beyond max_size",
     lambda fx: brevix.decompress(brevix.compress(TEXT), max_size=100), brevix.LimitExceededError),
    ("raw: beyond the default limit",
     lambda fx: brevix.decompress(HOSTILE_STREAM), brevix.LimitExceededError),
    ("batch: a damaged item",
     lambda fx: brevix.decompress_many([brevix.compress("fine"), golden("bad/copy_distance_zero.bvx")]),
     brevix.DamagedError),
    ("batch: a newer format",
     lambda fx: brevix.decompress_many([FORMAT_4_STREAM]), brevix.UnsupportedVersionError),
    ("batch: beyond max_size",
     lambda fx: brevix.decompress_many([brevix.compress(TEXT)], max_size=100),
     brevix.LimitExceededError),
    ("unpack: cut short", lambda fx: brevix.unpack(brevix.pack(TEXT)[:-5]), brevix.TruncatedError),
    ("unpack: empty", lambda fx: brevix.unpack(b""), brevix.TruncatedError),
    ("unpack: trailing garbage",
     lambda fx: brevix.unpack(brevix.pack(TEXT) + b"garbage"), brevix.DamagedError),
    ("unpack: newer container version",
     lambda fx: brevix.unpack(newer_version(brevix.pack(TEXT))), brevix.UnsupportedVersionError),
    ("unpack: other assets",
     lambda fx: brevix.unpack(brevix.pack(TEXT), engine=fx["other_engine"]), brevix.WrongEngineError),
    ("decompressor: cut short",
     lambda fx: flush_cut_short(brevix.pack(TEXT)[:-5]), brevix.TruncatedError),
    ("open: cut short",
     lambda fx: read_file(fx["tmp_path"], brevix.pack(TEXT)[:-5]), brevix.TruncatedError),
    ("open: seeking into a file cut short",
     lambda fx: seek_after_the_file_was_cut(fx["tmp_path"]), brevix.TruncatedError),
    ("open: newer container version",
     lambda fx: read_file(fx["tmp_path"], newer_version(brevix.pack(TEXT))),
     brevix.UnsupportedVersionError),
    ("open: other assets",
     lambda fx: read_file(fx["tmp_path"], brevix.pack(TEXT), engine=fx["other_engine"]),
     brevix.WrongEngineError),
]


@pytest.mark.parametrize("call, kind", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_each_kind_of_unreadable_data_raises_its_class(call, kind, other_engine, tmp_path):
    with pytest.raises(brevix.BrevixError) as err:
        call({"other_engine": other_engine, "tmp_path": tmp_path})
    assert type(err.value) is kind, f"{type(err.value).__name__}: {err.value}"
    assert isinstance(err.value, ValueError) and isinstance(err.value, brevix.BrxError)
    copy = pickle.loads(pickle.dumps(err.value))
    assert type(copy) is kind and str(copy) == str(err.value)



def garbage_engine_file(tmp_path):
    path = tmp_path / "engine.brxe"
    path.write_bytes(b"not an engine file at all")
    return brevix.load_engine(path)


# Assets and files brevix cannot use: (name, call, class, the built-in
# classes it has always been and must stay).
ASSET_AND_FILE_CASES = [
    ("assets: garbage bytes", lambda tmp: brevix.engine_from_assets(b"garbage"),
     brevix.AssetError, (ValueError,)),
    ("assets: a garbage engine file", garbage_engine_file, brevix.AssetError, (ValueError,)),
    ("train: output in a missing folder",
     lambda tmp: brevix.train(SAMPLE_TEXT, str(tmp / "missing" / "router.json"), quiet=True),
     brevix.FileAccessError, (RuntimeError, OSError)),
    ("train: a folder as the corpus",
     lambda tmp: brevix.train(str(tmp), str(tmp / "router.json"), quiet=True),
     brevix.FileAccessError, (RuntimeError, OSError)),
]


@pytest.mark.parametrize("call, kind, builtin_classes", [case[1:] for case in ASSET_AND_FILE_CASES],
                         ids=[case[0] for case in ASSET_AND_FILE_CASES])
def test_unusable_assets_and_files_raise_their_class(call, kind, builtin_classes, tmp_path):
    with pytest.raises(brevix.BrevixError) as err:
        call(tmp_path)
    assert type(err.value) is kind, f"{type(err.value).__name__}: {err.value}"
    assert all(isinstance(err.value, cls) for cls in builtin_classes)
    copy = pickle.loads(pickle.dumps(err.value))
    assert type(copy) is kind and str(copy) == str(err.value)
