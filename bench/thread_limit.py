#!/usr/bin/env python3
"""Measures how close the mining phase on many threads comes to the machine's
own limit: one run on T threads against T independent one-thread runs of the
same point started at once, in the same minutes.

  python3 bench/thread_limit.py [N] [DATASET:SUPPORT ...] [--threads T]
                                [--ostrel PATH] [--data DIR] [--out FILE]

The mining phase is Ostrel's "(Total running time)" figure (start-up, the
dataset's check and the mining, before the marking and the report). The
throughput of the T one-thread runs is the sum of 1/t over them; that of the
run on T threads is 1/t. Each of N rounds (default 3) runs both, in an order
that alternates from round to round; the ratio printed (and written as a
Markdown table with --out) is the median over the rounds of
throughput(T threads) / throughput(T processes): 1.0 is the machine's limit.
Default points: FIFA:0.1 SYNTH:0.3 MSNBC:0.01, from bench/work/data (as
bench/run.sh prepares them)."""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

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
    for proc, out in runs:
        if proc.wait() != 0:
            raise SystemExit(f"thread_limit: a run failed (exit {proc.returncode})")
        out.close()


def round_once(ostrel, data, point, threads, work, many_first):
    name, support = point.split(":")
    ratio_parts = {}

    def processes():
        dirs = [os.path.join(work, f"p{k}") for k in range(threads)]
        runs = [start(ostrel, data, name, support, 1, d) for d in dirs]
        finish(runs)
        ratio_parts["processes"] = sum(1.0 / max(mining_seconds(os.path.join(d, "stdout.txt")), 1e-3)
                                       for d in dirs)

    def threaded():
        d = os.path.join(work, "t")
        finish([start(ostrel, data, name, support, threads, d)])
        ratio_parts["threads"] = 1.0 / max(mining_seconds(os.path.join(d, "stdout.txt")), 1e-3)

    for step in ((processes, threaded) if many_first else (threaded, processes)):
        step()
    return ratio_parts["threads"] / ratio_parts["processes"], ratio_parts


def main(argv):
    rounds = 3
    points = []
    threads = 8
    ostrel = os.path.join(HERE, "..", "build", "Ostrel")
    data = os.path.join(HERE, "work", "data")
    out = None
    it = iter(argv)
    for a in it:
        if a == "--threads":
            threads = int(next(it))
        elif a == "--ostrel":
            ostrel = next(it)
        elif a == "--data":
            data = next(it)
        elif a == "--out":
            out = next(it)
        elif ":" in a:
            points.append(a)
        else:
            rounds = int(a)
    points = points or ["FIFA:0.1", "SYNTH:0.3", "MSNBC:0.01"]
    ostrel = os.path.abspath(ostrel)
    data = os.path.abspath(data)
    rows = []
    with tempfile.TemporaryDirectory(prefix="thread_limit.") as work:
        for point in points:
            ratios = []
            tputs = []
            for r in range(rounds):
                ratio, parts = round_once(ostrel, data, point, threads, work, r % 2 == 0)
                ratios.append(ratio)
                tputs.append(parts)
            med = statistics.median(ratios)
            t_thr = statistics.median(1.0 / p["threads"] for p in tputs)
            t_proc = statistics.median(threads / p["processes"] for p in tputs)
            print(f"{point}: {threads} threads {t_thr:.3f} s; {threads} one-thread processes at once "
                  f"{t_proc:.3f} s each; throughput ratio {med:.3f} "
                  f"(rounds: {', '.join(f'{x:.3f}' for x in ratios)})")
            rows.append((point, t_thr, t_proc, med))
    if out:
        with open(out, "w") as f:
            f.write(f"| point | mining, {threads} threads (s) | mining, each of {threads} one-thread processes (s) "
                    f"| throughput ratio |\n|---|---|---|---|\n")
            for point, a, b, c in rows:
                f.write(f"| {point} | {a:.3f} | {b:.3f} | {c:.3f} |\n")


if __name__ == "__main__":
    main(sys.argv[1:])
