"""Ostrel: frequent sequential patterns, from Python.

    >>> import ostrel
    >>> ostrel.mine([[["a"], ["b"]], [["a", "c"], ["b"]]], min_count=2)

``mine`` takes a list of sequences (each a list of itemsets, each a list of
items), a path to a dataset in Ostrel's text or binary format, or an event
log (a DataFrame with a sequence, a time and an item column), and returns a
``pandas.DataFrame`` with a row per frequent pattern.
"""

from __future__ import annotations

import math
import os
import sys
from typing import Any, Callable, Hashable, Iterable, Optional, Sequence, Union

import numpy as np
import pandas as pd

from . import _ostrel

__all__ = ["mine", "from_events", "report", "version", "rules"]

Data = Union[str, "os.PathLike[str]", pd.DataFrame, Iterable[Iterable[Iterable[Hashable]]]]
Progress = Union[None, bool, Callable[[int, int, int, float], Any]]

_COLUMNS = ["pattern", "length", "itemsets", "support", "relative_support", "closed"]


def version() -> str:
    """The library's version line, ``"Ostrel (library) 1.0"``."""
    return _ostrel.version()


def _numbering(values: Sequence[Hashable]) -> tuple[dict, list]:
    """Ids for the distinct values, in ascending order where they compare,
    else in the order first met; and the values by id."""
    distinct = list(dict.fromkeys(values))
    try:
        distinct.sort()
    except TypeError:
        pass
    return {v: i for i, v in enumerate(distinct)}, distinct


def _flatten_sequences(data: Iterable) -> tuple[np.ndarray, list]:
    """The sequences as ints in Ostrel's binary layout, and the caller's
    item values by id."""
    sequences = []
    met: dict = {}
    for s, sequence in enumerate(data):
        if isinstance(sequence, (str, bytes)) or not _iterable(sequence):
            raise ValueError(f"sequence {s}: must be a list of itemsets, not {type(sequence).__name__}")
        itemsets = []
        for k, itemset in enumerate(sequence):
            if isinstance(itemset, (str, bytes)) or not _iterable(itemset):
                raise ValueError(
                    f"sequence {s}, itemset {k}: must be a list of items, not {type(itemset).__name__}"
                )
            items = list(itemset)
            for item in items:
                try:
                    met.setdefault(item, None)
                except TypeError:
                    raise ValueError(
                        f"sequence {s}, itemset {k}: item {item!r} is not hashable"
                    ) from None
                if _missing(item):
                    raise ValueError(f"sequence {s}, itemset {k}: missing item {item!r}")
            itemsets.append(items)
        # A sequence holds an itemset at least: an empty one, as "-1 -2" reads.
        sequences.append(itemsets or [[]])
    ids, values = _numbering(list(met))
    ints: list[int] = []
    for itemsets in sequences:
        for items in itemsets:
            ints.extend(ids[item] for item in items)
            ints.append(-1)
        ints.append(-2)
    return np.asarray(ints, dtype=np.int32), values


def _iterable(x: Any) -> bool:
    try:
        iter(x)
    except TypeError:
        return False
    return True


def _missing(x: Any) -> bool:
    if x is None or x is pd.NA or x is pd.NaT:
        return True
    return isinstance(x, float) and x != x


def _event_ints(
    df: pd.DataFrame, sequence: str, time: str, item: str, times_out: Optional[list] = None
) -> tuple[np.ndarray, list, list]:
    """An event log as ints in Ostrel's binary layout, the caller's item
    values by id and the sequence keys in the order of the sequences.
    ``times_out``, when given, gets the time of each itemset, in order."""
    if not isinstance(df, pd.DataFrame):
        raise ValueError(f"an event log must be a pandas.DataFrame, not {type(df).__name__}")
    for role, column in (("sequence", sequence), ("time", time), ("item", item)):
        if column is None:
            raise ValueError(f"an event log needs its {role} column: give {role}=<column name>")
        if column not in df.columns:
            raise ValueError(f"no column {column!r} ({role}) in the event log")
        missing = df[column].isna()
        if missing.any():
            row = df.index[int(np.argmax(missing.to_numpy()))]
            raise ValueError(f"column {column!r} ({role}) has a missing value (row {row!r})")
    n = len(df)
    # Sequences in the order of their first row, as ostrel-mine --events
    # numbers them, so that sequence ids agree between the two.
    seq_codes, seq_keys = pd.factorize(df[sequence], sort=False)
    try:
        item_codes, item_values = pd.factorize(df[item], sort=True)
    except TypeError:
        item_codes, item_values = pd.factorize(df[item], sort=False)
    times = df[time].reset_index(drop=True)
    try:
        by_time = times.sort_values(kind="stable").index.to_numpy()
    except TypeError as e:
        raise ValueError(f"column {time!r} (time) cannot be sorted: {e}") from None
    # Stable sorts by time then by sequence: events of a sequence by time,
    # ties in the order of the rows.
    order = by_time[np.argsort(seq_codes[by_time], kind="stable")]
    s = seq_codes[order]
    t = times.iloc[order].reset_index(drop=True)
    items = item_codes[order].astype(np.int64)
    new_sequence = np.ones(n, dtype=bool)
    new_sequence[1:] = s[1:] != s[:-1]
    try:
        same_time = (t == t.shift()).to_numpy(dtype=bool, na_value=False)
    except TypeError as e:
        raise ValueError(f"column {time!r} (time) cannot be compared: {e}") from None
    new_itemset = new_sequence | ~same_time
    if times_out is not None:
        times_out.append(t[new_itemset])
    # Before each event, the separators that close what it follows: -1 for
    # an itemset, -1 -2 for a sequence; after the last, both.
    closers = new_itemset.astype(np.int64) + new_sequence.astype(np.int64)
    if n:
        closers[0] = 0
    where = np.arange(n) + np.cumsum(closers)
    ints = np.empty(n + int(closers.sum()) + (2 if n else 0), dtype=np.int32)
    ints[where] = items
    ints[where[closers >= 1] - closers[closers >= 1]] = -1
    ints[where[closers == 2] - 1] = -2
    if n:
        ints[-2:] = (-1, -2)
    return ints, item_values.tolist(), (seq_keys[np.unique(s)].tolist() if n else [])


def from_events(df: pd.DataFrame, *, sequence: str, time: str, item: str) -> list[list[list[Hashable]]]:
    """Sequences from an event log.

    Rows are grouped by the ``sequence`` column (sequences in the order of
    their first row, as ``ostrel-mine --events`` orders them), ordered
    by the ``time`` column (stable: rows of the same time keep their order),
    and the events of one time form one itemset (a set: an item once, items
    in ascending order). Items may be any hashable values. A missing column,
    a missing value or a time column that cannot be sorted raises
    ``ValueError`` naming the column.
    """
    ints, values, _ = _event_ints(df, sequence, time, item)
    out: list[list[list[Hashable]]] = []
    current: list[list[Hashable]] = []
    itemset: set = set()
    for v in ints.tolist():
        if v >= 0:
            itemset.add(v)
        elif v == -1:
            current.append([values[i] for i in sorted(itemset)])
            itemset = set()
        else:
            out.append(current)
            current = []
    return out


def _check_threshold(min_support: Optional[float], min_count: Optional[int]) -> tuple[float, int]:
    if (min_support is None) == (min_count is None):
        raise ValueError("give exactly one of min_support and min_count")
    if min_support is not None:
        if isinstance(min_support, bool) or not isinstance(min_support, (int, float, np.number)):
            raise ValueError(f"min_support must be a number, not {type(min_support).__name__}")
        support = float(min_support)
        if not support > 0 or support == float("inf"):
            raise ValueError(f"min_support must be a number greater than 0, not {min_support!r}")
        return support, 0
    if isinstance(min_count, bool) or not isinstance(min_count, (int, np.integer)) or not 1 <= min_count <= 2**31 - 1:
        raise ValueError(f"min_count must be a whole number from 1 to 2147483647, not {min_count!r}")
    return 0.0, int(min_count)


def _check_whole(name: str, value: Optional[int], low: int, high: int) -> int:
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not low <= value <= high:
        raise ValueError(f"{name} must be a whole number from {low} to {high}, not {value!r}")
    return int(value)


def _memory_bytes(limit: Union[None, int, str]) -> int:
    if limit is None:
        return 0
    if isinstance(limit, bool):
        raise ValueError("memory_limit must be a number of bytes")
    if isinstance(limit, (int, np.integer)):
        if limit < 0:
            raise ValueError(f"memory_limit must be 0 or more bytes, not {limit}")
        return int(limit)
    if isinstance(limit, str):
        text = limit.strip()
        scale = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}.get(text[-1:].lower(), 1)
        digits = text[:-1] if scale != 1 else text
        if digits.isdigit() and digits.isascii():
            return int(digits) * scale
    raise ValueError(f"memory_limit {limit!r}: a whole number of bytes, or a string with a K, M or G suffix")


class _ProgressLine:
    """Shows a run's progress: a tqdm bar where tqdm is installed (its
    notebook bar in a notebook), a plain line on standard error otherwise."""

    def __init__(self) -> None:
        self._bar = None
        self._plain = False
        try:
            from tqdm.auto import tqdm  # type: ignore

            self._bar = tqdm(total=None, unit=" items", desc="mining", leave=False)
        except ImportError:
            self._plain = True

    def __call__(self, done: int, total: int, patterns: int, seconds: float) -> None:
        if self._bar is not None:
            if self._bar.total != total:
                self._bar.total = total
            self._bar.n = done
            self._bar.set_postfix_str(f"{patterns:,} patterns", refresh=False)
            self._bar.refresh()
        else:
            sys.stderr.write(f"\rmining: {done}/{total} first-level items, {patterns} patterns, {seconds:.1f} s")
            sys.stderr.flush()

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
        elif self._plain:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def _bounds(
    min_gap: Optional[float], max_gap: Optional[float], max_window: Optional[float], max_itemset_size: Optional[int]
) -> "_ostrel.Bounds":
    """The time constraints, checked: numbers from 0 up, a whole size from 1."""
    bounds = _ostrel.Bounds()
    for name, value in (("min_gap", min_gap), ("max_gap", max_gap), ("max_window", max_window)):
        if value is None:
            continue
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise ValueError(f"{name} must be a number from 0 up, not {value!r}")
        if not (math.isfinite(float(value)) and float(value) >= 0):
            raise ValueError(f"{name} must be a number from 0 up, not {value!r}")
        setattr(bounds, name, float(value))
    bounds.max_itemset_size = _check_whole("max_itemset_size", max_itemset_size, 1, 2**31 - 1)
    return bounds


def _seconds(times: pd.Series, column: str, bounds: "_ostrel.Bounds") -> Optional[np.ndarray]:
    """Itemset times as numbers: numbers as they are, datetimes as seconds
    since 1970-01-01 UTC, timedeltas as seconds. None for other values,
    which only the itemsets' positions can then stand for (refused when a
    gap or a window asks for the times)."""
    if pd.api.types.is_datetime64_any_dtype(times):
        values = times.dt.tz_convert("UTC").dt.tz_localize(None) if times.dt.tz is not None else times
        return (values - pd.Timestamp("1970-01-01")).dt.total_seconds().to_numpy(dtype=np.float64)
    if pd.api.types.is_timedelta64_dtype(times):
        return times.dt.total_seconds().to_numpy(dtype=np.float64)
    if pd.api.types.is_numeric_dtype(times) and not pd.api.types.is_bool_dtype(times):
        return times.to_numpy(dtype=np.float64)
    if not (math.isnan(bounds.min_gap) and math.isnan(bounds.max_gap) and math.isnan(bounds.max_window)):
        raise ValueError(f"column {column!r} (time) must hold numbers or datetimes for min_gap, max_gap or max_window")
    return None


def _mine_settings(
    min_support, min_count, max_length, threads, memory_limit, top_k, maximal, closed, min_gap, max_gap, max_window,
    max_itemset_size,
) -> tuple:
    """mine's options, checked: (top k, support, count, length, threads,
    memory limit, bounds)."""
    k = _check_whole("top_k", top_k, 1, 2**63 - 1)
    if k and min_support is None and min_count is None:
        if maximal:
            raise ValueError("top_k with maximal=True needs min_support or min_count: "
                             "which patterns are maximal depends on the threshold")
        support, count = 0.0, 0
    else:
        support, count = _check_threshold(min_support, min_count)
    length = _check_whole("max_length", max_length, 1, 2**31 - 2)
    nthreads = _check_whole("threads", threads, 1, 1024)
    limit = _memory_bytes(memory_limit)

    bounds = _bounds(min_gap, max_gap, max_window, max_itemset_size)
    if closed and max_gap is not None and max_length is not None:
        raise ValueError(
            "closed=True cannot go with max_gap and max_length: closed patterns are not marked under both"
        )
    return k, support, count, length, nthreads, limit, bounds


def _mine_input(data: Data, sequence, time, item, events, delimiter, bounds) -> tuple:
    """mine's data, checked and loaded: (the dataset, the caller's item
    values or None, what another process loads the same dataset from: a
    file's absolute path, ("events", path, sequence, time, item, delimiter)
    for an event log's, or ("ints", ints, times) for data in memory)."""
    values: Optional[list] = None
    if (events or delimiter is not None) and not isinstance(data, (str, os.PathLike)):
        if not isinstance(data, pd.DataFrame) or delimiter is not None:
            raise ValueError("events and delimiter are for an event log given as a path")
    if isinstance(data, pd.DataFrame):
        itemset_times: list = []
        ints, values, _ = _event_ints(data, sequence, time, item, itemset_times)
        times = _seconds(itemset_times[0], time, bounds) if len(data) else None
        dataset = _ostrel.from_ints(ints, times)
        source: Any = ("ints", ints, times)
    elif isinstance(data, (str, os.PathLike)) and events:
        if delimiter is not None and not isinstance(delimiter, str):
            raise ValueError("delimiter must be a one-character string, or \"tab\"")
        columns = (sequence or "sequence", time or "time", item or "item", delimiter or "")
        dataset = _ostrel.read_events(os.fspath(data), *columns)
        source = ("events", os.path.abspath(os.fspath(data)), *columns)
    elif isinstance(data, (str, os.PathLike)):
        if delimiter is not None:
            raise ValueError("delimiter is for an event log: give events=True")
        if sequence is not None or time is not None or item is not None:
            raise ValueError("sequence, time and item name the columns of an event log, not of a file")
        dataset = _ostrel.read_file(os.fspath(data))
        source = os.path.abspath(os.fspath(data))
    else:
        if sequence is not None or time is not None or item is not None:
            raise ValueError("sequence, time and item name the columns of an event log DataFrame")
        if isinstance(data, bytes) or not _iterable(data):
            raise ValueError(f"data must be sequences, a path or an event log, not {type(data).__name__}")
        ints, values = _flatten_sequences(data)
        dataset = _ostrel.from_ints(ints)
        source = ("ints", ints, None)
    return dataset, values, source


def _rule_settings(form: str, min_confidence: float) -> float:
    """rules' own options, checked: the confidence as a float."""
    if form not in ("last", "split"):
        raise ValueError(f"form must be 'last' or 'split', not {form!r}")
    if isinstance(min_confidence, bool) or not isinstance(min_confidence, (int, float, np.number)) or not (
        0 <= float(min_confidence) <= 1
    ):
        raise ValueError(f"min_confidence must be a number from 0 to 1, not {min_confidence!r}")
    return float(min_confidence)


def mine(
    data: Data,
    *,
    min_support: Optional[float] = None,
    min_count: Optional[int] = None,
    max_length: Optional[int] = None,
    closed: bool = False,
    threads: Optional[int] = None,
    memory_limit: Union[None, int, str] = None,
    progress: Progress = None,
    sequence: Optional[str] = None,
    time: Optional[str] = None,
    item: Optional[str] = None,
    show_ids: bool = False,
    events: bool = False,
    delimiter: Optional[str] = None,
    min_gap: Optional[float] = None,
    max_gap: Optional[float] = None,
    max_window: Optional[float] = None,
    max_itemset_size: Optional[int] = None,
    maximal: bool = False,
    top_k: Optional[int] = None,
) -> pd.DataFrame:
    """The frequent sequential patterns of ``data``.

    ``data``: a list of sequences (each a list of itemsets, each a list of
    hashable items: ints, strings, ...), a path to a dataset in Ostrel's
    text or binary format, or an event log (a DataFrame, with its columns
    named by ``sequence``, ``time`` and ``item``, as ``from_events``).

    Exactly one of ``min_support`` (a fraction of the number of sequences,
    greater than 0) and ``min_count`` (a number of sequences, 1 or more)
    sets what is frequent. ``max_length`` keeps patterns of at most that
    many items; ``closed=True`` keeps only the closed patterns (no
    super-pattern of the same support); ``maximal=True`` only the maximal ones
    (no frequent super-pattern at all). ``top_k=K`` keeps only the patterns
    of the K highest supports (with every pattern tied with the K-th, so
    there may be more than K rows), among the closed or maximal ones when
    asked; the threshold then rises while the run mines, and
    ``min_support``/``min_count`` may be left out (with ``maximal=True``,
    which depends on the threshold, one is needed). ``threads``: mining threads (default:
    one per processor, up to 8). ``memory_limit``: bytes (an int, or a
    string such as ``"512M"``) of the process's memory past which the run
    stops with ``MemoryError`` (default: no limit). ``progress=True`` shows a
    progress bar; a callable is called as ``progress(done, total, patterns,
    seconds)`` from the calling thread.

    ``events=True`` reads the path as an event log, as ``ostrel-mine
    --events`` reads it (CSV or TSV with a header; columns named by
    ``sequence``, ``time`` and ``item``, by default "sequence", "time" and
    "item"; ``delimiter`` one character or "tab", by default a tab for a
    .tsv file and a comma otherwise); items are the names of the log.

    Time constraints count only the embeddings of a pattern whose
    consecutive itemsets are at least ``min_gap`` and at most ``max_gap``
    apart, and whose first and last itemsets are at most ``max_window``
    apart (inclusive), in the units of the event log's time column (numbers,
    or datetimes as seconds), or of the itemsets' positions 0, 1, 2, ... in
    their sequence for other data; ``max_itemset_size`` keeps the patterns
    whose itemsets hold at most that many items. Under ``max_gap`` with
    ``max_length`` the closed flags are not marked: ``closed=True`` is
    refused and the ``closed`` column holds None.

    Returns a DataFrame, a row per pattern in Ostrel's order (depth first,
    each pattern followed by its extensions), with the columns ``pattern``
    (a tuple of itemsets, each a tuple of the caller's items), ``length``,
    ``itemsets``, ``support``, ``relative_support`` and ``closed``, and
    with ``show_ids=True`` ``sequence_ids``: per pattern a NumPy int32
    array of the 0-based indexes of the sequences that hold it (as many as
    its support); its ``attrs["summary"]`` holds the run summary.

    Bad input or options raise ``ValueError``, a file that cannot be read
    ``OSError``, the memory limit ``MemoryError``; Ctrl-C cancels the run
    and raises ``KeyboardInterrupt``. The GIL is released while mining.
    """
    k, support, count, length, nthreads, limit, bounds = _mine_settings(
        min_support, min_count, max_length, threads, memory_limit, top_k, maximal, closed, min_gap, max_gap,
        max_window, max_itemset_size)
    dataset, values, _ = _mine_input(data, sequence, time, item, events, delimiter, bounds)

    shown: Optional[Callable[[int, int, int, float], Any]] = None
    line: Optional[_ProgressLine] = None
    if progress is True:
        line = _ProgressLine()
        shown = line
    elif callable(progress):
        shown = progress
    elif progress not in (None, False):
        raise ValueError("progress must be True, False, None or a callable")
    try:
        columns = _ostrel.mine(dataset, support, count, length, nthreads, limit, bool(closed), shown, values,
                               bool(show_ids), bounds, maximal_only=bool(maximal), top_k=k)
    finally:
        if line is not None:
            line.close()
    summary = columns.pop("summary")
    names = _COLUMNS + (["sequence_ids"] if show_ids else [])
    frame = pd.DataFrame({name: columns[name] for name in names}, copy=False)
    frame.attrs["summary"] = summary
    return frame


def _side_bytes(value: Any, kind: str) -> bytes:
    """A side file's bytes: read from a path (a missing file reads as
    empty), or the text of a translate ({id: label}) or structure ([[ids of
    label 1], ...]) table."""
    if value is None:
        return b""
    if isinstance(value, (str, os.PathLike)):
        try:
            with open(os.fspath(value), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""
    if kind == "translate":
        if not isinstance(value, dict):
            raise ValueError("translate must be a path or a dict of item id to label")
        return "".join(f"{int(k)}\t{v}\n" for k, v in value.items()).encode()
    if isinstance(value, (bytes, dict, str)) or not _iterable(value):
        raise ValueError("structure must be a path or a list of id lists (label 1 first)")
    return ("structure\n" + "".join(" ".join(str(int(x)) for x in ids) + "\n" for ids in value)).encode()


_REPORT_COLUMNS = ["pattern", "measure", "SupOp", "W", "L", "Num", "Support", "ItemsetNumber"]


def _read_report(path: str) -> tuple[pd.DataFrame, dict]:
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="replace")
    lines = text.split("\n")
    body, last = lines[1:-1], lines[-1]
    records = []
    for line in body:
        fields = line.split("\t")
        records.append((fields[0], float(fields[1]), *(int(f.split("=", 1)[1]) for f in fields[2:8])))
    frame = pd.DataFrame.from_records(records, columns=_REPORT_COLUMNS)
    figures = {}
    for field in last.split("\t"):
        name, _, value = field.partition(":")
        figures[name] = float(value) if "." in value else int(value)
    return frame, figures


def report(
    data: Union[str, "os.PathLike[str]", Iterable[Iterable[Iterable[int]]]],
    *,
    translate: Union[None, str, "os.PathLike[str]", dict] = None,
    structure: Union[None, str, "os.PathLike[str]", Sequence[Sequence[int]]] = None,
    min_support: Optional[float] = None,
    min_count: Optional[int] = None,
    threads: Optional[int] = None,
    memory_limit: Union[None, int, str] = None,
    output: Union[None, str, "os.PathLike[str]"] = None,
    progress: Progress = None,
) -> pd.DataFrame:
    """The opposed-pattern report of ``data``, as Ostrel writes it.

    ``data``: a path to a dataset (text or binary) or a list of sequences
    whose items are the translate file's ids (ints from 0). ``translate``:
    a path to a translate file or a dict of item id to label; ``structure``:
    a path to a structure file or a list of id lists, that of label id 1
    first (missing files read as empty, as Ostrel reads them). Thresholds,
    ``threads``, ``memory_limit`` and ``progress`` as in ``mine``.
    ``output``: where the report is written (byte for byte Ostrel's; by
    default a temporary file, removed).

    Returns a DataFrame with the report's columns (``pattern`` as labels,
    ``measure``, ``SupOp``, ``W``, ``L``, ``Num``, ``Support``,
    ``ItemsetNumber``), a row per report line in its order; its
    ``attrs["figures"]`` holds the summary line's figures (``Total``,
    ``CloSpan``, ``Measure``, ``Display``, ``Patterns``,
    ``NbItemsWithoutOpposed``) and ``attrs["warnings"]`` the side files'.
    """
    import tempfile

    if not _ostrel.has_report:
        raise NotImplementedError("this build of the library has no report writer")
    support, count = _check_threshold(min_support, min_count)
    nthreads = _check_whole("threads", threads, 1, 1024)
    limit = _memory_bytes(memory_limit)
    inputs: list[str] = []
    if isinstance(data, (str, os.PathLike)):
        dataset = _ostrel.read_file(os.fspath(data))
        inputs.append(os.fspath(data))
    else:
        ints = []
        for s_i, sequence in enumerate(data):
            for itemset in (sequence or [[]]):
                for x in itemset:
                    if isinstance(x, bool) or not isinstance(x, (int, np.integer)) or x < 0:
                        raise ValueError(f"sequence {s_i}: item {x!r} is not an id (an int from 0)")
                    ints.append(int(x))
                ints.append(-1)
            ints.append(-2)
        dataset = _ostrel.from_ints(np.asarray(ints, dtype=np.int32))
    # Two files are read by the library, as Ostrel reads them; a table or
    # a side left out sends both as text.
    translate_path = structure_path = ""
    translate_text: Optional[bytes] = None
    structure_text: Optional[bytes] = None
    if isinstance(translate, (str, os.PathLike)) and isinstance(structure, (str, os.PathLike)):
        translate_path, structure_path = os.fspath(translate), os.fspath(structure)
        inputs += [translate_path, structure_path]
    else:
        translate_text = _side_bytes(translate, "translate")
        structure_text = _side_bytes(structure, "structure")
    folder = type_match = ""
    if output is not None:
        folder, name = os.path.split(os.path.abspath(os.fspath(output)))
        if not (name.startswith("FrequentPatterns_") and name.endswith(".txt")):
            raise ValueError(f"output {output!r}: a report is named FrequentPatterns_<type>.txt")
        type_match = name[len("FrequentPatterns_"):-len(".txt")]
    line: Optional[_ProgressLine] = None
    shown: Optional[Callable[[int, int, int, float], Any]] = None
    if progress is True:
        line = _ProgressLine()
        shown = line
    elif callable(progress):
        shown = progress
    with tempfile.TemporaryDirectory(prefix="ostrel-report-") as scratch:
        if output is None:
            folder, type_match = scratch, "report"
        try:
            figures = _ostrel.report(dataset, support, count, nthreads, limit, translate_path, structure_path,
                                     translate_text, structure_text, folder, type_match, inputs, shown)
        finally:
            if line is not None:
                line.close()
        frame, line_figures = _read_report(figures["path"])
    frame.attrs["figures"] = line_figures
    frame.attrs["warnings"] = figures["warnings"]
    frame.attrs["summary"] = figures["summary"]
    return frame



_RULE_COLUMNS = ["lhs", "rhs", "support", "relative_support", "confidence", "lift", "lhs_support", "rhs_support"]


def rules(
    data: Data,
    *,
    min_support: Optional[float] = None,
    min_count: Optional[int] = None,
    min_confidence: float = 0.0,
    form: str = "last",
    max_length: Optional[int] = None,
    closed: bool = False,
    show_ids: bool = False,
    threads: Optional[int] = None,
    memory_limit: Union[None, int, str] = None,
    progress: Progress = None,
    sequence: Optional[str] = None,
    time: Optional[str] = None,
    item: Optional[str] = None,
) -> pd.DataFrame:
    """The sequential rules ``lhs ==> rhs`` of the frequent patterns of ``data``.

    ``data``, the thresholds, ``max_length``, ``closed`` (rules of the
    closed patterns only), ``threads``, ``memory_limit``, ``progress`` and
    the event-log columns as in ``mine``. ``form="last"``: a rule a pattern
    of two itemsets or more, its last itemset the right-hand side;
    ``form="split"``: every split of a pattern between two of its itemsets.
    ``min_confidence`` (0 to 1) drops the rules of a lower confidence.

    Returns a DataFrame, a row per rule as ``ostrel-mine --rules`` lists
    them (the patterns' order, then by split from the shortest left-hand
    side), with ``lhs`` and ``rhs`` (tuples of itemsets), ``support`` (the
    whole pattern's), ``relative_support``, ``confidence`` (support over the
    left-hand side's), ``lift`` (confidence over the right-hand side's
    relative support), ``lhs_support``, ``rhs_support``, and with
    ``show_ids=True`` ``sequence_ids`` (the pattern's, as in ``mine``).
    """
    support, count = _check_threshold(min_support, min_count)
    length = _check_whole("max_length", max_length, 1, 2**31 - 2)
    nthreads = _check_whole("threads", threads, 1, 1024)
    limit = _memory_bytes(memory_limit)
    _rule_settings(form, min_confidence)
    values: Optional[list] = None
    if isinstance(data, pd.DataFrame):
        ints, values, _ = _event_ints(data, sequence, time, item)
        dataset = _ostrel.from_ints(ints)
    elif isinstance(data, (str, os.PathLike)):
        if sequence is not None or time is not None or item is not None:
            raise ValueError("sequence, time and item name the columns of an event log, not of a file")
        dataset = _ostrel.read_file(os.fspath(data))
    else:
        if sequence is not None or time is not None or item is not None:
            raise ValueError("sequence, time and item name the columns of an event log DataFrame")
        if isinstance(data, bytes) or not _iterable(data):
            raise ValueError(f"data must be sequences, a path or an event log, not {type(data).__name__}")
        ints, values = _flatten_sequences(data)
        dataset = _ostrel.from_ints(ints)
    shown: Optional[Callable[[int, int, int, float], Any]] = None
    line: Optional[_ProgressLine] = None
    if progress is True:
        line = _ProgressLine()
        shown = line
    elif callable(progress):
        shown = progress
    elif progress not in (None, False):
        raise ValueError("progress must be True, False, None or a callable")
    try:
        columns = _ostrel.rules(dataset, support, count, length, nthreads, limit, bool(closed), float(min_confidence),
                                form == "split", bool(show_ids), shown, values)
    finally:
        if line is not None:
            line.close()
    summary = columns.pop("summary")
    names = _RULE_COLUMNS + (["sequence_ids"] if show_ids else [])
    frame = pd.DataFrame({name: columns[name] for name in names}, copy=False)
    frame.attrs["summary"] = summary
    return frame
