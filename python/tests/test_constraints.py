"""Time constraints in ostrel.mine: event logs' own times (numbers and
datetimes) against a brute force over every embedding, positions for other
data, and the refusals."""

import itertools
import math
import random

import pandas as pd
import pytest

import ostrel


def embeds(itemsets, times, pattern, min_gap, max_gap, max_window):
    """Whether some embedding of pattern meets every bound (None: unset)."""
    n = len(itemsets)
    for chosen in itertools.combinations(range(n), len(pattern)):
        if not all(set(p) <= itemsets[k] for p, k in zip(pattern, chosen)):
            continue
        gaps = [times[b] - times[a] for a, b in zip(chosen, chosen[1:])]
        if min_gap is not None and any(g < min_gap for g in gaps):
            continue
        if max_gap is not None and any(g > max_gap for g in gaps):
            continue
        if max_window is not None and times[chosen[-1]] - times[chosen[0]] > max_window:
            continue
        return True
    return False


def brute(sequences, min_count, bounds):
    """Every pattern in at least min_count sequences, grown from its prefixes."""
    items = sorted({x for s, _ in sequences for itemset in s for x in itemset})
    found, work = {}, [()]
    while work:
        p = work.pop()
        for x in items:
            grown = [p + ((x,),)]
            if p and x > p[-1][-1]:
                grown.append(p[:-1] + (p[-1] + (x,),))
            for q in grown:
                if bounds.get("max_itemset_size") and len(q[-1]) > bounds["max_itemset_size"]:
                    continue
                support = sum(embeds(s, t, q, bounds.get("min_gap"), bounds.get("max_gap"), bounds.get("max_window"))
                              for s, t in sequences)
                if support >= min_count and q not in found:
                    found[q] = support
                    work.append(q)
    return found


def holds(q, p):
    """Whether pattern q holds pattern p: p's itemsets in order, each a
    subset of one of q's."""
    k = 0
    for itemset in q:
        if k < len(p) and set(p[k]) <= set(itemset):
            k += 1
    return k == len(p)


def random_log(rng):
    rows = []
    for key in range(rng.randint(2, 6)):
        now = rng.randint(0, 20)
        for _ in range(rng.randint(1, 6)):
            for x in rng.sample("abcd", rng.randint(1, 2)):
                rows.append((key, now, x))
            now += rng.choice([1, 1, 2, 3, 7])
    rng.shuffle(rows)
    return pd.DataFrame(rows, columns=["case", "when", "what"])


def log_sequences(df):
    out = []
    for _, g in df.groupby("case"):
        by_time = g.groupby("when")["what"].apply(set)
        out.append((list(by_time.values), [float(t) for t in by_time.index]))
    return out


def test_event_log_times_match_the_brute_force():
    rng = random.Random(31)
    for trial in range(120):
        df = random_log(rng)
        bounds = {k: rng.choice([None, 0, 1, 2, 3, 5, 8]) for k in ("min_gap", "max_gap", "max_window")}
        bounds["max_itemset_size"] = rng.choice([None, 1])
        bounds = {k: v for k, v in bounds.items() if v is not None}
        min_count = rng.randint(1, 3)
        if trial % 2:
            df["when"] = pd.to_datetime(df["when"], unit="s")
        got = ostrel.mine(df, sequence="case", time="when", item="what", min_count=min_count, **bounds)
        closed = ostrel.mine(df, sequence="case", time="when", item="what", min_count=min_count, closed=True, **bounds)
        if trial % 2:
            df["when"] = (df["when"] - pd.Timestamp("1970-01-01")).dt.total_seconds()
        want = brute(log_sequences(df), min_count, bounds)
        assert dict(zip(got["pattern"], got["support"])) == want, (df.to_dict("list"), bounds)
        kept = {p for p, s in want.items() if not any(len(q) and s == t and q != p and holds(q, p)
                                                      for q, t in want.items())}
        assert set(closed["pattern"]) == kept, (df.to_dict("list"), bounds)
        assert list(got["closed"]) == [p in kept for p in got["pattern"]]


def test_other_data_counts_positions():
    sequences = [[[1], [2], [3]], [[1], [2, 3], [3], [4]]]
    got = ostrel.mine(sequences, min_count=2, max_gap=1, max_itemset_size=1)
    assert ostrel.mine(sequences, min_count=2, max_gap=1, max_length=1)["closed"].isna().all()
    with_positions = [([set(s) for s in q], [float(k) for k in range(len(q))]) for q in sequences]
    assert dict(zip(got["pattern"], got["support"])) == brute(with_positions, 2, {"max_gap": 1, "max_itemset_size": 1})
    assert ((1,), (3,)) not in set(got["pattern"])  # two positions apart in the first
    assert ((1,), (2,), (3,)) in set(got["pattern"])


@pytest.mark.parametrize("kwargs, message", [
    ({"max_gap": -1}, "max_gap must be a number from 0 up"),
    ({"min_gap": math.inf}, "min_gap must be a number from 0 up"),
    ({"max_window": "3"}, "max_window must be a number from 0 up"),
    ({"max_itemset_size": 0}, "max_itemset_size must be a whole number"),
    ({"max_gap": 2, "max_length": 2, "closed": True}, "closed=True cannot go with max_gap and max_length"),
])
def test_refused_bounds(kwargs, message):
    with pytest.raises(ValueError, match=message):
        ostrel.mine([[[1], [2]]], min_count=1, **kwargs)


def test_event_log_times_must_be_numbers_for_gaps():
    df = pd.DataFrame({"case": [1, 1], "when": ["x", "y"], "what": ["a", "b"]})
    assert len(ostrel.mine(df, sequence="case", time="when", item="what", min_count=1)) == 3
    with pytest.raises(ValueError, match="must hold numbers or datetimes"):
        ostrel.mine(df, sequence="case", time="when", item="what", min_count=1, max_gap=1)
