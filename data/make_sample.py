#!/usr/bin/env python3
"""Writes Ostrel's bundled sample dataset.

Each sequence is one possession phase of a match between two opposed sides,
W and L: runs of one side's actions, then the other's, with a few set moves
(motifs) that recur often enough to be mined. Items are "<action>_W_<target>"
/ "<action>_L_<target>" pairs, plus a few items without a partner.

Writes, in the output directory (by default this script's own):
  sample.txt            the text dataset, with @ITEM lines naming the items
  sample.bin            the same in Ostrel's binary format
  sample_translate.txt  "<id>\\t<label>" per item
  sample_structure.txt  per item, the numbers of the sequences holding it

Only random.Random.random() is used, whose stream for a given seed does not
change between Python versions, so the output is the same everywhere.
"""

import argparse
import os
import random
import struct

SEED = 7177
SEQUENCES = 400
MIN_ITEMSETS, MAX_ITEMSETS = 5, 20

# (action, target) pairs; each gets a W item and an L item.
PAIRED = [
    ("pass", "left"), ("pass", "right"), ("pass", "center"), ("dribble", "left"),
    ("dribble", "right"), ("cross", "box"), ("shot", "goal"), ("shot", "post"),
    ("header", "goal"), ("tackle", "center"), ("interception", "center"), ("foul", "center"),
    ("corner", "left"), ("corner", "right"), ("save", "goal"), ("clearance", "box"),
    ("throwin", "left"), ("goal", "net"),
]
# Items without an opposed partner. "injury_L_none" is named but never occurs.
UNPAIRED = ["timeout_W_none", "injury_L_none", "whistle", "kickoff"]


def build_items():
    labels = []
    for action, target in PAIRED:
        labels.append(f"{action}_W_{target}")
        labels.append(f"{action}_L_{target}")
    labels.extend(UNPAIRED)
    return {label: i + 1 for i, label in enumerate(labels)}


ITEMS = build_items()

# Set moves, as (action, target) steps; a step of two pairs is one itemset.
MOTIFS = [
    [("pass", "center"), ("pass", "left"), ("cross", "box"), ("header", "goal")],
    [("pass", "center"), ("pass", "right"), ("shot", "goal")],
    [("dribble", "left"), ("pass", "center"), ("shot", "post")],
    [("interception", "center"), ("pass", "center"), ("shot", "goal")],
    [("corner", "right"), ("header", "goal")],
    [("throwin", "left"), ("pass", "left"), (("dribble", "left"), ("cross", "box"))],
]
# Weights of the actions of an ordinary run.
ACTIONS = [
    (("pass", "center"), 8), (("pass", "left"), 5), (("pass", "right"), 5),
    (("dribble", "left"), 2), (("dribble", "right"), 3), (("cross", "box"), 2),
    (("shot", "goal"), 2), (("shot", "post"), 1), (("tackle", "center"), 2),
    (("interception", "center"), 2), (("foul", "center"), 1), (("corner", "left"), 1),
    (("throwin", "left"), 1), (("clearance", "box"), 1),
]


class Rng:
    def __init__(self, seed):
        self._r = random.Random(seed)

    def chance(self, p):
        return self._r.random() < p

    def below(self, n):
        return min(int(self._r.random() * n), n - 1)

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)

    def pick(self, seq):
        return seq[self.below(len(seq))]

    def weighted(self, pairs):
        total = sum(w for _, w in pairs)
        x = self._r.random() * total
        for value, w in pairs:
            x -= w
            if x < 0:
                return value
        return pairs[-1][0]


def item(side, step):
    action, target = step
    return ITEMS[f"{action}_{side}_{target}"]


def other(side):
    return "L" if side == "W" else "W"


def run(rng, side):
    """One side's spell on the ball, as a list of itemsets (sets of ids)."""
    itemsets = []
    if rng.chance(0.5):
        for step in rng.pick(MOTIFS):
            steps = step if isinstance(step[0], tuple) else (step,)
            itemsets.append({item(side, s) for s in steps})
    else:
        for _ in range(rng.between(1, 3)):
            itemset = {item(side, rng.weighted(ACTIONS))}
            if rng.chance(0.15):
                itemset.add(item(side, rng.weighted(ACTIONS)))
            itemsets.append(itemset)
    last = itemsets[-1]
    if item(side, ("shot", "goal")) in last or item(side, ("header", "goal")) in last:
        if rng.chance(0.4):
            itemsets.append({item(side, ("goal", "net"))})
            itemsets.append({ITEMS["kickoff"]})
        else:
            last.add(item(other(side), ("save", "goal")))
    elif item(side, ("foul", "center")) in last:
        last.add(ITEMS["whistle"])
    elif rng.chance(0.3):
        # The spell ends with the other side winning the ball.
        taker = rng.pick([("tackle", "center"), ("interception", "center"), ("clearance", "box")])
        itemsets.append({item(other(side), taker)})
    return itemsets


def sequence(rng):
    length = rng.between(MIN_ITEMSETS, MAX_ITEMSETS)
    itemsets = []
    if rng.chance(0.3):
        itemsets.append({ITEMS["kickoff"]})
    side = "W" if rng.chance(0.55) else "L"
    while len(itemsets) < length:
        if rng.chance(0.03):
            itemsets.append({ITEMS["timeout_W_none"]})
        itemsets.extend(run(rng, side))
        side = other(side)
    return [sorted(s) for s in itemsets[:length]]


def write(path, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, **({} if mode == "wb" else {"newline": "\n"})) as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)),
                        help="output directory (default: this script's directory)")
    args = parser.parse_args()

    rng = Rng(SEED)
    sequences = [sequence(rng) for _ in range(SEQUENCES)]
    by_id = sorted((i, label) for label, i in ITEMS.items())

    text = ["# Ostrel sample: possession phases of two opposed sides, W and L.",
            f"# Written by make_sample.py (seed {SEED}); do not edit by hand."]
    text += [f"@ITEM={i}={label}" for i, label in by_id]
    text += [" ".join(f"{' '.join(map(str, s))} -1" for s in seq) + " -2" for seq in sequences]
    write(os.path.join(args.out, "sample.txt"), "\n".join(text) + "\n")

    ints = []
    for seq in sequences:
        for s in seq:
            ints.extend(s)
            ints.append(-1)
        ints.append(-2)
    write(os.path.join(args.out, "sample.bin"), struct.pack(f"<{len(ints)}i", *ints))

    write(os.path.join(args.out, "sample_translate.txt"),
          "".join(f"{i}\t{label}\n" for i, label in by_id))

    holders = {i: [] for i, _ in by_id}
    for number, seq in enumerate(sequences, start=1):
        for i in sorted({x for s in seq for x in s}):
            holders[i].append(number)
    rows = [" ".join(map(str, holders[i])) or " " for i, _ in by_id]
    write(os.path.join(args.out, "sample_structure.txt"),
          "sequence ids by item\n" + "".join(row + "\n" for row in rows))


if __name__ == "__main__":
    main()
