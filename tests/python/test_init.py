"""init: loading both assets, the messages of the loaders, replacing the
engine state, and refusing router files the codec cannot use."""

import os

import pytest

import brevix
from module_support import NEW_WORDS, SAMPLE_TEXT

EMBEDDED_VOCAB_LINES = (
    "Loaded 63010 unique tokens (including N-Grams).\n"
    "Experts: 32 | Capacity/Exp: 1970\n"
)


def vocab_notice(path):
    return f"'{path}' not found on disk. Loading embedded vocabulary chunks from binary...\n"


def router_warning(path):
    return f"[WARN] Router state '{path}' not found on disk. Loading embedded router state from memory.\n"


def router_file(tmp_path, content, name="router.json"):
    path = tmp_path / name
    path.write_text(content, encoding="ascii")
    return str(path)


def matrix_text(rows):
    """A router file in the compact layout."""
    return "[" + ",".join("[" + ",".join(str(cell) for cell in row) + "]" for row in rows) + "]"


def ones(rows=32, cols=32, **cells):
    """A matrix of ones; keyword r<row>c<col> sets one cell."""
    matrix = [[1] * cols for _ in range(rows)]
    for key, value in cells.items():
        row, col = key[1:].split("c")
        matrix[int(row)][int(col)] = value
    return matrix


MISSING_PATHS = {
    "empty": lambda tmp: "",
    "missing-file": lambda tmp: str(tmp / "absent.txt"),
    "missing-dir": lambda tmp: str(tmp / "no_such_dir" / "absent.txt"),
}


@pytest.mark.parametrize("kind", MISSING_PATHS)
def test_missing_assets_fall_back_silently_by_default(kind, tmp_path, capfd):
    default_packed = brevix.compress(SAMPLE_TEXT)
    capfd.readouterr()
    path = MISSING_PATHS[kind](tmp_path)

    brevix.init(path, path)

    assert capfd.readouterr() == ("", "")
    assert brevix.compress(SAMPLE_TEXT) == default_packed


@pytest.mark.parametrize("vocab_kind", MISSING_PATHS)
@pytest.mark.parametrize("router_kind", MISSING_PATHS)
def test_missing_assets_are_reported_when_not_quiet(vocab_kind, router_kind, tmp_path, capfd):
    default_packed = brevix.compress(SAMPLE_TEXT)
    capfd.readouterr()
    vocab_path = MISSING_PATHS[vocab_kind](tmp_path)
    router_path = MISSING_PATHS[router_kind](tmp_path)

    brevix.init(vocab_path, router_path, quiet=False)

    out, err = capfd.readouterr()
    assert out == ""
    assert err == vocab_notice(vocab_path) + EMBEDDED_VOCAB_LINES + router_warning(router_path)
    assert brevix.compress(SAMPLE_TEXT) == default_packed


# Router paths that name something unreadable as a file.
UNREADABLE_PATHS = {
    "directory": lambda tmp: str(tmp),
    # Opens, but the first read fails: address 0 of a process is never mapped.
    "read-error": lambda tmp: "/proc/self/mem",
}


@pytest.mark.parametrize("quiet", [True, False], ids=["quiet", "not-quiet"])
@pytest.mark.parametrize("kind", UNREADABLE_PATHS)
def test_unreadable_router_falls_back_like_a_missing_one(kind, quiet, tmp_path, capfd):
    default_packed = brevix.compress(SAMPLE_TEXT)
    capfd.readouterr()
    path = UNREADABLE_PATHS[kind](tmp_path)

    brevix.init("", path, quiet=quiet)

    out, err = capfd.readouterr()
    assert out == ""
    assert err == ("" if quiet else vocab_notice("") + EMBEDDED_VOCAB_LINES + router_warning(path))
    assert brevix.compress(SAMPLE_TEXT) == default_packed


def test_router_without_read_permission_falls_back(tmp_path, capfd):
    if os.geteuid() == 0:
        pytest.skip("running as root, which reads a file whatever its mode")
    default_packed = brevix.compress(SAMPLE_TEXT)
    path = router_file(tmp_path, matrix_text(ones(r0c5=90)))
    os.chmod(path, 0)
    capfd.readouterr()

    brevix.init("", path, quiet=False)

    assert capfd.readouterr().err.endswith(router_warning(path))
    assert brevix.compress(SAMPLE_TEXT) == default_packed


@pytest.mark.parametrize(
    "content, loaded, capacity",
    [
        ("\n".join(NEW_WORDS) + "\n", 121, 4),
        ("", 57, 2),
        # Case, trailing spaces, leading spaces and CR collapse into one entry.
        ("The\nthe \n  THE\r\n", 58, 2),
    ],
    ids=["64-new-words", "empty-file", "duplicates"],
)
def test_word_list_file_counts(content, loaded, capacity, tmp_path, capfd):
    path = tmp_path / "words.txt"
    path.write_bytes(content.encode("ascii"))

    brevix.init(str(path), quiet=False)

    out, err = capfd.readouterr()
    assert out == ""
    assert err == (
        f"Loaded {loaded} unique tokens (including N-Grams).\n"
        f"Experts: 32 | Capacity/Exp: {capacity}\n" + router_warning("")
    )


def test_custom_word_list_round_trips(word_list):
    brevix.init(str(word_list))
    texts = [
        " ".join(NEW_WORDS) + "\n",
        "QZV05X met Qzv06x; " + SAMPLE_TEXT + " plus words outside this list, Twice Twice.",
    ]
    for text in texts:
        assert brevix.decompress(brevix.compress(text)) == text


def test_init_again_replaces_the_vocabulary(word_list):
    text = "qzv01x and qzv02x: " + SAMPLE_TEXT
    default_packed = brevix.compress(text)

    brevix.init(str(word_list))
    custom_packed = brevix.compress(text)
    assert custom_packed != default_packed
    assert brevix.decompress(custom_packed) == text
    # A stream made under the embedded list means something else here.
    try:
        decoded = brevix.decompress(default_packed)
    except ValueError:
        decoded = None
    assert decoded != text

    brevix.init()
    assert brevix.decompress(default_packed) == text
    assert brevix.compress(text) == default_packed


def test_init_again_replaces_the_router(trained_router):
    trained_packed = brevix.compress(SAMPLE_TEXT)

    brevix.init()
    default_packed = brevix.compress(SAMPLE_TEXT)
    assert default_packed != trained_packed

    brevix.init("", str(trained_router))
    assert brevix.compress(SAMPLE_TEXT) == trained_packed
    assert brevix.decompress(trained_packed) == SAMPLE_TEXT


BAD_ROUTERS = [
    pytest.param(matrix_text(ones(r3c7=2147483648)), IndexError, "stoi", id="above-int32"),
    pytest.param(matrix_text(ones(r0c0=-2147483649)), IndexError, "stoi", id="below-int32"),
    pytest.param("[[1,2],[3,4]]", ValueError, None, id="2x2"),
    pytest.param("", ValueError, None, id="empty-file"),
    pytest.param(matrix_text(ones(rows=31)), ValueError, None, id="31-rows"),
    pytest.param(matrix_text(ones()[:31] + [[1] * 31]), ValueError, None, id="short-row"),
]


@pytest.mark.parametrize("content, error, message", BAD_ROUTERS)
def test_unusable_router_keeps_matrix_but_installs_vocabulary(
    content, error, message, word_list, trained_router, tmp_path
):
    # Engine: embedded vocabulary with a trained matrix.
    text = "qzv01x and qzv02x: " + SAMPLE_TEXT
    trained_default_vocab = brevix.compress(text)
    bad = router_file(tmp_path, content)

    with pytest.raises(error) as excinfo:
        brevix.init(str(word_list), bad)
    if message is not None:
        assert str(excinfo.value) == message

    after_failure = brevix.compress(text)
    assert brevix.decompress(after_failure) == text
    # The new vocabulary is in place ...
    assert after_failure != trained_default_vocab
    # ... and the matrix is still the trained one, not the embedded default.
    brevix.init(str(word_list))
    assert after_failure != brevix.compress(text)
    brevix.init(str(word_list), str(trained_router))
    assert after_failure == brevix.compress(text)


def test_in_range_extremes_do_not_fail_the_load(tmp_path):
    # Shape errors come after parsing, so a 2x2 file proves that both 32-bit
    # limits parsed without the out-of-range error.
    with pytest.raises(ValueError):
        brevix.init("", router_file(tmp_path, "[[2147483647,-2147483648],[0,1]]"))


def test_failed_first_init_leaves_engine_uninitialised(run_python, word_list):
    # The next call then loads the embedded assets, as if init had never run.
    expected = brevix.compress(SAMPLE_TEXT)
    result = run_python(
        """
        import sys
        import brevix
        text, expected, words = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
        with open("bad.json", "w") as f:
            f.write("[[2147483648]]")
        try:
            brevix.init(words, "bad.json")
        except IndexError as e:
            assert str(e) == "stoi"
        else:
            raise AssertionError("init accepted an out-of-range cell")
        assert brevix.compress(text) == expected
        assert brevix.decompress(expected) == text
        """,
        SAMPLE_TEXT,
        expected.hex(),
        str(word_list),
    )
    assert result.returncode == 0, result.stderr
    assert (result.stdout, result.stderr) == ("", "")


def test_quiet_failure_restores_error_stream(word_list, tmp_path, capfd):
    bad = router_file(tmp_path, "[[1,2],[3,4]]")
    with pytest.raises(ValueError):
        brevix.init(str(word_list), bad, quiet=True)
    assert capfd.readouterr() == ("", "")

    brevix.init("", "", quiet=False)
    assert capfd.readouterr().err == vocab_notice("") + EMBEDDED_VOCAB_LINES + router_warning("")


def test_router_file_in_either_layout_loads(tmp_path):
    # The embedded default, saved compact and written spaced, gives the same
    # engine as no router file at all.
    default_packed = brevix.compress(SAMPLE_TEXT)
    compact = matrix_text(ones(r0c0=16, r0c2=9, r0c4=3, r0c16=4, r0c31=3, r1c0=4, r2c0=8, r2c31=3,
                               r4c0=4, r15c16=2, r16c0=2, r16c2=2, r16c4=2, r16c15=2, r31c1=4))
    for name, content in [("compact.json", compact),
                          ("spaced.json", compact.replace(",", ", "))]:
        brevix.init("", router_file(tmp_path, content, name))
        assert brevix.compress(SAMPLE_TEXT) == default_packed, name
