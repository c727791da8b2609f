"""Ostrel on a Dask cluster: ``ostrel.dask.mine(data, client, ...)``.

The client plans the run (the first level, and the projections of the
prefixes it splits), the workers mine the subtrees below the planned
prefixes, and the client merges their results as they come into the tree
``ostrel.mine`` would make: same rows, same order, same run summary.

    >>> from distributed import Client
    >>> import ostrel.dask
    >>> with Client("tcp://127.0.0.1:8786") as client:
    ...     frame = ostrel.dask.mine("data.txt", client, min_support=0.05)
"""

from __future__ import annotations

import contextlib
import os
import threading
import time
import uuid
from typing import Any, Optional, Union

import pandas as pd

from . import (
    _COLUMNS,
    Data,
    _check_threshold,
    _check_whole,
    _event_ints,
    _flatten_sequences,
    _iterable,
    _memory_bytes,
    _ostrel,
)

__all__ = ["mine", "default_share", "DEFAULT_DEPTH"]



def default_share(workers: int) -> float:
    """The largest task's share of the work: a quarter of one worker's even
    share, so that the greedy schedule ends within a quarter of a worker's
    share of the even end; from 1/256 (finer, the plan's projections on the
    client and Dask's cost per task outgrow what they save) to 1/20."""
    return max(1.0 / 256, min(0.05, 1.0 / (4 * max(1, workers))))


# Prefixes of up to this many items are split (a staple item's chain of
# prefixes, each as heavy as the one before, is split down to there).
DEFAULT_DEPTH = 16

# A worker's miners: one per run and thread, the latest run's only (a run's
# first level is built once per worker thread, not once per task).
_miners: dict = {}
_miners_lock = threading.Lock()


def _dataset_of(source: Any) -> Any:
    if isinstance(source, str):
        return _ostrel.read_file(source)
    return _ostrel.from_ints(source)


def _mine_tasks(source: Any, run: str, options: tuple, keys: list) -> tuple:
    """On a worker: the subtrees below the keys' prefixes in one blob, as the
    plan merges them (one object to pickle and send, not one per task), and
    each task's seconds."""
    slot = (run, threading.get_ident())
    with _miners_lock:
        miner = _miners.get(slot)
        if miner is None:
            for other in [s for s in _miners if s[0] != run]:
                del _miners[other]
    if miner is None:
        support, count, length, limit = options
        miner = _ostrel.TaskMiner(_dataset_of(source), support, count, length, limit)
        with _miners_lock:
            _miners[slot] = miner
    return miner.mine_bundle(keys)


def _drop_miners(run: str) -> None:
    """On a worker, once a run is over: its miners' memory back."""
    with _miners_lock:
        for slot in [s for s in _miners if s[0] == run]:
            del _miners[slot]


# Bundles are this many times finer than the split: Dask's cost per bundle
# is a few milliseconds now that a bundle comes back as one blob, and
# smaller bundles even out the workers' ends.
BUNDLE_SPLIT = 4


def bundles(plan: Any, share: float) -> list:
    """The plan's tasks in bundles of neighbours (in tree order, which the
    worker's kept projections favour) of at most share x the total work
    each, so that a run of many small tasks does not pay Dask's cost per
    task for each; the largest bundles first."""
    target = share * plan.total_work
    out: list = []
    current: list = []
    work = 0.0
    for i in range(plan.tasks):
        w = plan.work(i)
        if current and work + w > target:
            out.append((work, current))
            current, work = [], 0.0
        current.append(i)
        work += w
    if current:
        out.append((work, current))
    out.sort(key=lambda b: -b[0])
    return [tasks for _, tasks in out]


def _dataset(data: Data, sequence, time, item) -> tuple:
    """The client's dataset, what the workers build it from, and the caller's
    item values (None: the file's)."""
    if isinstance(data, pd.DataFrame):
        ints, values, _ = _event_ints(data, sequence, time, item)
        return _ostrel.from_ints(ints), ints, values
    if isinstance(data, (str, os.PathLike)):
        if sequence is not None or time is not None or item is not None:
            raise ValueError("sequence, time and item name the columns of an event log, not of a file")
        path = os.path.abspath(os.fspath(data))
        return _ostrel.read_file(path), path, None
    if sequence is not None or time is not None or item is not None:
        raise ValueError("sequence, time and item name the columns of an event log DataFrame")
    if isinstance(data, bytes) or not _iterable(data):
        raise ValueError(f"data must be sequences, a path or an event log, not {type(data).__name__}")
    ints, values = _flatten_sequences(data)
    return _ostrel.from_ints(ints), ints, values


def plan_and_merge(
    client: Any,
    dataset: Any,
    source: Any,
    *,
    support: float,
    count: int,
    length: int,
    threads: int,
    limit: int,
    share: Optional[float],
    depth: int,
    shared_path: bool,
    progress: Any = None,
    timings: Optional[list] = None,
    stats: Optional[dict] = None,
) -> Any:
    """Plans the run, mines its tasks on the client's workers, merges them:
    the merged tree (``_ostrel.MinedTree``). A task's error is raised here,
    the other tasks cancelled."""
    from distributed import as_completed

    if share is None:
        share = default_share(len(client.scheduler_info()["workers"]))
    began = time.perf_counter()
    plan = _ostrel.Plan(dataset, support, count, length, threads, limit, share, depth)
    planned = time.perf_counter()
    merging = 0.0
    received = 0
    run = uuid.uuid4().hex
    options = (support, count, length, limit)
    # A path reaches the workers as itself (each reads the file); the ints
    # are sent to every worker once, before any task.
    shipped = source if shared_path else client.scatter(source, broadcast=True, hash=False)
    groups = bundles(plan, share / BUNDLE_SPLIT)
    futures = {}
    for rank, tasks in enumerate(groups):
        future = client.submit(
            _mine_tasks, shipped, run, options, [plan.key(i) for i in tasks], key=f"ostrel-tasks-{run}-{rank}",
            pure=False, priority=len(groups) - rank,
        )
        futures[future.key] = (tasks, future)
    done = 0
    try:
        # Each bundle's results fetched only once the one before is merged:
        # the client holds one bundle's at a time.
        for future in as_completed([f for _, f in futures.values()]):
            tasks, _ = futures.pop(future.key)
            blob, seconds = future.result()
            future.release()
            start = time.perf_counter()
            received += len(blob)
            plan.merge_bundle(tasks, blob)
            blob = None
            if timings is not None:
                timings.extend(zip(tasks, seconds))
            merging += time.perf_counter() - start
            done += len(tasks)
            if progress is not None:
                progress(done, plan.tasks)
    finally:
        for _, future in futures.values():
            future.cancel()
        if not shared_path:
            shipped.release()
        with contextlib.suppress(Exception):
            client.run(_drop_miners, run, on_error="ignore")
    mined = time.perf_counter()
    tree = plan.finish()
    if stats is not None:
        stats.update(plan=planned - began, tasks=mined - planned, merge=merging, finish=time.perf_counter() - mined,
                     bundles=len(groups), count=sum(len(g) for g in groups), received=received)
    return tree


def mine(
    data: Data,
    client: Any,
    *,
    min_support: Optional[float] = None,
    min_count: Optional[int] = None,
    max_length: Optional[int] = None,
    closed: bool = False,
    threads: Optional[int] = None,
    memory_limit: Union[None, int, str] = None,
    progress: Any = None,
    sequence: Optional[str] = None,
    time: Optional[str] = None,
    item: Optional[str] = None,
    share: Optional[float] = None,
    depth: int = DEFAULT_DEPTH,
) -> pd.DataFrame:
    """``ostrel.mine``'s DataFrame, mined on the workers of ``client`` (a
    ``distributed.Client``). The options are ``ostrel.mine``'s; ``threads``
    is the client's (its first level and the closed marking),
    ``memory_limit`` holds on the client and on each worker for each task.
    A path is read by the client and by every worker (it must be there for
    all of them); other data is sent to every worker once. ``progress``: a
    callable, called as ``progress(tasks_done, tasks)``. ``share`` (default:
    ``default_share`` of the client's workers) and ``depth`` set how the
    work is split (see the README's Cluster section).

    A task's error (bad data, a worker's memory limit) is raised here, with
    its message, and the other tasks are cancelled; a worker that dies costs
    only its tasks, which Dask runs again elsewhere.
    """
    support, count = _check_threshold(min_support, min_count)
    length = _check_whole("max_length", max_length, 1, 2**31 - 2)
    nthreads = _check_whole("threads", threads, 1, 1024)
    limit = _memory_bytes(memory_limit)
    if share is not None and not (isinstance(share, (int, float)) and 0 < share <= 1):
        raise ValueError("share must be None or a number above 0, at most 1")
    _check_whole("depth", depth, 1, 64)
    if progress is not None and not callable(progress):
        raise ValueError("progress must be None or a callable")
    dataset, source, values = _dataset(data, sequence, time, item)
    tree = plan_and_merge(
        client, dataset, source, support=support, count=count, length=length, threads=nthreads, limit=limit,
        share=None if share is None else float(share), depth=int(depth), shared_path=isinstance(source, str), progress=progress,
    )
    columns = tree.columns(bool(closed), values)
    summary = columns.pop("summary")
    frame = pd.DataFrame({name: columns[name] for name in _COLUMNS}, copy=False)
    frame.attrs["summary"] = summary
    return frame


_USAGE = """usage: ostrel-dask [--scheduler ADDRESS] [--workers N] [options] INPUT

Mines as ostrel-mine does, on a Dask cluster: the scheduler at ADDRESS
(tcp://host:port, or a scheduler file's path), or, without one, a local
cluster of N single-threaded worker processes on 127.0.0.1 (default: one
per processor, up to 8). The output is ostrel-mine's, byte for byte.
Every worker reads INPUT at the same path.

      --scheduler ADDRESS  the cluster's scheduler
      --workers N          workers of the local cluster

ostrel-mine's options:
"""


def _split_cluster_args(argv: list) -> tuple:
    """(scheduler, workers, the rest) of ostrel-dask's own options."""
    scheduler: Optional[str] = None
    workers: Optional[str] = None
    rest = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--":
            rest.extend(argv[i:])
            break
        for name in ("--scheduler", "--workers"):
            if a == name or a.startswith(name + "="):
                if a == name:
                    if i + 1 == len(argv):
                        raise ValueError(f"option {name} needs a value")
                    value = argv[i + 1]
                    i += 1
                else:
                    value = a[len(name) + 1:]
                if name == "--scheduler":
                    scheduler = value
                else:
                    workers = value
                break
        else:
            rest.append(a)
        i += 1
    return scheduler, workers, rest


def main(argv: Optional[list] = None) -> int:
    """The ostrel-dask command."""
    import sys

    args = list(sys.argv[1:] if argv is None else argv)
    options_end = args.index("--") if "--" in args else len(args)
    if any(a in ("-h", "--help") for a in args[:options_end]):
        help_text = _ostrel.mine_help
        sys.stdout.write(_USAGE + help_text[help_text.index("\n\n", help_text.index("\n\n") + 2) + 2:])
        return 0
    if "--version" in args[:options_end]:
        sys.stdout.write(f"ostrel-dask ({_ostrel.version()})\n")
        return 0
    try:
        scheduler, workers, rest = _split_cluster_args(args)
        nworkers = 0
        if workers is not None:
            if not workers.isdigit() or not 1 <= int(workers) <= 1024:
                raise ValueError(f"invalid --workers '{workers}': must be a whole number from 1 to 1024")
            nworkers = int(workers)
    except ValueError as e:
        sys.stderr.write(f"ostrel-dask: {e}; see ostrel-dask --help\n")
        return 2

    state: dict = {}

    def connect() -> Any:
        from distributed import Client, LocalCluster

        if scheduler is not None:
            if os.path.exists(scheduler):
                return Client(scheduler_file=scheduler), None
            return Client(scheduler), None
        n = nworkers or min(8, len(os.sched_getaffinity(0)))
        cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, worker_dashboard_address=None)
        return Client(cluster), cluster

    def run(dataset, path, support, count, length, threads, limit):
        client, cluster = connect()
        state["client"], state["cluster"] = client, cluster
        return plan_and_merge(client, dataset, os.path.abspath(path), support=support, count=count, length=length,
                              threads=threads, limit=limit, share=None, depth=DEFAULT_DEPTH,
                              shared_path=True)

    try:
        return _ostrel.run_mine_tool(rest, run)
    finally:
        if state.get("client") is not None:
            state["client"].close()
        if state.get("cluster") is not None:
            state["cluster"].close()


if __name__ == "__main__":
    # Through the package's module, whose functions the workers import by
    # name (this copy's, __main__'s, they could not).
    from ostrel.dask import main as _main

    raise SystemExit(_main())
