"""Other word lists and router states: training one, coding with it, and
the clear failure when a file meets the wrong assets."""

import json
import re
import tomllib

import pytest
from cli_support import REPO_ROOT, SAMPLE_TEXT, english_like, folder_listing

TRAINING_TEXT = (
    b"It was the best of times, it was the worst of times, it was the age of wisdom, "
    b"it was the age of foolishness, it was the epoch of belief.\n"
) * 30

FINGERPRINT = re.compile(r"0x[0-9a-f]{16}")


def version_fingerprints(brevix, *args):
    """The embedded and (with --vocab/--router) selected fingerprints -V prints."""
    result = brevix("-V", *args)
    assert result.returncode == 0, result.stderr
    found = dict(re.findall(r"^(embedded|selected) assets: (0x[0-9a-f]{16})", result.stdout.decode(), re.M))
    return found


@pytest.fixture
def trained_router(brevix, tmp_path):
    (tmp_path / "training.txt").write_bytes(TRAINING_TEXT)
    result = brevix("train", "training.txt", "-o", "router.json")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"", "training must keep standard output clean"
    (tmp_path / "training.txt").unlink()
    return tmp_path / "router.json"


def test_version_names_the_release_and_the_embedded_assets(brevix):
    result = brevix("--version")
    assert result.returncode == 0
    lines = result.stdout.decode().splitlines()
    release = tomllib.loads((REPO_ROOT / "pyproject.toml").read_text())["project"]["version"]
    assert lines[0] == f"brevix {release}"
    assert FINGERPRINT.fullmatch(version_fingerprints(brevix)["embedded"])


def test_training_reports_the_fingerprint_its_router_makes(brevix, tmp_path, trained_router):
    matrix = json.loads(trained_router.read_text())
    assert len(matrix) == 32 and all(len(row) == 32 for row in matrix)
    prints = version_fingerprints(brevix, "--router", "router.json")
    assert prints["selected"] != prints["embedded"]
    again = brevix("train", "-", "-o", "again.json", stdin_bytes=TRAINING_TEXT)
    assert prints["selected"] in again.stderr
    assert (tmp_path / "again.json").read_bytes() == trained_router.read_bytes()


def test_training_to_standard_output_prints_only_the_router_state(brevix, trained_router):
    result = brevix("train", "-", "-o", "-", "-q", stdin_bytes=TRAINING_TEXT)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert result.stdout == trained_router.read_bytes()


def test_verbose_training_reports_its_progress_on_standard_error(brevix, trained_router):
    result = brevix("train", "-", "-o", "-", "-v", stdin_bytes=TRAINING_TEXT)
    assert result.returncode == 0, result.stderr
    assert result.stdout == trained_router.read_bytes()
    lines = result.stderr.splitlines()
    start = lines.index("--- ROUTER TRAINING PHASE STARTED ---")
    done = [i for i, line in enumerate(lines) if line.startswith("Training completed. Saved pre-trained matrix to '")]
    assert len(done) == 1 and done[0] > start


def test_training_several_corpora_reads_them_as_one_text(brevix, tmp_path, trained_router):
    half = TRAINING_TEXT.index(b"\n") + 1
    (tmp_path / "a.txt").write_bytes(TRAINING_TEXT[:half])
    (tmp_path / "b.txt").write_bytes(TRAINING_TEXT[half:])
    result = brevix("train", "a.txt", "b.txt", "-o", "joined.json")
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "joined.json").read_bytes() == trained_router.read_bytes()


def test_training_matches_the_python_module(brevix, tmp_path, trained_router):
    brevix_module = pytest.importorskip("brevix")
    (tmp_path / "training.txt").write_bytes(TRAINING_TEXT)
    brevix_module.train(str(tmp_path / "training.txt"), str(tmp_path / "from_python.json"), quiet=True)
    brevix_module.init()
    assert (tmp_path / "from_python.json").read_bytes() == trained_router.read_bytes()


def test_training_refuses_to_replace_a_file_without_force(brevix, tmp_path, trained_router):
    (tmp_path / "training.txt").write_bytes(TRAINING_TEXT)
    kept = trained_router.read_bytes()
    (tmp_path / "router.json").write_bytes(b"[]")
    refused = brevix("train", "training.txt", "-o", "router.json")
    assert refused.returncode == 1 and "already exists" in refused.stderr
    assert (tmp_path / "router.json").read_bytes() == b"[]"
    assert brevix("train", "-f", "training.txt", "-o", "router.json").returncode == 0
    assert (tmp_path / "router.json").read_bytes() == kept


ASSET_CASES = [
    # (compress with, decompress with, decodes)
    (["--router", "router.json"], [], False),
    (["--router", "router.json"], ["--router", "router.json"], True),
    (["--router", "router.json", "--embed-assets"], [], True),
    ([], ["--router", "router.json"], False),
    (["--embed-assets"], ["--router", "router.json"], True),
]


@pytest.mark.parametrize("pack_args, unpack_args, decodes", ASSET_CASES)
def test_a_file_decodes_only_with_the_assets_it_was_written_with(
    brevix, tmp_path, trained_router, pack_args, unpack_args, decodes
):
    text = english_like(50_000, seed=11)
    (tmp_path / "doc.txt").write_bytes(text)
    assert brevix(*pack_args, "--rm", "doc.txt").returncode == 0
    writer_assets = version_fingerprints(brevix, *pack_args[:2])
    needed = writer_assets.get("selected", writer_assets["embedded"])
    listing = brevix("-l", "doc.txt.brx").stdout.decode()
    assert needed in listing

    result = brevix("-d", *unpack_args, "doc.txt.brx")
    if decodes:
        assert result.returncode == 0, result.stderr
        assert (tmp_path / "doc.txt").read_bytes() == text
    else:
        assert result.returncode == 1
        assert result.stderr.startswith("brevix: doc.txt.brx: ")
        assert f"written with the assets {needed}" in result.stderr
        assert folder_listing(tmp_path) == ["doc.txt.brx", "router.json"]


def test_listing_tells_when_the_assets_are_in_the_file(brevix, tmp_path):
    plain = brevix("-c", stdin_bytes=SAMPLE_TEXT).stdout
    embedded = brevix("-c", "--embed-assets", stdin_bytes=SAMPLE_TEXT).stdout
    assert len(embedded) > len(plain)
    listing = brevix("-l", "-", stdin_bytes=embedded).stdout.decode().splitlines()
    assert listing[1].split()[5] == "yes"


def log_sample(seed: int, lines: int) -> bytes:
    """Lines of a made-up service log, most of their words outside English."""
    import random

    rng = random.Random(seed)
    return "".join(
        f"2026-12-1{rng.randint(0, 9)} {rng.choice(['INFO', 'WARN'])} [kestrel-{rng.randint(0, 7)}] "
        f"GET /api/v2/orders status={rng.choice([200, 503])} latency_ms={rng.randint(0, 900)}\n"
        for _ in range(lines)).encode()


@pytest.fixture
def log_engine(brevix, tmp_path):
    for k in range(4):
        (tmp_path / f"sample{k}.log").write_bytes(log_sample(k, 300))
    result = brevix("train", "--engine", *[f"sample{k}.log" for k in range(4)], "-o", "logs.brxe")
    assert result.returncode == 0, result.stderr
    assert "-D logs.brxe" in result.stderr
    return tmp_path / "logs.brxe"


def test_an_engine_trained_on_samples_codes_its_kind_smaller_and_only_with_itself(
        brevix, tmp_path, log_engine):
    text = log_sample(99, 200)
    (tmp_path / "app.log").write_bytes(text)
    assert brevix("-k", "app.log", "-o", "plain.brx").returncode == 0
    assert brevix("-k", "-D", "logs.brxe", "app.log").returncode == 0
    assert (tmp_path / "app.log.brx").stat().st_size < 0.9 * (tmp_path / "plain.brx").stat().st_size
    assert brevix("-t", "-D", "logs.brxe", "app.log.brx").returncode == 0
    restored = brevix("-d", "-c", "--engine", "logs.brxe", "app.log.brx")
    assert restored.returncode == 0 and restored.stdout == text
    wrong = brevix("-d", "-c", "app.log.brx")
    assert wrong.returncode == 1 and "-D FILE" in wrong.stderr
    prints = version_fingerprints(brevix, "-D", "logs.brxe")
    assert prints["selected"] in brevix("-l", "app.log.brx").stdout.decode()


@pytest.mark.parametrize("args, message", [
    (["-D", "missing.brxe", "x"], "missing.brxe"),
    (["-D", "notes.txt", "x"], "not a brevix engine file"),
    (["-D", "logs.brxe", "--router", "r.json", "x"], "cannot be combined with --vocab or --router"),
    (["train", "--engine", "notes.txt", "-o", "e.brxe", "--vocab", "v.txt"], "takes no --vocab"),
    (["train", "notes.txt", "-o", "r.json", "--words", "10"], "apply only to train --engine"),
    (["train", "--engine", "notes.txt", "-o", "e.brxe", "--words", "0"], "--words must lie"),
])
def test_engine_options_refuse_what_cannot_work(brevix, tmp_path, log_engine, args, message):
    (tmp_path / "notes.txt").write_bytes(b"a short note\n")
    (tmp_path / "x").write_bytes(b"text")
    result = brevix(*args)
    assert result.returncode == 1
    assert message in result.stderr


def test_a_damaged_engine_file_is_refused_and_nothing_is_written(brevix, tmp_path, log_engine):
    data = bytearray(log_engine.read_bytes())
    data[len(data) // 2] ^= 1
    log_engine.write_bytes(bytes(data))
    (tmp_path / "x").write_bytes(b"text")
    result = brevix("-D", "logs.brxe", "x")
    assert result.returncode == 1 and "checksum mismatch" in result.stderr
    assert not (tmp_path / "x.brx").exists()


def test_version_fingerprint_is_the_one_files_are_written_with(brevix, tmp_path):
    (tmp_path / "in.txt").write_bytes(SAMPLE_TEXT)
    assert brevix("in.txt").returncode == 0
    listing = brevix("-l", "in.txt.brx").stdout.decode()
    assert version_fingerprints(brevix)["embedded"] in listing


@pytest.mark.parametrize(
    "args",
    [["--router", "router.json"], ["--vocab", "words.txt"], ["--vocab", "words.txt", "--router", "router.json"]],
    ids=["router", "vocab", "both"],
)
def test_verbose_loading_names_each_asset_and_agrees_with_version(brevix, tmp_path, trained_router, args):
    (tmp_path / "words.txt").write_text("\n".join(f"word{i}" for i in range(5000)) + "\n")
    (tmp_path / "in.txt").write_bytes(SAMPLE_TEXT)
    result = brevix("-v", "-c", *args, "in.txt")
    assert result.returncode == 0, result.stderr
    assert "not found" not in result.stderr and "''" not in result.stderr
    version = brevix("-V", *args).stdout.decode()
    entries = re.search(r"selected assets: (0x[0-9a-f]{16}) \(([\d,]+) word-list entries", version)
    vocab_source = "words.txt" if "words.txt" in args else "embedded"
    router_source = "router.json" if "router.json" in args else "embedded"
    assert f"brevix: word list: {vocab_source}, {entries.group(2)} entries in 32 experts" in result.stderr
    assert f"brevix: router state: {router_source}" in result.stderr
    assert f"brevix: assets fingerprint {entries.group(1)}" in result.stderr
