"""progress=callable(done_bytes, total_bytes) on the long calls: called on the
calling thread, from 0 up to the total and never backwards, without changing
what the call returns; an exception it raises stops the call."""

import threading

import pytest

import brevix
from module_support import SAMPLE_TEXT

TEXT = (SAMPLE_TEXT * 400).encode()  # about 50 KB, many frames of 4 KiB
PACKED = brevix.pack(TEXT, frame_size=4096)
MESSAGES = [f"{SAMPLE_TEXT[: 20 + i % 90]} #{i}" for i in range(2000)]
STREAMS = brevix.compress_many(MESSAGES)

# call name -> (the call, given progress; the total it must report)
CALLS = {
    "pack": (lambda progress: brevix.pack(TEXT, frame_size=4096, threads=2, progress=progress),
             len(TEXT)),
    "pack with an engine": (
        lambda progress: brevix.pack(TEXT, frame_size=4096, threads=1, engine=brevix.default_engine(),
                                     progress=progress),
        len(TEXT)),
    "unpack": (lambda progress: brevix.unpack(PACKED, threads=2, progress=progress), len(PACKED)),
    "unpack with an engine": (
        lambda progress: brevix.unpack(PACKED, threads=1, engine=brevix.default_engine(),
                                       progress=progress),
        len(PACKED)),
    "compress_many": (lambda progress: brevix.compress_many(MESSAGES, threads=2, progress=progress),
                      sum(len(m.encode()) for m in MESSAGES)),
    "decompress_many": (lambda progress: brevix.decompress_many(STREAMS, threads=2, progress=progress),
                        sum(map(len, STREAMS))),
    # Engines compare by their fingerprints.
    "train_engine": (
        lambda progress: brevix.train_engine(MESSAGES, primer_size=4096,
                                             progress=progress).fingerprint,
        sum(len(m.encode()) for m in MESSAGES)),
    "train_engine on an iterator": (
        lambda progress: brevix.train_engine(iter(MESSAGES), primer_size=4096,
                                             progress=progress).fingerprint,
        sum(len(m.encode()) for m in MESSAGES)),
}


@pytest.mark.parametrize("name", CALLS)
def test_progress_goes_from_zero_to_the_total_on_the_calling_thread(name):
    call, total = CALLS[name]
    reports = []
    result = call(lambda done, all_bytes: reports.append((done, all_bytes, threading.get_ident())))
    assert result == call(None)
    assert reports[0][:2] == (0, total) and reports[-1][:2] == (total, total)
    assert all(a[0] <= b[0] <= total for a, b in zip(reports, reports[1:])), reports
    assert {all_bytes for _, all_bytes, _ in reports} == {total}
    assert {thread for *_, thread in reports} == {threading.get_ident()}


class StopWork(Exception):
    pass


@pytest.mark.parametrize("name", CALLS)
@pytest.mark.parametrize("when", ["at the start", "at the end"])
def test_an_exception_from_progress_ends_the_call(name, when):
    call, total = CALLS[name]

    def progress(done, all_bytes):
        if (done == 0) if when == "at the start" else (done == all_bytes):
            raise StopWork(done)

    with pytest.raises(StopWork):
        call(progress)
    assert call(None) == CALLS[name][0](None)  # nothing was left half done


def test_progress_may_call_brevix_without_reporting_into_itself():
    reports = []

    def progress(done, total):
        # A call of its own, without progress: it must not report the
        # outer call's progress from inside it.
        assert brevix.decompress(brevix.compress("inner")) == "inner"
        reports.append(done)

    assert brevix.unpack(brevix.pack(TEXT, frame_size=4096, progress=progress), progress=progress) == \
        TEXT.decode()
    assert reports.count(0) == 2 and len(reports) >= 4


@pytest.mark.parametrize("bad", [42, "progress"])
def test_progress_that_is_not_callable_is_refused(bad):
    with pytest.raises(TypeError, match="progress must be a callable"):
        brevix.pack(TEXT, progress=bad)
    with pytest.raises(TypeError, match="progress must be a callable"):
        brevix.decompress_many(STREAMS, progress=bad)


def test_train_engine_reports_within_a_long_sample():
    # One sample of 16 MiB, which takes several report intervals to count:
    # its bytes are counted in steps of 256 KiB, so reports come between
    # the start and the end, not only at them.
    sample = (SAMPLE_TEXT * (16 * 2**20 // len(SAMPLE_TEXT) + 1)).encode()
    reports = []
    brevix.train_engine([sample], primer_size=0, english="never",
                        progress=lambda done, total: reports.append(done))
    assert reports[0] == 0 and reports[-1] == len(sample)
    assert any(0 < done < len(sample) for done in reports), reports
    assert reports == sorted(reports)


def test_arrow_arrays_report_chunk_by_chunk():
    pa = pytest.importorskip("pyarrow", reason="pyarrow is not installed (pip install brevix-text[arrow])")
    column = pa.chunked_array([MESSAGES[:700], MESSAGES[700:1500], MESSAGES[1500:]])
    reports = []
    packed = brevix.compress_many(column, progress=lambda done, total: reports.append((done, total)))
    assert packed.to_pylist() == brevix.compress_many(MESSAGES)
    total = column.nbytes
    assert reports == [(0, total), (column.chunk(0).nbytes, total),
                       (column.chunk(0).nbytes + column.chunk(1).nbytes, total), (total, total)]
