#!/usr/bin/env python3
"""ostrel-view on a report of a million lines: the time to make the page, its
size, and the page's load, sort and filter times in headless Chromium.

    python3 bench/view_bench.py [--lines N] [--runs R] [--viewer BIN] [--out FILE]

The report comes from bench/make_view_report.py (the same bytes each time),
in bench/work/. Each figure is the median of R runs (default 3), each
browser run in a new tab. Writes the section "## ostrel-view: a report of a
million lines" into bench/RESULTS.md (or --out), replacing that section if it
is there and leaving the rest of the file alone; bench/bench.py keeps it when
it rewrites the file.
"""
import argparse
import datetime
import os
import pathlib
import platform
import re
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "view"))
import chromium  # noqa: E402

HEADING = "## ostrel-view: a report of a million lines"


def run_measured(args):
    """(wall seconds, peak resident KiB) of one run of a command."""
    start = time.monotonic()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("view_bench.py: %s failed" % args[0])
    return wall, usage.ru_maxrss


# Times in the page, in milliseconds: from the click (or the typing) to the
# second animation frame after it, when the new rows are painted.
TIMED = """new Promise(resolve => {
  const t0 = performance.now();
  (%s)();
  const handled = performance.now() - t0;
  requestAnimationFrame(() => requestAnimationFrame(() => resolve([handled, performance.now() - t0])));
})"""
CLICK = "() => document.querySelector('th[data-col=%s] button').click()"
TYPE = ("() => { const f = document.getElementById('filter'); f.value = %r;"
        " f.dispatchEvent(new Event('input', {bubbles: true})); }")
SLIDE = ("() => { const s = document.getElementById('minsup'); s.value = '%d';"
         " s.dispatchEvent(new Event('input', {bubbles: true})); }")

# (what, action); run in this order on one page.
STEPS = [
    ("sort by measure, highest first (first click)", CLICK % "measure"),
    ("sort by measure, lowest first (second click)", CLICK % "measure"),
    ("sort by support", CLICK % "support"),
    ("sort by pattern (text order)", CLICK % "pattern"),
    ("filter: type \"shot_w\"", TYPE % "shot_w"),
    ("filter: type \"(kickoff)(\" (text across labels)", TYPE % "(kickoff)("),
    ("clear the filter", TYPE % ""),
    ("minimum support slider to 1000", SLIDE % 1000),
    ("scroll to the middle of the table", "() => { const s = document.getElementById('scroller');"
                                          " s.scrollTop = s.scrollHeight / 2; }"),
]


def browser_runs(url, runs):
    load, wall_load, steps, shown = [], [], {name: [] for name, _ in STEPS}, {}
    with chromium.Chromium(1280, 900) as browser:
        version = subprocess.run([browser.executable, "--version"], capture_output=True, text=True).stdout.strip()
        for _ in range(runs):
            start = time.monotonic()
            page = browser.open(url, timeout=600)
            wall_load.append(time.monotonic() - start)
            load.append(page.evaluate("ostrelView.readyAt"))
            if page.console_errors:
                sys.exit("view_bench.py: console errors: " + "; ".join(page.console_errors))
            for name, action in STEPS:
                steps[name].append(page.evaluate(TIMED % action)[1])
                shown[name] = page.evaluate("ostrelView.shownCount()")
            page.call("Page.close")
    return version, load, wall_load, steps, shown


def cpu_model():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def write_section(path, lines):
    text = path.read_text() if path.exists() else ""
    section = "\n".join(lines) + "\n"
    parts = re.split(r"(?m)^(?=## )", text)
    for k, part in enumerate(parts):
        if part.startswith(HEADING):
            parts[k] = section + ("\n" if k + 1 < len(parts) else "")
            break
    else:
        parts.append(("\n" if text and not text.endswith("\n\n") else "") + section)
    path.write_text("".join(parts))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lines", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--viewer", default=str(REPO / "build" / "tools" / "ostrel-view"))
    ap.add_argument("--out", default=str(HERE / "RESULTS.md"))
    args = ap.parse_args()

    work = HERE / "work"
    work.mkdir(exist_ok=True)
    report = work / ("FrequentPatterns_view%d.txt" % args.lines)
    page = report.with_suffix(".html")
    make = [sys.executable, str(HERE / "make_view_report.py"), str(args.lines), str(report)]
    make_wall, _ = run_measured(make)
    views = [run_measured([args.viewer, str(report), "-o", str(page)]) for _ in range(args.runs)]
    view_wall = statistics.median(w for w, _ in views)
    view_rss = max(r for _, r in views)
    version, load, wall_load, steps, shown = browser_runs(page.as_uri(), args.runs)
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=REPO, capture_output=True,
                            text=True).stdout.strip()

    mib = 1024 * 1024
    L = [HEADING, "<!-- kept: written by bench/view_bench.py -->", ""]
    L.append("- date: %s; commit %s; %d cores (nproc), %s; %s; figures are medians of %d runs"
             % (datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"), commit, os.cpu_count(),
                cpu_model(), version, args.runs))
    L.append("- report: `python3 bench/make_view_report.py %d` (synthetic, %s pattern lines, %.1f MiB), "
             "written in %.1f s" % (args.lines, format(args.lines, ","), report.stat().st_size / mib, make_wall))
    L.append("- `ostrel-view` (Release build): %.2f s wall, %.0f MiB peak resident; the page: %.1f MiB "
             "(%.0f bytes per pattern line)" % (view_wall, view_rss / 1024, page.stat().st_size / mib,
                                                 page.stat().st_size / args.lines))
    L.append("")
    L.append("| in headless Chromium, 1280×900 | ms |")
    L.append("|---|---|")
    L.append("| load: navigation start to the first full render (table, three plots) | %.0f |"
             % statistics.median(load))
    L.append("| load as the driver sees it (new tab to the load event) | %.0f |" % (1000 * statistics.median(wall_load)))
    for name, _ in STEPS:
        L.append("| %s, to the second frame after it (%s rows shown) | %.0f |"
                 % (name, format(shown[name], ","), statistics.median(steps[name])))
    L.append("")
    L.append("Sorting numbers packs each value with its row into one float64 array that the engine sorts "
             "natively; sorting by pattern compares the texts, which are built the first time they are needed.")
    write_section(pathlib.Path(args.out), L)
    print("\n".join(L))
    return 0


if __name__ == "__main__":
    sys.exit(main())
