"""Engines as Python objects: snapshots, shipped assets, fingerprints and
coding with a given engine."""

import pickle
import struct

import pytest

import brevix

from module_support import NEW_WORDS, SAMPLE_TEXT

CUSTOM_TEXT = " ".join(NEW_WORDS[:20]) + " and then the usual words. " + SAMPLE_TEXT


@pytest.fixture
def custom_engine(word_list):
    """An engine of the embedded list plus 64 new words; the process engine
    is put back to the defaults by the autouse fixture."""
    brevix.init(str(word_list))
    engine = brevix.current_engine()
    brevix.init()
    return engine


def test_default_engine_is_the_embedded_assets():
    engine = brevix.default_engine()
    assert engine.is_default
    assert engine.fingerprint == brevix.fingerprint()
    assert repr(engine) == f"<brevix.Engine fingerprint={engine.fingerprint:#018x}>"


def test_custom_engine_differs_from_the_defaults(custom_engine):
    assert not custom_engine.is_default
    assert custom_engine.fingerprint != brevix.fingerprint()
    assert brevix.compress_many([CUSTOM_TEXT], engine=custom_engine) != [
        brevix.compress(CUSTOM_TEXT)
    ]


def test_snapshot_keeps_coding_with_its_assets_after_init(word_list):
    brevix.init(str(word_list))
    snapshot = brevix.current_engine()
    expected = brevix.compress(CUSTOM_TEXT)
    brevix.init()
    assert brevix.compress_many([CUSTOM_TEXT], engine=snapshot) == [expected]
    assert brevix.decompress_many([expected], engine=snapshot) == [CUSTOM_TEXT]


def test_exported_assets_rebuild_the_same_engine(custom_engine, word_list):
    brevix.init(str(word_list))
    assets = brevix.export_assets()
    assert assets == custom_engine.export_assets()
    brevix.init()
    rebuilt = brevix.engine_from_assets(assets)
    assert rebuilt.fingerprint == custom_engine.fingerprint
    packed = brevix.compress_many([CUSTOM_TEXT], engine=rebuilt)
    assert packed == brevix.compress_many([CUSTOM_TEXT], engine=custom_engine)
    assert brevix.decompress_many(packed, engine=rebuilt) == [CUSTOM_TEXT]


def test_assets_with_another_fingerprint_are_refused(custom_engine):
    assets = custom_engine.export_assets()
    with pytest.raises(ValueError, match="fingerprint"):
        brevix.engine_from_assets(assets, fingerprint=custom_engine.fingerprint ^ 1)
    assert brevix.engine_from_assets(assets, fingerprint=custom_engine.fingerprint)


@pytest.mark.parametrize(
    "damage",
    [lambda a: a[: len(a) // 2], lambda a: a + b"\x00", lambda a: b"", lambda a: b"\xff" * 16],
    ids=["truncated", "trailing byte", "empty", "garbage"],
)
def test_damaged_assets_are_refused(damage):
    with pytest.raises(ValueError):
        brevix.engine_from_assets(damage(brevix.export_assets()))


def assets_of_empty_entries(entries):
    """An asset record of `entries` empty word-list entries and an all-ones
    router: a vocabulary of any size at four bytes an entry."""
    return struct.pack("<I", entries) + b"\0\0\0\0" * entries + struct.pack("<II", 32, 32) + (
        struct.pack("<i", 1) * 32 * 32
    )


# A packed stream indexes at most 32,768 entries per expert. Every way to an
# engine (init with a word list, engine_from_assets, the command's --vocab)
# passes the same check, and an asset record reaches it without a word list
# of a million lines.
@pytest.mark.parametrize(
    "per_expert, refused", [(32_768, False), (32_769, True)], ids=["at the limit", "one beyond"]
)
def test_vocabulary_beyond_the_format_limit_is_refused(per_expert, refused):
    assets = assets_of_empty_entries(32 * per_expert)
    before = brevix.compress("the cat sat on the mat")
    if refused:
        with pytest.raises(ValueError, match="1048608 word-list entries, more than the 1048576 a packed stream can index"):
            brevix.engine_from_assets(assets)
    else:
        assert brevix.engine_from_assets(assets).fingerprint != brevix.fingerprint()
    # The process engine is untouched either way.
    assert brevix.compress("the cat sat on the mat") == before


def test_default_engine_pickles_as_its_fingerprint_only():
    data = pickle.dumps(brevix.default_engine())
    assert len(data) < 200
    engine = pickle.loads(data)
    assert engine.fingerprint == brevix.fingerprint() and engine.is_default


def test_custom_engine_pickles_with_its_assets(custom_engine):
    data = pickle.dumps(custom_engine)
    assert len(data) > len(custom_engine.export_assets())
    engine = pickle.loads(data)
    assert engine.fingerprint == custom_engine.fingerprint
    assert brevix.compress_many([CUSTOM_TEXT], engine=engine) == brevix.compress_many(
        [CUSTOM_TEXT], engine=custom_engine)


@pytest.mark.parametrize("custom", [False, True], ids=["defaults", "custom"])
def test_unpickling_refuses_a_state_whose_fingerprint_does_not_match(custom, word_list):
    if custom:
        brevix.init(str(word_list))
        fingerprint, assets = brevix.current_engine().__getstate__()
        brevix.init()
    else:
        fingerprint, assets = brevix.default_engine().__getstate__()
    engine = brevix.Engine.__new__(brevix.Engine)
    with pytest.raises(ValueError, match="fingerprint"):
        engine.__setstate__((fingerprint ^ 0x10, assets))


def test_pack_and_unpack_with_a_given_engine(custom_engine):
    data = brevix.pack(CUSTOM_TEXT, engine=custom_engine, frame_size=brevix.MIN_FRAME_SIZE)
    assert brevix.unpack(data, engine=custom_engine) == CUSTOM_TEXT
    assert brevix.unpack(data, engine=custom_engine, encoding=None) == CUSTOM_TEXT.encode()
    with pytest.raises(brevix.BrxError, match="assets"):
        brevix.unpack(data)  # the process engine holds the defaults
    assert brevix.pack(CUSTOM_TEXT) == brevix.pack(CUSTOM_TEXT, engine=brevix.default_engine())


def test_files_open_with_a_given_engine(custom_engine, tmp_path):
    path = tmp_path / "custom.brx"
    with brevix.open(path, "wt", engine=custom_engine, encoding="utf-8") as f:
        f.write(CUSTOM_TEXT)
    with brevix.open(path, "rt", engine=custom_engine, encoding="utf-8") as f:
        assert f.read() == CUSTOM_TEXT
    with pytest.raises(brevix.BrxError):
        with brevix.open(path, "rb") as f:
            f.read()


def test_engine_argument_must_be_an_engine():
    with pytest.raises(TypeError):
        brevix.compress_many(["x"], engine="default")


def plain_assets(words):
    """An asset record in the plain form earlier releases wrote (and
    pickled): the entry count, each entry as its length and bytes, the
    router's shape and cells, all 32-bit little-endian."""
    out = struct.pack("<I", len(words))
    for w in words:
        out += struct.pack("<I", len(w)) + w
    return out + struct.pack("<II", 32, 32) + struct.pack("<i", 3) * 32 * 32


def test_pickles_of_earlier_releases_still_load_and_repickle_compact():
    words = [b"zorbex%d" % i for i in range(64)]
    old = plain_assets(words)
    fingerprint = brevix.engine_from_assets(old).fingerprint
    engine = brevix.Engine.__new__(brevix.Engine)
    engine.__setstate__((fingerprint, old))
    assert engine.fingerprint == fingerprint and engine.words == 64
    compact = engine.export_assets()
    assert compact[:4] == b"\xb7BRA" and compact != old
    again = pickle.loads(pickle.dumps(engine))
    assert again.fingerprint == fingerprint
    text = "zorbex3 zorbex17 and zorbex63 again, zorbex3."
    assert brevix.compress_many([text], engine=again) == brevix.compress_many([text], engine=engine)

