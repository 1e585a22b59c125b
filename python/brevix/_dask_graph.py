"""What every brevix.dask graph shares: the engine it ships to the workers
and checks there, and progress reported as its tasks finish."""

from __future__ import annotations

import sys
import time

import brevix
from brevix._extras import require

dask = require("dask", "dask", "brevix.dask")
from dask.callbacks import Callback


# -- engines -----------------------------------------------------------------


class _ShippedEngine:
    """The engine a graph codes with: one graph key holding the Engine, and
    the fingerprint the client saw, which travels inside every task."""

    def __init__(self, engine):
        engine = brevix.current_engine() if engine is None else engine
        if not isinstance(engine, brevix.Engine):
            raise TypeError(f"engine must be a brevix.Engine, not {type(engine).__name__}")
        self.fingerprint = engine.fingerprint
        self.delayed = dask.delayed(engine, name=f"brevix-engine-{self.fingerprint:016x}",
                                    pure=True)


def _checked(engine, fingerprint):
    """The engine a task received, after checking it is the client's."""
    if not isinstance(engine, brevix.Engine) or engine.fingerprint != fingerprint:
        got = getattr(engine, "fingerprint", None)
        raise ValueError(
            f"brevix engine mismatch on worker: expected fingerprint {fingerprint:#018x}, got "
            + (f"{got:#018x}" if isinstance(got, int) else repr(type(engine).__name__)))
    return engine


# -- progress ----------------------------------------------------------------


class _Report:
    """progress(done, total) as the native calls report it: at the start, at
    most every INTERVAL seconds while tasks finish, and at the end with
    done == total; done never goes back."""

    INTERVAL = 0.25

    def __init__(self, progress, total):
        if not callable(progress):
            raise TypeError("progress must be a callable taking (done, total), not "
                            + type(progress).__name__)
        self.progress, self.total, self.done = progress, total, 0
        self._report()

    def _report(self):
        self.progress(self.done, self.total)
        self.next = time.monotonic() + self.INTERVAL

    def add(self, amount):
        self.done = min(self.done + amount, self.total)
        if time.monotonic() >= self.next:
            self._report()

    def finish(self):
        self.done = self.total
        self._report()


class _Tally(Callback):
    """Adds the weight of each task of `weights` (key -> weight) to `report`
    as a local scheduler finishes it, on the thread that computes."""

    def __init__(self, weights, report):
        super().__init__()
        self._weights, self._report = weights, report

    def _posttask(self, key, result, dsk, state, worker_id):
        if key in self._weights:
            self._report.add(self._weights.pop(key))


def _distributed_client():
    """The distributed Client that dask.compute would run on now, or None
    for a local scheduler."""
    scheduler = dask.base.get_scheduler()
    client = getattr(scheduler, "__self__", None)
    distributed = sys.modules.get("distributed")
    return client if distributed is not None and isinstance(client, distributed.Client) else None


def _compute(outputs, tracked, report):
    """dask.compute(*outputs), adding each weight of `tracked` ((delayed,
    weight) pairs, tasks of the outputs' graph) to `report` on this thread
    as its task finishes: through futures on a distributed client, through
    the local schedulers' task callbacks (which run on the thread that
    computes) otherwise."""
    client = _distributed_client()
    if client is None:
        with _Tally({d.key: w for d, w in tracked}, report):
            return dask.compute(*outputs)
    from distributed import as_completed

    futures = client.compute(list(outputs) + [d for d, _ in tracked])
    try:
        weight_of = {id(f): w for f, (_, w) in zip(futures[len(outputs):], tracked)}
        for future in as_completed(futures[len(outputs):]):
            report.add(weight_of[id(future)])
        return tuple(client.gather(futures[: len(outputs)]))
    except BaseException:
        client.cancel(futures)
        raise
