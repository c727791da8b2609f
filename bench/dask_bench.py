#!/usr/bin/env python3
"""Scaling of ostrel-dask on this machine: a point of the seeded synthetic
dataset (bench/gen_synthetic.py) that takes a minute or more on one thread,
mined by ostrel-mine -t 1 and -t 8 and by ostrel-dask on local clusters of
1, 2, 4 and 8 single-threaded worker processes (end to end, output to
/dev/null), then the client's overhead broken out (planning, merging, the
replay and the closed marking) from runs of the library's Python API, and
the run on 16, 64 and 256 workers simulated from the measured task times.

usage: PYTHONPATH=build-python/python /usr/bin/python3 bench/dask_bench.py
           [--support 0.11] [--workers 1,2,4,8] [--results FILE]

Prints a Markdown section (also written to FILE when given).
"""
import argparse
import heapq
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "bench", "work", "data", "synthetic-16.txt")
MINE = os.path.join(ROOT, "build", "tools", "ostrel-mine")
# The split whose task times the simulation bundles for more workers (finer
# ones cost the client more in planning than this machine's memory and
# time allowed alongside the other work on it).
FINE = 1.0 / 64


def note(text):
    sys.stderr.write(f"dask_bench: {time.strftime('%H:%M:%S')} {text}\n")
    sys.stderr.flush()


def wall(cmd, env=None):
    note(" ".join(cmd[-8:]))
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=env, timeout=900)
    seconds = time.perf_counter() - start
    note(f"{seconds:.1f} s")
    return seconds


def schedule(bundles, workers, per_worker_start):
    """Makespan of bundles (seconds, in Dask's priority order: the largest
    estimate first) handed to whichever worker is free first."""
    free = [per_worker_start] * workers
    heapq.heapify(free)
    end = 0.0
    for seconds in bundles:
        t = heapq.heappop(free) + seconds
        end = max(end, t)
        heapq.heappush(free, t)
    return end


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--support", type=float, default=0.11)
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--results")
    ap.add_argument("--no-runs", action="store_true", help="only the breakdown and the simulation")
    args = ap.parse_args()
    workers = [int(w) for w in args.workers.split(",")]

    import ostrel.dask as od
    from ostrel import _ostrel
    from distributed import Client, LocalCluster

    if not os.path.exists(DATA):
        os.makedirs(os.path.dirname(DATA), exist_ok=True)
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_synthetic.py"), DATA, "--seed", "16"],
                       check=True)
    s = str(args.support)
    load_before = os.getloadavg()
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(os.path.dirname(od.__file__)),
                                                    env.get("PYTHONPATH")] if p)
    os.environ["PYTHONPATH"] = env["PYTHONPATH"]
    rows = []
    if args.no_runs:
        # The one-thread time of an earlier run, for the speeds.
        t1 = t8 = float(os.environ.get("DASK_BENCH_T1", "nan"))
    else:
        t1 = wall([MINE, "--no-progress", "-t", "1", "-s", s, "-o", "/dev/null", DATA])
        t8 = wall([MINE, "--no-progress", "-t", "8", "-s", s, "-o", "/dev/null", DATA])
        rows.append(("ostrel-mine -t 1", t1))
        rows.append(("ostrel-mine -t 8", t8))
        for w in workers:
            rows.append((f"ostrel-dask --workers {w}",
                         wall([sys.executable, "-m", "ostrel.dask", "--workers", str(w), "-s", s, "-o",
                               "/dev/null", DATA], env=env)))

    # The breakdown, and the task times for the simulation (the finest
    # split, so that the bundles of any number of workers can be formed).
    dataset = _ostrel.read_file(DATA)
    breakdown = []
    timings = []
    with LocalCluster(n_workers=8, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, worker_dashboard_address=None) as cluster, Client(cluster) as client:
        for share, keep in [(od.default_share(8), None), (FINE, timings)]:
            stats = {}
            note(f"breakdown at share {share}")
            start = time.perf_counter()
            od.plan_and_merge(client, dataset, DATA, support=args.support, count=0, length=0, threads=8, limit=0,
                              share=share, depth=od.DEFAULT_DEPTH, shared_path=True, timings=keep, stats=stats)
            stats["wall"] = time.perf_counter() - start
            stats["share"] = share
            breakdown.append(stats)
    # A worker's first level, built once per run: a fresh miner's first
    # task, the smallest.
    plan = _ostrel.Plan(dataset, args.support, 0, 0, 1, 0, FINE, od.DEFAULT_DEPTH)
    smallest = min(range(plan.tasks), key=plan.work)
    miner = _ostrel.TaskMiner(dataset, args.support, 0, 0, 0)
    start = time.perf_counter()
    miner.mine(plan.key(smallest))
    cold = time.perf_counter() - start
    start = time.perf_counter()
    miner.mine(plan.key(smallest))  # spent: built again, as a fresh miner would
    first_level = max(cold, time.perf_counter() - start)
    seconds = dict(timings)
    fine = breakdown[1]
    # Dask's cost per bundle, fitted: the one at which the schedule of the
    # fine run's own bundles on 8 workers takes its measured wall.
    busy = sum(seconds.values())
    plan = _ostrel.Plan(dataset, args.support, 0, 0, 1, 0, FINE, od.DEFAULT_DEPTH)
    own = [sum(seconds[i] for i in g) for g in od.bundles(plan, FINE)]
    low, high = 0.0, 10.0
    for _ in range(50):
        mid = (low + high) / 2
        if schedule([t + mid for t in own], 8, first_level) < fine["tasks"]:
            low = mid
        else:
            high = mid
    per_bundle = low
    sim = []
    for w in [8, 16, 64, 256]:
        plan = _ostrel.Plan(dataset, args.support, 0, 0, 1, 0, FINE, od.DEFAULT_DEPTH)
        groups = od.bundles(plan, od.default_share(w))
        times = [sum(seconds[i] for i in g) + per_bundle for g in groups]
        tasks = schedule(times, w, first_level)
        client_side = fine["plan"] + fine["finish"]
        sim.append((w, len(groups), max(tasks, fine["merge"]) + client_side, max(times)))

    load_after = os.getloadavg()
    lines = []
    lines.append("## Cluster: ostrel-dask")
    lines.append("<!-- kept: written by bench/dask_bench.py; bench.py carries it over -->")
    lines.append("")
    lines.append(f"SYNTH (bench/gen_synthetic.py, seed 16) at support {s}, written {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}.")
    lines.append("")
    lines.append(f"- machine: {len(os.sched_getaffinity(0))} CPUs, shared with other work: load average "
                 f"{load_before[0]:.1f} before, {load_after[0]:.1f} after (uptime's 1-minute figure)")
    lines.append("- every run once, end to end (reading, mining, marking, writing to /dev/null); ostrel-dask with "
                 "its local cluster's start")
    lines.append("")
    lines.append("| run | wall (s) | speed against -t 1 | against -t 8 |")
    lines.append("|---|---:|---:|---:|")
    for name, t in rows:
        lines.append(f"| {name} | {t:.1f} | {t1 / t:.2f} | {t8 / t:.2f} |")
    lines.append("")
    lines.append("Overhead on the client (library API on 8 workers, no output written):")
    lines.append("")
    lines.append("| share | tasks | bundles | wall (s) | plan (s) | tasks' wall (s) | merging (s, during the tasks) "
                 "| replay + marking (s) | results (MiB) |")
    lines.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for b in breakdown:
        lines.append(f"| {b['share']:.4f} | {b['count']} | {b['bundles']} | {b['wall']:.1f} | {b['plan']:.2f} | "
                     f"{b['tasks']:.1f} | {b['merge']:.2f} | {b['finish']:.2f} | {b['received'] / 2**20:.0f} |")
    lines.append("")
    lines.append(f"Simulated (greedy schedule of the bundles, largest estimate first, each bundle its tasks' "
                 f"measured seconds + {per_bundle * 1000:.1f} ms of Dask's cost per bundle; each worker's first "
                 f"level {first_level:.2f} s; plus the client's plan and replay/marking, merging overlapped; "
                 f"sum of task seconds {busy:.1f} s):")
    lines.append("")
    lines.append("| workers | bundles | makespan (s) | largest bundle (s) | speed against -t 1 |")
    lines.append("|---:|---:|---:|---:|---:|")
    for w, n, m, big in sim:
        lines.append(f"| {w} | {n} | {m:.1f} | {big:.1f} | {t1 / m:.1f} |")
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if args.results:
        with open(args.results, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
