#!/usr/bin/env python3
"""ostrel-mine on the benchmark points (standard library only).

usage: mine_bench.py [N] [DATASET:SUPPORT ...] [--out FILE]

Builds Ostrel, ostrel-convert and ostrel-mine (Release, bench/work/build),
prepares each dataset as bench.py does, and for each point (default: every
point of bench.py) counts the lines ostrel-mine writes with --closed and
without, then times N times (default 5), interleaved:
  - ostrel-convert to-binary on the text file, then Ostrel on that binary
    with the point's side files (the report written as bench.py runs it);
  - ostrel-mine on the same text file (spmf, written to a file).
Medians of wall time and the largest peak RSS go to a section of
bench/RESULTS.md (or FILE) headed "## ostrel-mine", which bench.py keeps when
it rewrites that file.
"""
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

HEADING = "## ostrel-mine"
KEPT = "<!-- kept: written by bench/mine_bench.py; bench.py carries it over -->"


def build():
    bench.log(f"== building Ostrel, ostrel-convert and ostrel-mine (Release) in {bench.BUILD}")
    subprocess.run(["cmake", "-S", bench.REPO, "-B", bench.BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DOSTREL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", bench.BUILD, "-j", "2", "--target", "Ostrel", "ostrel-convert",
                    "ostrel-mine"], check=True, stdout=subprocess.DEVNULL)
    b = bench.BUILD
    return os.path.join(b, "Ostrel"), os.path.join(b, "tools", "ostrel-convert"), os.path.join(b, "tools",
                                                                                                "ostrel-mine")


GNU_TIME = "/usr/bin/time"


def timed(args, cwd):
    """Wall seconds and peak RSS (bytes, None without GNU time: the rusage of
    a forked child also counts the parent's pages it started with) of one run;
    fails on a non-zero status."""
    rss_file = os.path.join(cwd, "rss.txt")
    gnu = os.access(GNU_TIME, os.X_OK)
    measured = ([GNU_TIME, "-f", "%M", "-o", rss_file] if gnu else []) + args
    start = time.perf_counter()
    p = subprocess.run(measured, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"mine_bench.py: {' '.join(args)} failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
    if not gnu:
        return wall, None
    with open(rss_file) as f:
        return wall, int(f.read().split()[-1]) * 1024


def count_lines(path):
    n = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            n += block.count(b"\n")
    return n


def text_of(name):
    if name in bench.SYNTHETIC:
        return bench.generate_synthetic(name)
    return os.path.join(bench.datasets_dir(), name + ".txt")


def run_point(tools, point, n):
    ostrel, convert, mine = tools
    binary, itemcount, translate, structure = bench.prepare_dataset(point.dataset)
    text = text_of(point.dataset)
    rundir = os.path.join(bench.RUNS, "mine_" + point.dirname)
    os.makedirs(rundir, exist_ok=True)
    out = os.path.join(rundir, "patterns.txt")
    counts = {}
    for closed in (False, True):
        args = [mine, "-s", point.support, "-o", out, text] + (["--closed"] if closed else [])
        timed(args, rundir)
        counts[closed] = count_lines(out)
    converted = os.path.join(rundir, "converted.bin")
    pair, alone, pair_rss, mine_rss = [], [], 0, 0
    for _ in range(n):
        w1, r1 = timed([convert, "to-binary", text, converted], rundir)
        w2, r2 = timed([ostrel, os.path.relpath(converted, rundir), point.support, str(itemcount), "mine",
                        os.path.relpath(translate, rundir), os.path.relpath(structure, rundir)], rundir)
        pair.append(w1 + w2)
        pair_rss = max(pair_rss, r1 or 0, r2 or 0)
        w3, r3 = timed([mine, "-s", point.support, "-o", out, text], rundir)
        alone.append(w3)
        mine_rss = max(mine_rss, r3 or 0)
    ostrel_total = None
    m = re.search(rb"Total of (\d+) large items", subprocess.run(
        [ostrel, os.path.relpath(converted, rundir), point.support, str(itemcount), "mine",
         os.path.relpath(translate, rundir), os.path.relpath(structure, rundir)],
        cwd=rundir, capture_output=True, check=True).stdout)
    if m:
        ostrel_total = int(m.group(1))
    return {
        "point": point.name, "all": counts[False], "closed": counts[True], "ostrel_total": ostrel_total,
        "pair": statistics.median(pair), "mine": statistics.median(alone),
        "pair_rss": pair_rss, "mine_rss": mine_rss,
    }


def commit():
    r = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=bench.REPO, capture_output=True, text=True)
    return r.stdout.strip() or "unknown"


def section(results, n, started, at):
    L = [HEADING, KEPT, "",
         f"ostrel-mine at {at} on the text file of each benchmark point (spmf, to a file, default threads: "
         f"{bench.threads_text()}), against ostrel-convert to-binary on the same file followed by Ostrel "
         f"with the point's side files. Medians of {n} interleaved runs, {started}, "
         f"{bench.cpu_model()}; whole-process wall time and peak RSS.", "",
         "Lines: what ostrel-mine writes without and with --closed; \"= Ostrel\" says whether the first "
         "equals Ostrel's \"Total of N large items\" on the same point.", "",
         "| point | lines | = Ostrel | lines with --closed | convert + Ostrel (s) | ostrel-mine (s) | ratio "
         "| within 1.2× | peak RSS convert/Ostrel (MiB) | peak RSS ostrel-mine (MiB) |",
         "|---|---:|:-:|---:|---:|---:|---:|:-:|---:|---:|"]
    for r in results:
        ratio = r["mine"] / r["pair"]
        L.append(f"| {r['point']} | {r['all']:,} | {'yes' if r['all'] == r['ostrel_total'] else 'no'} "
                 f"| {r['closed']:,} | {r['pair']:.3f} | {r['mine']:.3f} "
                 f"| {ratio:.2f} | {'yes' if ratio <= 1.2 else 'no'} | {r['pair_rss'] / bench.MIB:.1f} "
                 f"| {r['mine_rss'] / bench.MIB:.1f} |")
    return L


def main(argv):
    n = 5
    out = os.path.join(bench.BENCH_DIR, "RESULTS.md")
    chosen = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--out":
            out = argv[i + 1]
            i += 1
        elif a.isdigit():
            n = int(a)
        else:
            chosen.append(bench.parse_point(a))
        i += 1
    points = chosen or [bench.Point(d, s, e, t) for d, s, e, t in bench.POINTS]
    at = commit()
    tools = build()
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    results = []
    for p in points:
        bench.log(f"== {p.name}")
        r = run_point(tools, p, n)
        bench.log(f"   {r['all']} patterns, {r['closed']} closed; convert + Ostrel {r['pair']:.3f} s, "
                  f"ostrel-mine {r['mine']:.3f} s")
        results.append(r)
    bench.replace_section(out, HEADING, section(results, n, started, at))
    return 0 if all(r["mine"] <= 1.2 * r["pair"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
