"""The committed golden vectors of tests/golden, decoded through the module:
stored streams keep their texts, damaged ones keep their errors."""

import pytest

import brevix
from module_support import REPO_ROOT, expect_decompresses_to

GOLDEN = REPO_ROOT / "tests" / "golden"


def streams(group):
    paths = sorted((GOLDEN / group).glob("*.bvx"))
    assert paths, f"no vectors in {GOLDEN / group}"
    return [pytest.param(p, id=f"{group}/{p.stem}") for p in paths]


def expect_text(stream):
    expect_decompresses_to(stream.read_bytes(), stream.with_suffix(".txt").read_bytes())


@pytest.mark.parametrize("stream", streams("default") + streams("handmade") + streams("format2"))
def test_stream_decodes_with_the_embedded_assets(stream):
    expect_text(stream)


@pytest.mark.parametrize("stream", streams("trained"))
def test_stream_decodes_with_its_trained_router(stream):
    brevix.init("", str(GOLDEN / "trained" / "router.json"))
    expect_text(stream)


@pytest.mark.parametrize("stream", streams("custom_vocab"))
def test_stream_decodes_with_its_word_list(stream):
    brevix.init(str(GOLDEN / "custom_vocab" / "words.list"))
    expect_text(stream)


@pytest.mark.parametrize("stream", streams("bad") + streams("format2_bad"))
def test_damaged_stream_raises_value_error_with_its_message(stream):
    # Both kinds the decoder raises (length and invalid-argument errors)
    # reach the host as ValueError.
    kind, message = stream.with_suffix(".error").read_text(encoding="ascii").splitlines()
    assert kind in ("length_error", "invalid_argument")
    with pytest.raises(ValueError) as excinfo:
        brevix.decompress(stream.read_bytes())
    assert str(excinfo.value) == message
