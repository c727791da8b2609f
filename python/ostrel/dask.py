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
    _RULE_COLUMNS,
    Data,
    _check_threshold,
    _check_whole,
    _memory_bytes,
    _mine_input,
    _mine_settings,
    _ostrel,
    _rule_settings,
)

__all__ = ["mine", "rules", "default_share", "DEFAULT_DEPTH"]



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


class _Ints:
    """A dataset in memory (the client's, loaded), as the workers get it:
    sent to each once, as one object."""

    def __init__(self, ints: Any, times: Any) -> None:
        self.ints = ints
        self.times = times


def _shipped(source: Any) -> Any:
    """What the workers load the dataset from (see _mine_input's source)."""
    if isinstance(source, tuple) and source[0] == "ints":
        return _Ints(source[1], source[2])
    return source


def _dataset_of(source: Any) -> Any:
    if isinstance(source, str):
        return _ostrel.read_file(source)
    if isinstance(source, tuple):
        return _ostrel.read_events(*source[1:])
    return _ostrel.from_ints(source.ints, source.times)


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
        miner = _ostrel.TaskMiner(_dataset_of(source), *options)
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
    marks: tuple = (True, False, False, False),
    progress: Any = None,
    timings: Optional[list] = None,
    stats: Optional[dict] = None,
) -> Any:
    """Plans the run, mines its tasks on the client's workers, merges them:
    the merged tree (``_ostrel.MinedTree``). ``source``: a path the workers
    read, an event log's reading, or (not shared_path) an object sent to
    each; ``marks``: (mark closed, mark maximal, closed only, maximal only,
    and optionally the time constraints: min gap, max gap, max window
    (NaN: not set), max itemset size (0: any)). A task's
    error is raised here, the other tasks cancelled."""
    from distributed import as_completed

    if share is None:
        share = default_share(len(client.scheduler_info()["workers"]))
    began = time.perf_counter()
    plan = _ostrel.Plan(dataset, support, count, length, threads, limit, share, depth, *marks)
    planned = time.perf_counter()
    merging = 0.0
    received = 0
    run = uuid.uuid4().hex
    options = (support, count, length, limit, *marks)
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


def _check_split(share: Optional[float], depth: int, progress: Any) -> None:
    if share is not None and not (isinstance(share, (int, float)) and 0 < share <= 1):
        raise ValueError("share must be None or a number above 0, at most 1")
    _check_whole("depth", depth, 1, 64)
    if progress is not None and not callable(progress):
        raise ValueError("progress must be None or a callable")


def _mined(client: Any, dataset: Any, source: Any, share: Optional[float], depth: int, progress: Any,
           top_k: int = 0, **run: Any) -> Any:
    """The merged tree; with top_k, of the passes' last (see
    ``_ostrel.TopKPasses``: each pass a distributed run at a threshold the
    one before sets)."""
    shipped = _shipped(source)
    args = dict(share=None if share is None else float(share), depth=int(depth),
                shared_path=not isinstance(shipped, _Ints), progress=progress)
    if not top_k:
        return plan_and_merge(client, dataset, shipped, **args, **run)
    marks = run.pop("marks")
    passes = _ostrel.TopKPasses(dataset, run.pop("support"), run.pop("count"), run["length"], run["threads"],
                                run["limit"], top_k, *marks[:4])
    while True:
        tree = plan_and_merge(client, dataset, shipped, support=passes.pass_support, count=passes.pass_count,
                              marks=marks, **args, **run)
        if passes.take(tree):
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
    show_ids: bool = False,
    events: bool = False,
    delimiter: Optional[str] = None,
    min_gap: Optional[float] = None,
    max_gap: Optional[float] = None,
    max_window: Optional[float] = None,
    max_itemset_size: Optional[int] = None,
    maximal: bool = False,
    top_k: Optional[int] = None,
    share: Optional[float] = None,
    depth: int = DEFAULT_DEPTH,
) -> pd.DataFrame:
    """``ostrel.mine``'s DataFrame, mined on the workers of ``client`` (a
    ``distributed.Client``). The options are ``ostrel.mine``'s, with its
    checks. Under time constraints each task is a first-level item's
    subtree; ``top_k`` mines in passes, each a distributed run (the answer
    is ``ostrel.mine``'s; the summary's ``projected_databases`` and
    ``max_memory_bytes`` are those of these passes). ``threads`` is the
    client's (its first level, the marking and the ids); ``memory_limit``
    holds on the client and on each
    worker for each task. A path (a dataset, or an event log with
    ``events=True``) is read by the client and by every worker (it must be
    there for all of them); other data is sent to every worker once.
    ``progress``: a callable, called as ``progress(tasks_done, tasks)``.
    ``share`` (default: ``default_share`` of the client's workers) and
    ``depth`` set how the work is split (see the README's Cluster section).

    A task's error (bad data, a worker's memory limit) is raised here, with
    its message, and the other tasks are cancelled; a worker that dies costs
    only its tasks, which Dask runs again elsewhere.
    """
    k, support, count, length, nthreads, limit, bounds = _mine_settings(
        min_support, min_count, max_length, threads, memory_limit, top_k, maximal, closed, min_gap, max_gap,
        max_window, max_itemset_size)
    _check_split(share, depth, progress)
    dataset, values, source = _mine_input(data, sequence, time, item, events, delimiter, bounds)
    # As ostrel.mine: closed flags always (but under a maximum gap with a
    # length limit, where they are not marked), maximal ones when asked; the
    # rows picked from the tree, the summary that of every frequent pattern.
    # A top-k tree lists the answer (among closed or maximal patterns when
    # asked).
    unmarked = max_gap is not None and length > 0 and not closed
    marks = (not unmarked, bool(maximal), bool(closed) and k > 0, bool(maximal) and k > 0, bounds.min_gap,
             bounds.max_gap, bounds.max_window, bounds.max_itemset_size)
    tree = _mined(client, dataset, source, share, depth, progress, top_k=k, support=support, count=count,
                  length=length, threads=nthreads, limit=limit, marks=marks)
    columns = tree.columns(bool(closed), values, maximal_only=bool(maximal), show_ids=bool(show_ids),
                           threads=nthreads, unmarked=unmarked)
    summary = columns.pop("summary")
    names = _COLUMNS + (["sequence_ids"] if show_ids else [])
    frame = pd.DataFrame({name: columns[name] for name in names}, copy=False)
    frame.attrs["summary"] = summary
    return frame


def rules(
    data: Data,
    client: Any,
    *,
    min_support: Optional[float] = None,
    min_count: Optional[int] = None,
    min_confidence: float = 0.0,
    form: str = "last",
    max_length: Optional[int] = None,
    closed: bool = False,
    show_ids: bool = False,
    threads: Optional[int] = None,
    memory_limit: Union[None, int, str] = None,
    progress: Any = None,
    sequence: Optional[str] = None,
    time: Optional[str] = None,
    item: Optional[str] = None,
    share: Optional[float] = None,
    depth: int = DEFAULT_DEPTH,
) -> pd.DataFrame:
    """``ostrel.rules``' DataFrame, the patterns mined on the workers of
    ``client`` as ``mine`` mines them; the rules are made on the client."""
    support, count = _check_threshold(min_support, min_count)
    length = _check_whole("max_length", max_length, 1, 2**31 - 2)
    nthreads = _check_whole("threads", threads, 1, 1024)
    limit = _memory_bytes(memory_limit)
    confidence = _rule_settings(form, min_confidence)
    _check_split(share, depth, progress)
    dataset, values, source = _mine_input(data, sequence, time, item, False, None, _ostrel.Bounds())
    # As ostrel.rules: closed flags only for the closed patterns' rules.
    tree = _mined(client, dataset, source, share, depth, progress, support=support, count=count, length=length,
                  threads=nthreads, limit=limit, marks=(bool(closed), False, False, False))
    columns = tree.rule_columns(bool(closed), confidence, form == "split", bool(show_ids), nthreads, values)
    summary = columns.pop("summary")
    names = _RULE_COLUMNS + (["sequence_ids"] if show_ids else [])
    frame = pd.DataFrame({name: columns[name] for name in names}, copy=False)
    frame.attrs["summary"] = summary
    return frame


_USAGE = """usage: ostrel-dask [--scheduler ADDRESS] [--workers N] [options] INPUT

Mines as ostrel-mine does, on a Dask cluster: the scheduler at ADDRESS
(tcp://host:port, or a scheduler file's path), or, without one, a local
cluster of N single-threaded worker processes on 127.0.0.1 (default: one
per processor, up to 8). The output is ostrel-mine's, byte for byte.
Every worker reads INPUT (a file, or an event log with --events) at the
same path; standard input or a pipe is read by the client and sent to each
worker once. --top-k mines in passes, each a run on the cluster.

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

    def run(dataset, source, options):
        client, cluster = connect()
        state["client"], state["cluster"] = client, cluster
        if source is None:
            # Standard input, a pipe: the client's loaded ints, sent to each.
            source = ("ints", *_ostrel.dataset_ints(dataset))
        elif isinstance(source, str):
            source = os.path.abspath(source)
        else:
            source = (source[0], os.path.abspath(source[1]), *source[2:])
        marks = tuple(options[k] for k in ("mark_closed", "mark_maximal", "closed_only", "maximal_only", "min_gap",
                                            "max_gap", "max_window", "max_itemset_size"))
        return _mined(client, dataset, source, None, DEFAULT_DEPTH, None, top_k=options["top_k"],
                      support=options["min_support"],
                      count=options["min_count"], length=options["max_length"], threads=options["threads"],
                      limit=options["memory_limit"], marks=marks)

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
