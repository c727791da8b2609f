#!/usr/bin/env python3
"""The address space Ostrel needs: for each binary, point and thread count,
the smallest `ulimit -v` at which a run completes with correct output, found
by bisection, and the wall time at 1.2 times that limit.

usage:
  address_space.py [--ostrel PATH[=LABEL] ...] [--baseline COMMIT] [--build]
                   [--points DATASET:SUPPORT,...] [--threads 1,8] [--runs N]
                   [--timeout SEC] [--resolution KB] [--out FILE]

  --ostrel PATH=LABEL  a binary to measure (repeatable; default the current
                       tree's build/Ostrel, labelled "now")
  --baseline COMMIT    also measure COMMIT, built by bench.py in
                       bench/work/base-<commit>/ (listed first)
  --build              build the current tree (bench/work/build) and measure it
  --points             default SIGN:0.05,FIFA:0.1
  --threads            OSTREL_THREADS values, default 1,8
  --runs N             timed runs at 1.2 times the limit, interleaved between
                       the binaries (default 3; the median is shown)
  --timeout SEC        a run slower than this does not complete (default 60)
  --resolution KB      bisection stops when the bounds are this close (default 1000)
  --out FILE           writes the table as its own section of FILE (kept by
                       bench/run.sh); without it the table is printed only

A run completes when it exits 0 with its standard output and report equal
(time figures masked) to those of the same binary without a limit on one
thread. Bisection assumes that a larger limit never fails; the table says when
a run at 1.2 times the limit found did fail (the need is not monotonic).
"""
import datetime
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

RUNS = os.path.join(bench.WORK, "aspace")
TOP_KB = 8_000_000
SECTION = "## Address space under `ulimit -v`"


def parse_args(argv):
    opts = {"binaries": [], "baseline": None, "build": False, "points": ["SIGN:0.05", "FIFA:0.1"],
            "threads": ["1", "8"], "runs": 3, "timeout": 60.0, "resolution": 1000, "out": None}
    it = iter(argv)
    for a in it:
        if a == "--ostrel":
            path, _, label = next(it).partition("=")
            opts["binaries"].append((os.path.abspath(path), label or os.path.basename(path)))
        elif a == "--baseline":
            opts["baseline"] = next(it)
        elif a == "--build":
            opts["build"] = True
        elif a == "--points":
            opts["points"] = next(it).split(",")
        elif a == "--threads":
            opts["threads"] = next(it).split(",")
        elif a == "--runs":
            opts["runs"] = int(next(it))
        elif a == "--timeout":
            opts["timeout"] = float(next(it))
        elif a == "--resolution":
            opts["resolution"] = int(next(it))
        elif a == "--out":
            opts["out"] = next(it)
        elif a in ("-h", "--help"):
            print(__doc__)
            sys.exit(0)
        else:
            sys.exit(f"address_space.py: unknown argument '{a}' (see --help)")
    return opts


def run(ostrel, point, prepared, threads, limit_kb, timeout, tag):
    """One run under `ulimit -v limit_kb` (None: no limit). Returns a dict:
    status ("ok", "exitN", "timeout", "wrong" is decided by the caller), wall
    seconds, peak resident KiB, digests."""
    binary, itemcount, translate, structure = prepared
    rundir = os.path.join(RUNS, f"{point.dirname}_{threads}t_{tag}")
    os.makedirs(rundir, exist_ok=True)
    report = os.path.join(rundir, f"FrequentPatterns_{bench.REPORT_TYPE}.txt")
    for p in (report, os.path.join(rundir, "error.tmp")):
        if os.path.exists(p):
            os.remove(p)
    env = dict(os.environ, OSTREL_THREADS=str(threads))
    limit = "unlimited" if limit_kb is None else str(limit_kb)
    # /usr/bin/time measures the program's own peak; the limit is set in a
    # shell that then becomes the timer, so that the measuring process is
    # under it too and small.
    time_path = os.path.join(rundir, "time.txt")
    cmd = ["bash", "-c", 'ulimit -v "$0" && exec "$@"', limit, "/usr/bin/time", "-o", time_path,
           "-f", "%M", ostrel, os.path.relpath(binary, rundir), point.support, str(itemcount),
           bench.REPORT_TYPE, os.path.relpath(translate, rundir), os.path.relpath(structure, rundir)]
    stdout_path = os.path.join(rundir, "stdout.txt")
    with open(stdout_path, "wb") as out, open(os.path.join(rundir, "stderr.txt"), "wb") as err:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=rundir, stdout=out, stderr=err, env=env,
                                start_new_session=True)
        done = bench.wait_capped(proc, start, timeout)
        if done is None:
            return {"status": "timeout", "wall": None, "rss_kib": None}
        status, wall = done
    try:
        with open(time_path) as f:
            rss = int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        rss = None
    return {"status": "ok" if status == 0 else f"exit{status}", "wall": wall, "rss_kib": rss,
            "digests": (bench.stdout_digest(stdout_path), bench.report_digest(report))}


class Case:
    def __init__(self, ostrel, label, point, threads):
        self.ostrel, self.label, self.point, self.threads = ostrel, label, point, threads
        self.reference = None
        self.unlimited = None
        self.limit_kb = None
        self.probes = []
        self.timed = []

    def completes(self, prepared, limit_kb, timeout):
        r = run(self.ostrel, self.point, prepared, self.threads, limit_kb, timeout, self.label)
        ok = r["status"] == "ok" and r["digests"] == self.reference
        if r["status"] == "ok" and not ok:
            r["status"] = "wrong output"
        self.probes.append((limit_kb, r["status"], r["wall"]))
        bench.log(f"   {self.label} {self.point.name} {self.threads}t at {limit_kb} KB: {r['status']}"
                  + (f" in {r['wall']:.2f} s" if r["wall"] is not None else ""))
        return ok, r


def bisect(case, prepared, opts):
    lo, hi = 1000, TOP_KB
    ok, _ = case.completes(prepared, hi, opts["timeout"])
    if not ok:
        case.limit_kb = None
        return
    while hi - lo > opts["resolution"]:
        mid = (lo + hi) // 2
        ok, _ = case.completes(prepared, mid, opts["timeout"])
        if ok:
            hi = mid
        else:
            lo = mid
    case.limit_kb = hi


def fmt_kb(kb):
    return "—" if kb is None else f"{kb:,}"


def table(cases, opts):
    L = [SECTION, "<!-- kept: written by bench/address_space.sh; bench.py carries it over -->", "",
         f"Written {datetime.date.today().isoformat()} by `bash bench/address_space.sh` on "
         f"{bench.nproc()} processors ({bench.cpu_model()}). *Limit*: the smallest `ulimit -v` "
         f"(KB) at which the run completes with its output byte-identical to the run without a "
         f"limit, by bisection to {opts['resolution']:,} KB (a run of more than "
         f"{opts['timeout']:g} s counts as not completing); *resident*: its peak resident set "
         f"without a limit (KiB); *ratio*: limit over resident; *time*: median wall seconds of "
         f"{opts['runs']} runs at 1.2 times the limit, interleaved between the binaries, and "
         f"without a limit.", "",
         "| point | threads | binary | limit (KB) | resident (KiB) | ratio | time at 1.2 × limit (s) "
         "| time without limit (s) |",
         "|---|---|---|---|---|---|---|---|"]
    for c in cases:
        res = c.unlimited["rss_kib"] if c.unlimited else None
        ratio = f"{c.limit_kb / res:.1f}" if c.limit_kb and res else "—"
        walls = [r["wall"] for r in c.timed if r["status"] == "ok"]
        failed = [r["status"] for r in c.timed if r["status"] != "ok"]
        t = f"{statistics.median(walls):.3f}" if walls else "—"
        if failed:
            t += f" ({len(failed)} of {len(c.timed)} failed: {', '.join(sorted(set(failed)))})"
        base = f"{c.unlimited['wall']:.3f}" if c.unlimited and c.unlimited["wall"] else "—"
        L.append(f"| {c.point.name} | {c.threads} | {c.label} | {fmt_kb(c.limit_kb)} | {fmt_kb(res)} "
                 f"| {ratio} | {t} | {base} |")
    return L


def main(argv):
    opts = parse_args(argv)
    binaries = []
    if opts["baseline"]:
        path, short = bench.build_commit(opts["baseline"])
        binaries.append((path, short))
    if opts["build"]:
        binaries.append((bench.build(with_converter=False), bench.current_commit().split()[0]))
    binaries += opts["binaries"]
    if not binaries:
        binaries.append((os.path.join(bench.REPO, "build", "Ostrel"), "now"))
    for path, _ in binaries:
        if not os.access(path, os.X_OK):
            sys.exit(f"address_space.py: {path} is not an executable")
    points = [bench.parse_point(p) for p in opts["points"]]
    cases = [Case(path, label, p, t) for p in points for t in opts["threads"] for path, label in binaries]
    prepared = {p.dataset: bench.prepare_dataset(p.dataset) for p in points}
    for c in cases:
        bench.log(f"== {c.label}: {c.point.name} with {c.threads} thread(s)")
        ref = run(c.ostrel, c.point, prepared[c.point.dataset], "1", None, opts["timeout"] * 10, c.label)
        if ref["status"] != "ok":
            sys.exit(f"address_space.py: {c.label} fails on {c.point.name} without a limit ({ref['status']})")
        c.reference = ref["digests"]
        _, c.unlimited = c.completes(prepared[c.point.dataset], None, opts["timeout"] * 10)
        bisect(c, prepared[c.point.dataset], opts)
    for _ in range(opts["runs"]):
        for c in cases:
            if c.limit_kb:
                _, r = c.completes(prepared[c.point.dataset], c.limit_kb * 6 // 5, opts["timeout"])
                c.timed.append(r)
    lines = table(cases, opts)
    print("\n".join(lines))
    if opts["out"]:
        bench.replace_section(opts["out"], SECTION, lines)
        bench.log(f"== table written to {opts['out']}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
