"""Engines trained on samples of one kind of text: training, coding with
engine= everywhere, engine files, and hostile samples and files."""

import errno
import os
import pickle
import random
import stat
import threading

import pytest

import brevix


def log_lines(seed, lines):
    """Log lines of a made-up service: few templates, many names and numbers
    outside the English vocabulary."""
    rng = random.Random(seed)
    out = []
    for _ in range(lines):
        out.append(
            f"2026-12-{rng.randint(10, 19)}T0{rng.randint(0, 9)}:{rng.randint(10, 59)}Z "
            f"{rng.choice(['INFO', 'WARN', 'ERROR'])} [{rng.choice(['kestrel', 'quokka'])}-"
            f"{rng.randint(0, 7)}] handled GET {rng.choice(['/api/v2/orders', '/healthz'])} "
            f"status={rng.choice([200, 200, 503])} latency_ms={rng.randint(0, 900)} "
            f"reqid={rng.getrandbits(32)}\n")
    return "".join(out)


SAMPLES = [log_lines(seed, 20) for seed in range(120)]
MESSAGES = [log_lines(seed, 2) for seed in range(1000, 1030)]


@pytest.fixture(scope="module")
def engine():
    return brevix.train_engine(SAMPLES, primer_size=16 << 10)


def test_trained_engine_round_trips_and_packs_its_kind_smaller(engine):
    assert not engine.is_default and engine.primer_size > 0
    trained = sum(len(brevix.compress(m, engine=engine)) for m in MESSAGES)
    default = sum(len(brevix.compress(m)) for m in MESSAGES)
    assert trained * 2 < default
    for m in MESSAGES + ["", "plain English that the engine never saw"]:
        for level in (1, brevix.DEFAULT_LEVEL, brevix.MAX_LEVEL):
            assert brevix.decompress(brevix.compress(m, level=level, engine=engine),
                                     engine=engine) == m


def test_every_coding_path_takes_the_engine(engine, tmp_path):
    text = "".join(MESSAGES)
    packed = brevix.compress_many(MESSAGES, engine=engine)
    assert packed == [brevix.compress(m, engine=engine) for m in MESSAGES]
    assert brevix.decompress_many(packed, engine=engine) == MESSAGES
    container = brevix.pack(text, engine=engine)
    assert brevix.unpack(container, engine=engine) == text
    with pytest.raises(brevix.BrxError, match=f"{engine.fingerprint:#018x}"):
        brevix.unpack(container)
    embedded = brevix.pack(text, engine=engine, embed_assets=True)
    assert brevix.unpack(embedded) == text
    path = tmp_path / "logs.brx"
    with brevix.open(path, "wt", engine=engine) as f:
        f.write(text)
    with brevix.open(path, "rt", engine=engine) as f:
        assert f.read() == text


def test_training_is_deterministic_and_statistics_merge(tmp_path):
    a = brevix.train_engine(SAMPLES[:40], primer_size=4096)
    b = brevix.train_engine(iter(SAMPLES[:40]), primer_size=4096)
    assert a.fingerprint == b.fingerprint
    first, second = brevix.TrainingStats(), brevix.TrainingStats()
    first.add(SAMPLES[:15])
    second.add(SAMPLES[15:40])
    merged = pickle.loads(pickle.dumps(second))
    merged.merge(first)
    assert merged.sample_bytes == sum(len(s) for s in SAMPLES[:40])
    assert merged.build(primer_size=4096).fingerprint == a.fingerprint


def test_engine_file_round_trip_and_pickle(engine, tmp_path):
    path = tmp_path / "logs.brxe"
    engine.save(path)
    loaded = brevix.load_engine(path)
    assert loaded.fingerprint == engine.fingerprint
    assert brevix.compress(MESSAGES[0], engine=loaded) == brevix.compress(MESSAGES[0],
                                                                          engine=engine)
    assert pickle.loads(pickle.dumps(engine)).fingerprint == engine.fingerprint


def test_a_trained_engine_carries_its_own_words_and_primer_but_not_the_english_list(engine):
    # The English list that follows the learned words (521 KB of text) is
    # named, not repeated: what is left is the learned words, the router
    # and the 16 KB primer's stream.
    assets = engine.export_assets()
    assert len(assets) < 16 << 10
    embedded = brevix.pack("", engine=engine, embed_assets=True)
    assert len(embedded) < len(assets) + 100


@pytest.mark.parametrize("damage, cause", [
    (lambda b: b[:-1], "truncated"),
    (lambda b: b[:10], "truncated"),
    (lambda b: b + b"x", "trailing bytes"),
    (lambda b: b[:4] + b"\x03" + b[5:], "version 3, but this brevix reads only versions 1 to 2"),
    (lambda b: b[:100] + bytes([b[100] ^ 1]) + b[101:], "checksum mismatch"),
    (lambda b: b"not an engine", "not a brevix engine file"),
])
def test_damaged_engine_files_are_refused_naming_the_cause(engine, tmp_path, damage, cause):
    path = tmp_path / "bad.brxe"
    path.write_bytes(damage(brevix._brevix._engine_file_bytes(engine)))
    with pytest.raises(ValueError, match=cause) as raised:
        brevix.load_engine(path)
    assert str(path) in str(raised.value)


def test_saving_writes_through_symlinks_and_refuses_directories(engine, tmp_path):
    target = tmp_path / "real.brxe"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    link = tmp_path / "link.brxe"
    link.symlink_to(target)
    engine.save(link)
    assert link.is_symlink()
    assert brevix.load_engine(target).fingerprint == engine.fingerprint
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    with pytest.raises(IsADirectoryError):
        engine.save(tmp_path)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.brxe", "real.brxe"]


def save_in_a_thread(engine, path):
    """Saves on another thread, so that a save that waits forever does not
    stop the tests: what it raised (or "saved"), or "waiting" when it was
    still blocked after a generous while (it is then given a reader so
    that it ends)."""
    outcome = []

    def save():
        try:
            engine.save(path)
            outcome.append("saved")
        except OSError as e:
            outcome.append(e)

    thread = threading.Thread(target=save, daemon=True)
    thread.start()
    thread.join(60)
    if thread.is_alive():
        with open(path, "rb") as f:
            f.read()
        thread.join()
        return "waiting"
    return outcome[0]


def test_saving_onto_a_fifo_refuses_one_that_nothing_reads(engine, tmp_path):
    # Opening a FIFO for writing waits for a reader, which may never come;
    # the command line refuses such a FIFO at once, and so does save.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    outcome = save_in_a_thread(engine, fifo)
    assert isinstance(outcome, OSError), outcome
    assert outcome.errno == errno.ENXIO
    assert str(fifo) in str(outcome)

    # With a reader, the engine file goes through the FIFO. The test holds
    # a writing end of its own, so that the reader sees the end of the data
    # only once it closes it after the save.
    reading = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    holding = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    os.set_blocking(reading, True)
    received = []
    reader = threading.Thread(target=lambda: received.append(os.fdopen(reading, "rb").read()))
    reader.start()
    assert save_in_a_thread(engine, fifo) == "saved"
    os.close(holding)
    reader.join(60)
    assert received == [brevix._brevix._engine_file_bytes(engine)]


@pytest.mark.parametrize("samples", [
    [bytes(random.Random(5).getrandbits(8) for _ in range(100_000))],
    ["word " * 20_000],
    [b"caf\xc3 \xff\xfe na\xefve\n" * 3000],
    ["x"],
], ids=["random-bytes", "one-word-repeated", "invalid-utf8", "one-byte"])
def test_hostile_samples_give_a_sound_engine(samples):
    engine = brevix.train_engine(samples, primer_size=8192)
    for sample in samples:
        text = sample[:4000]
        packed = brevix.compress(text, engine=engine)
        if isinstance(text, bytes):
            assert brevix.decompress_many([packed], encoding=None, engine=engine) == [text]
        else:
            assert brevix.decompress(packed, engine=engine) == text


@pytest.mark.parametrize("samples, error", [
    ([], ValueError),
    (["", " \n\t "], ValueError),
    ("a single text", TypeError),
    ([1, 2], TypeError),
])
def test_samples_without_words_or_of_the_wrong_type_are_refused(samples, error):
    with pytest.raises(error):
        brevix.train_engine(samples)


@pytest.mark.parametrize("options", [
    {"words": 0}, {"primer_size": -1}, {"primer_size": brevix._brevix.MAX_PRIMER_SIZE + 1},
    {"english": "sometimes"},
])
def test_options_out_of_range_are_refused(options):
    with pytest.raises(ValueError):
        brevix.train_engine(SAMPLES[:3], **options)
