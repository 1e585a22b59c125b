"""The .brx container from Python: one-shot functions, file objects, the
clear errors for every kind of damage, and a thread-safe engine."""

import io
import random
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import brevix
from module_support import CORPUS_DIR, SAMPLE_TEXT

SMALL_FRAMES = 4096


def english(n_bytes, seed):
    words = ["the", "Quick", "brown", "fox", "jumps", "over", "lazy", "dog", "and", "Alice",
             "reads", "a", "book.", "zqxw", "naïve", "café"]
    rng = random.Random(seed)
    parts = []
    size = 0
    while size < n_bytes:
        word = rng.choice(words) + ("\n" if rng.random() < 0.1 else " ")
        parts.append(word)
        size += len(word)
    return "".join(parts)


TEXTS = {
    "empty": "",
    "sample": SAMPLE_TEXT,
    "many frames": english(60_000, 1),
    "whitespace": "\n\n  \t" * 3000,
    "unicode": "Grüße aus Köln — 東京 🌸 " * 500,
}


@pytest.mark.parametrize("name", TEXTS)
def test_pack_round_trips_with_identical_bytes_for_any_thread_count(name):
    text = TEXTS[name]
    packed = brevix.pack(text, threads=1, frame_size=SMALL_FRAMES)
    assert brevix.pack(text, threads=2, frame_size=SMALL_FRAMES) == packed
    assert brevix.pack(text.encode(), threads=0, frame_size=SMALL_FRAMES) == packed
    assert brevix.unpack(packed) == text
    assert brevix.unpack(packed, threads=1, encoding=None) == text.encode()


def test_corpus_files_round_trip():
    files = sorted(CORPUS_DIR.glob("*")) if CORPUS_DIR.is_dir() else []
    if not files:
        pytest.skip(f"no corpus at {CORPUS_DIR}")
    for path in files:
        data = path.read_bytes()
        packed = brevix.pack(data, frame_size=64 * 1024)
        assert brevix.unpack(packed, encoding=None) == data, path.name


def test_binary_data_is_stored_and_restored():
    data = bytes(random.Random(2).getrandbits(8) for _ in range(50_000))
    packed = brevix.pack(data, frame_size=SMALL_FRAMES)
    assert len(packed) < len(data) * 1.01
    assert brevix.unpack(packed, encoding=None) == data
    with pytest.raises(UnicodeDecodeError):
        brevix.unpack(packed)


def test_concatenated_containers_unpack_to_the_concatenation():
    a, b = english(9000, 3), english(5000, 4)
    assert brevix.unpack(brevix.pack(a, frame_size=SMALL_FRAMES) + brevix.pack(b)) == a + b


def test_frame_size_out_of_range_is_refused():
    for size in (brevix.MIN_FRAME_SIZE - 1, brevix.MAX_FRAME_SIZE + 1):
        with pytest.raises(ValueError, match="frame size"):
            brevix.pack("text", frame_size=size)


# --- damage ---------------------------------------------------------------


def damaged_cases():
    packed = brevix.pack(english(20_000, 5), threads=1, frame_size=SMALL_FRAMES)
    # A 9-byte header (the default assets' fingerprint is left out), then
    # the first frame's 15-byte head (two 2-byte sizes); the end record of
    # a member of several frames (fewer than 128) takes 12 bytes.
    flipped = bytearray(packed)
    flipped[9 + 15 + 50] ^= 0x04
    truncated, damaged = brevix.TruncatedError, brevix.DamagedError
    return {
        "truncated": (packed[: len(packed) // 2], truncated, "truncated"),
        "no end record": (packed[:-12], truncated, r"ends after frame \d+, .* without its end record"),
        "trailing garbage": (packed + b"\0\0", damaged, "trailing garbage"),
        "damaged frame": (bytes(flipped), damaged, "damaged frame 1 of member 1 at offset 9"),
        "not a container": (b"plain text", damaged, "not a .brx file"),
        "raw stream": (brevix.compress("hello world"), damaged, "not a .brx file"),
    }


@pytest.mark.parametrize("case", damaged_cases())
def test_damage_raises_a_clear_error_and_returns_no_text(case):
    data, kind, message = damaged_cases()[case]
    with pytest.raises(kind, match=message) as err:
        brevix.unpack(data)
    assert type(err.value) is kind
    assert isinstance(err.value, brevix.BrxError)


def test_other_assets_are_refused_naming_both_fingerprints(tmp_path):
    text = english(3000, 6)
    packed = brevix.pack(text)
    default_fp = brevix.fingerprint()
    brevix.train(SAMPLE_TEXT * 20, str(tmp_path / "router.json"), quiet=True)
    trained_fp = brevix.fingerprint()
    assert trained_fp != default_fp
    with pytest.raises(brevix.WrongEngineError) as err:
        brevix.unpack(packed)
    assert f"{default_fp:#018x}" in str(err.value)
    assert f"{trained_fp:#018x}" in str(err.value)
    # With the assets embedded, the file decodes under any engine.
    embedded = brevix.pack(text, embed_assets=True)
    brevix.init()
    assert brevix.unpack(embedded) == text


# --- file objects -----------------------------------------------------------


def test_open_text_mode_writes_and_reads_lines(tmp_path):
    path = tmp_path / "t.brx"
    text = english(30_000, 7)
    with brevix.open(path, "wt", encoding="utf-8", frame_size=SMALL_FRAMES) as f:
        for k in range(0, len(text), 999):
            f.write(text[k:k + 999])
    with brevix.open(path, "rt", encoding="utf-8") as f:
        assert list(f) == text.splitlines(keepends=True)
    assert brevix.unpack(path.read_bytes()) == text


def test_open_append_adds_a_member(tmp_path):
    path = tmp_path / "a.brx"
    with brevix.open(path, "wb") as f:
        f.write(b"first part. ")
    with brevix.open(path, "ab") as f:
        f.write(memoryview(b"second part."))
    with brevix.open(path) as f:
        assert f.read() == b"first part. second part."


def test_open_on_file_objects_and_partial_reads():
    buffer = io.BytesIO()
    data = english(40_000, 8).encode()
    with brevix.open(buffer, "wb", frame_size=SMALL_FRAMES) as f:
        assert f.write(data) == len(data)
        assert f.tell() == len(data)
    buffer.seek(0)
    with brevix.BrevixFile(buffer) as f:
        head = f.read(10)
        line = f.readline()
        rest = f.read()
        assert f.read() == b""
    assert head + line + rest == data
    assert line.endswith(b"\n")


def test_open_reading_a_truncated_file_raises(tmp_path):
    path = tmp_path / "cut.brx"
    path.write_bytes(brevix.pack(english(20_000, 9), frame_size=SMALL_FRAMES)[:-40])
    with brevix.open(path, "rb") as f, pytest.raises(brevix.TruncatedError):
        f.read()


@pytest.mark.parametrize("mode, kwargs", [("rb", {"encoding": "utf-8"}), ("rtb", {}), ("z", {})])
def test_open_refuses_bad_modes(tmp_path, mode, kwargs):
    with pytest.raises(ValueError):
        brevix.open(tmp_path / "x.brx", mode, **kwargs)


# --- raw decompress limit ----------------------------------------------------


def test_decompress_max_size_stops_hostile_and_oversized_streams():
    hostile = bytes([0x80, 0x84, 0xAF, 0x5F, 0x00])  # declares 2e8 tokens
    with pytest.raises(brevix.LimitExceededError):
        brevix.decompress(hostile, max_size=1_000_000)
    packed = brevix.compress(SAMPLE_TEXT)
    size = len(SAMPLE_TEXT.encode())
    assert brevix.decompress(packed, max_size=size) == SAMPLE_TEXT
    with pytest.raises(brevix.LimitExceededError):
        brevix.decompress(packed, max_size=size - 1)


# --- threads ----------------------------------------------------------------


def test_threads_code_while_the_engine_is_replaced(tmp_path):
    """Eight threads round-trip texts while another thread keeps calling init
    and train. A call that mixed two engines would decode frames with the
    wrong assets and fail their checksums; the only failure allowed is the
    refusal of data written before the engine changed."""
    texts = [english(3000 + 500 * k, 10 + k) for k in range(8)]
    stop = threading.Event()
    failures = []

    def coder(text):
        try:
            while not stop.is_set():
                embedded = brevix.pack(text, frame_size=SMALL_FRAMES, embed_assets=True)
                assert brevix.unpack(embedded) == text
                packed = brevix.pack(text, frame_size=SMALL_FRAMES)
                try:
                    assert brevix.unpack(packed) == text
                except brevix.WrongEngineError:
                    pass
                try:
                    brevix.decompress(brevix.compress(text))
                except ValueError:
                    pass  # a raw stream read by a newer engine may be refused
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)

    def swapper():
        router = str(tmp_path / "r.json")
        while not stop.is_set():
            brevix.train(SAMPLE_TEXT, router, quiet=True)
            brevix.init()

    threads = [threading.Thread(target=coder, args=(t,)) for t in texts]
    threads.append(threading.Thread(target=swapper))
    for t in threads:
        t.start()
    threading.Timer(3.0, stop.set).start()
    for t in threads:
        t.join()
    assert failures == []


@pytest.fixture(scope="module")
def long_text_file(tmp_path_factory):
    """A text of 12 million words, long enough that no call below ends
    before Ctrl-C comes, written once for every process that needs it."""
    words = "the quick brown fox jumps over a lazy dog and Alice reads her book".split()
    path = tmp_path_factory.mktemp("ctrl_c") / "text.txt"
    path.write_text(" ".join(random.Random(1).choices(words, k=12_000_000)), encoding="ascii")
    return path


def output_after_ctrl_c(body, text_path):
    """Runs `body` (which finds the text as `text`) in a fresh process, sends
    it Ctrl-C half a second after it said "ready", and returns what it
    printed after that."""
    script = textwrap.dedent(
        """
        import signal, sys, brevix
        # A parent started in the background (nohup ... &) leaves SIGINT
        # ignored, and Python keeps it so; the test needs Ctrl-C's usual effect.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        with open(sys.argv[1], encoding="ascii") as f:
            text = f.read()
        """
    ) + textwrap.dedent(body)
    proc = subprocess.Popen([sys.executable, "-c", script, str(text_path)], stdout=subprocess.PIPE,
                            text=True)
    assert proc.stdout.readline().strip() == "ready"
    threading.Timer(0.5, proc.send_signal, args=(signal.SIGINT,)).start()
    out, _ = proc.communicate(timeout=300)
    return out.split()


@pytest.mark.parametrize("call", [
    "brevix.pack(text, threads=1, frame_size=1 << 20)",
    "brevix.pack(text, threads=2, frame_size=1 << 20)",
    "brevix.unpack(packed, threads=1)",
    "brevix.unpack(packed, threads=2)",
    "brevix.compress_many([text[k:k + 300] for k in range(0, len(text), 300)], threads=2)",
    "brevix.compress(text)",
    "brevix.decompress(packed)",
])
def test_ctrl_c_interrupts_a_long_call_promptly(call, long_text_file):
    out = output_after_ctrl_c(
        f"""
        packed = (brevix.pack(text, level=1) if "unpack" in {call!r}
                  else brevix.compress(text) if "decompress" in {call!r} else b"")
        print("ready", flush=True)
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            print(brevix.unpack(brevix.pack("still works")), flush=True)
            sys.exit(0)
        print("finished", flush=True)
        """, long_text_file)
    assert out == ["interrupted", "still", "works"]


def test_ctrl_c_stops_training_inside_a_long_sample(long_text_file):
    # Counting one sample of 70 MB takes seconds: Ctrl-C stops it part way
    # (the bytes counted show how far it got) instead of after the whole
    # sample, and the statistics stay usable.
    out = output_after_ctrl_c(
        """
        stats = brevix.TrainingStats()
        print("ready", flush=True)
        try:
            stats.add([text])
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", 0 < stats.sample_bytes < len(text), flush=True)
        stats.add(["still works"])
        print(stats.build(primer_size=0).fingerprint != brevix.default_engine().fingerprint)
        """, long_text_file)
    assert out == ["interrupted", "True", "True"]


def test_compressor_stopped_by_ctrl_c_goes_on_without_losing_text():
    # Ctrl-C while frames are in flight on two threads: the bytes already
    # written and the text not coded yet are kept, so that flushing after
    # the interruption still gives the whole text.
    script = textwrap.dedent(
        """
        import random, signal, brevix
        signal.signal(signal.SIGINT, signal.default_int_handler)
        words = "the quick brown fox jumps over a lazy dog and Alice reads her book".split()
        text = " ".join(random.Random(2).choices(words, k=4_000_000)).encode()
        compressor = brevix.BrevixCompressor(threads=2, frame_size=1 << 20)
        parts = []
        print("ready", flush=True)
        try:
            parts.append(compressor.compress(text))
            print("finished before the signal", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        parts.append(compressor.flush())
        print(brevix.unpack(b"".join(parts), encoding=None) == text, flush=True)
        """
    )
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"
    threading.Timer(0.5, proc.send_signal, args=(signal.SIGINT,)).start()
    out, _ = proc.communicate(timeout=300)
    assert out.split() == ["interrupted", "True"]


# --- levels -------------------------------------------------------------------


@pytest.mark.parametrize("level", range(brevix.MIN_LEVEL, brevix.MAX_LEVEL + 1))
def test_every_level_decodes_with_the_one_decoder(level):
    text = TEXTS["many frames"][:20_000] + "   " + "x" * 40_000 + "\n\n\t" * 100
    raw = brevix.compress(text, level=level)
    assert brevix.decompress(raw) == text
    packed = brevix.pack(text, level=level, frame_size=SMALL_FRAMES)
    assert brevix.unpack(packed) == text
    if level == brevix.DEFAULT_LEVEL:
        assert raw == brevix.compress(text)


def _packed_by_open(tmp_path, text, **level):
    with brevix.open(tmp_path / "open.brx", "wb", **level) as f:
        f.write(text)
    return (tmp_path / "open.brx").read_bytes()


def _packed_by_file(tmp_path, text, **level):
    with brevix.BrevixFile(tmp_path / "file.brx", "wb", **level) as f:
        f.write(text)
    return (tmp_path / "file.brx").read_bytes()


def _packed_by_compressor(tmp_path, text, **level):
    compressor = brevix.BrevixCompressor(**level)
    return compressor.compress(text) + compressor.flush()


def _packed_by_pack_with_engine(tmp_path, text, **level):
    return brevix.pack(text, engine=brevix.default_engine(), **level)


@pytest.mark.parametrize(
    "writer",
    [
        lambda tmp_path, text, **level: brevix.pack(text, **level),
        _packed_by_pack_with_engine,
        _packed_by_open,
        _packed_by_file,
        _packed_by_compressor,
    ],
    ids=["pack", "pack with an engine", "open", "BrevixFile", "BrevixCompressor"],
)
def test_container_writers_default_to_the_pack_level_not_compress_level(tmp_path, writer):
    # Containers are written at DEFAULT_PACK_LEVEL when no level is given;
    # compress() keeps DEFAULT_LEVEL, whose bytes never change.
    text = english(30_000, 22).encode()
    assert brevix.MIN_LEVEL <= brevix.DEFAULT_PACK_LEVEL <= brevix.MAX_LEVEL
    default = writer(tmp_path, text)
    assert default == writer(tmp_path, text, level=brevix.DEFAULT_PACK_LEVEL)
    if brevix.DEFAULT_PACK_LEVEL != brevix.DEFAULT_LEVEL:
        assert default != writer(tmp_path, text, level=brevix.DEFAULT_LEVEL)
    assert brevix.compress(text) == brevix.compress(text, level=brevix.DEFAULT_LEVEL)


def test_out_of_range_levels_are_refused(tmp_path):
    for level in (brevix.MIN_LEVEL - 1, brevix.MAX_LEVEL + 1):
        with pytest.raises(ValueError, match="level"):
            brevix.compress("text", level=level)
        with pytest.raises(ValueError, match="level"):
            brevix.pack("text", level=level)
        with pytest.raises(ValueError, match="level"):
            brevix.open(tmp_path / "x.brx", "wb", level=level)


@pytest.mark.parametrize("writer", [_packed_by_open, _packed_by_file], ids=["open", "BrevixFile"])
def test_compresslevel_is_the_level_as_gzip_and_bz2_users_pass_it(tmp_path, writer):
    text = english(30_000, 23).encode()
    at_four = writer(tmp_path, text, level=4)
    assert at_four != writer(tmp_path, text)
    assert writer(tmp_path, text, compresslevel=4) == at_four
    assert writer(tmp_path, text, level=4, compresslevel=4) == at_four


@pytest.mark.parametrize("open_file", [brevix.open, brevix.BrevixFile], ids=["open", "BrevixFile"])
def test_level_and_compresslevel_that_disagree_are_refused_before_any_file_is_made(tmp_path, open_file):
    with pytest.raises(TypeError, match="level=4 and compresslevel=5 disagree"):
        open_file(tmp_path / "x.brx", "wb", level=4, compresslevel=5)
    assert not (tmp_path / "x.brx").exists()
    with pytest.raises(ValueError, match="level"):
        open_file(tmp_path / "x.brx", "wb", compresslevel=brevix.MAX_LEVEL + 1)


def test_open_writes_at_a_level(tmp_path):
    text = english(30_000, 21).encode()
    with brevix.open(tmp_path / "best.brx", "wb", level=brevix.MAX_LEVEL) as f:
        f.write(text)
    with brevix.open(tmp_path / "best.brx") as f:
        assert f.read() == text
