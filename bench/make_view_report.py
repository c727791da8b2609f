#!/usr/bin/env python3
"""Writes a synthetic Ostrel report of LINES pattern lines (default
1,000,000) for the viewer's benchmark, the same bytes for the same
arguments:

    python3 bench/make_view_report.py [LINES] [OUT]   (OUT default: bench/work/FrequentPatterns_view1m.txt)

Labels are made like the sample's (action_side_zone, 102 of them); patterns
have 1 to 4 itemsets of 1 to 3 items, supports spread over three orders of
magnitude, and figures consistent with them (W and L counted from the labels,
measure = Support / (Support + SupOp)). The lines are not a real run's: a
report of a million patterns from a real dataset would take a long mining run
to make, and the viewer reads only the format."""
import os
import random
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))


def main():
    lines = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "work", "FrequentPatterns_view1m.txt")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    rng = random.Random(18)
    actions = ["pass", "dribble", "cross", "shot", "header", "tackle", "interception", "save", "clearance", "foul"]
    zones = ["left", "right", "center", "box", "goal"]
    labels = [f"{a}_{s}_{z}" for a in actions for s in "WL" for z in zones] + ["kickoff", "goal_kick"]
    sides = [(1, 0) if "_W_" in l else (0, 1) if "_L_" in l else (0, 0) for l in labels]
    chunks = ["CLOSED\n"]
    for _ in range(lines):
        itemsets = rng.choice((1, 2, 2, 2, 3, 3, 3, 4))
        w = l = 0
        parts = []
        for _ in range(itemsets):
            picked = [rng.randrange(len(labels)) for _ in range(rng.choice((1, 1, 1, 2, 2, 3)))]
            for k in picked:
                w += sides[k][0]
                l += sides[k][1]
            parts.append(" ".join(labels[k] for k in picked))
        support = int(40 * 10 ** (rng.random() ** 2 * 3))
        sup_op = rng.randrange(0, 3 * support + 1)
        # Ostrel keeps the measure as a float.
        measure = struct.unpack("f", struct.pack("f", support / (support + sup_op)))[0]
        chunks.append(f"<({')('.join(parts)})>\t{measure:.6f}\tSupOp={sup_op}\tW={w}\tL={l}"
                      f"\tNum={rng.randrange(1 << 31)}\tSupport={support}\tItemsetNumber={itemsets}\n")
    chunks.append(f"Total:812.436097\tCloSpan:640.118702\tMeasure:151.209343\tDisplay:21.108052"
                  f"\tPatterns:{lines}\tNbItemsWithoutOpposed:0")
    with open(out, "w") as f:
        f.write("".join(chunks))
    print(out)


if __name__ == "__main__":
    main()
