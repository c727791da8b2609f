"""How a run behaves for a Python caller: errors as exceptions with the
library's message, Ctrl-C, the memory limit, the GIL, progress."""

import ctypes
import os
import signal
import threading
import time

import pytest

import ostrel
from conftest import ROOT

# One sequence of 24 items, each its own itemset: 2^24 - 1 patterns at a
# count of 1, far more than any test waits for.
EXPLOSIVE = [[[i] for i in range(24)]]


def explosive(**options):
    """Mines EXPLOSIVE under a ceiling, so that a run that is not stopped
    fails instead of taking the machine."""
    options.setdefault("memory_limit", resident_bytes() + 2**30)
    return ostrel.mine(EXPLOSIVE, min_count=1, **options)


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_in_use():
    """Bytes that malloc has handed out and not had back (the allocator may
    keep freed pages resident, so the resident size does not show a leak)."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = _MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


BAD_CALLS = [
    ("no threshold", {}, ValueError, "exactly one"),
    ("both thresholds", {"min_support": 0.1, "min_count": 2}, ValueError, "exactly one"),
    ("zero support", {"min_support": 0}, ValueError, "greater than 0"),
    ("text support", {"min_support": "0.1"}, ValueError, "number"),
    ("zero count", {"min_count": 0}, ValueError, "min_count"),
    ("zero max length", {"min_count": 1, "max_length": 0}, ValueError, "max_length"),
    ("too many threads", {"min_count": 1, "threads": 5000}, ValueError, "threads"),
    ("bad memory limit", {"min_count": 1, "memory_limit": "lots"}, ValueError, "memory_limit"),
]


@pytest.mark.parametrize("name,options,error,message", BAD_CALLS, ids=[b[0] for b in BAD_CALLS])
def test_bad_options(name, options, error, message):
    with pytest.raises(error, match=message):
        ostrel.mine([[[1]]], **options)


BAD_DATA = [
    ("a sequence that is a number", [5], "sequence 0"),
    ("an itemset that is a string", [[["a"], "bc"]], "sequence 0, itemset 1"),
    ("a missing item", [[[1]], [[None]]], "sequence 1, itemset 0"),
    ("an unhashable item", [[[[1]]]], "not hashable"),
    ("not sequences", 12, "data must be"),
]


@pytest.mark.parametrize("name,data,message", BAD_DATA, ids=[b[0] for b in BAD_DATA])
def test_bad_data(name, data, message):
    with pytest.raises(ValueError, match=message):
        ostrel.mine(data, min_count=1)


def test_bad_files_raise_with_the_readers_message(tmp_path):
    with pytest.raises(OSError):
        ostrel.mine(tmp_path / "absent.txt", min_count=1)
    bad = tmp_path / "bad.txt"
    bad.write_text("1 2 -1 -2\n3 x -1 -2\n")
    with pytest.raises(ValueError, match=r"bad\.txt:2:"):
        ostrel.mine(bad, min_count=1)
    # The interpreter goes on: the next run is whole.
    assert len(ostrel.mine(ROOT / "data" / "sample.txt", min_support=0.1)) == 512


def interrupt_after(seconds):
    main = threading.main_thread().ident
    sent = []

    def fire():
        sent.append(time.monotonic())
        signal.pthread_kill(main, signal.SIGINT)

    timer = threading.Timer(seconds, fire)
    timer.start()
    return timer, sent


@pytest.mark.parametrize("threads", [1, 8])
def test_ctrl_c_cancels_the_run_and_frees_its_memory(threads):
    before = heap_in_use()
    for _ in range(3):
        timer, _ = interrupt_after(0.5)
        with pytest.raises(KeyboardInterrupt):
            explosive(threads=threads)
        timer.join()
    # Each run holds some hundreds of MiB when it is stopped.
    assert heap_in_use() < before + 16 * 2**20
    assert len(ostrel.mine(ROOT / "data" / "sample.txt", min_support=0.1, threads=threads)) == 512


@pytest.mark.parametrize("threads", [1, 8])
def test_ctrl_c_stops_the_mining_at_once(threads):
    timer, sent = interrupt_after(0.3)
    with pytest.raises(KeyboardInterrupt):
        explosive(threads=threads)
    waited = time.monotonic() - sent[0]
    timer.join()
    # 100 ms is the aim (bench/python_bench.py measures it); a loaded
    # machine gets slack here.
    assert waited < 0.5


def test_memory_limit_raises_memory_error():
    # 2^22 - 1 patterns: a tree of more than 128 MiB, well past what earlier
    # tests may have freed back to the heap (reused, it does not raise the
    # resident figure).
    limit = resident_bytes() + 48 * 2**20
    with pytest.raises(MemoryError, match="Memory limit"):
        ostrel.mine([[[i] for i in range(22)]], min_count=1, memory_limit=limit, threads=2)
    assert len(ostrel.mine(ROOT / "data" / "sample.txt", min_support=0.1)) == 512


def test_other_threads_run_while_mining():
    ticks = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.001)

    worker = threading.Thread(target=count)
    timer, _ = interrupt_after(0.6)
    worker.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            explosive(threads=1)
    finally:
        stop.set()
        worker.join()
        timer.join()
    # A thread held off by the GIL would count a few ticks at most.
    assert ticks[0] > 100


def test_progress_is_reported_from_the_calling_thread():
    calls = []

    def progress(done, total, patterns, seconds):
        calls.append((threading.get_ident(), done, total, patterns))

    timer, _ = interrupt_after(0.8)
    with pytest.raises(KeyboardInterrupt):
        explosive(progress=progress, threads=2)
    timer.join()
    assert calls
    assert {c[0] for c in calls} == {threading.get_ident()}
    assert all(0 <= d <= t for _, d, t, _ in calls)


def test_an_error_in_the_progress_callback_cancels_the_run():
    def progress(*_):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        explosive(progress=progress)


def test_progress_bar_on_a_short_run(capsys):
    frame = ostrel.mine(ROOT / "data" / "sample.txt", min_support=0.1, progress=True)
    assert len(frame) == 512


def test_runs_from_several_python_threads_are_those_of_one():
    sample = ROOT / "data" / "sample.txt"
    data = [[[i % 7, (i * 3) % 5], [i % 4]] for i in range(60)]
    alone = [ostrel.mine(sample, min_support=0.05), ostrel.mine(data, min_count=3, threads=2)]
    results = [None] * 4

    def run(k):
        results[k] = (ostrel.mine(sample, min_support=0.05) if k % 2 == 0 else
                      ostrel.mine(data, min_count=3, threads=2))

    workers = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for k, frame in enumerate(results):
        assert frame.equals(alone[k % 2])


def test_progress_without_tqdm_is_a_plain_line(monkeypatch, capsys):
    import sys

    monkeypatch.setitem(sys.modules, "tqdm.auto", None)  # import fails
    line = ostrel._ProgressLine()
    line(3, 10, 1234, 0.25)
    line.close()
    err = capsys.readouterr().err
    assert "\rmining: 3/10 first-level items, 1234 patterns, 0.2 s" in err
    assert err.endswith("\r\033[K")
