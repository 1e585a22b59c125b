"""brevix.dask on a local cluster of two worker processes."""

import os
import signal

import pytest

import brevix

from module_support import NEW_WORDS, SAMPLE_TEXT

dask = pytest.importorskip("dask", reason="dask is not installed (pip install brevix-text[dask])")
distributed = pytest.importorskip(
    "distributed", reason="distributed is not installed (pip install brevix-text[dask])")
pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install brevix-text[dask])")
pa = pytest.importorskip("pyarrow", reason="pyarrow is not installed (pip install brevix-text[dask])")

import dask.bag as db  # noqa: E402
import dask.dataframe as dd  # noqa: E402
from dask.delayed import Delayed  # noqa: E402

import brevix.dask as bd  # noqa: E402

TEXTS = [
    None if i % 11 == 5 else f"{SAMPLE_TEXT[: 30 + (i * 7) % 120]} message {i} Ünïcödé"
    for i in range(300)
]
CUSTOM_TEXTS = [" ".join(NEW_WORDS[i % 50 : i % 50 + 8]) + f" and item {i}" for i in range(60)]


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture
def custom_engine(word_list):
    brevix.init(str(word_list))
    engine = brevix.current_engine()
    brevix.init()
    return engine


def packed_of(values, engine=None):
    engine = brevix.current_engine() if engine is None else engine
    return [None if v is None else brevix.compress_many([v], engine=engine)[0] for v in values]


def frame(texts):
    return dd.from_pandas(pd.DataFrame({"id": range(len(texts)), "text": texts}), npartitions=4)


def test_series_round_trip_keeps_nulls_and_matches_compress(client):
    series = frame(TEXTS)["text"]
    packed = bd.compress_series(series)
    local = packed.compute()
    assert local.dtype == pd.ArrowDtype(pa.large_binary())
    assert [None if pd.isna(v) else v for v in local.tolist()] == packed_of(TEXTS)
    restored = bd.decompress_series(packed).compute()
    assert [None if pd.isna(v) else v for v in restored.tolist()] == TEXTS
    assert list(restored.index) == list(range(len(TEXTS)))


def test_columns_are_replaced_and_other_columns_kept(client):
    packed = bd.compress_columns(frame(TEXTS), ["text"])
    assert list(packed.columns) == ["id", "text"]
    restored = bd.decompress_columns(packed, "text", encoding=None).compute()
    assert restored["id"].tolist() == list(range(len(TEXTS)))
    assert [None if pd.isna(v) else v for v in restored["text"].tolist()] == [
        None if t is None else t.encode() for t in TEXTS
    ]


def test_bag_round_trip_matches_compress_many(client):
    texts = [t for t in TEXTS if t is not None]
    bag = db.from_sequence(texts, npartitions=5)
    packed = bd.compress_bag(bag)
    assert packed.compute() == brevix.compress_many(texts)
    assert bd.decompress_bag(packed).compute() == texts


def test_format_2_reaches_every_compressing_task(client, tmp_path):
    texts = [t for t in TEXTS if t is not None]
    bag_packed = bd.compress_bag(db.from_sequence(texts, npartitions=3), format=2).compute()
    assert bag_packed == brevix.compress_many(texts, format=2)
    assert bd.decompress_bag(db.from_sequence(bag_packed, npartitions=2)).compute() == texts
    series_packed = bd.compress_series(frame(TEXTS)["text"], format=2).compute()
    assert [None if pd.isna(v) else v for v in series_packed.tolist()] == [
        None if t is None else brevix.compress(t, format=2) for t in TEXTS
    ]
    columns = bd.compress_columns(frame(TEXTS), "text", format=2)
    assert columns["text"].compute().tolist() == series_packed.tolist()
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "a.txt").write_text(SAMPLE_TEXT * 50, encoding="utf-8")
    [(_, target, _, _)] = bd.compress_files(tmp_path / "in", format=2)
    with open(target, "rb") as f:
        assert f.read() == brevix.pack(SAMPLE_TEXT * 50, format=2)


def test_custom_engine_reaches_workers_without_changing_their_engine(client, custom_engine,
                                                                       word_list):
    brevix.init(str(word_list))  # the client's process engine is the custom one
    bag = db.from_sequence(CUSTOM_TEXTS, npartitions=4)
    packed = bd.compress_bag(bag).compute()
    assert packed == brevix.compress_many(CUSTOM_TEXTS, engine=custom_engine)
    assert packed != brevix.compress_many(CUSTOM_TEXTS, engine=brevix.default_engine())
    series = frame(CUSTOM_TEXTS)["text"]
    restored = bd.decompress_series(bd.compress_series(series)).compute()
    assert restored.tolist() == CUSTOM_TEXTS
    default_fingerprint = brevix.default_engine().fingerprint
    assert set(client.run(brevix.fingerprint).values()) == {default_fingerprint}


def test_engine_argument_overrides_the_process_engine(client, custom_engine):
    bag = db.from_sequence(CUSTOM_TEXTS, npartitions=3)
    packed = bd.compress_bag(bag, engine=custom_engine).compute()
    assert packed == brevix.compress_many(CUSTOM_TEXTS, engine=custom_engine)
    texts = bd.decompress_bag(db.from_sequence(packed, npartitions=2),
                              engine=custom_engine).compute()
    assert texts == CUSTOM_TEXTS


def test_worker_refuses_an_engine_with_another_fingerprint(client, custom_engine):
    future = client.submit(bd._compress_items, ["text"], brevix.default_engine(),
                           custom_engine.fingerprint, 1, brevix.FORMAT_1)
    with pytest.raises(ValueError, match="engine mismatch"):
        future.result()


def write_tree(root):
    files = {
        "a.txt": SAMPLE_TEXT * 50,
        "b.txt": "",
        "c.md": "Ünïcödé " * 1000,
        "sub/d.txt": "nested " + SAMPLE_TEXT,
    }
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return files


@pytest.mark.parametrize("files_per_task", [1, 3])
def test_directory_round_trips_through_brx_files(client, tmp_path, files_per_task):
    files = write_tree(tmp_path / "in")
    top_level = sorted(n for n in files if "/" not in n)
    records = bd.compress_files(tmp_path / "in", tmp_path / "packed",
                                files_per_task=files_per_task)
    assert [os.path.basename(r[1]) for r in records] == [n + ".brx" for n in top_level]
    for source, target, size_in, size_out in records:
        assert size_in == os.path.getsize(source) and size_out == os.path.getsize(target)
        assert brevix.unpack((tmp_path / "packed" / os.path.basename(target)).read_bytes()) == \
            files[os.path.basename(source)]
    restored = bd.decompress_files(tmp_path / "packed", tmp_path / "out",
                                   files_per_task=files_per_task)
    assert sorted(os.path.basename(r[1]) for r in restored) == top_level
    for name in top_level:
        assert (tmp_path / "out" / name).read_bytes() == (tmp_path / "in" / name).read_bytes()
    assert not [p for p in (tmp_path / "packed").iterdir() if ".part-" in p.name]


def test_glob_spans_directories_and_outputs_sit_beside_inputs(client, tmp_path):
    files = write_tree(tmp_path)
    records = bd.compress_files(str(tmp_path / "**" / "*.txt"))
    assert sorted(os.path.relpath(r[1], tmp_path) for r in records) == [
        "a.txt.brx", "b.txt.brx", os.path.join("sub", "d.txt.brx")]
    for name in ("a.txt", "sub/d.txt"):
        assert brevix.unpack((tmp_path / (name + ".brx")).read_bytes()) == files[name]


@pytest.mark.parametrize(
    "source, pattern",
    [(lambda root: str(root / "**" / "*.txt"), "*"), (lambda root: root, "**/*.txt")],
    ids=["glob", "directory pattern"],
)
def test_same_names_in_subdirectories_keep_their_place_in_dest(client, tmp_path, source,
                                                                pattern):
    root = tmp_path / "in"
    for name, text in {"a.txt": "top", "x/a.txt": "in x", "x/y/a.txt": "in y"}.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    bd.compress_files(source(root), tmp_path / "out", pattern=pattern)
    bd.decompress_files(tmp_path / "out", tmp_path / "back", pattern="**/*.brx")
    for name, text in {"a.txt": "top", "x/a.txt": "in x", "x/y/a.txt": "in y"}.items():
        assert brevix.unpack((tmp_path / "out" / (name + ".brx")).read_bytes()) == text
        assert (tmp_path / "back" / name).read_text() == text


def test_two_inputs_for_one_output_are_refused_before_any_task(tmp_path):
    for d in ("p", "q"):
        (tmp_path / d).mkdir()
        (tmp_path / d / "same.txt").write_text(d)
    with pytest.raises(ValueError, match="would both be written"):
        bd.compress_files([tmp_path / "p", tmp_path / "q"], tmp_path / "out")
    assert not (tmp_path / "out").exists()


def test_files_with_a_custom_engine_decode_only_with_it(client, tmp_path, custom_engine):
    (tmp_path / "c.txt").write_text(" ".join(CUSTOM_TEXTS), encoding="utf-8")
    bd.compress_files(tmp_path / "c.txt", engine=custom_engine)
    data = (tmp_path / "c.txt.brx").read_bytes()
    assert brevix.unpack(data, engine=custom_engine) == " ".join(CUSTOM_TEXTS)
    with pytest.raises(brevix.BrxError):
        brevix.unpack(data)
    with pytest.raises(brevix.BrxError):
        bd.decompress_files(tmp_path / "c.txt.brx", tmp_path / "plain")
    assert not (tmp_path / "plain" / "c.txt").exists()


def test_delayed_tasks_are_returned_without_compute(client, tmp_path):
    write_tree(tmp_path / "in")
    tasks = bd.compress_files(tmp_path / "in", tmp_path / "out", compute=False)
    assert tasks and all(isinstance(t, Delayed) for t in tasks)
    assert not (tmp_path / "out" / "a.txt.brx").exists()
    dask.compute(*tasks)
    assert (tmp_path / "out" / "a.txt.brx").exists()


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda p: bd.compress_files(p / "missing"), FileNotFoundError),
        (lambda p: bd.compress_files(p, files_per_task=0), ValueError),
        (lambda p: bd.compress_bag(db.from_sequence(["x"]), engine="default"), TypeError),
        (lambda p: bd.compress_files(p, compute=False, progress=print), ValueError),
        (lambda p: bd.decompress_files(p, progress="not callable"), TypeError),
    ],
    ids=["missing source", "no files per task", "engine not an Engine", "progress without compute",
         "progress not callable"],
)
def test_bad_arguments_are_refused_on_the_client(tmp_path, call, error):
    (tmp_path / "x.txt").write_text("x")
    with pytest.raises(error):
        call(tmp_path)


def test_train_engine_on_partitions_gives_the_local_engine(client):
    samples = [t for t in TEXTS if t is not None] * 3
    local = brevix.train_engine(samples, primer_size=4096)
    bag = db.from_sequence(samples, npartitions=5)
    assert bd.train_engine(bag, primer_size=4096, split_every=2).fingerprint == local.fingerprint
    # A text column with missing values: the nulls are no samples.
    series = frame(TEXTS * 3)["text"]
    trained = bd.train_engine(series, primer_size=4096)
    assert trained.fingerprint == local.fingerprint
    packed = brevix.compress(samples[7], engine=trained)
    assert brevix.decompress(packed, engine=local) == samples[7]


def test_a_rerun_takes_neither_its_outputs_nor_temporaries_as_inputs(client, tmp_path):
    (tmp_path / "a.txt").write_text(SAMPLE_TEXT, encoding="utf-8")
    first = bd.compress_files(tmp_path)
    # What a killed worker of an earlier version, or of this one without
    # unnamed files, could leave behind.
    (tmp_path / "b.txt.brx.part-4242").write_bytes(b"half a file")
    (tmp_path / ".b.txt.brx.brevix-part-4243").write_bytes(b"half a file")
    again = bd.compress_files(tmp_path, overwrite=True)
    assert [os.path.basename(r[0]) for r in first] == ["a.txt"]
    assert [os.path.basename(r[0]) for r in again] == ["a.txt"]
    assert not (tmp_path / "a.txt.brx.brx").exists()


def test_a_killed_writer_leaves_no_partial_file(run_python, tmp_path):
    result = run_python(
        """
        import os, signal, sys
        import brevix._dask_files
        def fill(out):
            out.write(b"x" * 100000)
            out.flush()
            os.kill(os.getpid(), signal.SIGKILL)
        brevix._dask_files._write_atomically(os.path.join(sys.argv[1], "out.brx"), fill)
        """,
        str(tmp_path),
    )
    assert result.returncode == -signal.SIGKILL
    assert os.listdir(tmp_path) == []


def test_outputs_are_written_through_symbolic_links(client, tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "a.txt").write_text(SAMPLE_TEXT, encoding="utf-8")
    (tmp_path / "store").mkdir()
    (tmp_path / "in" / "a.txt.brx").symlink_to(tmp_path / "store" / "a.brx")
    bd.compress_files(tmp_path / "in" / "a.txt", overwrite=True)
    assert (tmp_path / "in" / "a.txt.brx").is_symlink()
    assert brevix.unpack((tmp_path / "store" / "a.brx").read_bytes()) == SAMPLE_TEXT


def test_readme_files_example_restores_every_file(client, tmp_path, monkeypatch):
    # The README's example, word for word, on a crawl with subdirectories.
    monkeypatch.chdir(tmp_path)
    crawl = {"crawl/a.txt": "first page", "crawl/x/b.txt": SAMPLE_TEXT,
             "crawl/x/y/c.txt": "deep " * 500, "crawl/x/skip.html": "<p>not a .txt</p>"}
    for name, text in crawl.items():
        os.makedirs(os.path.dirname(name), exist_ok=True)
        with open(name, "w", encoding="utf-8") as f:
            f.write(text)
    records = brevix.dask.compress_files("crawl/**/*.txt", "crawl-brx/", files_per_task=16)
    for source, target, size_in, size_out in records[:3]:
        print(source, "->", target, f"{size_out / size_in:.3f}")
    brevix.dask.decompress_files("crawl-brx/", "crawl-restored/")
    for name, text in crawl.items():
        restored = name.replace("crawl/", "crawl-restored/", 1)
        if name.endswith(".txt"):
            with open(restored, encoding="utf-8") as f:
                assert f.read() == text
        else:
            assert not os.path.exists(restored)


@pytest.mark.parametrize("direction", ["compress", "decompress"])
def test_existing_outputs_are_refused_unless_overwrite(client, tmp_path, direction):
    write_tree(tmp_path / "in")
    bd.compress_files(tmp_path / "in", tmp_path / "packed")
    if direction == "compress":
        run = lambda **kw: bd.compress_files(tmp_path / "in", tmp_path / "packed", **kw)  # noqa: E731
        existing = tmp_path / "packed" / "a.txt.brx"
    else:
        bd.decompress_files(tmp_path / "packed", tmp_path / "out")
        run = lambda **kw: bd.decompress_files(tmp_path / "packed", tmp_path / "out", **kw)  # noqa: E731
        existing = tmp_path / "out" / "a.txt"
    existing.write_bytes(b"keep me")
    with pytest.raises(FileExistsError, match="overwrite=True"):
        run()
    assert existing.read_bytes() == b"keep me"
    run(overwrite=True)
    assert existing.read_bytes() != b"keep me"


def reports_of(call):
    """What call(progress) returns, and the (done, total) reports it made;
    every report must come from this thread."""
    import threading

    reports = []

    def progress(done, total):
        assert threading.get_ident() == caller
        reports.append((done, total))

    caller = threading.get_ident()
    return call(progress), reports


def assert_counts_up_to(reports, total, tasks):
    """From (0, total), a report as each of `tasks` finishes, the last
    reaching the total, then (total, total) at the end."""
    assert reports[0] == (0, total) and reports[-1] == (total, total)
    assert len(reports) == tasks + 2 and reports[-2][0] == total, reports
    assert all(a[0] < b[0] for a, b in zip(reports, reports[1:-1])), reports
    assert {t for _, t in reports} == {total}


# Where the tasks run: the two worker processes (futures), or the local
# schedulers, whose task callbacks run on the computing thread.
SCHEDULERS = ["distributed", "threads", "sync"]


@pytest.fixture(params=SCHEDULERS)
def scheduler(request, client, monkeypatch):
    # Every finished task reported, so that a task left uncounted shows.
    monkeypatch.setattr(bd._Report, "INTERVAL", 0)
    if request.param == "distributed":
        yield
    else:
        with dask.config.set(scheduler=request.param):
            yield


def test_file_functions_report_input_bytes_as_tasks_finish(scheduler, tmp_path):
    sizes = {f"f{i}.txt": 1000 + 977 * i for i in range(5)}
    for name, size in sizes.items():
        (tmp_path / "in" / name).parent.mkdir(exist_ok=True)
        (tmp_path / "in" / name).write_bytes((SAMPLE_TEXT.encode() * 100)[:size])
    records, reports = reports_of(
        lambda progress: bd.compress_files(tmp_path / "in", tmp_path / "out", files_per_task=2,
                                           progress=progress))
    assert_counts_up_to(reports, sum(sizes.values()), tasks=3)
    assert sorted(r[2] for r in records) == sorted(sizes.values())
    packed_total = sum(r[3] for r in records)
    restored, reports = reports_of(
        lambda progress: bd.decompress_files(tmp_path / "out", tmp_path / "back",
                                             progress=progress))
    assert_counts_up_to(reports, packed_total, tasks=len(sizes))
    for name in sizes:
        assert (tmp_path / "back" / name).read_bytes() == (tmp_path / "in" / name).read_bytes()


def test_train_engine_reports_partitions_counted(scheduler):
    samples = [t for t in TEXTS if t is not None]
    bag = db.from_sequence(samples, npartitions=6)
    engine, reports = reports_of(
        lambda progress: bd.train_engine(bag, primer_size=4096, split_every=4, progress=progress))
    assert_counts_up_to(reports, bag.npartitions, tasks=bag.npartitions)
    assert engine.fingerprint == brevix.train_engine(samples, primer_size=4096).fingerprint


class StopWork(Exception):
    pass


def test_an_exception_from_progress_at_the_start_runs_no_task(client, tmp_path):
    (tmp_path / "a.txt").write_text(SAMPLE_TEXT, encoding="utf-8")

    def progress(done, total):
        raise StopWork

    with pytest.raises(StopWork):
        bd.compress_files(tmp_path, progress=progress)
    assert not (tmp_path / "a.txt.brx").exists()
