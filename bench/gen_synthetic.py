#!/usr/bin/env python3
"""Writes the synthetic itemset-rich benchmark dataset (text format).

usage: gen_synthetic.py OUT.txt [--seed N]

The shape: a few hundred long sequences of large itemsets over tens of
thousands of distinct items, a few of which are very popular (the shape of
basket histories, where a handful of staples sit in most baskets). Every
itemset is sorted and holds distinct items, as in the public datasets. The
output depends only on the seed (Python's Mersenne Twister, integer draws
only), so the file is the same on every machine.

Defaults: 300 sequences of 60 to 90 itemsets (75 on average), 4 to 10 items an
itemset (7 on average), items 0 to 29,999. Item 1 sits in 40 % of the
itemsets, items 2 to 4 in 6, 5 and 4 %; the rest are drawn from a Zipf-like
law over all items with a flat head (1 / (rank + 100)), so that no further
tier of staples forms. Item 1's patterns make one subtree that holds most of
the work. At support 0.3 the data gives 270,288 patterns.
"""
import bisect
import random
import sys

SEQUENCES = 300
ITEMSETS = (60, 90)
ITEMS_PER_SET = (4, 10)
DISTINCT = 30000
# Popular items and their chance, in 1/1000, of sitting in a given itemset.
POPULAR = [(1, 400), (2, 60), (3, 50), (4, 40)]
ZIPF_S = 1.0
ZIPF_Q = 100  # offset of the ranks: a flat head, no second tier of staples
DEFAULT_SEED = 16


def zipf_table(n, s, q):
    """Cumulative integer weights of items 0 .. n-1 under a Zipf-like law."""
    acc, cum = 0, []
    for rank in range(1, n + 1):
        acc += int(1_000_000_000 / (rank + q) ** s)
        cum.append(acc)
    return cum


def generate(seed):
    rng = random.Random(seed)
    cum = zipf_table(DISTINCT, ZIPF_S, ZIPF_Q)
    # Shuffled ranks, so that the Zipf head is spread over the item numbers.
    order = list(range(DISTINCT))
    rng.shuffle(order)
    popular = {item for item, _ in POPULAR}
    lines = []
    for _ in range(SEQUENCES):
        seq = []
        for _ in range(rng.randint(*ITEMSETS)):
            size = rng.randint(*ITEMS_PER_SET)
            items = {item for item, chance in POPULAR if rng.randrange(1000) < chance}
            while len(items) < size:
                v = order[bisect.bisect_left(cum, rng.randrange(cum[-1]))]
                if v not in popular:
                    items.add(v)
            seq.extend(sorted(items))
            seq.append(-1)
        seq.append(-2)
        lines.append(" ".join(map(str, seq)))
    return "\n".join(lines) + "\n"


def main(argv):
    args = argv[1:]
    seed = DEFAULT_SEED
    if "--seed" in args:
        i = args.index("--seed")
        seed = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 1:
        sys.exit(__doc__)
    text = generate(seed)
    tmp = args[0] + ".part"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    import os
    os.replace(tmp, args[0])


if __name__ == "__main__":
    main(sys.argv)
