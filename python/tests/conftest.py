"""Shared fixtures: the repository, ostrel-mine (the reference the package
must agree with), and the shared datasets."""

import json
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DATASETS = Path(os.environ.get("OSTREL_DATASETS", ROOT.parent / "shared" / "datasets"))


def mine_tool() -> Path:
    tool = Path(os.environ.get("OSTREL_MINE", ROOT / "build" / "tools" / "ostrel-mine"))
    if not tool.exists():
        pytest.fail(f"ostrel-mine not built at {tool} (set OSTREL_MINE)")
    return tool


def tool_patterns(path, *args):
    """ostrel-mine's jsonl patterns as (pattern, support, closed) rows."""
    out = subprocess.run([str(mine_tool()), "-f", "jsonl", "--no-progress", *args, str(path)],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        j = json.loads(line)
        rows.append((tuple(tuple(s) for s in j["itemsets"]), j["support"], j["closed"]))
    return rows
