#!/usr/bin/env python3
"""Benchmarks and output-identity checks for Ostrel (standard library only).

usage:
  bench.py run [N] [DATASET:SUPPORT ...] [options]
      Builds Ostrel (Release, bench/work/build), prepares the datasets, runs
      every selected point N times (default 5) one after the other, and writes
      a Markdown report (bench/RESULTS.md for a full run, bench/work/RESULTS.md
      when points are selected, unless --out is given).
      --no-scaling     skip the LEVIATHAN scaling table
      --scaling        add the scaling table even when points are selected
      --scaling-only   only the scaling table
  bench.py identity [--record] [DATASET:SUPPORT ...] [options]
      Runs every point (benchmark and scaling points) once and compares the
      sha256 of its standard output and report, with the time figures masked,
      against bench/digests.txt; exits 1 listing the points that differ.
      --record writes (or, for selected points, updates) bench/digests.txt.

common options:
  --ostrel PATH    use this Ostrel binary instead of building one
  --no-build       use bench/work/build/Ostrel as it is
  --timeout SEC    cap on a single run (default 600); a capped point is
                   recorded as "timeout"
  --python-timer   measure with os.wait4 even if /usr/bin/time is available
  --out FILE       where `run` writes its report

The shared datasets are found at $OSTREL_DATASETS, or else at
<repository>/../shared/datasets.
"""
import datetime
import hashlib
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
from array import array

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
WORK = os.path.join(BENCH_DIR, "work")
DATA = os.path.join(WORK, "data")
RUNS = os.path.join(WORK, "runs")
BUILD = os.path.join(WORK, "build")
DIGESTS = os.path.join(BENCH_DIR, "digests.txt")
REPORT_TYPE = "bench"
MIB = 1048576.0

# (dataset, support, expected frequent patterns, target wall seconds)
POINTS = [
    ("LEVIATHAN", "0.02", 33387, 0.58),
    ("LEVIATHAN", "0.01", 167189, 1.6),
    ("BIBLE", "0.01", 23340, 1.2),
    ("SIGN", "0.1", 110417, 0.4),
    ("FIFA", "0.1", 40642, 6.8),
    ("BMS1", "0.0007", 27403, 0.4),
    ("KOSARAK10K", "0.002", 19477, 0.34),
    ("MSNBC", "0.01", 45279, 0.8),
    ("ONLINERETAIL2", "0.1", 16962, 0.62),
]
SCALING_DATASET = "LEVIATHAN"
SCALING_SUPPORTS = ["0.05", "0.03", "0.02", "0.015", "0.01"]


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def repo_root():
    try:
        out = subprocess.run(["git", "rev-parse", "--show-toplevel"], cwd=BENCH_DIR,
                             capture_output=True, text=True, check=True).stdout.strip()
        if out:
            return out
    except (OSError, subprocess.CalledProcessError):
        pass
    return os.path.dirname(BENCH_DIR)


REPO = repo_root()


def datasets_dir():
    d = os.environ.get("OSTREL_DATASETS") or os.path.join(REPO, "..", "shared", "datasets")
    return os.path.abspath(d)


# ---------------------------------------------------------------- points

class Point:
    def __init__(self, dataset, support, expected=None, target=None):
        self.dataset = dataset
        self.support = support
        self.expected = expected
        self.target = target

    @property
    def name(self):
        return f"{self.dataset}:{self.support}"

    @property
    def key(self):
        return (self.dataset, float(self.support))

    @property
    def dirname(self):
        return f"{self.dataset}_{self.support}"


def known_point(dataset, support):
    for d, s, e, t in POINTS:
        if d == dataset and float(s) == float(support):
            return Point(d, s, e, t)
    for s in SCALING_SUPPORTS:
        if dataset == SCALING_DATASET and float(s) == float(support):
            return Point(dataset, s)
    return Point(dataset, support)


def parse_point(text):
    if ":" not in text:
        sys.exit(f"bench.py: point '{text}' is not DATASET:SUPPORT")
    dataset, support = text.rsplit(":", 1)
    try:
        if not float(support) > 0:
            raise ValueError
    except ValueError:
        sys.exit(f"bench.py: bad support in point '{text}'")
    return known_point(dataset, support)


def main_points():
    return [Point(*p) for p in POINTS]


def scaling_points():
    return [known_point(SCALING_DATASET, s) for s in SCALING_SUPPORTS]


def unique(points):
    seen, out = set(), []
    for p in points:
        if p.key not in seen:
            seen.add(p.key)
            out.append(p)
    return out


# ---------------------------------------------------------------- build

def build(with_converter=True):
    log(f"== building Ostrel (Release) in {os.path.relpath(BUILD, REPO)}")
    subprocess.run(["cmake", "-S", REPO, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DOSTREL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    jobs = str(max(1, min(2, os.cpu_count() or 1)))
    subprocess.run(["cmake", "--build", BUILD, "-j", jobs, "--target", "Ostrel"],
                   check=True, stdout=subprocess.DEVNULL)
    if with_converter:
        r = subprocess.run(["cmake", "--build", BUILD, "-j", jobs, "--target", "ostrel-convert"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            log("warning: ostrel-convert did not build; the benchmark does not need it")
    return os.path.join(BUILD, "Ostrel")


def converter_path():
    p = os.path.join(BUILD, "tools", "ostrel-convert")
    if os.path.isfile(p) and os.access(p, os.X_OK):
        return p
    p = os.path.join(BUILD, "ostrel-convert")
    return p if os.path.isfile(p) and os.access(p, os.X_OK) else None


# ---------------------------------------------------------------- datasets

CONVERSION_VERSION = 1


def text_to_binary(src, dst):
    """Text dataset to Ostrel's binary format: every token as a little-endian
    32-bit int (items, -1 ends an itemset, -2 ends a sequence). Returns the
    largest item id (the itemcount to give Ostrel)."""
    data = array("i")
    largest = 0
    with open(src, "r", encoding="ascii") as f:
        for lineno, line in enumerate(f, 1):
            tokens = line.split()
            if not tokens or tokens[0][0] in "@#":
                continue
            values = [int(t) for t in tokens]
            if min(values) < -2:
                raise ValueError(f"{src}:{lineno}: negative value other than -1 and -2")
            if values[-1] != -2:
                raise ValueError(f"{src}:{lineno}: the sequence does not end with -2")
            m = max(values)
            if m > largest:
                largest = m
            data.extend(values)
    if sys.byteorder != "little":
        data.byteswap()
    tmp = dst + ".part"
    with open(tmp, "wb") as f:
        f.write(data.tobytes())
    os.replace(tmp, dst)
    return largest


def prepare_dataset(name):
    """Binary dataset and side files in bench/work/data, rebuilt only when
    older than their sources. Returns (binary, itemcount, translate, structure)."""
    src_dir = datasets_dir()
    src = os.path.join(src_dir, name + ".txt")
    sides = os.path.join(src_dir, "sides.py")
    if not os.path.isfile(src):
        sys.exit(f"bench.py: dataset {src} not found (set OSTREL_DATASETS)")
    os.makedirs(DATA, exist_ok=True)
    binary = os.path.join(DATA, name + ".bin")
    meta_path = os.path.join(DATA, name + ".meta.json")
    translate = os.path.join(DATA, name + ".translate.txt")
    structure = os.path.join(DATA, name + ".structure.txt")

    st = os.stat(src)
    source_id = {"size": st.st_size, "mtime": st.st_mtime, "version": CONVERSION_VERSION}
    meta = None
    if os.path.isfile(meta_path) and os.path.isfile(binary):
        try:
            with open(meta_path) as f:
                meta = json.load(f)
        except (OSError, ValueError):
            meta = None
    if meta is None or meta.get("source") != source_id:
        log(f"== converting {name}.txt to binary")
        itemcount = text_to_binary(src, binary)
        meta = {"source": source_id, "itemcount": itemcount}
        with open(meta_path, "w") as f:
            json.dump(meta, f)
        cross_check_converter(src, binary, itemcount)
    itemcount = meta["itemcount"]

    newest_input = max(os.path.getmtime(binary), os.path.getmtime(sides))
    if not all(os.path.isfile(p) and os.path.getmtime(p) >= newest_input
               for p in (translate, structure)):
        log(f"== side files for {name}")
        subprocess.run([sys.executable, sides, binary, str(itemcount), translate, structure],
                       check=True)
    return binary, itemcount, translate, structure


def cross_check_converter(src, binary, itemcount):
    """If ostrel-convert is built, check that it agrees with the conversion
    above (a warning only: the benchmark never depends on it)."""
    conv = converter_path()
    if not conv:
        return
    tmp = binary + ".convert-check"
    try:
        r = subprocess.run([conv, "to-binary", src, tmp], capture_output=True, text=True,
                           timeout=120)
        same = (r.returncode == 0 and os.path.isfile(tmp)
                and r.stdout.strip() == str(itemcount) and filecmp_bytes(tmp, binary))
        if not same:
            log(f"warning: ostrel-convert disagrees on {os.path.basename(src)} "
                f"(exit {r.returncode}, printed {r.stdout.strip()!r}, expected {itemcount})")
    except (OSError, subprocess.TimeoutExpired) as e:
        log(f"warning: ostrel-convert check failed: {e}")
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def filecmp_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


# ---------------------------------------------------------------- one run

TIME_FORMAT = "%e %U %S %M"
TIMING_LINE = re.compile(r"^([0-9]+\.[0-9]+) seconds (\(Total running time(?: after sort, and output\.)?\))$")
SUMMARY_FIELD = re.compile(rb"(Total|CloSpan|Measure|Display):([^\t]*)")


def run_once(ostrel, point, prepared, timeout, use_gnu_time):
    """Runs Ostrel once in bench/work/runs/<point>/ and returns a dict of
    measurements, or {"timeout": True}."""
    binary, itemcount, translate, structure = prepared
    rundir = os.path.join(RUNS, point.dirname)
    os.makedirs(rundir, exist_ok=True)
    report = os.path.join(rundir, f"FrequentPatterns_{REPORT_TYPE}.txt")
    for p in (report, os.path.join(rundir, "error.tmp")):
        if os.path.exists(p):
            os.remove(p)
    # Relative paths: the dataset name printed on standard output must not
    # depend on where the repository is checked out.
    args = [ostrel, os.path.relpath(binary, rundir), point.support, str(itemcount), REPORT_TYPE,
            os.path.relpath(translate, rundir), os.path.relpath(structure, rundir)]
    stdout_path = os.path.join(rundir, "stdout.txt")
    stderr_path = os.path.join(rundir, "stderr.txt")
    time_path = os.path.join(rundir, "time.txt")
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        if use_gnu_time:
            cmd = ["/usr/bin/time", "-o", time_path, "-f", TIME_FORMAT] + args
        else:
            cmd = args
        start = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=rundir, stdout=out, stderr=err, start_new_session=True)
        rusage = None
        hwm_kib = 0
        deadline = start + timeout
        if use_gnu_time:
            # A blocking wait, so that the wall time ends when the process
            # does (a wait with a timeout polls, up to 50 ms late); a timer
            # stops the run at the cap.
            capped = threading.Event()

            def cap():
                capped.set()
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

            timer = threading.Timer(timeout, cap)
            timer.start()
            status = proc.wait()
            wall = time.monotonic() - start
            timer.cancel()
            if capped.is_set():
                return {"timeout": True}
        while not use_gnu_time:
            hwm_kib = max(hwm_kib, read_vmhwm(proc.pid))
            pid, wstatus, ru = os.wait4(proc.pid, os.WNOHANG)
            if pid == proc.pid:
                wall = time.monotonic() - start
                rusage = ru
                status = os.waitstatus_to_exitcode(wstatus)
                proc.returncode = status
                break
            if time.monotonic() < deadline:
                time.sleep(0.001)
                continue
            # Over the cap: stop the process group this run started.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
            return {"timeout": True}
    if use_gnu_time:
        with open(time_path) as f:
            fields = f.read().split()[-4:]
        user, sys_t, rss_kib = float(fields[1]), float(fields[2]), int(fields[3])
    else:
        # ru_maxrss would count this Python process, whose memory the child
        # held between fork and exec; the sampled high-water mark of the
        # program itself is used instead (it misses at most the last ms).
        user, sys_t = rusage.ru_utime, rusage.ru_stime
        rss_kib = hwm_kib or rusage.ru_maxrss
    result = {"timeout": False, "status": status, "wall": wall, "user": user, "sys": sys_t,
              "rss": rss_kib * 1024}
    result.update(parse_stdout(stdout_path))
    result.update(parse_report(report))
    result["stdout_digest"] = stdout_digest(stdout_path)
    result["report_digest"] = report_digest(report)
    return result


def read_vmhwm(pid):
    """Peak resident set (KiB) of a running process, 0 if unknown."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


def parse_stdout(path):
    r = {"mining_s": None, "after_output_s": None, "patterns": None, "no_opposite_lines": 0}
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            m = TIMING_LINE.match(line)
            if m:
                key = "after_output_s" if "after sort" in m.group(2) else "mining_s"
                r[key] = float(m.group(1))
                continue
            m = re.match(r"^Total of (-?[0-9]+) large items\.$", line)
            if m:
                r["patterns"] = int(m.group(1))
                continue
            m = re.match(r"^# of projected datasets: (-?[0-9]+)$", line)
            if m:
                r["projected"] = int(m.group(1))
                continue
            m = re.match(r"^Maximum memory usage: ([0-9.]+)MB$", line)
            if m:
                r["own_memory_mb"] = float(m.group(1))
                continue
            if line.startswith("Pas d'oppos"):
                r["no_opposite_lines"] += 1
    return r


def report_summary_line(path):
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        size = f.tell()
        f.seek(max(0, size - 4096))
        tail = f.read()
    return tail.rsplit(b"\n", 1)[-1]


def parse_report(path):
    line = report_summary_line(path)
    r = {}
    if line is None:
        return r
    for m in re.finditer(rb"([A-Za-z]+):([^\t]*)", line):
        key, value = m.group(1).decode(), m.group(2).decode()
        try:
            r["report_" + key] = int(value) if key in ("Patterns", "NbItemsWithoutOpposed") \
                else float(value)
        except ValueError:
            pass
    return r


def stdout_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for raw in f:
            text = raw.decode("utf-8", "surrogateescape")
            body = text.rstrip("\n")
            m = TIMING_LINE.match(body)
            if m:
                text = "<t> seconds " + m.group(2) + text[len(body):]
            h.update(text.encode("utf-8", "surrogateescape"))
    return h.hexdigest()


def mask_summary(line):
    return SUMMARY_FIELD.sub(lambda m: m.group(1) + b":<t>", line)


def report_digest(path):
    """sha256 of the report with the four time figures of its summary line
    (the part after the last newline) masked."""
    if not os.path.isfile(path):
        return "missing"
    h = hashlib.sha256()
    pending = b""
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            buf = pending + chunk
            cut = buf.rfind(b"\n")
            if cut < 0:
                pending = buf
            else:
                h.update(buf[:cut + 1])
                pending = buf[cut + 1:]
    h.update(mask_summary(pending))
    return h.hexdigest()


# ---------------------------------------------------------------- digests file

def read_digests():
    d = {}
    if os.path.isfile(DIGESTS):
        with open(DIGESTS) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and not line.startswith("#"):
                    d[parts[0]] = (parts[1], parts[2])
    return d


def digest_key(point):
    return f"{point.dataset}:{float(point.support):g}"


def write_digests(entries, ostrel_desc):
    lines = ["# Ostrel output digests per point: sha256 of standard output (the two",
             "# '<t> seconds' figures masked) and of the report (the Total, CloSpan,",
             "# Measure and Display figures of the summary line masked).",
             f"# recorded {datetime.datetime.now().astimezone().isoformat(timespec='seconds')}"
             f" with {ostrel_desc}",
             "# point stdout-sha256 report-sha256"]
    order = {digest_key(p): i for i, p in enumerate(unique(main_points() + scaling_points()))}
    for key in sorted(entries, key=lambda k: (order.get(k, len(order)), k)):
        lines.append(f"{key} {entries[key][0]} {entries[key][1]}")
    with open(DIGESTS, "w") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------- helpers

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, digits=3):
    if v is None:
        return "—"
    if isinstance(v, int):
        return f"{v:,}"
    return f"{v:.{digits}f}"


def memory_bound(binary_size, patterns):
    return 1.5 * binary_size + 100 * (patterns or 0) + 16 * MIB


def describe_binary(path, built):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        h.update(f.read())
    desc = {"path": os.path.relpath(path, REPO) if path.startswith(REPO) else path,
            "sha256": h.hexdigest()[:16], "built": built}
    if built:
        try:
            head = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=REPO,
                                  capture_output=True, text=True, check=True).stdout.strip()
            dirty = subprocess.run(["git", "status", "--porcelain", "--", "src", "CMakeLists.txt"],
                                   cwd=REPO, capture_output=True, text=True).stdout.strip()
            desc["commit"] = head + (" + uncommitted changes in src/" if dirty else "")
        except (OSError, subprocess.CalledProcessError):
            desc["commit"] = "unknown"
    return desc


def binary_text(desc):
    if desc["built"]:
        return f"built from commit {desc['commit']} (Release), sha256 {desc['sha256']}…"
    return f"binary {desc['path']} (sha256 {desc['sha256']}…)"


def nproc():
    try:
        return subprocess.run(["nproc"], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return str(os.cpu_count())


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


# ---------------------------------------------------------------- options

def parse_args(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__)
        sys.exit(0 if argv else 2)
    mode = argv[0]
    if mode not in ("run", "identity"):
        sys.exit(f"bench.py: unknown mode '{mode}'\n{__doc__}")
    opts = {"mode": mode, "n": 5, "points": [], "scaling": None, "scaling_only": False,
            "ostrel": None, "build": True, "timeout": 600.0, "python_timer": False,
            "out": None, "record": False}
    rest = argv[1:]
    i = 0
    while i < len(rest):
        a = rest[i]
        if a == "--no-scaling":
            opts["scaling"] = False
        elif a == "--scaling":
            opts["scaling"] = True
        elif a == "--scaling-only":
            opts["scaling_only"] = True
        elif a == "--record" and mode == "identity":
            opts["record"] = True
        elif a == "--no-build":
            opts["build"] = False
        elif a == "--python-timer":
            opts["python_timer"] = True
        elif a in ("--ostrel", "--timeout", "--out"):
            if i + 1 >= len(rest):
                sys.exit(f"bench.py: {a} needs a value")
            i += 1
            if a == "--ostrel":
                opts["ostrel"] = os.path.abspath(rest[i])
            elif a == "--timeout":
                opts["timeout"] = float(rest[i])
            else:
                opts["out"] = os.path.abspath(rest[i])
        elif a.startswith("-") and not re.match(r"^-?[0-9]", a):
            sys.exit(f"bench.py: unknown option '{a}'")
        elif mode == "run" and re.fullmatch(r"[0-9]+", a) and not opts["points"]:
            opts["n"] = int(a)
            if opts["n"] < 1:
                sys.exit("bench.py: N must be at least 1")
        else:
            opts["points"].append(parse_point(a))
        i += 1
    return opts


def get_ostrel(opts):
    if opts["ostrel"]:
        if not os.access(opts["ostrel"], os.X_OK):
            sys.exit(f"bench.py: {opts['ostrel']} is not executable")
        return opts["ostrel"], describe_binary(opts["ostrel"], False)
    path = build() if opts["build"] else os.path.join(BUILD, "Ostrel")
    if not os.access(path, os.X_OK):
        sys.exit(f"bench.py: {path} not found (run without --no-build)")
    return path, describe_binary(path, True)


# ---------------------------------------------------------------- identity mode

def identity(opts):
    ostrel, desc = get_ostrel(opts)
    selected = opts["points"] or unique(main_points() + scaling_points())
    recorded = read_digests()
    use_gnu_time = os.access("/usr/bin/time", os.X_OK) and not opts["python_timer"]
    got, differing = {}, []
    for p in selected:
        prepared = prepare_dataset(p.dataset)
        log(f"== {p.name}")
        r = run_once(ostrel, p, prepared, opts["timeout"], use_gnu_time)
        key = digest_key(p)
        if r["timeout"]:
            got[key] = ("timeout", "timeout")
        elif r["status"] != 0:
            got[key] = (f"exit{r['status']}", r["report_digest"])
        else:
            got[key] = (r["stdout_digest"], r["report_digest"])
        if not opts["record"]:
            want = recorded.get(key)
            if want is None:
                differing.append(f"{p.name}: no recorded digest")
            elif want != got[key]:
                which = [n for n, a, b in (("stdout", want[0], got[key][0]),
                                           ("report", want[1], got[key][1])) if a != b]
                differing.append(f"{p.name}: {' and '.join(which)} differ")
            log(f"   {'same' if want == got[key] else 'DIFFERENT'}")
    if opts["record"]:
        merged = dict(recorded) if opts["points"] else {}
        merged.update(got)
        write_digests(merged, binary_text(desc))
        print(f"recorded {len(got)} points in {os.path.relpath(DIGESTS, REPO)}")
        return 0
    if differing:
        print("outputs differ from bench/digests.txt:")
        for d in differing:
            print("  " + d)
        return 1
    print(f"all {len(selected)} points identical to bench/digests.txt")
    return 0


# ---------------------------------------------------------------- run mode

def bench_point(ostrel, p, n, opts, use_gnu_time, recorded):
    prepared = prepare_dataset(p.dataset)
    load = os.getloadavg()[0]
    runs = []
    for i in range(n):
        r = run_once(ostrel, p, prepared, opts["timeout"], use_gnu_time)
        if r["timeout"]:
            log(f"   {p.name} run {i + 1}/{n}: timeout (> {opts['timeout']:g} s); "
                "the remaining runs are skipped")
            runs.append(r)
            break
        log(f"   {p.name} run {i + 1}/{n}: wall {r['wall']:.3f} s, "
            f"RSS {r['rss'] / MIB:.1f} MiB, patterns {r.get('patterns')}")
        runs.append(r)
    done = [r for r in runs if not r["timeout"]]
    s = {"point": p.name, "dataset": p.dataset, "support": p.support, "expected": p.expected,
         "target": p.target, "n": n, "runs": runs, "timeout": len(done) < len(runs),
         "binary_size": os.path.getsize(prepared[0]), "itemcount": prepared[1],
         "load": load}
    if not done:
        return s
    for k in ("wall", "user", "sys", "rss", "mining_s", "after_output_s", "report_Total",
              "report_CloSpan", "report_Measure", "report_Display"):
        vals = [r.get(k) for r in done]
        s[k] = median(vals)
        s[k + "_min"] = min((v for v in vals if v is not None), default=None)
        s[k + "_max"] = max((v for v in vals if v is not None), default=None)
    s["status"] = sorted({r["status"] for r in done})
    s["patterns"] = done[0].get("patterns")
    s["patterns_all_same"] = len({r.get("patterns") for r in done}) == 1
    s["report_Patterns"] = done[0].get("report_Patterns")
    s["report_NbItemsWithoutOpposed"] = done[0].get("report_NbItemsWithoutOpposed")
    s["no_opposite_lines"] = done[0].get("no_opposite_lines")
    s["projected"] = done[0].get("projected")
    s["own_memory_mb"] = done[0].get("own_memory_mb")
    digests = {(r["stdout_digest"], r["report_digest"]) for r in done}
    s["runs_identical"] = len(digests) == 1
    want = recorded.get(digest_key(p))
    s["baseline"] = None if want is None else (want in digests and len(digests) == 1)
    s["bound"] = memory_bound(s["binary_size"], s["patterns"])
    return s


def threads_text():
    value = os.environ.get("OSTREL_THREADS", "")
    if value:
        return f"OSTREL_THREADS={value}"
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    return f"the default, one per processor up to 8: {min(cpus, 8)} here (OSTREL_THREADS unset)"


def yes_no(ok):
    return "—" if ok is None else ("yes" if ok else "**no**")


def write_results(path, opts, desc, results, scaling, started, use_gnu_time):
    now = datetime.datetime.now().astimezone()
    L = []
    L.append("# Ostrel benchmark results")
    L.append("")
    L.append(f"- date: {now.strftime('%Y-%m-%d %H:%M %Z')} (started {started})")
    L.append(f"- machine: {nproc()} cores (nproc), {cpu_model()}, {platform.system()} "
             f"{platform.release()}")
    L.append(f"- Ostrel: {binary_text(desc)}")
    L.append(f"- mining threads: {threads_text()}")
    L.append(f"- runs per point: {opts['n']}, one at a time; figures are medians; "
             f"a single run is capped at {opts['timeout']:g} s")
    loads = [s["load"] for s in results + scaling]
    if loads:
        L.append(f"- 1-minute load average when each point started: {min(loads):.2f} to "
                 f"{max(loads):.2f} (other work on the machine shows up as spread between runs;"
                 " see min/max per point)")
    L.append("- wall: elapsed time measured around the process; user, sys and peak RSS: "
             + ("`/usr/bin/time -f '%e %U %S %M'`" if use_gnu_time
                else "os.wait4 resource usage (user, sys) and the VmHWM of /proc/PID/status "
                "sampled every millisecond (peak RSS)"))
    L.append("- MiB = 2^20 bytes. Memory bound = 1.5 × binary dataset size + 100 bytes × "
             "frequent patterns + 16 MiB, compared with the median peak RSS")
    L.append("- command: `bench/run.sh " + " ".join(sys.argv[2:]) + "`"
             if len(sys.argv) > 2 else "- command: `bench/run.sh`")
    L.append("- reproduce / regenerate: `bench/run.sh [N] [DATASET:SUPPORT ...] "
             "[--no-scaling]`; output identity: `bench/check_identity.sh`")
    L.append("")
    if results:
        L.append("## Summary")
        L.append("")
        L.append("| point | patterns | expected | count matches | wall s | target s | target met "
                 "| user s | sys s | peak RSS MiB | memory bound MiB | bound met "
                 "| output = digests.txt |")
        L.append("|---|---:|---:|---|---:|---:|---|---:|---:|---:|---:|---|---|")
        for s in results:
            L.append(summary_row(s))
        L.append("")
        L.append("## Where the time goes")
        L.append("")
        L.append("Medians of the run's own figures. Standard output: *mining* is the "
                 "\"(Total running time)\" line (reading the side files and mining), *total* the "
                 "\"(Total running time after sort, and output.)\" line; *after mining* is "
                 "total − mining (closed/max pruning and the report). Report summary line: "
                 "Total, CloSpan (= Total − Measure − Display), Measure, Display.")
        L.append("")
        L.append("| point | wall s | stdout: mining s | stdout: total s | after mining s "
                 "| report Total s | CloSpan s | Measure s | Display s |")
        L.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for s in results:
            if s.get("wall") is None:
                L.append(f"| {s['point']} | timeout | | | | | | | |")
                continue
            after = (None if s["mining_s"] is None or s["after_output_s"] is None
                     else s["after_output_s"] - s["mining_s"])
            L.append(f"| {s['point']} | {fmt(s['wall'])} | {fmt(s['mining_s'])} "
                     f"| {fmt(s['after_output_s'])} | {fmt(after)} | {fmt(s['report_Total'])} "
                     f"| {fmt(s['report_CloSpan'])} | {fmt(s['report_Measure'])} "
                     f"| {fmt(s['report_Display'])} |")
        L.append("")
    if scaling:
        L.append(f"## Scaling: {SCALING_DATASET}")
        L.append("")
        L.append("| support | patterns | wall s | peak RSS MiB | ms per 1000 patterns |")
        L.append("|---:|---:|---:|---:|---:|")
        for s in scaling:
            if s.get("wall") is None:
                L.append(f"| {s['support']} | — | timeout | — | — |")
                continue
            per = (1000.0 * s["wall"] / (s["patterns"] / 1000.0)) if s["patterns"] else None
            L.append(f"| {s['support']} | {fmt(s['patterns'])} | {fmt(s['wall'])} "
                     f"| {fmt(s['rss'] / MIB, 1)} | {fmt(per, 2)} |")
        L.append("")
    detailed = results + [s for s in scaling if s["point"] not in {r["point"] for r in results}]
    if detailed:
        L.append("## Points")
        for s in detailed:
            L.extend(point_section(s))
    with open(path, "w") as f:
        f.write("\n".join(L))
        f.write("\n")


def summary_row(s):
    if s.get("wall") is None:
        return (f"| {s['point']} | — | {fmt(s['expected'])} | — | timeout | {fmt(s['target'], 2)} "
                f"| **no** | — | — | — | — | — | — |")
    count_ok = None if s["expected"] is None else s["patterns"] == s["expected"]
    target_ok = None if s["target"] is None else s["wall"] <= s["target"]
    bound_ok = s["rss"] <= s["bound"]
    return (f"| {s['point']} | {fmt(s['patterns'])} | {fmt(s['expected'])} | {yes_no(count_ok)} "
            f"| {fmt(s['wall'])} | {fmt(s['target'], 2)} | {yes_no(target_ok)} "
            f"| {fmt(s['user'])} | {fmt(s['sys'])} | {fmt(s['rss'] / MIB, 1)} "
            f"| {fmt(s['bound'] / MIB, 1)} | {yes_no(bound_ok)} | {yes_no(s['baseline'])} |")


def point_section(s):
    L = ["", f"### {s['dataset']} at support {s['support']}", ""]
    L.append(f"binary dataset {s['binary_size']:,} bytes, itemcount {s['itemcount']}; "
             f"{len(s['runs'])} run(s); load average at start {s['load']:.2f}"
             + ("; **timeout**" if s["timeout"] else ""))
    L.append("")
    if s.get("wall") is None:
        return L
    L.append("| figure | median | min | max |")
    L.append("|---|---:|---:|---:|")
    rows = [("wall s", "wall", 1), ("user s", "user", 1), ("sys s", "sys", 1),
            ("peak RSS MiB", "rss", MIB),
            ("stdout: Total running time s", "mining_s", 1),
            ("stdout: after sort, and output s", "after_output_s", 1),
            ("report: Total s", "report_Total", 1), ("report: CloSpan s", "report_CloSpan", 1),
            ("report: Measure s", "report_Measure", 1), ("report: Display s", "report_Display", 1)]
    for label, k, scale in rows:
        vals = [s.get(k), s.get(k + "_min"), s.get(k + "_max")]
        vals = [None if v is None else v / scale for v in vals]
        digits = 1 if k == "rss" else 3
        L.append(f"| {label} | " + " | ".join(fmt(v, digits) for v in vals) + " |")
    L.append("")
    count = "" if s["expected"] is None else (
        " (expected " + fmt(s["expected"]) + (", matches" if s["patterns"] == s["expected"]
                                             else ", **differs**") + ")")
    L.append(f"- patterns (\"Total of N large items.\"): {fmt(s['patterns'])}{count}"
             + ("" if s["patterns_all_same"] else " — **differs between runs**"))
    if s["target"] is not None:
        L.append(f"- target ≤ {s['target']:g} s: " + ("met" if s["wall"] <= s["target"]
                                                     else "**not met**")
                 + f" (median {s['wall']:.3f} s)")
    L.append(f"- memory bound {s['bound'] / MIB:.1f} MiB: "
             + ("met" if s["rss"] <= s["bound"] else "**not met**")
             + f" (median peak RSS {s['rss'] / MIB:.1f} MiB)")
    L.append(f"- report: Patterns {fmt(s['report_Patterns'])}, NbItemsWithoutOpposed "
             f"{fmt(s['report_NbItemsWithoutOpposed'])}; \"Pas d'opposé\" lines on standard "
             f"output: {fmt(s['no_opposite_lines'])}; projected datasets "
             f"{fmt(s['projected'])}; own memory figure {fmt(s['own_memory_mb'])} MB")
    L.append(f"- exit status {', '.join(map(str, s['status']))}; outputs identical across "
             f"runs: {yes_no(s['runs_identical'])}; equal to bench/digests.txt: "
             f"{yes_no(s['baseline'])}")
    L.append("- wall per run: " + ", ".join(f"{r['wall']:.3f}" for r in s["runs"]
                                           if not r["timeout"]))
    return L


def run_mode(opts):
    started = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M")
    if opts["scaling_only"]:
        selected, with_scaling = [], True
    elif opts["points"]:
        selected = opts["points"]
        with_scaling = bool(opts["scaling"])
    else:
        selected = main_points()
        with_scaling = opts["scaling"] is not False
    out = opts["out"] or (os.path.join(BENCH_DIR, "RESULTS.md")
                          if not opts["points"] and not opts["scaling_only"]
                          and with_scaling else os.path.join(WORK, "RESULTS.md"))
    ostrel, desc = get_ostrel(opts)
    use_gnu_time = os.access("/usr/bin/time", os.X_OK) and not opts["python_timer"]
    recorded = read_digests()
    done = {}
    results, scaling = [], []
    for p in selected:
        log(f"== {p.name} × {opts['n']}")
        s = bench_point(ostrel, p, opts["n"], opts, use_gnu_time, recorded)
        done[p.key] = s
        results.append(s)
    if with_scaling:
        for p in scaling_points():
            if p.key not in done:
                log(f"== {p.name} × {opts['n']} (scaling)")
                done[p.key] = bench_point(ostrel, p, opts["n"], opts, use_gnu_time, recorded)
            scaling.append(done[p.key])
    os.makedirs(WORK, exist_ok=True)
    with open(os.path.join(WORK, "results.json"), "w") as f:
        json.dump({"binary": desc, "results": results, "scaling": scaling}, f, indent=1)
    write_results(out, opts, desc, results, scaling, started, use_gnu_time)
    print(f"wrote {os.path.relpath(out, REPO)}")
    return 0


def main(argv):
    opts = parse_args(argv)
    os.makedirs(WORK, exist_ok=True)
    return identity(opts) if opts["mode"] == "identity" else run_mode(opts)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
