"""show_ids and rules against a brute force on random small data: the
sequences holding each pattern, and every rule's sides counted over the
data; the same results at one thread and several."""

import random

import numpy as np
import pytest

import ostrel
from test_mine import brute_force, contains, random_data


def holders(data, pattern):
    sets = [[set(s) for s in seq] for seq in data]
    return [i for i, seq in enumerate(sets) if contains(seq, pattern)]


def test_ids_of_every_pattern():
    rng = random.Random(2904)
    for _ in range(60):
        data = random_data(rng, [0, 1, 2, 3, "x"][: rng.randint(2, 4)])
        min_count = rng.randint(1, max(1, len(data)))
        expected = brute_force(data, min_count)
        for threads in (1, 3):
            frame = ostrel.mine(data, min_count=min_count, threads=threads, show_ids=True)
            assert list(frame.columns)[-1] == "sequence_ids"
            got = [(p, list(ids)) for p, ids in zip(frame["pattern"], frame["sequence_ids"])]
            assert got == [(p, holders(data, p)) for p, _, _ in expected], (data, min_count)
            assert all(len(ids) == n for ids, n in zip(frame["sequence_ids"], frame["support"]))
            assert all(ids.dtype == np.int32 for ids in frame["sequence_ids"])


@pytest.mark.parametrize("form", ["last", "split"])
def test_rules_in_both_forms(form):
    rng = random.Random(2905 + len(form))
    for _ in range(60):
        data = random_data(rng, [0, 1, 2, 3])
        n = len(data)
        min_count = rng.randint(1, max(1, n))
        min_confidence = rng.choice([0, 0.5, 1])
        closed = rng.random() < 0.3
        expected = []
        for p, support, is_closed in brute_force(data, min_count):
            if len(p) < 2 or (closed and not is_closed):
                continue
            for k in (range(1, len(p)) if form == "split" else [len(p) - 1]):
                lhs, rhs = p[:k], p[k:]
                lhs_support, rhs_support = len(holders(data, lhs)), len(holders(data, rhs))
                confidence = support / lhs_support
                if confidence >= min_confidence:
                    expected.append((lhs, rhs, support, confidence, confidence / (rhs_support / n), holders(data, p)))
        frame = ostrel.rules(data, min_count=min_count, min_confidence=min_confidence, form=form, closed=closed,
                             show_ids=True, threads=rng.choice([1, 4]))
        got = list(zip(frame["lhs"], frame["rhs"], frame["support"], frame["confidence"], frame["lift"],
                       (list(ids) for ids in frame["sequence_ids"])))
        assert len(got) == len(expected), (data, min_count)
        for g, e in zip(got, expected):
            assert g[:3] == e[:3] and g[5] == e[5], (data, g, e)
            assert g[3] == pytest.approx(e[3], rel=1e-12) and g[4] == pytest.approx(e[4], rel=1e-12), (data, g, e)


def test_rules_refuse_bad_options():
    data = [[[1], [2]], [[1], [2]]]
    for kwargs, text in [({"form": "first"}, "form must be"), ({"min_confidence": 1.5}, "min_confidence must be"),
                         ({"min_confidence": True}, "min_confidence must be")]:
        with pytest.raises(ValueError, match=text):
            ostrel.rules(data, min_count=1, **kwargs)
