"""Round trips of real texts, alone and from several threads at once."""

import threading

import pytest

import brevix
from module_support import CORPUS_DIR, expect_decompresses_to

CORPUS_FILES = ["alice29.txt", "asyoulik.txt", "book1", "cp.html", "fields.c",
                "lcet10.txt", "news", "paper1", "plrabn12.txt", "xargs.1"]


def read_corpus(corpus_dir, name):
    path = corpus_dir / name
    if not path.is_file():
        pytest.skip(f"corpus file {name} not found in {corpus_dir}")
    return path.read_bytes()


@pytest.mark.parametrize("name", CORPUS_FILES)
def test_corpus_file_round_trips(name, corpus_dir):
    raw = read_corpus(corpus_dir, name)
    packed = brevix.compress(raw)
    assert len(packed) < len(raw)
    expect_decompresses_to(packed, raw)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        # The same document as valid text round-trips as a str.
        text = raw.decode("latin-1")
        assert brevix.decompress(brevix.compress(text)) == text
    else:
        assert brevix.compress(text) == packed


def test_threads_round_trip_concurrently():
    if CORPUS_DIR.is_dir():
        sources = [p for p in sorted(CORPUS_DIR.iterdir()) if p.name in CORPUS_FILES]
        texts = [p.read_bytes()[:40_000].decode("latin-1") for p in sources[:6]]
    else:
        texts = []
    # Built-in texts keep the test meaningful without the corpus.
    texts += [f"Thread {i}: the {i} quick brown foxes jumped over {i} lazy dogs.\n" * (50 + i)
              for i in range(4)]
    expected = [brevix.compress(t) for t in texts]
    rounds = 5
    results = [[] for _ in texts]
    errors = []
    barrier = threading.Barrier(len(texts))

    def worker(i):
        try:
            barrier.wait()
            for _ in range(rounds):
                packed = brevix.compress(texts[i])
                results[i].append((packed, brevix.decompress(packed)))
        except BaseException as exc:  # reported by the main thread
            errors.append(exc)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(len(texts))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    assert errors == []
    for text, packed_once, got in zip(texts, expected, results):
        assert len(got) == rounds
        for packed, decoded in got:
            assert packed == packed_once
            assert decoded == text
