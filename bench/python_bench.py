#!/usr/bin/env python3
"""The Python package against ostrel-mine, and its Ctrl-C latency.

usage: python_bench.py [N] [DATASET:SUPPORT ...] [--out FILE]

Builds the package (scripts/python-build, build-python/) and ostrel-mine
(build/), then for each point (default SIGN:0.05) times N times (default 5),
interleaved:
  - ostrel-mine writing every pattern as csv to a file (the whole process);
  - ostrel.mine on the same text file, in a Python process that has imported
    the package: the call, which reads, mines and builds the DataFrame (and
    the mining alone, from the run summary).
Then it measures N times how long ostrel.mine takes to raise
KeyboardInterrupt after a SIGINT, at 8 threads, on an explosive sequence.
Medians go to the section "## Python package" of bench/RESULTS.md (or FILE).
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

HEADING = "## Python package"
PY = "/usr/bin/python3"

WORKER = r"""
import sys, time, ostrel
for line in sys.stdin:
    path, support = line.split()
    t = time.perf_counter()
    frame = ostrel.mine(path, min_support=float(support))
    wall = time.perf_counter() - t
    print(wall, frame.attrs["summary"]["seconds"], len(frame), flush=True)
"""

CANCEL = r"""
import signal, threading, time, ostrel
sent = []
def fire():
    sent.append(time.monotonic())
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
threading.Timer(0.5, fire).start()
try:
    ostrel.mine([[[i] for i in range(24)]], min_count=1, threads=8)
except KeyboardInterrupt:
    print(time.monotonic() - sent[0])
"""


def main(argv):
    out = os.path.join(bench.REPO, "bench", "RESULTS.md")
    if "--out" in argv:
        k = argv.index("--out")
        out = argv[k + 1]
        del argv[k:k + 2]
    n = int(argv[0]) if argv and argv[0].isdigit() else 5
    points = [a.split(":") for a in argv if ":" in a] or [["SIGN", "0.05"]]
    subprocess.run(["bash", os.path.join(bench.REPO, "scripts", "python-build")], check=True,
                   stdout=subprocess.DEVNULL)
    build = os.path.join(bench.REPO, "build")
    subprocess.run(["cmake", "-S", bench.REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", "4", "--target", "ostrel-mine"], check=True,
                   stdout=subprocess.DEVNULL)
    tool = os.path.join(build, "tools", "ostrel-mine")
    env = dict(os.environ, PYTHONPATH=os.path.join(bench.REPO, "build-python", "python"))
    worker = subprocess.Popen([PY, "-c", WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    scratch = os.path.join(bench.REPO, "bench", "work")
    os.makedirs(scratch, exist_ok=True)
    rows = []
    for name, support in points:
        path = os.path.join(bench.datasets_dir(), name + ".txt")
        csv = os.path.join(scratch, "python_bench.csv")
        tool_times, py_times, mining, patterns = [], [], [], None
        for _ in range(n):
            t = time.perf_counter()
            subprocess.run([tool, "-s", support, "-f", "csv", "--no-progress", "-o", csv, path], check=True)
            tool_times.append(time.perf_counter() - t)
            worker.stdin.write(f"{path} {support}\n")
            worker.stdin.flush()
            wall, mined, count = worker.stdout.readline().split()
            py_times.append(float(wall))
            mining.append(float(mined))
            patterns = int(count)
        with open(csv) as f:
            lines = sum(1 for _ in f) - 1
        rows.append((name, support, patterns, lines, statistics.median(tool_times), statistics.median(py_times),
                     statistics.median(mining)))
    worker.stdin.close()
    worker.wait()
    latencies = []
    for _ in range(n):
        p = subprocess.run([PY, "-c", CANCEL], capture_output=True, text=True, env=env, check=True)
        latencies.append(float(p.stdout))
    lines = [HEADING, "",
             f"`python3 bench/python_bench.py {n}`: medians of {n} interleaved runs, wall seconds; "
             "`ostrel.mine` is the call in a Python process that has imported the package "
             "(reading, mining, the DataFrame), `ostrel-mine` the whole process writing csv to a file.", "",
             "| point | patterns | csv lines | ostrel-mine | ostrel.mine | ratio | mining alone |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for name, support, patterns, csv_lines, tool_s, py_s, mined in rows:
        lines.append(f"| {name} {support} | {patterns:,} | {csv_lines:,} | {tool_s:.3f} | {py_s:.3f} | "
                     f"{py_s / tool_s:.2f} | {mined:.3f} |")
    lines += ["", f"Ctrl-C at 8 threads (a sequence of 24 items, SIGINT after 0.5 s) to KeyboardInterrupt: "
              f"median {1000 * statistics.median(latencies):.1f} ms, at most {1000 * max(latencies):.1f} ms "
              f"over {n} runs."]
    print("\n".join(lines))
    bench.replace_section(out, HEADING, lines)
    return 0 if all(r[5] <= 2 * r[4] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
