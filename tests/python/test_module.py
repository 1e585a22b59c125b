"""The module surface: registration, argument conversions, type errors and
lazy initialisation."""

import ast
import inspect
import itertools
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import brevix
from module_support import REPO_ROOT, SAMPLE_TEXT, expect_decompresses_to

# name -> (parameters in order as (name, default or NO_DEFAULT), docstring text)
NO_DEFAULT = object()
FUNCTIONS = {
    "init": (
        [("vocab_path", ""), ("router_path", ""), ("quiet", True)],
        "Initializes or re-loads brevix engine with optional custom asset paths.",
    ),
    "compress": ([("text", NO_DEFAULT)], "Compresses a string into brevix bytes."),
    "decompress": ([("packed_bytes", NO_DEFAULT)], "Decompresses brevix bytes back into a string."),
    "train": (
        [("corpus_or_path", NO_DEFAULT), ("output_filepath", "router_stateless_v4.json"), ("quiet", False)],
        "Trains the router state matrix on a text string or corpus file.",
    ),
}


def parameters_of(funcdef):
    """(name, default) pairs of an ast.FunctionDef, defaults evaluated as literals."""
    args = funcdef.args.args
    defaults = [NO_DEFAULT] * (len(args) - len(funcdef.args.defaults)) + [
        ast.literal_eval(d) for d in funcdef.args.defaults
    ]
    return [(a.arg, d) for a, d in zip(args, defaults)]


def runtime_parameters(func):
    """(name, default) pairs of the parameters that may be given by position,
    as inspect reads them from the function."""
    return [(p.name, NO_DEFAULT if p.default is p.empty else p.default)
            for p in inspect.signature(func).parameters.values()
            if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]


# --- registration ---------------------------------------------------------


def test_module_docstring():
    assert brevix.__doc__ == "brevix Python extension module"


@pytest.mark.parametrize("name", FUNCTIONS)
def test_signature_and_docstring(name):
    params, doc = FUNCTIONS[name]
    func = getattr(brevix, name)
    assert func.__name__ == name
    assert runtime_parameters(func) == params
    assert func.__doc__.startswith(doc)


@pytest.mark.parametrize(
    "stub_path",
    [
        pytest.param(Path(brevix.__file__).with_name("__init__.pyi"), id="installed"),
        pytest.param(REPO_ROOT / "python" / "brevix" / "__init__.pyi", id="source"),
    ],
)
def test_type_stub_matches_runtime(stub_path):
    if not stub_path.is_file():
        pytest.skip(f"no type stub at {stub_path}")
    tree = ast.parse(stub_path.read_text(encoding="utf-8"))
    assert ast.get_docstring(tree) == brevix.__doc__
    stubs = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    assert set(FUNCTIONS) <= set(stubs)
    for name in FUNCTIONS:
        node = stubs[name]
        func = getattr(brevix, name)
        assert parameters_of(node) == runtime_parameters(func), name
        assert ast.get_docstring(node) in func.__doc__, name


def test_keyword_arguments(tmp_path):
    brevix.init(vocab_path="", router_path=str(tmp_path / "absent.json"), quiet=True)
    packed = brevix.compress(text=SAMPLE_TEXT)
    assert brevix.decompress(packed_bytes=packed) == SAMPLE_TEXT
    out = tmp_path / "router.json"
    assert brevix.train(corpus_or_path=SAMPLE_TEXT, output_filepath=str(out), quiet=True) is None
    assert out.is_file()


@pytest.mark.parametrize(
    "call",
    [
        lambda: brevix.compress(txt="a"),
        lambda: brevix.decompress(packed=b""),
        lambda: brevix.init(vocab=""),
        lambda: brevix.train(corpus="a"),
        lambda: brevix.compress(),
        lambda: brevix.compress("a", "b"),
    ],
    ids=["compress-kw", "decompress-kw", "init-kw", "train-kw", "missing-arg", "extra-arg"],
)
def test_wrong_argument_names_or_counts_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


# --- conversions ----------------------------------------------------------


def test_empty_text_and_empty_stream():
    assert brevix.compress("") == b""
    assert type(brevix.compress("")) is bytes
    assert brevix.decompress(b"") == ""
    assert type(brevix.decompress(b"")) is str


@pytest.mark.parametrize("convert", [str, lambda s: s.encode(), lambda s: bytearray(s.encode())],
                         ids=["str", "bytes", "bytearray"])
def test_compress_accepts_str_bytes_bytearray(convert):
    text = SAMPLE_TEXT + "caf\u00e9 \u2603 \U0001f600"
    packed = brevix.compress(convert(text))
    assert type(packed) is bytes
    assert packed == brevix.compress(text.encode("utf-8"))
    assert brevix.decompress(packed) == text


def test_decompress_accepts_bytearray():
    packed = brevix.compress(SAMPLE_TEXT)
    assert brevix.decompress(bytearray(packed)) == SAMPLE_TEXT


def all_ascii_stream():
    """A short text whose packed stream is all ASCII bytes, and that stream."""
    words = "the of and a to in is you that it he was for on are as with his they at be".split()
    for combo in itertools.chain(((w,) for w in words), itertools.product(words, repeat=2)):
        text = " ".join(combo)
        packed = brevix.compress(text)
        if packed.isascii():
            return text, packed
    pytest.fail("no candidate text has an all-ASCII packed stream")


def test_decompress_accepts_str_as_its_utf8_encoding():
    # A str argument is passed as its UTF-8 bytes, so a stream made only of
    # ASCII bytes can travel as a str.
    text, packed = all_ascii_stream()
    assert brevix.decompress(packed.decode("ascii")) == text
    assert brevix.decompress("") == ""


def test_a_str_that_is_no_stream_says_it_was_read_as_utf8():
    # Most str arguments are a mix-up: the error says what was read.
    with pytest.raises(ValueError, match="given as a str and read as its UTF-8 bytes"):
        brevix.decompress("not bytes")
    with pytest.raises(ValueError) as bytes_error:
        brevix.decompress(b"not bytes")
    assert "as a str" not in str(bytes_error.value)


@pytest.mark.parametrize(
    "call",
    [
        lambda packed: brevix.decompress(packed),
        lambda packed: brevix.decompress(packed, max_size=None),
        lambda packed: brevix.decompress(bytearray(packed), engine=brevix.default_engine()),
        lambda packed: brevix.decompress_many([brevix.compress("first"), packed]),
        lambda packed: brevix.decompress_many([brevix.compress("first"), packed], max_size=1 << 20),
    ],
    ids=["decompress", "decompress without limit", "decompress with an engine", "decompress_many",
         "decompress_many with max_size"],
)
@pytest.mark.parametrize("text", ["x", "", SAMPLE_TEXT * 50], ids=["one letter", "empty", "long"])
def test_container_given_to_raw_decoder_names_unpack_and_open(call, text):
    # Not the header error a raw decoder would give ("leading whitespace runs
    # past the stream"): the container's magic number says what it is.
    with pytest.raises(ValueError, match=r"this is a \.brx container.*brevix\.unpack\(\) or brevix\.open\(\)"):
        call(brevix.pack(text))


def test_invalid_utf8_compresses_but_does_not_decode_to_str():
    raw = b"\xff\xfe abc"
    packed = brevix.compress(raw)
    with pytest.raises(UnicodeDecodeError) as excinfo:
        brevix.decompress(packed)
    # The failed decoding saw exactly the bytes that were compressed.
    assert excinfo.value.object == raw
    # The engine is unaffected.
    assert brevix.decompress(brevix.compress(SAMPLE_TEXT)) == SAMPLE_TEXT


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


@pytest.mark.parametrize(
    "damage, message",
    [
        # The header's token count read as a negative 32-bit number.
        (lambda p: varint(2**31) + p[1:], "brevix stream header: negative token count"),
        # More leading whitespace than the stream holds.
        (lambda p: p[:1] + varint(len(p)) + p[2:],
         "brevix stream header: leading whitespace runs past the stream"),
        # The payload replaced by one that opens with a back-reference (tag 3,
        # distance 1, length 1: payload 02 2D 75) before any token exists.
        (lambda p: p[:2] + bytes([0x02, 0x2D, 0x75]),
         "corrupt brevix stream: back-reference distance out of range"),
    ],
    ids=["negative-count", "whitespace-past-end", "copy-before-any-token"],
)
def test_damaged_stream_raises_value_error(damage, message):
    packed = brevix.compress(SAMPLE_TEXT)
    assert packed[1] == 0  # no leading whitespace, so the payload starts at byte 2
    with pytest.raises(ValueError) as excinfo:
        brevix.decompress(damage(packed))
    assert str(excinfo.value) == message
    # The engine is unaffected.
    assert brevix.decompress(packed) == SAMPLE_TEXT


BAD_VALUES = [None, 5, 1.5, ["a"], {"a": 1}, "\ud800"]
BAD_IDS = ["None", "int", "float", "list", "dict", "lone-surrogate"]


@pytest.mark.parametrize("value", BAD_VALUES, ids=BAD_IDS)
@pytest.mark.parametrize(
    "call",
    [
        lambda v: brevix.compress(v),
        lambda v: brevix.decompress(v),
        lambda v: brevix.init(v),
        lambda v: brevix.init("", v),
        lambda v: brevix.train(v, "never_written.json"),
        lambda v: brevix.train("some text", v),
    ],
    ids=["compress", "decompress", "init-vocab", "init-router", "train-corpus", "train-output"],
)
def test_wrong_types_raise_type_error_and_leave_state(call, value, word_list, tmp_path, monkeypatch):
    # A non-default engine state, so that any reload or retraining would show.
    monkeypatch.chdir(tmp_path)
    brevix.init(str(word_list))
    text = "qzv07x and " + SAMPLE_TEXT
    packed = brevix.compress(text)

    with pytest.raises(TypeError):
        call(value)

    assert brevix.compress(text) == packed
    assert brevix.decompress(packed) == text
    assert not (tmp_path / "never_written.json").exists()


@settings(max_examples=150, deadline=None, database=None)
@given(st.text())
def test_any_str_round_trips(text):
    packed = brevix.compress(text)
    assert packed == brevix.compress(text.encode("utf-8"))
    assert brevix.decompress(packed) == text


@settings(max_examples=150, deadline=None, database=None)
@given(st.binary())
def test_any_bytes_come_back_or_fail_as_utf8(data):
    expect_decompresses_to(brevix.compress(data), data)


# --- lazy initialisation (fresh interpreter) ------------------------------


@pytest.mark.parametrize("first_call", ["compress", "decompress"])
def test_first_call_without_init_uses_embedded_assets_silently(first_call, run_python):
    expected = brevix.compress(SAMPLE_TEXT)  # the default engine of this process
    result = run_python(
        """
        import sys
        import brevix
        text, expected, first = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
        if first == "decompress":
            assert brevix.decompress(expected) == text
        assert brevix.compress(text) == expected
        assert brevix.decompress(brevix.compress(text)) == text
        assert brevix.compress("") == b"" and brevix.decompress(b"") == ""
        """,
        SAMPLE_TEXT,
        expected.hex(),
        first_call,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    assert result.stderr == ""

