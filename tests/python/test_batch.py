"""compress_many and decompress_many on Python sequences."""

import sys
import threading

import pytest

import brevix

from module_support import SAMPLE_TEXT

# Items of every kind the single-item functions take, including the edge
# cases of the tokenizer (nothing, only whitespace, no final newline,
# characters beyond the Basic Multilingual Plane).
ITEMS = [
    "",
    " ",
    "\n\n  \t",
    "word",
    SAMPLE_TEXT,
    "Ünïcödé wörds, 漢字 and emoji 🎉 in one line",
    b"bytes that hold \x00 a NUL and \xff invalid UTF-8",
    bytearray(b"a bytearray of text"),
    "x" * 70_000,  # a literal longer than one token carries
    SAMPLE_TEXT * 40,
]


def message(i):
    """A short English-like message whose words and length vary with i."""
    words = SAMPLE_TEXT.split()
    start = (i * 7) % len(words)
    count = 8 + (i * 13) % 60
    return " ".join((words * 3)[start : start + count]) + f" #{i}\n"


@pytest.mark.parametrize("threads", [1, 2, 0])
def test_each_item_packs_exactly_as_compress_alone(threads):
    assert brevix.compress_many(ITEMS, threads=threads) == [brevix.compress(x) for x in ITEMS]


@pytest.mark.parametrize("threads", [1, 2])
def test_round_trip_restores_every_item_in_order(threads):
    packed = brevix.compress_many(ITEMS, threads=threads)
    expected = [bytes(x) if not isinstance(x, str) else x.encode() for x in ITEMS]
    assert brevix.decompress_many(packed, threads=threads, encoding=None) == expected
    text_items = [x for x in ITEMS if isinstance(x, str)]
    assert brevix.decompress_many(brevix.compress_many(text_items), threads=threads) == text_items


def test_many_items_over_several_rounds_keep_their_order_on_two_threads():
    # About 5 MB: more than one round of work, and enough per thread for the
    # batch to use both threads, so a mix-up of positions would show.
    texts = [message(i) for i in range(26_000)]
    assert sum(map(len, texts)) > 4 << 20
    packed = brevix.compress_many(texts, threads=2)
    assert packed == brevix.compress_many(texts, threads=1)
    assert packed[::997] == [brevix.compress(t) for t in texts[::997]]
    assert brevix.decompress_many(packed, threads=2) == texts


@pytest.mark.parametrize(
    "make",
    [list, tuple, iter, lambda xs: (x for x in xs), lambda xs: dict.fromkeys(xs)],
    ids=["list", "tuple", "iterator", "generator", "dict keys"],
)
def test_any_iterable_of_items_is_accepted(make):
    texts = ["alpha beta", "gamma", "delta epsilon zeta"]
    assert brevix.compress_many(make(texts)) == [brevix.compress(t) for t in texts]
    packed = [brevix.compress(t) for t in texts]
    assert brevix.decompress_many(make(packed)) == texts


@pytest.mark.parametrize("function", [brevix.compress_many, brevix.decompress_many])
def test_empty_batch_gives_empty_list(function):
    assert function([]) == []
    assert function(iter(())) == []


@pytest.mark.parametrize(
    "argument, error",
    [
        ("a text", TypeError),
        (b"packed", TypeError),
        (42, TypeError),
        (None, TypeError),
    ],
)
def test_single_text_or_non_iterable_is_refused_not_split(argument, error):
    with pytest.raises(error):
        brevix.compress_many(argument)
    with pytest.raises(error):
        brevix.decompress_many(argument)


@pytest.mark.parametrize(
    "items, position, error, fragment",
    [
        (["ok", 5, "ok"], 1, TypeError, "must be str, bytes or bytearray, not int"),
        (["ok", "ok", None], 2, TypeError, "not NoneType"),
        (["ok", "lone \ud800 surrogate"], 1, TypeError, "without a UTF-8 form"),
        (["ok", {"a": 1}], 1, TypeError, "not dict"),
    ],
)
def test_compress_error_names_the_item_position(items, position, error, fragment):
    with pytest.raises(error) as raised:
        brevix.compress_many(items)
    assert str(raised.value).startswith(f"item {position}: ")
    assert fragment in str(raised.value)


def corrupt_streams():
    """Byte strings that decompress refuses, with the exception it raises."""
    candidates = [
        b"",
        b"\xff" * 12,
        b"\x05\x00",
        brevix.compress(SAMPLE_TEXT)[:6],
        b"\x01\x40" + b"\x00" * 3,
    ]
    found = []
    for data in candidates:
        try:
            brevix.decompress(data)
        except (ValueError, IndexError) as e:
            found.append((data, type(e), str(e)))
    return found


def test_some_streams_are_refused_by_decompress():
    assert len(corrupt_streams()) >= 2


@pytest.mark.parametrize("threads", [1, 2])
def test_decompress_error_is_the_single_call_error_with_its_position(threads):
    good = brevix.compress(SAMPLE_TEXT)
    for data, error_type, single_message in corrupt_streams():
        items = [good] * 5 + [data] + [good] * 3
        with pytest.raises(error_type) as raised:
            brevix.decompress_many(items, threads=threads)
        assert type(raised.value) is error_type
        assert str(raised.value) == f"item 5: {single_message}"


def test_type_error_for_str_among_packed_streams_names_position():
    with pytest.raises(TypeError, match=r"^item 1: must be bytes or bytearray, not str"):
        brevix.decompress_many([brevix.compress("a"), "not packed"])


def test_first_failing_position_is_reported_whatever_the_thread_count():
    # Failures far apart in a batch large enough to spread over two threads:
    # the lower position is reported, not whichever thread failed first.
    packed = brevix.compress_many([message(i) for i in range(6000)])
    bad = corrupt_streams()[0][0]
    packed[4100] = bad
    packed[900] = bad
    for threads in (1, 2):
        with pytest.raises(ValueError, match=r"^item 900: "):
            brevix.decompress_many(packed, threads=threads)


def test_max_size_limits_each_item_and_names_the_first_too_long():
    texts = ["short", "a longer text of several words", "tiny", "another long text here"]
    packed = brevix.compress_many(texts)
    assert brevix.decompress_many(packed, max_size=40) == texts
    with pytest.raises(ValueError, match=r"^item 1: .*limit of 10"):
        brevix.decompress_many(packed, max_size=10)


def test_invalid_utf8_item_raises_unicode_error_with_position_or_gives_bytes():
    raw = [b"fine", b"caf\xe9 latin-1", b"also fine"]
    packed = brevix.compress_many(raw)
    with pytest.raises(UnicodeDecodeError) as raised:
        brevix.decompress_many(packed)
    assert raised.value.reason.startswith("item 1: ")
    assert raised.value.object == raw[1]
    assert raised.value.start == 3
    assert brevix.decompress_many(packed, encoding=None) == raw
    assert brevix.decompress_many(packed, encoding="latin-1")[1] == "café latin-1"
    assert brevix.decompress_many(packed, errors="replace")[1] == "caf\ufffd latin-1"


@pytest.mark.skipif(sys.version_info < (3, 11), reason="exceptions take notes from Python 3.11 on")
def test_other_encoding_failure_notes_the_item():
    packed = brevix.compress_many([b"ok", b"\xff\xfe"])
    with pytest.raises(UnicodeDecodeError) as raised:
        brevix.decompress_many(packed, encoding="ascii")
    assert "item 1" in raised.value.__notes__


def test_bytearray_items_are_copied_before_coding():
    item = bytearray(b"mutable text that stays the same")
    packed = brevix.compress_many([item, item])
    item[:] = b"changed"
    assert packed == [brevix.compress(b"mutable text that stays the same")] * 2


def test_batch_uses_the_engine_current_when_it_started(word_list):
    # The iterable swaps the process's engine while it is read; the batch
    # codes every item with the engine of its start.
    texts = [f"qzv{i:02d}x qzv{i + 1:02d}x and the rest" for i in range(20)]
    expected = [brevix.compress(t) for t in texts]

    def swapping():
        for i, t in enumerate(texts):
            if i == 3:
                brevix.init(str(word_list))
            yield t

    assert brevix.compress_many(swapping()) == expected
    assert brevix.compress_many(texts) != expected  # the new engine codes them otherwise


def test_threads_share_the_process_while_batches_run():
    texts = [message(i) for i in range(2000)]
    expected = brevix.compress_many(texts, threads=1)
    results = [None] * 4

    def run(k):
        results[k] = brevix.compress_many(texts, threads=2)

    workers = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert results == [expected] * 4


@pytest.mark.parametrize("level", range(brevix.MIN_LEVEL, brevix.MAX_LEVEL + 1))
def test_each_level_packs_each_item_as_compress_at_that_level(level):
    items = [SAMPLE_TEXT * 3, message(4), ""]
    packed = brevix.compress_many(items, level=level, threads=2)
    assert packed == [brevix.compress(item, level=level) for item in items]
    assert brevix.decompress_many(packed) == items


@pytest.mark.parametrize("level", [0, brevix.MAX_LEVEL + 1])
def test_out_of_range_level_is_refused_before_any_coding(level):
    with pytest.raises(ValueError, match="level"):
        brevix.compress_many(["text"], level=level)


def test_pandas_series_with_missing_values_round_trips_as_a_series():
    pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install brevix-text[dask])")
    texts = pd.Series(["first message", None, "third", float("nan"), pd.NA, ""],
                      index=[10, 11, 12, 13, 14, 15], name="body")
    packed = brevix.compress_many(texts, level=5)
    assert isinstance(packed, pd.Series)
    assert list(packed.index) == list(texts.index) and packed.name == "body"
    assert packed.isna().tolist() == [False, True, False, True, True, False]
    assert packed[12] == brevix.compress("third", level=5)
    restored = brevix.decompress_many(packed)
    assert restored.isna().tolist() == packed.isna().tolist()
    assert restored[restored.notna()].tolist() == ["first message", "third", ""]
    as_bytes = brevix.decompress_many(packed, encoding=None)
    assert as_bytes[10] == b"first message"


def test_pandas_string_dtype_series_is_taken():
    pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install brevix-text[dask])")
    texts = pd.Series(["a", None, "c"], dtype="string")
    restored = brevix.decompress_many(brevix.compress_many(texts))
    assert restored.tolist()[0] == "a" and restored.isna().tolist() == [False, True, False]


def test_a_long_item_among_short_ones_keeps_every_position_on_two_threads():
    # One item takes as long as thousands of short ones: the other thread
    # codes those meanwhile, and every result still lands at its position.
    texts = [message(i) for i in range(3000)]
    texts[1] = SAMPLE_TEXT * 400
    packed = brevix.compress_many(texts, threads=2)
    assert packed == brevix.compress_many(texts, threads=1)
    assert brevix.decompress_many(packed, threads=2) == texts
