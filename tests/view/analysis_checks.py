"""Browser checks of the W/L analysis features of ostrel-view's page: the
opposed patterns, the stratified plot samples, the CSV download and the pages
of ostrel-mine's jsonl and csv output. Called from browser_test.py, which
gives `check(name, ok, detail)`; every expectation is computed here from the
files themselves, not from the page's code.
"""
import csv
import io
import json
import pathlib
import random
import struct
import subprocess
import time

import pngio

SETTLE = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))"


def side(label):
    """'W', 'L' or None: the label's second "_" field (the whole label without one)."""
    parts = label.split("_")
    second = parts[1] if len(parts) > 1 else parts[0]
    return second if second in ("W", "L") else None


def opposed_label(label):
    """Ostrel's opposed label: the label read as four "_" fields (missing ones
    repeat the last, later ones dropped), written as field 1, the swapped side
    (nothing when there is no side), field 3 and field 4 when it differs."""
    parts = label.split("_")
    f = parts[:4] + [parts[min(len(parts), 4) - 1]] * (4 - min(len(parts), 4))
    out = f[0] + "_" + {"W": "L_", "L": "W_"}.get(f[1], "") + f[2]
    return out + ("_" + f[3] if f[3] != f[2] else "")


def opposed_pattern(text):
    """The pattern text with every label opposed (labels hold no space or ")(" here)."""
    return ")(".join(" ".join(opposed_label(x) for x in itemset.split(" "))
                     for itemset in text[1:-1].split(")(")).join("()")


def report_bytes(lines):
    """A report of (pattern text, support, SupOp) lines with the figures Ostrel gives them."""
    out = [b"CLOSED\n"]
    for text, support, sup_op in lines:
        labels = [x for itemset in text[1:-1].split(")(") for x in itemset.split(" ")]
        w = sum(side(x) == "W" for x in labels)
        l = sum(side(x) == "L" for x in labels)
        measure = 1.0 if sup_op == 0 else struct.unpack("f", struct.pack("f", support / (support + sup_op)))[0]
        out.append(("<%s>\t%.6f\tSupOp=%d\tW=%d\tL=%d\tNum=7\tSupport=%d\tItemsetNumber=%d\n"
                    % (text, measure, sup_op, w, l, support, text.count(")(") + 1)).encode())
    out.append(b"Total:0.000010\tCloSpan:0.000010\tMeasure:0.000000\tDisplay:0.000000\tPatterns:%d"
               b"\tNbItemsWithoutOpposed:0" % len(lines))
    return b"".join(out)


def parse_report(data):
    rows = []
    for line in data.decode().split("\n")[1:]:
        if line.startswith("<"):
            f = line.split("\t")
            rows.append({"pattern": f[0][1:-1], "measure": f[1], "supOp": f[2][6:], "w": f[3][2:], "l": f[4][2:],
                         "support": f[6][8:], "itemsets": f[7][14:]})
    return rows


def make_page(viewer, path, data=None):
    if data is not None:
        pathlib.Path(path).write_bytes(data)
    page = pathlib.Path(str(path) + ".html")
    subprocess.run([viewer, str(path), "-o", str(page)], check=True, stdout=subprocess.DEVNULL)
    return page.as_uri()


def table_cells(page):
    return page.evaluate("Array.from(document.querySelectorAll('#rows tr'), tr => Array.from(tr.children,"
                         " td => td.textContent))")


def heads(page):
    return page.evaluate("Array.from(document.querySelectorAll('#head th'), th => th.textContent)")


def toggle_opposed(page, on):
    page.evaluate("(() => { const c = document.getElementById('show-opposed'); c.checked = %s;"
                  " c.dispatchEvent(new Event('change')); })()" % ("true" if on else "false"))
    page.evaluate(SETTLE)


def screenshot(page, check, shots, name, selectors):
    """Stores the page's screenshot as shots/<name>.png and checks that each
    element is in view and drawn (its box holds both light and dark pixels)."""
    page.evaluate("document.fonts.ready.then(() => true)")
    page.evaluate(SETTLE)
    png = page.screenshot_png()
    (shots / (name + ".png")).write_bytes(png)
    width, height, grey = pngio.decode_grey(png)
    for sel in selectors:
        box = page.evaluate("(() => { const e = document.querySelector(%s); if (!e) return null;"
                            " const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })()"
                            % json.dumps(sel))
        ok = False
        if box:
            x0, y0 = max(0, int(box[0])), max(0, int(box[1]))
            x1, y1 = min(width, int(box[2])), min(height, int(box[3]))
            region = [grey[y * width + x] for y in range(y0, y1) for x in range(x0, x1)]
            ok = bool(region) and min(region) < 128 and max(region) > 200
        check("screenshot %s: %s is in view and drawn" % (name, sel), ok, str(box))


def opposed_figures(row, line):
    """The opposed pattern's support and measure as the viewer shows them:
    its line's, or from this row's SupOp when it has none."""
    if line is not None:
        return [line["support"], line["measure"]]
    s, sup = int(row["supOp"]), int(row["support"])
    return [str(s), "%.6f" % (s / (s + sup) if s > 0 else 0.0)]


def opposed_checks(browser, check, viewer, work, shots, sample_url, sample_report):
    # The sample: each row's opposed pattern, and the figures of its line when it has one.
    page = browser.open(sample_url)
    texts = {r["pattern"]: k for k, r in enumerate(sample_report)}
    check("opposed: off at first, the table keeps its seven columns", len(heads(page)) == 7, str(heads(page)))
    toggle_opposed(page, True)
    h = heads(page)
    check("opposed: the switch adds the opposed pattern, its support and its measure",
          h[-3:] == ["Opposed pattern", "Opp. support", "Opp. measure"] and len(h) == 10, str(h))
    got = page.evaluate("Array.from({length: ostrelView.shownCount()}, (_, k) => ostrelView.opposed(k).pattern)")
    want = [opposed_pattern(r["pattern"]) for r in sample_report]
    check("opposed: every sample row names its opposed pattern (labels' W and L swapped)", got == want,
          str([(a, b) for a, b in zip(got, want) if a != b][:3]))
    rows = table_cells(page)
    by_pattern = {r["pattern"]: r for r in sample_report}
    for cells in rows:
        j = texts.get(opposed_pattern(cells[0]))
        figures = opposed_figures(by_pattern[cells[0]], None if j is None else sample_report[j])
        if cells[7] != opposed_pattern(cells[0]) or cells[8:] != figures:
            check("opposed: the sample's cells show the opposed line's figures", False, str(cells))
            break
    else:
        check("opposed: the sample's cells show the opposed line's figures (or SupOp's without a line)", bool(rows))
    screenshot(page, check, shots, "opposed-sample",
               ["#head th[data-col=oppPattern]", "#rows tr:first-child td:nth-child(8)"])

    # A report where opposed patterns have lines of their own.
    lines = [("(a_W_x)", 10, 0), ("(a_L_x)", 7, 3), ("(a_W_x)(b_L_y)", 5, 2), ("(a_L_x)(b_W_y)", 4, 0),
             ("(c_W_z)", 3, 1), ("(kickoff)", 9, 0), ("(kickoff_kickoff)", 2, 0), ("(a_W_x b_W_y)", 6, 6)]
    url = make_page(viewer, work / "opposed.txt", report_bytes(lines))
    rep = parse_report((work / "opposed.txt").read_bytes())
    page = browser.open(url)
    toggle_opposed(page, True)
    rows = table_cells(page)
    by_text = {r["pattern"]: r for r in rep}
    want = []
    for r in rep:
        o = by_text.get(opposed_pattern(r["pattern"]))
        want.append([r["pattern"], opposed_pattern(r["pattern"])] + opposed_figures(r, o))
    got = [[c[0]] + c[7:] for c in rows]
    check("opposed: lines whose opposed pattern has a line show its support and measure", got == want,
          "%s\nexpected %s" % (got, want))
    page.evaluate("document.querySelector('th[data-col=oppSupport] button').click()")
    page.evaluate(SETTLE)
    order = [c[8] for c in table_cells(page)]
    nums = [int(x) for x in order]
    check("opposed: sorting by the opposed support puts the highest first", nums == sorted(nums, reverse=True),
          str(order))
    check("opposed: no console error", not page.console_errors, "; ".join(page.console_errors))
    screenshot(page, check, shots, "opposed-lines", ["#rows tr:first-child td:nth-child(9)"])


def strata_report(path):
    """6,000 lines: 2 to 4 items first, the 30 one-item patterns last (as a
    post-order walk writes them), supports mostly low with a rare high tail."""
    rng = random.Random(7)
    labels = ["%s_%s_%s" % (a, s, z) for a in ("pass", "shot", "cross") for s in "WL" for z in ("left", "box")]
    lines = []
    for k in range(5970):
        parts = [" ".join(rng.choice(labels) for _ in range(rng.choice((1, 2))))
                 for _ in range(rng.choice((2, 2, 3)))]
        text = "(" + ")(".join(parts) + ")"
        support = 20000 + k if k % 997 == 0 else rng.randrange(40, 400)
        lines.append((text, support, rng.randrange(0, 2 * support)))
    for k in range(30):
        lines.append(("(%s_%d)" % (labels[k % len(labels)], k), rng.randrange(40, 400), rng.randrange(0, 50)))
    pathlib.Path(path).write_bytes(report_bytes(lines))
    return lines


def strata_checks(browser, check, viewer, work, shots):
    lines = strata_report(work / "strata.txt")
    page = browser.open(make_page(viewer, work / "strata.txt"))
    items = [len(t[1:-1].replace(")(", " ").split(" ")) for t, _, _ in lines]
    marks = page.evaluate("Array.from(document.querySelectorAll('#plot-items .mark'), m => +m.dataset.row)")
    check("strata: the plot by items draws at most 2,000 of the 6,000 patterns", 0 < len(marks) <= 2000, str(len(marks)))
    groups = {}
    for i, k in enumerate(items):
        groups.setdefault(k, []).append(i)
    for k, rows in sorted(groups.items()):
        drawn = sorted(i for i in marks if items[i] == k)
        floor = min(len(rows), 50)
        spread = drawn and drawn[0] - rows[0] <= (rows[-1] - rows[0]) * 0.1 + 1 and \
            rows[-1] - drawn[-1] <= (rows[-1] - rows[0]) * 0.1 + 1
        check("strata: the %d-item group (%d patterns) keeps %d or more points, spread over the report"
              % (k, len(rows), floor), len(drawn) >= floor and spread, "%d drawn, %s" % (len(drawn), drawn[:3]))
    support_marks = set(page.evaluate("Array.from(document.querySelectorAll('#plot-support .mark'),"
                                      " m => +m.dataset.row)"))
    high = [i for i, (_, s, _) in enumerate(lines) if s >= 20000]
    check("strata: the support plot keeps the rare high supports (%d)" % len(high),
          set(high) <= support_marks and len(support_marks) <= 2000, str(sorted(set(high) - support_marks)))
    notes = page.evaluate("[document.getElementById('note-items').textContent,"
                          " document.getElementById('note-support').textContent]")
    check("strata: the notes say the plots are sampled, by what, and across the report",
          "sampled by number of items" in notes[0] and "sampled by support" in notes[1]
          and all("across the whole report" in n for n in notes), str(notes))
    screenshot(page, check, shots, "strata", ["#plot-items", "#note-items"])


def expected_csv(report, keep, key):
    """The CSV of the rows that pass `keep`, sorted by `key` (stable), as Python's csv module writes it."""
    by_text = {r["pattern"]: r for r in report}
    rows = sorted((r for r in report if keep(r)), key=key)
    buf = io.StringIO()
    w = csv.writer(buf, lineterminator="\n")
    w.writerow(["pattern", "measure", "supop", "w", "l", "support", "itemsets", "opposed_pattern", "opposed_support",
                "opposed_measure"])
    for r in rows:
        o = by_text.get(opposed_pattern(r["pattern"]))
        w.writerow([r["pattern"], r["measure"], r["supOp"], r["w"], r["l"], r["support"], r["itemsets"],
                    opposed_pattern(r["pattern"])] + opposed_figures(r, o))
    return buf.getvalue().encode()


def download(browser, page, where):
    where.mkdir(exist_ok=True)
    browser.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(where)})
    page.evaluate("document.getElementById('download').click()")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        done = [p for p in where.iterdir() if not p.name.endswith(".crdownload")]
        if done:
            time.sleep(0.2)
            return done[0]
        time.sleep(0.1)
    return None


def csv_checks(browser, check, viewer, work, shots, sample_url, sample_report):
    page = browser.open(sample_url)
    page.evaluate("(() => { const f = document.getElementById('filter'); f.value = 'shot_l';"
                  " f.dispatchEvent(new Event('input', {bubbles: true})); })()")
    page.evaluate(SETTLE)
    page.evaluate("document.querySelector('th[data-col=support] button').click()")
    page.evaluate(SETTLE)
    got = download(browser, page, work / "downloads-sample")
    want = expected_csv(sample_report, lambda r: "shot_l" in r["pattern"].lower(), lambda r: -int(r["support"]))
    check("csv: the download holds every filtered row in the table's order",
          got is not None and got.read_bytes() == want and got.name == "FrequentPatterns_sample-filtered.csv",
          "%s: %r" % (got, got.read_bytes()[:300] if got else None))
    screenshot(page, check, shots, "csv-download", ["#download"])
    # Labels with commas and quotes are quoted; a row beyond the first screen is there too.
    lines = [('(say_W_"hi",there)', 5, 1), ("(plain_W_x)", 4, 0), ('(say_L_"hi",there)', 3, 3)]
    lines += [("(row_W_%d)" % k, 2, 1) for k in range(200)]
    url = make_page(viewer, work / "quoted.txt", report_bytes(lines))
    report = parse_report((work / "quoted.txt").read_bytes())
    page = browser.open(url)
    got = download(browser, page, work / "downloads-quoted")
    want = expected_csv(report, lambda r: True, lambda r: 0)
    check("csv: fields with commas and quotes are quoted, all %d rows are written" % len(report),
          got is not None and got.read_bytes() == want, repr(got.read_bytes()[:300]) if got else "no file")
    check("csv: it reads back as the report's rows",
          got is not None and [r[0] for r in csv.reader(io.StringIO(got.read_text()))][1:4] ==
          [r["pattern"] for r in report[:3]])


def mined_rows(path):
    """(pattern text, support, closed) per line of ostrel-mine's jsonl."""
    out = []
    for line in pathlib.Path(path).read_text().splitlines():
        o = json.loads(line)
        text = "(" + ")(".join(" ".join(str(x) for x in s) for s in o["itemsets"]) + ")"
        out.append((text, o["support"], o.get("closed")))
    return out


def mined_checks(browser, check, viewer, mine, data, work, shots):
    text = str(data / "sample.txt")
    subprocess.run([mine, "-s", "0.1", "-f", "jsonl", "-o", str(work / "all.jsonl"), text], check=True)
    subprocess.run([mine, "-s", "0.1", "-f", "csv", "-o", str(work / "all.csv"), text], check=True)
    subprocess.run([mine, "--closed", "-s", "0.1", "-f", "csv", "-o", str(work / "closed.csv"), text], check=True)
    subprocess.run([mine, "--closed", "-s", "0.1", "-f", "jsonl", "-o", str(work / "closed.jsonl"), text], check=True)
    # The csv header of earlier ostrel-mine builds named "length" "items".
    assert (work / "all.csv").read_text().startswith("pattern,length,")
    renamed = (work / "all.csv").read_text().replace("pattern,length,", "pattern,items,", 1)
    (work / "length.csv").write_text(renamed)
    rows = mined_rows(work / "all.jsonl")
    closed_rows = mined_rows(work / "closed.jsonl")
    for name, want in (("all.jsonl", rows), ("all.csv", rows), ("length.csv", rows), ("closed.csv", closed_rows),
                       ("closed.jsonl", closed_rows)):
        page = browser.open(make_page(viewer, work / name))
        got = page.evaluate("Array.from({length: ostrelView.shownCount()}, (_, k) => { const r = ostrelView.row(k);"
                            " return [r.pattern, r.support, r.closed]; })")
        check("mined %s: one row per pattern, with its support and closed flag (%d)" % (name, len(want)),
              [tuple(r) for r in got] == want, str(got[:2]))
        hidden = page.evaluate("""[Array.from(document.querySelectorAll('#head th'), th => th.dataset.col),
          document.getElementById('opposed-control').hidden, document.getElementById('closed-control').hidden,
          document.getElementById('plot-support').closest('figure').hidden, document.getElementById('top-caption').textContent]""")
        check("mined %s: no measure, SupOp or opposed pattern; a closed filter; top patterns by support" % name,
              hidden[0] == ["pattern", "w", "l", "support", "itemsets", "items", "closed"] and hidden[1] is True
              and hidden[2] is False and hidden[3] is True and hidden[4].startswith("Top 20 patterns by support"),
              str(hidden))
        check("mined %s: no console error" % name, not page.console_errors, "; ".join(page.console_errors))
        if name == "all.jsonl":
            for value, keep in (("closed", lambda r: r[2]), ("open", lambda r: not r[2]), ("all", lambda r: True)):
                page.evaluate("(() => { const s = document.getElementById('closed'); s.value = '%s';"
                              " s.dispatchEvent(new Event('change')); })()" % value)
                page.evaluate(SETTLE)
                got = page.evaluate("Array.from({length: ostrelView.shownCount()}, (_, k) => ostrelView.row(k).pattern)")
                want_rows = [r[0] for r in rows if keep(r)]
                check("mined: the closed filter %r keeps the %d patterns" % (value, len(want_rows)), got == want_rows)
            bars = page.evaluate("Array.from(document.querySelectorAll('#plot-top .mark'), m => +m.dataset.row)")
            best = sorted(range(len(rows)), key=lambda i: (-rows[i][1], rows[i][0]))[:20]
            check("mined: the top patterns by support, ties broken by pattern", bars == best, "%s %s" % (bars, best))
            screenshot(page, check, shots, "mined-jsonl", ["#closed-control", "#plot-items", "#plot-top"])
