"""train: choosing the corpus, the saved router file, the progress lines,
and the trained matrix becoming the engine's router."""

import json

import pytest

import brevix
from module_support import SAMPLE_TEXT

START_LINE = "--- ROUTER TRAINING PHASE STARTED ---\n"
SENTENCE = "The rain in Spain stays mainly in the plain."
KILOBYTES_TEXT = (
    "It was the best of times, it was the worst of times, it was the age of wisdom, "
    "it was the age of foolishness, it was the epoch of belief, it was the epoch of "
    "incredulity, it was the season of Light, it was the season of Darkness.\n"
) * 30


def done_line(path):
    return f"Training completed. Saved pre-trained matrix to '{path}'.\n\n"


def trained_file(tmp_path, corpus, name):
    """Train on corpus and return the text of the router file it saved."""
    path = tmp_path / name
    brevix.train(corpus, str(path), quiet=True)
    return path.read_text(encoding="ascii")


@pytest.mark.parametrize("quiet", [True, False])
def test_progress_lines_go_to_stdout_even_when_quiet(quiet, tmp_path, capfd):
    out_path = str(tmp_path / "router.json")
    brevix.train(SENTENCE, out_path, quiet=quiet)
    assert capfd.readouterr() == (START_LINE + done_line(out_path), "")


@pytest.mark.parametrize("corpus", [SENTENCE, KILOBYTES_TEXT], ids=["sentence", "kilobytes"])
def test_trained_matrix_is_saved_and_used(corpus, tmp_path):
    default_packed = brevix.compress(SENTENCE)
    out_path = tmp_path / "router.json"

    assert brevix.train(corpus, str(out_path)) is None

    matrix = json.loads(out_path.read_text(encoding="ascii"))
    assert len(matrix) == 32 and all(len(row) == 32 for row in matrix)
    assert matrix != [[1] * 32] * 32

    trained_packed = brevix.compress(SENTENCE)
    assert trained_packed != default_packed
    assert brevix.decompress(trained_packed) == SENTENCE
    assert brevix.decompress(brevix.compress(SAMPLE_TEXT)) == SAMPLE_TEXT
    # The saved file is the matrix the engine now holds.
    brevix.init("", str(out_path))
    assert brevix.compress(SENTENCE) == trained_packed


def test_default_output_in_working_directory(tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    assert brevix.train(SENTENCE) is None
    saved = tmp_path / "router_stateless_v4.json"
    assert saved.is_file()
    assert capfd.readouterr().out == START_LINE + done_line("router_stateless_v4.json")
    trained_packed = brevix.compress(SENTENCE)
    brevix.init("", str(saved))
    assert brevix.compress(SENTENCE) == trained_packed


def test_existing_file_is_read_as_corpus(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "corpus.txt").write_bytes(KILOBYTES_TEXT.encode("ascii"))
    from_file = trained_file(tmp_path, "corpus.txt", "from_file.json")
    from_text = trained_file(tmp_path, KILOBYTES_TEXT, "from_text.json")
    assert from_file == from_text

    # Where no such file exists, the same argument is the text itself.
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.chdir(tmp_path / "elsewhere")
    assert trained_file(tmp_path, "corpus.txt", "from_name.json") != from_file


def test_corpus_file_is_read_as_raw_bytes(tmp_path):
    # Bytes that are not UTF-8 reach the trainer unchanged.
    raw = b"caf\xe9 au lait, na\xefve r\xe9sum\xe9\r\n" + KILOBYTES_TEXT.encode("ascii")
    corpus = tmp_path / "corpus.bin"
    corpus.write_bytes(raw)
    assert trained_file(tmp_path, str(corpus), "a.json") == trained_file(tmp_path, raw, "b.json")


def test_very_long_string_is_trained_as_text(tmp_path):
    long_text = (KILOBYTES_TEXT * 3)[:10_000]
    assert len(long_text) == 10_000
    from_long = trained_file(tmp_path, long_text, "long.json")
    assert from_long != trained_file(tmp_path, "", "empty.json")
    # Training the same text twice gives the same file.
    assert from_long == trained_file(tmp_path, long_text, "again.json")


def test_training_starts_from_scratch_each_time(tmp_path):
    first = trained_file(tmp_path, KILOBYTES_TEXT, "first.json")
    trained_file(tmp_path, SAMPLE_TEXT, "other.json")
    assert trained_file(tmp_path, KILOBYTES_TEXT, "second.json") == first


def test_training_uses_the_loaded_vocabulary(tmp_path, word_list):
    under_default = trained_file(tmp_path, KILOBYTES_TEXT, "default.json")
    brevix.init(str(word_list))
    assert trained_file(tmp_path, KILOBYTES_TEXT, "custom.json") != under_default


def test_unwritable_output_keeps_matrix(tmp_path, trained_router, capfd):
    capfd.readouterr()
    packed = brevix.compress(SAMPLE_TEXT)
    bad_path = str(tmp_path / "no_such_dir" / "router.json")

    with pytest.raises(RuntimeError) as excinfo:
        brevix.train(SENTENCE, bad_path)

    assert str(excinfo.value) == "Cannot write router state to: " + bad_path
    assert capfd.readouterr().out == START_LINE
    assert brevix.compress(SAMPLE_TEXT) == packed
    assert brevix.decompress(packed) == SAMPLE_TEXT


def test_failed_write_keeps_the_previous_file(run_python, tmp_path):
    # In a fresh interpreter whose files may not grow past 1,000 bytes (as on
    # a full disk): the trained state takes about 2 kB, so writing it fails.
    out = tmp_path / "router.json"
    out.write_text("[[1,2],[3,4]]", encoding="ascii")
    result = run_python(
        """
        import resource, signal, sys
        import brevix
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        try:
            brevix.train("the cat sat on the mat", sys.argv[1], quiet=True)
        except RuntimeError as e:
            print("RuntimeError:", e)
        """,
        str(out),
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        START_LINE.rstrip("\n"),
        f"RuntimeError: Cannot write router state to: {out}",
    ]
    assert out.read_text(encoding="ascii") == "[[1,2],[3,4]]"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["router.json"]


@pytest.mark.parametrize("relative", [False, True], ids=["absolute", "relative"])
def test_directory_as_corpus_is_refused(relative, tmp_path, trained_router, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a_directory").mkdir()
    corpus_arg = "a_directory" if relative else str(tmp_path / "a_directory")
    packed = brevix.compress(SAMPLE_TEXT)
    out_path = tmp_path / "router.json"

    with pytest.raises(RuntimeError) as excinfo:
        brevix.train(corpus_arg, str(out_path))

    assert str(excinfo.value) == "Cannot open corpus file: " + corpus_arg
    assert not out_path.exists()
    assert brevix.compress(SAMPLE_TEXT) == packed
    assert brevix.decompress(packed) == SAMPLE_TEXT


def test_output_through_a_symlink_keeps_the_link(tmp_path, trained_router):
    # The router file is written through a symbolic link, never over it.
    (tmp_path / "states").mkdir()
    link = tmp_path / "router.json"
    link.symlink_to("states/current.json")
    brevix.train(SENTENCE, str(link), quiet=True)
    assert link.is_symlink()
    assert (tmp_path / "states" / "current.json").read_text(encoding="ascii").startswith("[[")
    assert [p.name for p in (tmp_path / "states").iterdir()] == ["current.json"]
    assert not [p.name for p in tmp_path.iterdir() if p.name.startswith(".")]
