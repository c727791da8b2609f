"""ostrel.mine against ostrel-mine on real files, and against a brute force
on random small data."""

import random
import zlib

import numpy as np
import pytest

import ostrel
from conftest import DATASETS, ROOT, tool_patterns


def rows(frame):
    return list(zip(frame["pattern"], frame["support"].tolist(), frame["closed"].tolist()))


CASES = [
    ("sample text", ROOT / "data" / "sample.txt", ["-s", "0.1"], {"min_support": 0.1}),
    ("sample binary", ROOT / "data" / "sample.bin", ["-s", "0.05"], {"min_support": 0.05}),
    ("sample count, max length", ROOT / "data" / "sample.txt", ["-c", "30", "--max-length", "3"],
     {"min_count": 30, "max_length": 3}),
    ("SIGN", DATASETS / "SIGN.txt", ["-s", "0.3"], {"min_support": 0.3}),
    ("FIFA", DATASETS / "FIFA.txt", ["-s", "0.2"], {"min_support": 0.2}),
]


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("name,path,args,options", CASES, ids=[c[0] for c in CASES])
def test_same_patterns_as_ostrel_mine(name, path, args, options, threads):
    if not path.exists():
        pytest.skip(f"no dataset {path}")
    expected = tool_patterns(path, *args, "-t", str(threads))
    frame = ostrel.mine(path, threads=threads, **options)
    assert rows(frame) == expected
    closed = ostrel.mine(str(path), threads=threads, closed=True, **options)
    assert rows(closed) == [r for r in expected if r[2]]
    sequences = frame.attrs["summary"]["sequences"]
    assert np.array_equal(frame["relative_support"].to_numpy(), frame["support"].to_numpy() / sequences)
    assert frame["length"].tolist() == [sum(map(len, p)) for p in frame["pattern"]]
    assert frame["itemsets"].tolist() == [len(p) for p in frame["pattern"]]
    assert list(frame.columns) == ["pattern", "length", "itemsets", "support", "relative_support", "closed"]
    if "max_length" not in options:
        assert frame.attrs["summary"]["patterns"] == len(frame)


# --- brute force -----------------------------------------------------------

def contains(sequence, pattern):
    """Whether the sequence (a list of sets) holds the pattern (itemsets in
    order, each within one itemset of the sequence)."""
    k = 0
    for itemset in sequence:
        if k < len(pattern) and set(pattern[k]) <= itemset:
            k += 1
    return k == len(pattern)


def brute_force(data, min_count):
    """Every frequent pattern with its support and closed flag, in Ostrel's
    order over the values' ascending order."""
    sets = [[set(s) for s in seq] for seq in data]
    values = sorted({x for seq in data for s in seq for x in s})
    support = {}
    frontier = [()]
    while frontier:
        grown = []
        for p in frontier:
            candidates = [p + ((x,),) for x in values]
            if p:
                candidates += [p[:-1] + (p[-1] + (x,),) for x in values if x > p[-1][-1]]
            for q in candidates:
                n = sum(contains(seq, q) for seq in sets)
                if n >= min_count:
                    support[q] = n
                    grown.append(q)
        frontier = grown

    def sub(p, q):  # p within q
        return contains([set(s) for s in q], p)

    by_length = {}
    for p in support:
        by_length.setdefault(sum(map(len, p)), []).append(p)
    closed = {p: not any(support[q] == support[p] and sub(p, q)
                         for q in by_length.get(sum(map(len, p)) + 1, [])) for p in support}

    def key(p):
        steps = []
        for s in p:
            steps.append((1, s[0]))
            steps += [(0, x) for x in s[1:]]
        return steps

    return [(p, support[p], closed[p]) for p in sorted(support, key=key)]


def random_data(rng, alphabet):
    data = []
    for _ in range(rng.randint(1, 7)):
        seq = []
        for _ in range(rng.randint(0, 4)):
            seq.append([rng.choice(alphabet) for _ in range(rng.randint(1, 3))])
        data.append(seq)
    return data


@pytest.mark.parametrize("alphabet", [[0, 1, 2, 3], [7, 40, 1000], ["a", "b", "c", "dd"], [-5, 3]],
                         ids=["small ints", "sparse ints", "strings", "negative ints"])
def test_brute_force_on_random_data(alphabet):
    rng = random.Random(zlib.crc32(repr(alphabet).encode()))
    for trial in range(60):
        data = random_data(rng, alphabet)
        min_count = rng.randint(1, max(1, len(data)))
        threads = rng.choice([1, 3])
        expected = brute_force(data, min_count)
        frame = ostrel.mine(data, min_count=min_count, threads=threads)
        canon = [(tuple(tuple(sorted(set(s))) for s in p), n, c) for p, n, c in expected]
        assert rows(frame) == canon, (data, min_count)
        support = min_count / len(data)
        by_fraction = ostrel.mine(data, min_support=support, threads=threads)
        assert rows(by_fraction) == canon


def test_empty_sequences_and_itemsets_count():
    data = [[], [[1], [2]], [[1, 1], []], []]
    frame = ostrel.mine(data, min_support=0.5)
    assert rows(frame) == [(((1,),), 2, True)]
    assert frame["relative_support"].tolist() == [0.5]
    assert frame.attrs["summary"]["sequences"] == 4


def test_items_keep_the_callers_values():
    frame = ostrel.mine([[["x", "y"], ["z"]], [["x", "y"], ["z"]]], min_count=2, closed=True)
    assert rows(frame) == [((("x", "y"), ("z",)), 2, True)]
    mixed = ostrel.mine([[[1, "a"]], [[1, "a"]]], min_count=2, closed=True)
    assert {x for x in mixed["pattern"][0][0]} == {1, "a"}


# ---- maximal and top k ----

def _contains(big, small):
    """Whether the pattern `small` is a subsequence of the pattern `big`."""
    at = 0
    for itemset in small:
        while at < len(big) and not set(itemset) <= set(big[at]):
            at += 1
        if at == len(big):
            return False
        at += 1
    return True


def test_maximal_and_top_k_against_brute_force():
    """On random small data: maximal by pairwise containment among all the
    frequent patterns, top k by sorting the supports, ties included."""
    rng = random.Random(2904)
    for _ in range(40):
        data = [[sorted(rng.sample("abcde", rng.randint(1, 2))) for _ in range(rng.randint(1, 5))]
                for _ in range(rng.randint(2, 9))]
        count = rng.randint(1, 3)
        every = ostrel.mine(data, min_count=count)
        found = list(zip(every["pattern"], every["support"].tolist(), every["closed"].tolist()))
        maximal = [(p, s) for p, s, _ in found
                   if not any(q != p and _contains(q, p) for q, _, _ in found)]
        got = ostrel.mine(data, min_count=count, maximal=True)
        assert list(zip(got["pattern"], got["support"].tolist())) == maximal
        k = rng.randint(1, 8)
        for closed in (False, True):
            pool = [(p, s) for p, s, c in found if c or not closed]
            kth = sorted((s for _, s in pool), reverse=True)[min(k, len(pool)) - 1]
            top = ostrel.mine(data, top_k=k, min_count=count, closed=closed, threads=1 + k % 3)
            assert list(zip(top["pattern"], top["support"].tolist())) == [(p, s) for p, s in pool if s >= kth]
            assert top.attrs["summary"]["top_k_support"] == kth
        top = ostrel.mine(data, top_k=k, min_count=count, maximal=True)
        kth = sorted((s for _, s in maximal), reverse=True)[min(k, len(maximal)) - 1]
        assert list(zip(top["pattern"], top["support"].tolist())) == [(p, s) for p, s in maximal if s >= kth]


def test_top_k_needs_no_threshold_but_maximal_does():
    path = ROOT / "data" / "sample.bin"
    top = ostrel.mine(path, top_k=10)
    assert rows(top) == [r for r in tool_patterns(path, "--top-k", "10")]
    with pytest.raises(ValueError, match="top_k with maximal=True needs min_support or min_count"):
        ostrel.mine(path, top_k=10, maximal=True)
    with pytest.raises(ValueError, match="top_k must be a whole number"):
        ostrel.mine(path, top_k=0)
