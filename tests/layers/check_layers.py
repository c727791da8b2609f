#!/usr/bin/env python3
"""Fails when an include in src/ points up or across the layers.

The layers, lowest first; a unit may include its own folder's headers and
those of the folders before it, never one after it. The public headers
(include/ostrel/, included as "ostrel/...") sit at the api layer, but for
ostrel/status.h, a leaf that every layer's Status is."""
import os
import re
import sys

LAYERS = ["base", "data", "project", "tree", "mine", "report", "api", "app"]


def main(src):
    rank = {name: i for i, name in enumerate(LAYERS)}
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    faults = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            faults.append(f"{folder}: a unit outside the layer folders")
            continue
        if folder not in rank:
            faults.append(f"{folder}/: not a known layer ({', '.join(LAYERS)})")
            continue
        for name in sorted(os.listdir(path)):
            with open(os.path.join(path, name), encoding="utf-8") as f:
                text = f.read()
            for target in include.findall(text):
                to = target.split("/")[0] if "/" in target else None
                if target == "ostrel/status.h":
                    continue
                if to == "ostrel":
                    to = "api"
                if to is None:
                    faults.append(f"{folder}/{name}: includes \"{target}\" without its folder")
                elif to not in rank:
                    faults.append(f"{folder}/{name}: includes \"{target}\" outside the layers")
                elif rank[to] > rank[folder]:
                    faults.append(f"{folder}/{name}: includes \"{target}\", a layer above it")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
