#!/usr/bin/env python3
"""The pages of ostrel-view in real headless Chromium.

    browser_test.py --ostrel BIN --viewer BIN --mine BIN --data DIR [--shots DIR] [--refresh-screenshot]

Runs Ostrel on the bundled sample, makes its page and drives it as a person
would (clicks, typing, the slider, the W/L filter, scrolling, hovering), and
checks a page made from a report with hostile labels. A screenshot of the
sample page is compared, loosely, with tests/view/sample-screenshot.png (a
downscaled grey-level copy); --refresh-screenshot stores the current one
instead. The W/L analysis features (tests/view/analysis_checks.py) store a
screenshot each in --shots (default: a directory in the temporary work
directory, kept when a check fails) and check their elements in it. Exits 77 (skipped) when there is no chromium, unless
OSTREL_REQUIRE_BROWSER=1.
"""
import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import analysis_checks  # noqa: E402
import chromium  # noqa: E402
import pngio  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
REFERENCE = HERE / "sample-screenshot.png"
WIDTH, HEIGHT = 1280, 900
BLOCK = 10             # the screenshot is compared as the mean grey of 10x10 blocks
MAX_MEAN_DIFF = 6.0    # mean difference in grey levels (0-255) over all blocks
MAX_BLOCK_SHARE = 0.04  # share of blocks that may differ by more than 48 levels

failures = []
passed = 0


def check(name, ok, detail=""):
    global passed
    if ok:
        passed += 1
        print("ok - " + name)
    else:
        failures.append(name)
        print("FAIL - %s%s" % (name, (": " + detail) if detail else ""))


def read_report(path):
    """Pattern lines as dicts, as the page should show them."""
    data = pathlib.Path(path).read_bytes().decode("utf-8", "replace")
    rows = []
    for line in data.split("\n")[1:]:
        if not line.startswith("<"):
            continue
        f = line.split("\t")
        rows.append({"pattern": f[0][1:-1], "measure": float(f[1]), "supOp": int(f[2][6:]),
                     "w": int(f[3][2:]), "l": int(f[4][2:]), "support": int(f[6][8:]),
                     "itemsets": int(f[7][14:])})
    return rows


# Lets the page handle what an event queued (the page redraws on the next
# animation frame).
SETTLE = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))"


def shown_rows(page):
    return page.evaluate("Array.from({length: ostrelView.shownCount()}, (_, k) => ostrelView.row(k))")


def set_filter(page, text):
    page.evaluate("(() => { const f = document.getElementById('filter'); f.value = %s;"
                  " f.dispatchEvent(new Event('input', {bubbles: true})); })()" % json_str(text))
    page.evaluate(SETTLE)


def json_str(s):
    import json
    return json.dumps(s)


def plot_marks(page, svg_id):
    return page.evaluate("""(() => {
      const svg = document.getElementById(%s);
      const marks = Array.from(svg.querySelectorAll('.mark'), m => +m.getAttribute('data-row'));
      return {marks, declared: +svg.dataset.marks, of: +svg.dataset.of};
    })()""" % json_str(svg_id))


def check_plots(page, report, shown_indexes, top, what):
    """Each plot has one mark per pattern it shows, all of them patterns that pass the filters."""
    shown = set(shown_indexes)
    for svg_id in ("plot-support", "plot-items"):
        p = plot_marks(page, svg_id)
        expected = min(len(shown), 2000)
        check("%s: %s has one mark per pattern shown (%d)" % (what, svg_id, expected),
              len(p["marks"]) == expected == p["declared"] and len(set(p["marks"])) == expected
              and set(p["marks"]) <= shown and p["of"] == len(shown),
              "marks %d declared %d of %d" % (len(p["marks"]), p["declared"], p["of"]))
    p = plot_marks(page, "plot-top")
    best = sorted(shown, key=lambda i: (-report[i]["measure"], -report[i]["support"], report[i]["pattern"], i))[:top]
    check("%s: the bar chart shows the top %d by measure, then support, then pattern, one bar each" % (what, len(best)),
          p["marks"] == best and p["declared"] == len(best), "bars %s, expected %s" % (p["marks"][:5], best[:5]))
    if best:
        tied = sum(1 for i in shown if report[i]["measure"] == report[best[-1]]["measure"])
        got = page.evaluate("[+document.getElementById('plot-top').dataset.tied,"
                            " document.getElementById('note-top').textContent]")
        check("%s: the bar chart says how many patterns tie with the last bar (%d)" % (what, tied),
              got[0] == tied and (" %s pattern" % format(tied, ",")) in got[1], str(got))


def sample_page_checks(browser, url, report, top):
    page = browser.open(url)
    n = len(report)
    check("sample: no console error on load", not page.console_errors, "; ".join(page.console_errors))
    count = page.evaluate("[ostrelView.patternCount(), ostrelView.shownCount(),"
                          " +document.getElementById('count').dataset.shown]")
    check("sample: the table has one row per pattern line (%d)" % n, count == [n, n, n], str(count))
    dom = page.evaluate("Array.from(document.querySelectorAll('#rows tr'), tr => Array.from(tr.children, td => td.textContent))")
    check("sample: only the rows in view are in the document", 0 < len(dom) < n, "%d rows" % len(dom))
    check("sample: the first row shows the first pattern line",
          dom and dom[0][0] == report[0]["pattern"] and dom[0][1] == "%.6f" % report[0]["measure"]
          and dom[0][5] == str(report[0]["support"]), str(dom[:1]))
    names = page.evaluate("Array.from(document.querySelectorAll('#summary dd'), d => d.dataset.field + '=' + d.textContent)")
    check("sample: the summary line is shown, named", len(names) == 6 and names[0] == "Patterns=%d" % n, str(names))
    check_plots(page, report, list(range(n)), top, "sample")

    # Sorting.
    page.evaluate("document.querySelector('th[data-col=measure] button').click()")
    page.evaluate(SETTLE)
    rows = shown_rows(page)
    measures = [r["measure"] for r in rows]
    check("sort: measure puts the highest first", measures[0] == max(r["measure"] for r in report)
          and measures == sorted(measures, reverse=True), str(measures[:5]))
    first_cell = page.evaluate("document.querySelector('#rows tr td:nth-child(2)').textContent")
    check("sort: the table's first row is the highest measure", first_cell == "%.6f" % max(measures), first_cell)
    page.evaluate("document.querySelector('th[data-col=measure] button').click()")
    page.evaluate(SETTLE)
    measures = [r["measure"] for r in shown_rows(page)]
    check("sort: a second click puts the lowest first", measures == sorted(measures), str(measures[:5]))
    for col in ("pattern", "supOp", "w", "l", "support", "itemsets"):
        page.evaluate("document.querySelector('th[data-col=%s] button').click()" % col)
        page.evaluate(SETTLE)
        values = [r[col] for r in shown_rows(page)]
        want = sorted(values) if col == "pattern" else sorted(values, reverse=True)
        check("sort: by %s" % col, values == want and len(values) == n)

    # The text filter, case-insensitive, with and without separators.
    for text in ("shot_l", "PASS_W_LEFT)(KICK", "no such label"):
        set_filter(page, text)
        rows = shown_rows(page)
        expected = [r["pattern"] for r in report if text.lower() in r["pattern"].lower()]
        check("filter %r narrows the rows to the %d patterns holding it" % (text, len(expected)),
              sorted(r["pattern"] for r in rows) == sorted(expected) and
              page.evaluate("+document.getElementById('count').dataset.shown") == len(expected))
        check_plots(page, report, [r["index"] for r in rows], top, "filter %r" % text)
    empty = page.evaluate("!document.getElementById('empty').hidden")
    check("filter: a text no pattern holds says so", empty)
    set_filter(page, "")

    # Minimum support and the W/L filter.
    threshold = sorted(r["support"] for r in report)[n // 2]
    page.evaluate("(() => { const s = document.getElementById('minsup'); s.value = '%d';"
                  " s.dispatchEvent(new Event('input', {bubbles: true})); })()" % threshold)
    page.evaluate(SETTLE)
    rows = shown_rows(page)
    expected = sum(1 for r in report if r["support"] >= threshold)
    check("minimum support %d keeps the %d patterns at or above it" % (threshold, expected),
          len(rows) == expected and all(r["support"] >= threshold for r in rows))
    check_plots(page, report, [r["index"] for r in rows], top, "minimum support")
    page.evaluate("(() => { const s = document.getElementById('minsup'); s.value = s.min;"
                  " s.dispatchEvent(new Event('input', {bubbles: true})); })()")
    sides = {"w": lambda r: r["w"] > 0 and r["l"] == 0, "l": lambda r: r["l"] > 0 and r["w"] == 0,
             "both": lambda r: r["w"] > 0 and r["l"] > 0, "wl": lambda r: r["w"] > r["l"],
             "lw": lambda r: r["l"] > r["w"], "all": lambda r: True}
    for value, keep in sides.items():
        page.evaluate("(() => { const s = document.getElementById('sides'); s.value = '%s';"
                      " s.dispatchEvent(new Event('change', {bubbles: true})); })()" % value)
        page.evaluate(SETTLE)
        got = sorted(r["index"] for r in shown_rows(page))
        want = [i for i, r in enumerate(report) if keep(r)]
        check("W/L filter %r keeps %d patterns" % (value, len(want)), got == want, "%d shown" % len(got))

    # Scrolling renders the rows that come into view.
    page.evaluate("document.getElementById('scroller').scrollTop = 22 * 100")
    page.evaluate(SETTLE)
    first = page.evaluate("document.querySelector('#rows tr').dataset.row")
    want = page.evaluate("String(ostrelView.row(100).index)")
    check("scrolling shows row 100 at the top", first == want, "%s, expected %s" % (first, want))

    # Hovering a point with the mouse shows its pattern.
    for svg_id in ("plot-support", "plot-top"):
        box = page.evaluate("""(() => {
          const m = document.querySelector('#%s .mark'); m.scrollIntoView({block: 'center'});
          const r = m.getBoundingClientRect();
          return {x: r.left + r.width / 2, y: r.top + r.height / 2, row: +m.getAttribute('data-row')};
        })()""" % svg_id)
        page.call("Input.dispatchMouseEvent", type="mouseMoved", x=box["x"], y=box["y"])
        page.evaluate(SETTLE)
        tip = page.evaluate("[document.getElementById('tip').hidden, document.getElementById('tip').textContent]")
        check("hover on %s shows the pattern" % svg_id,
              tip[0] is False and tip[1].split("\n")[0] == report[box["row"]]["pattern"], str(tip))
    check("sample: no console error after use", not page.console_errors, "; ".join(page.console_errors))

    # Past the height a browser allows, scroll positions map onto rows in
    # proportion; a low cap tries that here.
    page = browser.open(url + "#scroll-cap=2200")
    ends = page.evaluate("""(async () => {
      const s = document.getElementById('scroller');
      const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      const rows = () => Array.from(document.querySelectorAll('#rows tr'), tr => +tr.dataset.row);
      const out = {height: s.scrollHeight};
      s.scrollTop = s.scrollHeight; await frame(); out.end = rows();
      const last = document.querySelector('#rows tr[data-row="' + out.end[out.end.length - 1] + '"]');
      out.lastInView = last.getBoundingClientRect().bottom <= s.getBoundingClientRect().bottom + 0.5;
      s.scrollTop = 0; await frame(); out.start = rows();
      return out;
    })()""")
    check("capped scrolling: the table is no higher than the cap", ends["height"] <= 2200, str(ends["height"]))
    check("capped scrolling: the end shows the last rows, the top the first",
          ends["end"] and ends["end"][-1] == n - 1 and ends["lastInView"] and ends["start"][0] == 0 and
          ends["end"] == list(range(n - len(ends["end"]), n)), str(ends))


def grey_blocks(png):
    width, height, pixels = pngio.decode_grey(png)
    bw, bh = width // BLOCK, height // BLOCK
    out = bytearray(bw * bh)
    for by in range(bh):
        for bx in range(bw):
            total = 0
            for y in range(by * BLOCK, by * BLOCK + BLOCK):
                row = y * width
                total += sum(pixels[row + bx * BLOCK: row + bx * BLOCK + BLOCK])
            out[by * bw + bx] = total // (BLOCK * BLOCK)
    return bw, bh, bytes(out)


def screenshot_check(browser, url, refresh, keep_dir):
    page = browser.open(url)
    page.evaluate("document.fonts.ready.then(() => true)")
    page.evaluate(SETTLE)
    shot = page.screenshot_png()
    bw, bh, blocks = grey_blocks(shot)
    if refresh:
        REFERENCE.write_bytes(pngio.encode_grey(bw, bh, blocks))
        print("stored %s (%dx%d blocks)" % (REFERENCE, bw, bh))
        return
    if not REFERENCE.exists():
        check("screenshot: a stored screenshot to compare with", False, "run with --refresh-screenshot")
        return
    rw, rh, ref = pngio.decode_grey(REFERENCE.read_bytes())
    if (rw, rh) != (bw, bh):
        check("screenshot: same size as the stored one", False, "%dx%d against %dx%d" % (bw, bh, rw, rh))
        return
    diffs = [abs(a - b) for a, b in zip(blocks, ref)]
    mean = sum(diffs) / len(diffs)
    share = sum(1 for d in diffs if d > 48) / len(diffs)
    ok = mean <= MAX_MEAN_DIFF and share <= MAX_BLOCK_SHARE
    if not ok:
        (keep_dir / "sample-screenshot-now.png").write_bytes(shot)
        (keep_dir / "sample-screenshot-now-blocks.png").write_bytes(pngio.encode_grey(bw, bh, blocks))
    check("screenshot: the sample page looks like the stored one (mean grey difference %.2f, %.1f%% of blocks"
          " far off)" % (mean, 100 * share), ok,
          "the new one is in %s; if the change is wanted, run browser_test.py --refresh-screenshot" % keep_dir)


HOSTILE_LABELS = [
    "</script><script>window.__pwned = 1</script>",
    "<img src=x onerror=\"window.__pwned = 2\">",
    "\"double\" & 'single' <!--",
    "line\u2028sep\u2029para",
    "caf\u00e9_W_\u00fcber",
    "`${window.__pwned = 3}`",
]


def hostile_report(path):
    lines = [b"CLOSED\n"]
    patterns = ["(" + label + ")" for label in HOSTILE_LABELS] + ["(a " + HOSTILE_LABELS[0] + ")(" + HOSTILE_LABELS[1] + ")"]
    encoded = [p.encode() for p in patterns] + [b"(bad\xff byte)"]
    for k, p in enumerate(encoded):
        # The figures as Ostrel makes them: the measure a float, W from the side field.
        measure = struct.unpack("f", struct.pack("f", (k + 1) / (k + 2)))[0]
        w = int(b"_W_" in p)
        lines.append(b"<" + p + b">\t%.6f\tSupOp=1\tW=%d\tL=0\tNum=1\tSupport=%d\tItemsetNumber=1\n"
                     % (measure, w, k + 1))
    lines.append(b"Total:0.000001\tCloSpan:0.000001\tMeasure:0.000000\tDisplay:0.000000\tPatterns:%d"
                 b"\tNbItemsWithoutOpposed:0" % len(encoded))
    pathlib.Path(path).write_bytes(b"".join(lines))
    return patterns + ["(bad\ufffd byte)"]


def hostile_page_checks(browser, url, patterns):
    page = browser.open(url)
    check("hostile labels: no console error", not page.console_errors, "; ".join(page.console_errors))
    state = page.evaluate("[typeof window.__pwned, document.scripts.length, document.images.length]")
    check("hostile labels: nothing from the report ran or became markup", state == ["undefined", 2, 0], str(state))
    shown = sorted(r["pattern"] for r in shown_rows(page))
    check("hostile labels: every pattern is shown as its text", shown == sorted(patterns), str(shown))
    cells = page.evaluate("Array.from(document.querySelectorAll('#rows tr td:first-child'), td => td.textContent)")
    check("hostile labels: the table cells hold the text", sorted(cells) == sorted(patterns), str(cells))
    bars = page.evaluate("Array.from(document.querySelectorAll('#plot-top text.bar-label'), t => t.textContent)")
    check("hostile labels: bar labels are text", len(bars) == len(patterns) and all("\u2026" in b or b in patterns for b in bars), str(bars))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ostrel", required=True)
    ap.add_argument("--viewer", required=True)
    ap.add_argument("--mine", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--shots")
    ap.add_argument("--refresh-screenshot", action="store_true")
    args = ap.parse_args()

    if not chromium.find_chromium():
        message = ("no chromium found (Debian: apt-get install chromium; scripts/test installs it when run as "
                   "root; OSTREL_CHROMIUM may name another build)")
        if os.environ.get("OSTREL_REQUIRE_BROWSER") == "1":
            print("FAIL - " + message)
            return 1
        print("SKIP: browser tests: " + message)
        return 77

    work = pathlib.Path(tempfile.mkdtemp(prefix="ostrel-browser-"))
    data = pathlib.Path(args.data).resolve()
    args.ostrel, args.viewer = os.path.abspath(args.ostrel), os.path.abspath(args.viewer)
    args.mine = os.path.abspath(args.mine)
    shots = pathlib.Path(args.shots).resolve() if args.shots else work / "screenshots"
    shots.mkdir(parents=True, exist_ok=True)
    subprocess.run([args.ostrel, str(data / "sample.bin"), "0.1", "40", "sample", str(data / "sample_translate.txt"),
                    str(data / "sample_structure.txt")], cwd=work, check=True, stdout=subprocess.DEVNULL)
    report_path = work / "FrequentPatterns_sample.txt"
    top = 12
    subprocess.run([args.viewer, str(report_path), "--top", str(top)], check=True, stdout=subprocess.DEVNULL)
    sample_url = (work / "FrequentPatterns_sample.html").as_uri()
    hostile_path = work / "hostile.txt"
    patterns = hostile_report(hostile_path)
    subprocess.run([args.viewer, str(hostile_path)], check=True, stdout=subprocess.DEVNULL)
    report = read_report(report_path)

    keep = False
    try:
        with chromium.Chromium(WIDTH, HEIGHT) as browser:
            screenshot_check(browser, sample_url, args.refresh_screenshot, work)
            sample_page_checks(browser, sample_url, report, top)
            hostile_page_checks(browser, (work / "hostile.html").as_uri(), patterns)
            raw_report = analysis_checks.parse_report(report_path.read_bytes())
            analysis_checks.opposed_checks(browser, check, args.viewer, work, shots, sample_url, raw_report)
            analysis_checks.strata_checks(browser, check, args.viewer, work, shots)
            analysis_checks.csv_checks(browser, check, args.viewer, work, shots, sample_url, raw_report)
            analysis_checks.mined_checks(browser, check, args.viewer, args.mine, data, work, shots)
            empty = work / "empty.txt"
            empty.write_text("CLOSED\nTotal:0.000100\tCloSpan:0.000100\tMeasure:0.000000\tDisplay:0.000000"
                             "\tPatterns:0\tNbItemsWithoutOpposed:0")
            subprocess.run([args.viewer, str(empty)], check=True, stdout=subprocess.DEVNULL)
            page = browser.open((work / "empty.html").as_uri())
            state = page.evaluate("[ostrelView.shownCount(), document.querySelectorAll('.mark').length,"
                                  " !document.getElementById('empty').hidden]")
            check("a report without patterns: an empty table and empty plots, no console error",
                  state == [0, 0, True] and not page.console_errors, "%s %s" % (state, page.console_errors))
            # Were markup to get into the page, its policy would still let
            # only the page's own script run.
            injected = work / "injected.html"
            html = (work / "FrequentPatterns_sample.html").read_text()
            injected.write_text(html.replace("<main>", "<main><script>window.__pwned = 4</script>"
                                             "<img src=x onerror=\"window.__pwned = 5\">", 1))
            page = browser.open(injected.as_uri())
            state = page.evaluate("[typeof window.__pwned, typeof window.ostrelView]")
            check("policy: an inline script that is not the page's does not run, the page's does",
                  state == ["undefined", "object"], str(state))
    except chromium.BrowserError as e:
        check("the browser answers", False, str(e))
    keep = bool(failures)
    if keep:
        print("screenshots and pages kept in %s" % work)
    elif args.shots:
        print("screenshots in %s" % shots)
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
