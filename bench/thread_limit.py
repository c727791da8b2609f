#!/usr/bin/env python3
"""Measures how close the mining phase on many threads comes to the machine's
own limit: one run on T threads against T independent one-thread runs of the
same point started at once, in the same minutes.

  python3 bench/thread_limit.py [N] [DATASET:SUPPORT ...] [--threads T]
                                [--ostrel PATH[=LABEL] ...] [--data DIR] [--out FILE]

The mining phase is Ostrel's "(Total running time)" figure (start-up, the
dataset's check and the mining, before the marking and the report). The
throughput of the T one-thread runs is the sum of 1/t over them; that of the
run on T threads is 1/t. Each of N rounds (default 3) runs both, in an order
that alternates from round to round; the ratio printed (and written as a
Markdown table with --out) is the median over the rounds of
throughput(T threads) / throughput(T processes): 1.0 is the machine's limit.
Each round also times the whole run (the process's wall time, report
included) on T threads and on one thread alone: the speed-up is the median
of their ratios. With several --ostrel, each round runs every build in
turn, in an order that rotates from round to round, so that their figures
are taken in the same minutes.
Default points: FIFA:0.1 SYNTH:0.3 MSNBC:0.01 LEVIATHAN:0.01, from
bench/work/data (as bench/run.sh prepares them)."""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MINING = re.compile(rb"^([0-9.]+) seconds \(Total running time\)$", re.M)


def mining_seconds(stdout_path):
    with open(stdout_path, "rb") as f:
        m = MINING.search(f.read())
    if not m:
        raise SystemExit(f"thread_limit: no mining time in {stdout_path}")
    return float(m.group(1))


def start(ostrel, data, name, support, threads, rundir):
    binary = os.path.join(data, name + ".bin")
    with open(os.path.join(data, name + ".meta.json")) as f:
        itemcount = json.load(f)["itemcount"]
    os.makedirs(rundir, exist_ok=True)
    env = dict(os.environ, OSTREL_THREADS=str(threads))
    out = open(os.path.join(rundir, "stdout.txt"), "wb")
    proc = subprocess.Popen([ostrel, binary, support, str(itemcount), "bench",
                             os.path.join(data, name + ".translate.txt"),
                             os.path.join(data, name + ".structure.txt")],
                            cwd=rundir, stdout=out, stderr=subprocess.DEVNULL, env=env)
    return proc, out


def finish(runs):
    """Waits for the runs; returns the wall seconds from the call to the
    last one's end."""
    for proc, out in runs:
        if proc.wait() != 0:
            raise SystemExit(f"thread_limit: a run failed (exit {proc.returncode})")
        out.close()


def round_once(ostrel, data, point, threads, work, order):
    name, support = point.split(":")
    parts = {}

    def processes():
        dirs = [os.path.join(work, f"p{k}") for k in range(threads)]
        runs = [start(ostrel, data, name, support, 1, d) for d in dirs]
        finish(runs)
        parts["processes"] = sum(1.0 / max(mining_seconds(os.path.join(d, "stdout.txt")), 1e-3)
                                 for d in dirs)

    def threaded():
        d = os.path.join(work, "t")
        began = time.perf_counter()
        finish([start(ostrel, data, name, support, threads, d)])
        parts["whole threads"] = time.perf_counter() - began
        parts["threads"] = 1.0 / max(mining_seconds(os.path.join(d, "stdout.txt")), 1e-3)

    def alone():
        d = os.path.join(work, "a")
        began = time.perf_counter()
        finish([start(ostrel, data, name, support, 1, d)])
        parts["whole one"] = time.perf_counter() - began

    steps = (processes, threaded, alone)
    for k in range(3):
        steps[(k + order) % 3]()
    return parts


def main(argv):
    rounds = 3
    points = []
    threads = 8
    builds = []
    data = os.path.join(HERE, "work", "data")
    out = None
    it = iter(argv)
    for a in it:
        if a == "--threads":
            threads = int(next(it))
        elif a == "--ostrel":
            path, _, label = next(it).partition("=")
            builds.append((os.path.abspath(path), label or path))
        elif a == "--data":
            data = next(it)
        elif a == "--out":
            out = next(it)
        elif ":" in a:
            points.append(a)
        else:
            rounds = int(a)
    points = points or ["FIFA:0.1", "SYNTH:0.3", "MSNBC:0.01", "LEVIATHAN:0.01"]
    builds = builds or [(os.path.abspath(os.path.join(HERE, "..", "build", "Ostrel")), "this tree")]
    data = os.path.abspath(data)
    rows = []
    with tempfile.TemporaryDirectory(prefix="thread_limit.") as work:
        for point in points:
            taken = {label: [] for _, label in builds}
            for r in range(rounds):
                for k in range(len(builds)):
                    ostrel, label = builds[(k + r) % len(builds)]
                    taken[label].append(round_once(ostrel, data, point, threads, work, r))
            for _, label in builds:
                tputs = taken[label]
                ratio = statistics.median(p["threads"] / p["processes"] for p in tputs)
                t_thr = statistics.median(1.0 / p["threads"] for p in tputs)
                t_proc = statistics.median(threads / p["processes"] for p in tputs)
                one = statistics.median(p["whole one"] for p in tputs)
                many = statistics.median(p["whole threads"] for p in tputs)
                speedup = statistics.median(p["whole one"] / p["whole threads"] for p in tputs)
                each = ", ".join(f"{p['threads'] / p['processes']:.3f}" for p in tputs)
                print(f"{point} [{label}]: mining on {threads} threads {t_thr:.3f} s; {threads} one-thread "
                      f"processes at once {t_proc:.3f} s each; throughput ratio {ratio:.3f} (rounds: "
                      f"{each}); whole run "
                      f"{one:.3f} s on one thread, {many:.3f} s on {threads}: {speedup:.2f}x", flush=True)
                rows.append((point, label, t_thr, t_proc, ratio, one, many, speedup))
    if out:
        with open(out, "w") as f:
            f.write(f"| point | build | mining, {threads} threads (s) | mining, each of {threads} one-thread "
                    f"processes (s) | throughput ratio | whole run, 1 thread (s) | whole run, {threads} threads "
                    f"(s) | speed-up |\n|---|---|---:|---:|---:|---:|---:|---:|\n")
            for point, label, a, b, c, d, e, g in rows:
                f.write(f"| {point} | {label} | {a:.3f} | {b:.3f} | {c:.3f} | {d:.3f} | {e:.3f} | {g:.2f}x |\n")


if __name__ == "__main__":
    main(sys.argv[1:])
