#!/usr/bin/env python3
"""Scaling of ostrel-dask on this machine, on a point of the seeded synthetic
dataset (bench/gen_synthetic.py, seed 16) that takes more than a minute on
one thread: ostrel-mine -t 1 and -t 8 against ostrel-dask on clusters of 1,
2, 4 and 8 single-threaded workers that are up before the run, as a user's
are (`dask scheduler` and `dask worker --nthreads 1 --nworkers N` processes
on 127.0.0.1; ostrel-dask --scheduler), each end to end with its output
written to /dev/null; ostrel-dask's own local cluster's start apart; the
client's overhead broken out; the run on 16, 64 and 256 workers simulated
from the measured task times.

The phases run apart (each well under 10 minutes, so that the machine's
bench lock is not held longer), and write their figures under
bench/work/dask/; `report` turns them into the RESULTS section:

    B="flock -x /work/wt/bench.lock taskset -c 0-7"
    export PYTHONPATH=build-python/python
    $B /usr/bin/python3 bench/dask_bench.py runs --runs t8,d8,t1,d1,d2,d4
    $B /usr/bin/python3 bench/dask_bench.py runs --runs t8,d8,t8,d8,local8
    $B /usr/bin/python3 bench/dask_bench.py stages
    $B /usr/bin/python3 bench/dask_bench.py breakdown
    flock -s /work/wt/bench.lock taskset -c 4 /usr/bin/python3 bench/dask_bench.py plans
    $B /usr/bin/python3 bench/dask_bench.py versus --old OLD/build-python/python --repeat 3
    /usr/bin/python3 bench/dask_bench.py report --results FILE

A run is tN (ostrel-mine -t N), dN (ostrel-dask on an up cluster of N
workers) or localN (ostrel-dask --workers N, its local cluster's start
included). Every record carries the load average at its start.
"""
import argparse
import contextlib
import heapq
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "bench", "work", "data", "synthetic-16.txt")
MINE = os.path.join(ROOT, "build", "tools", "ostrel-mine")
OUT = os.path.join(ROOT, "bench", "work", "dask")
PY = "/usr/bin/python3"
SUPPORT = "0.1"
# The splits whose tasks are timed for the simulation: 1/64 is 16 workers'
# default, 1/256 that of 64 and more.
FINE = [1.0 / 64, 1.0 / 256]
SIMULATED = [8, 16, 64, 256]


def note(text):
    sys.stderr.write(f"dask_bench: {time.strftime('%H:%M:%S')} {text}\n")
    sys.stderr.flush()


def env(worker=False, package=None):
    """The package importable (this one's, or the one at package); a
    worker's mining is on its one thread, the client's first level and
    marking on the default threads (the cores it may use, as
    ostrel-mine's)."""
    e = dict(os.environ)
    if package is None:
        import ostrel

        package = os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__)))
        e["PYTHONPATH"] = os.pathsep.join(p for p in [package, e.get("PYTHONPATH")] if p)
    else:
        e["PYTHONPATH"] = package
    e.pop("OSTREL_THREADS", None)
    if worker:
        e["OSTREL_THREADS"] = "1"
    return e


def record(name, fields):
    os.makedirs(OUT, exist_ok=True)
    fields = dict(fields, at=time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()), load=os.getloadavg()[0])
    with open(os.path.join(OUT, name), "a") as f:
        f.write(json.dumps(fields) + "\n")


def timed(cmd, environ=None):
    """Wall seconds and peak resident KiB of cmd, output to /dev/null."""
    note(" ".join(os.path.basename(c) if c.startswith("/") else c for c in cmd))
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, env=environ)
    try:
        _, status, usage = os.wait4(p.pid, 0)
    except BaseException:
        p.kill()
        raise
    seconds = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise SystemExit(f"{cmd}: exit status {p.returncode}")
    note(f"{seconds:.2f} s, {usage.ru_maxrss / 2**20:.2f} GiB")
    return seconds, usage.ru_maxrss


class Cluster:
    """A scheduler and `workers` single-threaded worker processes (one `dask
    worker --nworkers` command, with its nannies) on 127.0.0.1, stopped on
    exit whatever happens."""

    def __init__(self, workers, package=None):
        self.workers = workers
        self.package = package
        self.dir = tempfile.TemporaryDirectory(prefix="dask-bench-")
        self.file = os.path.join(self.dir.name, "scheduler.json")
        self.procs = []
        self.log = open(os.path.join(self.dir.name, "log"), "w")

    def _start(self, args):
        self.procs.append(subprocess.Popen([PY, "-m", *args], env=env(worker=True, package=self.package), stdout=self.log, stderr=subprocess.STDOUT,
                                           start_new_session=True))

    def __enter__(self):
        from distributed import Client

        try:
            self._start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                         "--scheduler-file", self.file])
            deadline = time.monotonic() + 60
            while not os.path.exists(self.file):
                if time.monotonic() > deadline:
                    raise TimeoutError("no scheduler file")
                time.sleep(0.1)
            self._start(["distributed.cli.dask_worker", "--scheduler-file", self.file, "--host", "127.0.0.1",
                         "--nthreads", "1", "--nworkers", str(self.workers), "--no-dashboard"])
            with Client(scheduler_file=self.file) as client:
                client.wait_for_workers(self.workers, timeout=120)
                # As a cluster that has run a mine before: the package
                # imported on every worker.
                client.run(lambda: __import__("ostrel.dask").__name__)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            if p.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(p.pid, signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        self.log.close()
        self.dir.cleanup()


def ensure_data():
    if not os.path.exists(DATA):
        os.makedirs(os.path.dirname(DATA), exist_ok=True)
        subprocess.run([PY, os.path.join(ROOT, "bench", "gen_synthetic.py"), DATA, "--seed", "16"], check=True)


def phase_runs(args):
    for run in args.runs.split(","):
        if run.startswith("t"):
            seconds, rss = timed([MINE, "--no-progress", "-t", run[1:], "-s", args.support, "-o", "/dev/null", DATA])
        elif run.startswith("d"):
            with Cluster(int(run[1:])) as cluster:
                seconds, rss = timed([PY, "-m", "ostrel.dask", "--scheduler", cluster.file, "-s", args.support, "-o",
                                      "/dev/null", DATA], env())
        elif run.startswith("local"):
            seconds, rss = timed([PY, "-m", "ostrel.dask", "--workers", run[5:], "-s", args.support, "-o",
                                  "/dev/null", DATA], env())
        else:
            raise SystemExit(f"unknown run {run}")
        record("runs.jsonl", {"run": run, "support": args.support, "seconds": seconds, "rss_kib": rss})


# ostrel-dask's stages in its own process: its imports, the mine (plan,
# tasks, merge, replay and marking), then the writing and the client's close.
STAGES = r"""
import json, sys, time
t0 = time.perf_counter()
import ostrel.dask as od
t1 = time.perf_counter()
import distributed
t2 = time.perf_counter()
inner = od.plan_and_merge
marks = {}
def timed(*a, **k):
    marks["enter"] = time.perf_counter()
    k["stats"] = marks["stats"] = {}
    tree = inner(*a, **k)
    marks["leave"] = time.perf_counter()
    return tree
od.plan_and_merge = timed
status = od.main(sys.argv[1:])
t3 = time.perf_counter()
stats = {k: v for k, v in marks["stats"].items() if isinstance(v, float)}
sys.stderr.write(json.dumps(dict(stats, import_ostrel=t1 - t0, import_distributed=t2 - t1,
                                 read_connect=marks["enter"] - t2, mine=marks["leave"] - marks["enter"],
                                 write_close=t3 - marks["leave"], total=t3 - t0)) + "\n")
sys.exit(status)
"""


def phase_stages(args):
    with Cluster(8) as cluster:
        for _ in range(args.repeat):
            start = time.perf_counter()
            run = subprocess.run([PY, "-c", STAGES, "--scheduler", cluster.file, "-s", args.support, "-o", "/dev/null",
                                  DATA], env=env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 check=True)
            stages = json.loads(run.stderr.strip().splitlines()[-1])
            stages["wall"] = time.perf_counter() - start
            note(" ".join(f"{k} {v:.2f}" for k, v in stages.items()))
            record("stages.jsonl", {"support": args.support, **stages})


def phase_versus(args):
    """ostrel-dask of another build (--old: its package's directory, e.g. a
    `scripts/python-build` of an earlier commit) against this one, rounds
    interleaved, each on an up cluster of 8 workers importing its own."""
    old = os.path.abspath(args.old)
    for round_ in range(args.repeat):
        pair = [("old", old), ("new", None)]
        for name, package in pair if round_ % 2 == 0 else pair[::-1]:
            with Cluster(8, package) as cluster:
                seconds, rss = timed([PY, "-m", "ostrel.dask", "--scheduler", cluster.file, "-s", args.support,
                                      "-o", "/dev/null", DATA], env(package=package))
            record("versus.jsonl", {"support": args.support, "code": name, "seconds": seconds, "rss_kib": rss})


def phase_breakdown(args):
    """In this process, on an up cluster of 8 workers: the library API's
    stages, each bundle's time on its worker (Dask's task stream), the
    tasks' own seconds at the default split and at the fine ones; then the
    start of ostrel-dask's local cluster alone, and Python's start, import
    and connection."""
    import resource

    import ostrel.dask as od
    from distributed import Client, LocalCluster, get_task_stream
    from ostrel import _ostrel

    support = float(args.support)
    start = time.perf_counter()
    dataset = _ostrel.read_file(DATA)
    read = time.perf_counter() - start
    with Cluster(8) as cluster, Client(scheduler_file=cluster.file) as client:
        started = time.perf_counter()
        subprocess.run([PY, "-c", "import ostrel.dask, distributed, sys; "
                        "distributed.Client(scheduler_file=sys.argv[1]).close()", cluster.file], env=env(), check=True)
        connect = time.perf_counter() - started
        configs = [(od.default_share(8), od.BUNDLE_SPLIT)] + [(f, od.BUNDLE_SPLIT) for f in FINE]
        if args.configs:
            configs = [(1 / float(c.split(":")[0]), int(c.split(":")[1])) for c in args.configs.split(",")]
        for share, split in configs:
            od.BUNDLE_SPLIT = split
            stats, timings = {}, []
            note(f"breakdown at share {share}, bundles {split} x finer")
            with get_task_stream(client) as stream:
                start = time.perf_counter()
                tree = od.plan_and_merge(client, dataset, DATA, support=support, count=0, length=0, threads=8,
                                         limit=0, share=share, depth=od.DEFAULT_DEPTH, shared_path=True,
                                         timings=timings, stats=stats)
                stats["wall"] = time.perf_counter() - start
            stats["patterns"] = tree.patterns
            del tree
            windows = []
            for t in stream.data:
                for s in t["startstops"]:
                    if s["action"] == "compute":
                        windows.append((t["worker"], s["start"], s["stop"], t["key"]))
            stats.update(share=share, bundle_split=split, read=read, connect=connect, windows=windows,
                         seconds=[s for _, s in sorted(timings)], client_rss_kib=resource.getrusage(
                             resource.RUSAGE_SELF).ru_maxrss)
            note(f"wall {stats['wall']:.2f} s")
            record("breakdown.jsonl", {"support": args.support, **stats})
    start = time.perf_counter()
    with LocalCluster(n_workers=8, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None,
                      worker_dashboard_address=None) as local, Client(local) as client:
        client.wait_for_workers(8)
        up = time.perf_counter() - start
    record("local.jsonl", {"workers": 8, "start": up, "start_and_stop": time.perf_counter() - start})


def phase_plans(args):
    """The client's plan on one thread at each simulated worker count's
    split, and its tasks' estimates (to form the bundles again)."""
    import ostrel.dask as od
    from ostrel import _ostrel

    dataset = _ostrel.read_file(DATA)
    for share in sorted({od.default_share(w) for w in SIMULATED}, reverse=True):
        start = time.perf_counter()
        plan = _ostrel.Plan(dataset, float(args.support), 0, 0, 1, 0, share, od.DEFAULT_DEPTH)
        seconds = time.perf_counter() - start
        note(f"plan at {share}: {seconds:.2f} s, {plan.tasks} tasks")
        record("plans.jsonl", {"support": args.support, "share": share, "seconds": seconds, "tasks": plan.tasks,
                               "works": [plan.work(i) for i in range(plan.tasks)]})
        del plan


def load(name, support):
    path = os.path.join(OUT, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [r for r in map(json.loads, f) if r.get("support", support) == support]


def schedule(bundles, workers):
    """Makespan of bundles (seconds, in the order Dask's priorities hand them
    out: the largest estimate first) given to whichever worker is free
    first."""
    free = [0.0] * workers
    end = 0.0
    for seconds in bundles:
        t = heapq.heappop(free) + seconds
        end = max(end, t)
        heapq.heappush(free, t)
    return end


class Works:
    """bundles() takes a plan; this one is the recorded estimates."""

    def __init__(self, works):
        self.w = works
        self.tasks = len(works)
        self.total_work = sum(works)

    def work(self, i):
        return self.w[i]


def phase_report(args):
    import ostrel.dask as od

    s = args.support
    runs = load("runs.jsonl", s)
    by = {}
    for r in runs:
        by.setdefault(r["run"], []).append(r)
    med = {k: statistics.median(r["seconds"] for r in v) for k, v in by.items()}
    t1, t8 = med.get("t1", float("nan")), med.get("t8", float("nan"))
    breakdown = {b["share"]: b for b in load("breakdown.jsonl", s)}
    plans = {p["share"]: p for p in load("plans.jsonl", s)}
    local = load("local.jsonl", s)
    loads = [r["load"] for r in runs + list(breakdown.values())]
    L = []
    L.append("## Cluster: ostrel-dask")
    L.append("<!-- kept: written by bench/dask_bench.py; bench.py carries it over -->")
    L.append("")
    first = min(r["at"] for r in runs) if runs else "?"
    last = max(r["at"] for r in runs + list(breakdown.values()) + load("versus.jsonl", s)) if runs else "?"
    default = breakdown.get(od.default_share(8))
    patterns = f" ({default['patterns'] / 1e6:.1f} million patterns)" if default else ""
    L.append(f"SYNTH (`bench/gen_synthetic.py`, seed 16) at support {s}{patterns}, {first} to {last[11:]}, "
             "`bench/dask_bench.py` (its phases under the exclusive bench lock on cores 0-7, the plans' on one core). "
             f"The machine (15 CPUs) was shared with other helpers' work: load average {min(loads):.1f} to "
             f"{max(loads):.1f} at the runs' starts (uptime's 1-minute figure).")
    L.append("")
    L.append("End to end (reading, planning, mining, merging, marking, writing the spmf lines to /dev/null). "
             "ostrel-dask runs on a cluster that is up before it (a `dask scheduler` and `dask worker --nthreads 1 "
             "--nworkers N` on 127.0.0.1, the package imported on the workers) and connects with `--scheduler`; "
             "runs interleaved, the median of those shown; peak resident memory of the process (ostrel-dask: "
             "the client):")
    L.append("")
    L.append("| run | runs | wall (s) | speed against -t 1 | against -t 8 | peak memory (GiB) |")
    L.append("|---|---:|---:|---:|---:|---:|")
    names = {"t": "ostrel-mine -t {}", "d": "ostrel-dask, workers up: {}", "l": "ostrel-dask --workers {} (its own cluster)"}
    order = sorted(by, key=lambda k: ({"t": 0, "d": 1, "l": 2}[k[0]], int(k.lstrip("tdlocal"))))
    for k in order:
        v = by[k]
        t = med[k]
        all_ = ", ".join(f"{r['seconds']:.1f}" for r in v)
        L.append(f"| {names[k[0]].format(k.lstrip('tdlocal'))} | {all_} | {t:.1f} | {t1 / t:.2f} | {t8 / t:.2f} | "
                 f"{max(r['rss_kib'] for r in v) / 2**20:.2f} |")
    L.append("")
    if "d8" in med:
        L.append(f"8 workers: {t8 / med['d8']:.2f} x the speed of one 8-thread process (goal: 0.8).")
        L.append("")
    versus = load("versus.jsonl", s)
    if versus:
        got = {c: [r["seconds"] for r in versus if r["code"] == c] for c in ("old", "new")}
        o, n = statistics.median(got["old"]), statistics.median(got["new"])
        L.append(f"Against the results one per task (the code before the blob per bundle, the plan's cheaper "
                 f"estimate and the finer bundles), ostrel-dask on 8 workers up, interleaved: before "
                 f"{', '.join(f'{x:.1f}' for x in got['old'])} s (median {o:.1f}), now "
                 f"{', '.join(f'{x:.1f}' for x in got['new'])} s (median {n:.1f}): {o / n:.2f} x as fast.")
        L.append("")
    stages = load("stages.jsonl", s)
    if stages:
        L.append("ostrel-dask with 8 workers up, its stages timed in its own process (median of "
                 f"{len(stages)} runs; s):")
        L.append("")
        cols = [("import_ostrel", "import ostrel"), ("import_distributed", "import distributed"),
                ("read_connect", "read, connect"), ("plan", "plan"), ("tasks", "tasks (merging during them)"),
                ("merge", "of which merging"), ("finish", "replay + marking"), ("write_close", "write, close"),
                ("wall", "wall")]
        L.append("| " + " | ".join(c for _, c in cols) + " |")
        L.append("|" + "---:|" * len(cols))
        L.append("| " + " | ".join(f"{statistics.median(r[k] for r in stages):.2f}" for k, _ in cols) + " |")
        L.append("")
        m = {k: statistics.median(r[k] for r in stages) for k, _ in cols}
        if "d8" in med and default:
            L.append(f"What the {med['d8'] - t8:.1f} s beyond `-t 8` are made of: Python's imports "
                     f"({m['import_ostrel'] + m['import_distributed']:.1f} s), the plan on one thread "
                     f"({m['plan']:.1f} s), and the tasks: {sum(default['seconds']):.0f} s of the workers' time "
                     f"summed (each task re-projects its prefix from the worker's kept levels and builds and sends "
                     f"its subtree), more than `-t 1`'s whole run, spread over 8 workers in {m['tasks']:.1f} s; "
                     f"the replay and marking ({m['finish']:.1f} s) and the writing are as one process's.")
            L.append("")
    if local:
        L.append(f"ostrel-dask's local cluster of 8 worker processes takes {local[-1]['start']:.1f} s to start "
                 f"({local[-1]['start_and_stop']:.1f} s with its stop), on top of the run.")
        L.append("")
    if breakdown:
        b0 = next(iter(breakdown.values()))
        L.append(f"Overhead on the client, from the library API on an up cluster of 8 workers (no output written; "
                 f"reading the dataset {b0['read']:.2f} s; Python's start, import and connection to the scheduler "
                 f"{b0['connect']:.2f} s in a process of their own). Per bundle on its worker: the compute window "
                 f"Dask records (mining its tasks and building its one blob) against its tasks' own seconds; the "
                 f"gap from a worker's bundle to its next (Dask's hand-over):")
        L.append("")
        L.append("| share | tasks | bundles | wall (s) | plan (s) | tasks' wall (s) | tasks' seconds, summed "
                 "| largest bundle (s) | bundle beyond its tasks (ms, median) | gap (ms, median) "
                 "| merging (s, during the tasks) | replay + marking (s) | results (MiB) | client peak (GiB) |")
        L.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for share, b in sorted(breakdown.items(), reverse=True):
            beyond, gaps = bundle_costs(b)
            big = max(stop - start for _, start, stop, _ in b["windows"])
            L.append(f"| 1/{1 / share:.0f} | {b['count']} | {b['bundles']} | {b['wall']:.1f} | {b['plan']:.2f} | "
                     f"{b['tasks']:.1f} | {sum(b['seconds']):.1f} | {big:.1f} | {statistics.median(beyond) * 1000:.1f} | "
                     f"{statistics.median(gaps) * 1000:.1f} | {b['merge']:.2f} | {b['finish']:.2f} | "
                     f"{b['received'] / 2**20:.0f} | {b['client_rss_kib'] / 2**20:.2f} |")
        L.append("")
    L.append("Killed worker (python/tests/test_dask.py): `dask scheduler` and three `dask worker --nthreads 1 "
             "--no-nanny` processes on 127.0.0.1, BIBLE at 0.004 split at share 1/200; one worker is killed with "
             "SIGKILL once the first bundle is merged (with more than half the tasks to come); Dask runs its "
             "bundles again on the other two, and the DataFrame and run summary equal ostrel.mine's.")
    L.append("")
    if breakdown and plans:
        fixed = 0.0
        if stages:
            fixed = sum(statistics.median(r[k] for r in stages)
                        for k in ("import_ostrel", "import_distributed", "read_connect", "write_close"))
        L.extend(simulate(breakdown, plans, t1, fixed))
    text = "\n".join(L) + "\n"
    sys.stdout.write(text)
    if args.results:
        with open(args.results, "w") as f:
            f.write(text)


def bundle_costs(b):
    """Each bundle's compute window beyond its tasks' own seconds, and the
    gaps between a worker's consecutive bundles."""
    import ostrel.dask as od

    plan = plans_for(b)
    seconds = b["seconds"]
    sums = {}
    if plan is not None:
        groups = od.bundles(plan, b["share"] / b["bundle_split"])
        run_rank = {}
        for rank, g in enumerate(groups):
            run_rank[rank] = sum(seconds[i] for i in g)
        for w, start, stop, key in b["windows"]:
            rank = int(key.rsplit("-", 1)[1])
            sums[key] = (stop - start) - run_rank[rank]
    beyond = list(sums.values()) or [0.0]
    per = {}
    for w, start, stop, _ in b["windows"]:
        per.setdefault(w, []).append((start, stop))
    gaps = []
    for spans in per.values():
        spans.sort()
        gaps += [b2[0] - a[1] for a, b2 in zip(spans, spans[1:])]
    return beyond, gaps or [0.0]


_plans_cache = {}


def plans_for(b):
    """The recorded estimates of b's split (to form its bundles again)."""
    if b["share"] in _plans_cache:
        return _plans_cache[b["share"]]
    p = next((p for p in load("plans.jsonl", b["support"]) if p["share"] == b["share"] and p["works"]), None)
    plan = Works(p["works"]) if p else None
    if plan is not None and plan.tasks != len(b["seconds"]):
        plan = None
    _plans_cache[b["share"]] = plan
    return plan


def simulate(breakdown, plans, t1, fixed):
    import ostrel.dask as od

    L = []
    # Each bundle costs its tasks' seconds plus what the 8-worker run
    # measured beyond them: the median compute window's excess and the
    # median hand-over gap.
    default = breakdown[od.default_share(8)]
    beyond, gaps = bundle_costs(default)
    per_bundle = max(0.0, statistics.median(beyond)) + max(0.0, statistics.median(gaps))
    rows = []
    for w in SIMULATED:
        share = od.default_share(w)
        # The coarsest timed split at or below the workers' own.
        fine = [f for f in breakdown if f <= share and plans_for(breakdown[f]) is not None]
        if not fine:
            continue
        b = breakdown[max(fine)]
        plan = plans_for(b)
        groups = od.bundles(plan, share / od.BUNDLE_SPLIT)
        times = [sum(b["seconds"][i] for i in g) + per_bundle for g in groups]
        makespan = schedule(times, w)
        planning = plans[share]["seconds"] if share in plans else b["plan"]
        total = planning + max(makespan, b["merge"]) + b["finish"]
        rows.append((w, share, b["share"], len(groups), planning, makespan, max(times), total, total + fixed))
    L.append(f"Simulated: the tasks' measured seconds at the split shown, bundled as the workers' default split "
             f"bundles them, each bundle {per_bundle * 1000:.0f} ms more (the 8-worker run's median excess and "
             f"hand-over), handed out largest estimate first to whichever worker is free (Dask's priorities); plus "
             f"the client's plan at that split (measured, one thread) and its replay and marking, the merge "
             f"overlapped with the tasks; end to end adds ostrel-dask's imports, reading and writing as measured "
             f"above ({fixed:.1f} s):")
    L.append("")
    L.append("| workers | split | tasks timed at | bundles | plan (s) | tasks' makespan (s) | largest bundle (s) "
             "| mine (s) | end to end (s) | speed against -t 1 |")
    L.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for w, share, timed_at, n, planning, makespan, big, total, whole in rows:
        L.append(f"| {w} | 1/{1 / share:.0f} | 1/{1 / timed_at:.0f} | {n} | {planning:.1f} | {makespan:.1f} | "
                 f"{big:.1f} | {total:.1f} | {whole:.1f} | {t1 / whole:.1f} |")
    L.append("")
    L.append("Past 16 workers the client bounds the run: its plan is one thread's, and the finer split that more "
             "workers need costs it more than the tasks save (the projections of the split prefixes), as do "
             "more tasks' re-projections on the workers (their seconds, summed, grow with the split).")
    L.append("")
    return L


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("phase", choices=["runs", "versus", "stages", "breakdown", "plans", "report"])
    ap.add_argument("--old", help="versus: the other build's package directory")
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--support", default=SUPPORT)
    ap.add_argument("--runs", default="t8,d8,t1,d1,d2,d4")
    ap.add_argument("--results")
    ap.add_argument("--configs", help="breakdown: SPLIT:BUNDLE_SPLIT,... (e.g. 32:4: share 1/32, bundles 4 x finer)")
    args = ap.parse_args()
    ensure_data()
    {"runs": phase_runs, "versus": phase_versus, "stages": phase_stages, "breakdown": phase_breakdown, "plans": phase_plans,
     "report": phase_report}[args.phase](args)


if __name__ == "__main__":
    main()
