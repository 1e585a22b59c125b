"""The embedded word list and its three sources agree: the generator
(tools/build_wordlist.py), the committed header it wrote
(src/format/embedded_assets.h) and the loader's priority lists
(src/format/vocab.cpp), and together they give the engine whose fingerprint
docs/format.md states.

The generator's data source (wordfreq) is not needed: its rules are checked
on the committed list, and its rendering is compared with the header."""

import importlib.util
import re
import struct

import pytest
from module_support import REPO_ROOT

import brevix

GENERATOR = REPO_ROOT / "tools" / "build_wordlist.py"
HEADER = REPO_ROOT / "src" / "format" / "embedded_assets.h"
VOCAB_SOURCE = REPO_ROOT / "src" / "format" / "vocab.cpp"
FORMAT_DOC = REPO_ROOT / "docs" / "format.md"


@pytest.fixture(scope="module")
def generator():
    spec = importlib.util.spec_from_file_location("build_wordlist", GENERATOR)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def cpp_string_list(source: str, name: str) -> list[str]:
    """The entries of `constexpr std::array<std::string_view, N> name = {...};`."""
    match = re.search(
        rf"std::array<std::string_view,\s*(\d+)>\s+{name}\s*=\s*\{{(.*?)\}};", source, re.S
    )
    assert match, f"{name} not found in {VOCAB_SOURCE.name}"
    entries = re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(2))
    assert len(entries) == int(match.group(1)), f"{name}: {len(entries)} entries for {match.group(1)}"
    return entries


@pytest.fixture(scope="module")
def priority_lists():
    source = VOCAB_SOURCE.read_text(encoding="utf-8")
    names = ("COMMON_WORDS", "COMMON_PHRASES", "COMMON_AFFIXES")
    return {name: cpp_string_list(source, name) for name in names}


@pytest.fixture(scope="module")
def header_entries():
    """The committed list: every chunk's literals joined, split at line feeds."""
    text = HEADER.read_text(encoding="ascii")
    body = text[text.index("EMBEDDED_VOCAB_CHUNKS") :]
    literals = re.findall(r'"((?:[^"\\]|\\.)*)"', body)
    joined = "".join(literals).replace("\\n", "\n")
    assert "\\" not in joined, "the header holds an escape the generator never writes"
    return joined.split("\n")


def test_generator_requires_what_the_loader_puts_first(generator, priority_lists):
    # The generator must carry every common word and every affix the list
    # keeps, and leave out exactly the affixes the loader appends itself.
    assert generator.COMMON_WORDS == priority_lists["COMMON_WORDS"]
    affixes = priority_lists["COMMON_AFFIXES"]
    assert generator.REQUIRED_AFFIXES == [a for a in affixes if a not in generator.EXCLUDED_AFFIXES]
    assert generator.EXCLUDED_AFFIXES <= set(affixes)


def test_committed_header_is_what_the_generator_renders(generator, header_entries, monkeypatch):
    generator.validate(header_entries)  # raises SystemExit naming what is wrong
    wordfreq = re.search(r"wordfreq (\S+) \(see NOTICE\)", HEADER.read_text(encoding="ascii"))
    assert wordfreq, "the header does not name its wordfreq release"
    monkeypatch.setattr(generator, "version", lambda package: wordfreq.group(1))
    assert generator.render_header(header_entries) == HEADER.read_text(encoding="ascii")


def asset_entries(engine) -> list[str]:
    """The engine's entries in index order, read from its assets in the
    plain form (the compact form names the embedded list's runs instead)."""
    data = brevix._brevix._plain_asset_bytes(engine)
    (count,) = struct.unpack_from("<I", data, 0)
    at, entries = 4, []
    for _ in range(count):
        (length,) = struct.unpack_from("<I", data, at)
        entries.append(data[at + 4 : at + 4 + length].decode("utf-8"))
        at += 4 + length
    return entries


def test_loader_adds_the_priority_entries_the_list_lacks(header_entries, priority_lists):
    vocab = asset_entries(brevix.default_engine())
    fillers = [e for i, e in enumerate(vocab) if e == f"padding{i}"]
    listed = vocab[: len(vocab) - len(fillers)]
    present = set(header_entries)
    lists = priority_lists
    appended = [e for e in lists["COMMON_AFFIXES"] + lists["COMMON_PHRASES"] if e not in present]
    assert sorted(listed) == sorted(header_entries + appended)
    # Phrases first, then the common words, then the affixes, each in its order.
    priority = lists["COMMON_PHRASES"] + lists["COMMON_WORDS"] + lists["COMMON_AFFIXES"]
    assert listed[: len(priority)] == priority
    assert len(vocab) % 32 == 0 and len(fillers) < 32


def test_documented_default_fingerprint_is_the_embedded_engines():
    documented = re.search(
        r"same word list and router state \(`brevix -V` prints it\):\s+(0x[0-9a-f]{16})",
        FORMAT_DOC.read_text(encoding="utf-8"),
    )
    assert documented, "docs/format.md no longer states the default fingerprint"
    assert brevix.default_engine().fingerprint == int(documented.group(1), 16)
