"""from_events and mine on event logs, against a plain reading of the rows."""

import random

import numpy as np
import pandas as pd
import pytest

import ostrel


def plain_sequences(df, sequence, time, item):
    """Grouped by sequence (in the order of their first row), rows by time
    with ties in row order, one itemset per time, each a sorted set."""
    out = []
    rows = list(df[[sequence, time, item]].itertuples(index=False, name=None))
    for key in dict.fromkeys(r[0] for r in rows):
        events = [(t, pos, x) for pos, (s, t, x) in enumerate(rows) if s == key]
        events.sort(key=lambda e: (e[0], e[1]))
        itemsets, last = [], object()
        for t, _, x in events:
            if not itemsets or t != last:
                itemsets.append(set())
                last = t
            itemsets[-1].add(x)
        out.append([sorted(s) for s in itemsets])
    return out


def random_log(rng, items):
    n = rng.randint(1, 30)
    return pd.DataFrame({
        "customer": [rng.choice([3, 1, 2, 10]) for _ in range(n)],
        "when": [rng.randint(0, 4) for _ in range(n)],  # many ties
        "what": [rng.choice(items) for _ in range(n)],
    }).sample(frac=1, random_state=rng.randint(0, 1000))  # unsorted rows, shuffled index


@pytest.mark.parametrize("items", [["tea", "milk", "bread"], [5, 9, 2, 7]], ids=["strings", "ints"])
def test_from_events_matches_a_plain_reading(items):
    rng = random.Random(11)
    for _ in range(80):
        df = random_log(rng, items)
        expected = plain_sequences(df, "customer", "when", "what")
        got = ostrel.from_events(df, sequence="customer", time="when", item="what")
        assert got == expected
        assert {type(x) for seq in got for s in seq for x in s} == {type(items[0])}
        direct = ostrel.mine(df, sequence="customer", time="when", item="what", min_count=2)
        via = ostrel.mine(expected, min_count=2)
        assert direct["pattern"].tolist() == via["pattern"].tolist()
        assert direct["support"].tolist() == via["support"].tolist()


def test_timestamps_and_a_five_line_example():
    log = pd.DataFrame({
        "customer": ["ann", "ann", "ann", "bob", "bob", "bob"],
        "time": pd.to_datetime(["2024-01-02", "2024-01-01", "2024-01-02", "2024-03-01", "2024-03-05", "2024-03-05"]),
        "product": ["milk", "bread", "tea", "bread", "tea", "milk"],
    })
    assert ostrel.from_events(log, sequence="customer", time="time", item="product") == [
        [["bread"], ["milk", "tea"]], [["bread"], ["milk", "tea"]]]
    top = ostrel.mine(log, sequence="customer", time="time", item="product", min_support=1.0, closed=True)
    assert top["pattern"].tolist() == [(("bread",), ("milk", "tea"))]


BAD_LOGS = [
    ("missing column", pd.DataFrame({"s": [1], "t": [1]}), "'i'"),
    ("missing item", pd.DataFrame({"s": [1, 1], "t": [1, 2], "i": ["a", None]}), "'i'"),
    ("missing time", pd.DataFrame({"s": [1, 1], "t": [1, np.nan], "i": ["a", "b"]}), "'t'"),
    ("missing sequence", pd.DataFrame({"s": [1, None], "t": [1, 2], "i": ["a", "b"]}), "'s'"),
    ("unsortable time", pd.DataFrame({"s": [1, 1], "t": [1, "noon"], "i": ["a", "b"]}), "'t'"),
]


@pytest.mark.parametrize("name,df,column", BAD_LOGS, ids=[b[0] for b in BAD_LOGS])
def test_bad_event_logs_name_the_column(name, df, column):
    with pytest.raises(ValueError, match=column):
        ostrel.from_events(df, sequence="s", time="t", item="i")
    with pytest.raises(ValueError, match=column):
        ostrel.mine(df, sequence="s", time="t", item="i", min_count=1)


def test_empty_log():
    df = pd.DataFrame({"s": [], "t": [], "i": []})
    assert ostrel.from_events(df, sequence="s", time="t", item="i") == []


def test_an_event_log_file_mines_as_its_dataframe(tmp_path):
    """The library's reading of a CSV or TSV log (quoted fields, ties,
    unsorted rows, dates) gives the patterns of the same rows as a
    DataFrame."""
    import csv

    rng = random.Random(29)
    names = ["tea", "Milk", "a,b", 'q"uote', "two\nlines", "caf\u00e9"]
    for round_ in range(30):
        n = rng.randint(1, 25)
        dates = rng.random() < 0.5
        stamps = ["2024-03-01", "2024-03-01T01:00:00+01:00", "2024-02-29T23:59:59.5Z", "2023-12-31 23:00:00"]
        rows = {
            "who": [rng.choice(["ann", "b,o\"b", "cy\nd"]) for _ in range(n)],
            "at": [rng.choice(stamps) if dates else rng.choice([-1.5, 0, 2, 7]) for _ in range(n)],
            "what": [rng.choice(names) for _ in range(n)],
        }
        tsv = rng.random() < 0.3
        path = tmp_path / ("log.tsv" if tsv else "log.csv")
        with open(path, "w", newline="", encoding="utf-8") as f:
            writer = csv.writer(f, delimiter="\t" if tsv else ",", lineterminator=rng.choice(["\n", "\r\n"]))
            writer.writerow(["what", "at", "who"])
            for i in range(n):
                writer.writerow([rows["what"][i], rows["at"][i], rows["who"][i]])
        frame = pd.DataFrame(rows)
        if dates:
            import datetime

            def seconds(text):
                t = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
                return (t if t.tzinfo else t.replace(tzinfo=datetime.timezone.utc)).timestamp()

            frame["at"] = [seconds(t) for t in frame["at"]]
        count = rng.randint(1, 2)
        from_file = ostrel.mine(path, events=True, sequence="who", time="at", item="what", min_count=count, show_ids=True)
        from_frame = ostrel.mine(frame, sequence="who", time="at", item="what", min_count=count, show_ids=True)
        assert from_file["pattern"].tolist() == from_frame["pattern"].tolist(), round_
        assert from_file["support"].tolist() == from_frame["support"].tolist()
        # Both number the sequences in the order of their first row.
        assert [list(i) for i in from_file["sequence_ids"]] == [list(i) for i in from_frame["sequence_ids"]]
        assert list(from_file.columns) == list(from_frame.columns)


def test_event_log_file_faults_and_options(tmp_path):
    path = tmp_path / "log.csv"
    path.write_text("sequence;time;item\na;1;x\na;2;y\nb;1;x\nb;2;y\n")
    frame = ostrel.mine(path, events=True, delimiter=";", min_count=2)
    assert frame["pattern"].tolist() == [(("x",),), (("x",), ("y",)), (("y",),)]
    with pytest.raises(ValueError, match=r"log.csv:1: the header has no column 'sequence'"):
        ostrel.mine(path, events=True, min_count=1)
    path.write_text("sequence,time,item\na,noon,x\n")
    with pytest.raises(ValueError, match=r"log.csv:2: time 'noon' is not a time"):
        ostrel.mine(path, events=True, min_count=1)
    with pytest.raises(ValueError, match="delimiter"):
        ostrel.mine(path, delimiter=";", min_count=1)
    with pytest.raises(ValueError, match="delimiter"):
        ostrel.mine(path, events=True, delimiter=";;", min_count=1)
    with pytest.raises(OSError):
        ostrel.mine(tmp_path / "none.csv", events=True, min_count=1)
