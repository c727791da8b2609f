"""from_events and mine on event logs, against a plain reading of the rows."""

import random

import numpy as np
import pandas as pd
import pytest

import ostrel


def plain_sequences(df, sequence, time, item):
    """Grouped by sequence (ascending keys), rows by time with ties in row
    order, one itemset per time, each a sorted set."""
    out = []
    rows = list(df[[sequence, time, item]].itertuples(index=False, name=None))
    for key in sorted({r[0] for r in rows}):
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
