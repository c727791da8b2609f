"""ostrel.dask.mine on real clusters on 127.0.0.1 (a LocalCluster of worker
processes; `dask scheduler` and `dask worker` processes, one of them killed
in the middle of a run) against ostrel.mine and ostrel-mine, on the shared
datasets and on random data. Every test bounds its time and stops what it
started, failed or not."""

import contextlib
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

distributed = pytest.importorskip("distributed")

import ostrel  # noqa: E402
import ostrel.dask  # noqa: E402
from conftest import DATASETS, mine_tool, tool_patterns  # noqa: E402

PACKAGE = str(Path(ostrel.__file__).resolve().parent.parent)


@contextlib.contextmanager
def deadline(seconds):
    """Fails the test (TimeoutError from the main thread) past `seconds`."""

    def expired(signum, frame):
        raise TimeoutError(f"past the test's {seconds} s")

    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def worker_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [PACKAGE, env.get("PYTHONPATH")] if p)
    # One mining thread a worker process, whatever the machine.
    env["OSTREL_THREADS"] = "1"
    return env


@pytest.fixture(scope="module")
def local_client():
    os.environ["PYTHONPATH"] = worker_env()["PYTHONPATH"]
    with deadline(120):
        cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None,
            worker_dashboard_address=None,
        )
        client = distributed.Client(cluster)
    try:
        yield client
    finally:
        with deadline(60):
            client.close()
            cluster.close()


def same_result(got, want):
    assert list(got.columns) == list(want.columns)
    assert got.equals(want)
    a, b = dict(got.attrs["summary"]), dict(want.attrs["summary"])
    a.pop("seconds")
    b.pop("seconds")
    assert a == b


def as_rows(frame):
    return [(p, int(s), bool(c)) for p, s, c in zip(frame["pattern"], frame["support"], frame["closed"])]


@pytest.mark.parametrize(
    "name, options, args",
    [
        ("SIGN.txt", {"min_support": 0.3}, ["-s", "0.3"]),
        ("LEVIATHAN.txt", {"min_support": 0.03, "closed": True}, ["-s", "0.03", "--closed"]),
        ("BMS1.txt", {"min_count": 60, "max_length": 2}, ["--min-count", "60", "--max-length", "2"]),
        ("KOSARAK10K.txt", {"min_support": 0.005}, ["-s", "0.005"]),
    ],
)
def test_shared_datasets_as_one_machine(local_client, name, options, args):
    path = DATASETS / name
    if not path.exists():
        pytest.skip(f"{path} missing")
    with deadline(120):
        got = ostrel.dask.mine(str(path), local_client, share=0.02, **options)
        same_result(got, ostrel.mine(str(path), threads=1, **options))
        rows = as_rows(got)
        tool = tool_patterns(path, *args)
        assert [(tuple(tuple(int(i) for i in s) for s in p), n, c) for p, n, c in rows] == tool


def test_random_data_every_split_as_one_machine(local_client):
    rng = random.Random(20270102)
    with deadline(180):
        for round in range(12):
            items = [f"i{k}" for k in range(rng.randint(2, 12))]
            data = [
                [rng.sample(items, rng.randint(1, min(3, len(items)))) for _ in range(rng.randint(1, 7))]
                for _ in range(rng.randint(5, 80))
            ]
            options = [{"min_support": 0.1}, {"min_count": 3, "closed": True}, {"min_support": 0.2, "max_length": 2}][
                round % 3
            ]
            want = ostrel.mine(data, threads=1, **options)
            for share, depth in [(1.0, 1), (0.05, 3), (1e-9, 6)]:
                got = ostrel.dask.mine(data, local_client, share=share, depth=depth, **options)
                same_result(got, want)


def test_a_tasks_error_ends_the_run_with_its_message(local_client, tmp_path):
    # The client reads a good file; the workers read one that is not a
    # dataset at the path they are given.
    good = DATASETS / "SIGN.txt"
    if not good.exists():
        pytest.skip(f"{good} missing")
    bad = tmp_path / "bad.txt"
    bad.write_text("1 2 -1 x -2\n")
    dataset = ostrel._ostrel.read_file(str(good))
    with deadline(60):
        with pytest.raises(ValueError, match="bad.txt:1:8: token 'x' is not an integer"):
            ostrel.dask.plan_and_merge(
                local_client, dataset, str(bad), support=0.3, count=0, length=0, threads=1, limit=0, share=0.02,
                depth=4, shared_path=True,
            )
        # The cluster is still fit for the next run.
        same_result(ostrel.dask.mine(str(good), local_client, min_support=0.3), ostrel.mine(str(good), min_support=0.3))


def start(args, log):
    return subprocess.Popen(
        [sys.executable, "-m", *args], env=worker_env(), stdout=log, stderr=subprocess.STDOUT, start_new_session=True
    )


def test_scheduler_and_worker_processes_a_killed_worker_costs_only_its_tasks():
    path = DATASETS / "BIBLE.txt"
    if not path.exists():
        pytest.skip(f"{path} missing")
    procs = []
    with tempfile.TemporaryDirectory() as tmp, open(os.path.join(tmp, "log"), "w") as log:
        scheduler_file = os.path.join(tmp, "scheduler.json")
        try:
            with deadline(240):
                procs.append(start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                                    "--no-dashboard", "--scheduler-file", scheduler_file], log))
                while not os.path.exists(scheduler_file):
                    time.sleep(0.1)
                workers = [
                    start(["distributed.cli.dask_worker", "--scheduler-file", scheduler_file, "--host", "127.0.0.1",
                           "--nthreads", "1", "--no-nanny", "--no-dashboard"], log)
                    for _ in range(3)
                ]
                procs.extend(workers)
                with distributed.Client(scheduler_file=scheduler_file) as client:
                    client.wait_for_workers(3)
                    killed = []

                    def kill_one(done, tasks):
                        if not killed and done >= 1:
                            workers[0].send_signal(signal.SIGKILL)
                            killed.append((done, tasks))

                    got = ostrel.dask.mine(str(path), client, min_support=0.004, progress=kill_one, share=0.005)
                    # Killed while most tasks were still to come.
                    assert killed and killed[0][0] < killed[0][1] / 2
                    assert workers[0].wait(30) == -signal.SIGKILL
                    same_result(got, ostrel.mine(str(path), min_support=0.004))
        finally:
            for p in procs:
                if p.poll() is None:
                    os.killpg(p.pid, signal.SIGTERM)
            for p in procs:
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()


def ostrel_dask(args, timeout=120):
    return subprocess.run([sys.executable, "-m", "ostrel.dask", *args], env=worker_env(), capture_output=True,
                          timeout=timeout)


@pytest.mark.parametrize(
    "args",
    [
        ["-s", "0.1"],
        ["-f", "csv", "-s", "0.2", "--closed"],
        ["-f", "jsonl", "-c", "200", "--max-length", "3"],
        ["-f", "csv", "-s", "0.3", "-t", "2"],
    ],
)
def test_command_writes_ostrel_mines_bytes(local_client, tmp_path, args):
    path = DATASETS / "SIGN.txt"
    if not path.exists():
        pytest.skip(f"{path} missing")
    want = subprocess.run([str(mine_tool()), "--no-progress", *args, str(path)], capture_output=True,
                          check=True, timeout=60).stdout
    out = tmp_path / "out"
    run = ostrel_dask(["--scheduler", local_client.scheduler.address, *args, "-o", str(out), str(path)])
    assert run.returncode == 0, run.stderr.decode()
    assert out.read_bytes() == want
    # Standard output too.
    run = ostrel_dask(["--scheduler", local_client.scheduler.address, *args, str(path)])
    assert run.returncode == 0 and run.stdout == want


def test_command_without_a_scheduler_starts_its_own_cluster(tmp_path):
    path = DATASETS / "SIGN.txt"
    if not path.exists():
        pytest.skip(f"{path} missing")
    want = subprocess.run([str(mine_tool()), "--no-progress", "-s", "0.2", str(path)], capture_output=True,
                          check=True, timeout=60).stdout
    run = ostrel_dask(["--workers", "2", "-s", "0.2", str(path)], timeout=180)
    assert run.returncode == 0, run.stderr.decode()
    assert run.stdout == want


def test_command_failures_leave_no_output(local_client, tmp_path):
    bad = tmp_path / "bad.txt"
    bad.write_text("1 2 -1 x -2\n")
    good = tmp_path / "good.txt"
    good.write_text("1 2 -1 3 -1 -2\n1 -1 3 -1 -2\n")
    out = tmp_path / "out"
    out.write_text("old\n")
    # Enough work for the workers' memory checks to meet the limit.
    rng = random.Random(20270106)
    large = tmp_path / "large.txt"
    large.write_text("".join(" ".join(f"{rng.randint(1, 40)} -1" for _ in range(rng.randint(5, 30))) + " -2\n"
                             for _ in range(3000)))
    address = local_client.scheduler.address
    cases = [
        # args, environment, exit status, message
        (["-s", "0.5", "-o", str(out), str(bad)], {}, 1, f"{bad}:1:8: token 'x' is not an integer"),
        (["-s", "0.05", "-o", str(out), str(large)], {"OSTREL_MEMORY_LIMIT": "1"}, 255, "Memory limit of 0.0 MiB reached"),
        (["-o", str(out), str(good)], {}, 2, "; see ostrel-dask --help"),
        (["--workers", "0", "-s", "0.5", str(good)], {}, 2, "invalid --workers '0'"),
    ]
    for args, env, status, message in cases:
        run = subprocess.run([sys.executable, "-m", "ostrel.dask", "--scheduler", address, *args],
                             env={**worker_env(), **env}, capture_output=True, timeout=120)
        assert run.returncode == status, (args, run.stderr.decode())
        assert message in run.stderr.decode(), (args, run.stderr.decode())
        assert out.read_text() == "old\n"
        assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.txt", "good.txt", "large.txt", "out"]


def random_text(rng, path):
    """A random dataset in the text format, sparse item numbers."""
    items = rng.sample(range(1, 400), rng.randint(3, 12))
    lines = []
    for _ in range(rng.randint(10, 60)):
        seq = [sorted(rng.sample(items, rng.randint(1, 3))) for _ in range(rng.randint(1, 7))]
        lines.append(" ".join(" ".join(map(str, s)) + " -1" for s in seq) + " -2")
    path.write_text("\n".join(lines) + "\n")


def event_log(rng, path):
    """A random event log: named items (some quoted, with a comma), equal
    times within a sequence, rows out of order."""
    items = ["a", "b", '"c,d"', "e f", "g"]
    rows = [(f"s{rng.randint(0, 14)}", rng.randint(0, 5), rng.choice(items)) for _ in range(120)]
    path.write_text("sequence,time,item\n" + "".join(f"{s},{t},{i}\n" for s, t, i in rows))


# ostrel-mine's options that the cluster carries, each set on a real
# dataset and on random ones: ostrel-dask's bytes must be ostrel-mine's.
CARRIED = [
    ["-s", "0.3", "--show-ids"],
    ["-f", "csv", "-s", "0.25", "--show-ids", "--closed"],
    ["-f", "jsonl", "-s", "0.3", "--show-ids", "--max-length", "2"],
    ["-s", "0.3", "--rules"],
    ["-f", "csv", "-s", "0.25", "--rules", "--rule-form", "split", "--min-confidence", "0.5", "--show-ids"],
    ["-f", "jsonl", "-s", "0.3", "--rules", "--closed"],
    ["-s", "0.2", "--maximal"],
    ["-f", "csv", "-s", "0.2", "--maximal", "--max-length", "2"],
    ["-f", "jsonl", "-c", "150", "--closed", "--max-length", "3"],
    ["-s", "0.2", "--max-gap", "2"],
    ["-f", "csv", "-s", "0.2", "--max-gap", "1", "--closed"],
    ["-f", "jsonl", "-s", "0.15", "--min-gap", "2", "--max-window", "6", "--maximal", "--max-length", "3"],
    ["-f", "csv", "-s", "0.2", "--max-window", "4", "--max-itemset-size", "1", "--rules"],
    ["-s", "0.2", "--max-itemset-size", "1", "--show-ids", "--max-length", "2"],
    ["--top-k", "25"],
    ["-f", "csv", "--top-k", "12", "--closed", "--show-ids"],
    ["-f", "jsonl", "-s", "0.2", "--top-k", "8", "--maximal", "--max-length", "2"],
    ["-c", "3", "--top-k", "30", "--max-length", "3"],
]


def test_command_carries_every_option_as_ostrel_mine(local_client, tmp_path):
    rng = random.Random(20270103)
    inputs = [DATASETS / "SIGN.txt"] if (DATASETS / "SIGN.txt").exists() else []
    for k in range(2):
        random_text(rng, tmp_path / f"r{k}.txt")
        inputs.append(tmp_path / f"r{k}.txt")
    address = local_client.scheduler.address
    with deadline(300):
        for n, args in enumerate(CARRIED):
            path = inputs[n % len(inputs)]
            if path.name.startswith("r"):
                args = [a if a != "150" else "3" for a in args]
            want = subprocess.run([str(mine_tool()), "--no-progress", *args, str(path)], capture_output=True,
                                  check=True, timeout=60).stdout
            run = ostrel_dask(["--scheduler", address, *args, str(path)])
            assert run.returncode == 0, (args, path, run.stderr.decode())
            assert run.stdout == want, (args, path)


def test_command_reads_event_logs_and_standard_input_as_ostrel_mine(local_client, tmp_path):
    rng = random.Random(20270104)
    log = tmp_path / "log.csv"
    event_log(rng, log)
    text = tmp_path / "d.txt"
    random_text(rng, text)
    address = local_client.scheduler.address
    cases = [
        # args, standard input's file or None
        (["--events", "-s", "0.2", "-f", "csv", "--show-ids", str(log)], None),
        (["--events", "--rules", "-s", "0.2", "-f", "jsonl", "--delimiter", ",", str(log)], None),
        (["-s", "0.2", "--maximal", "-"], text),
        (["-s", "0.2", "--rules", "--show-ids", "-f", "csv", "-"], text),
        (["--events", "-s", "0.2", "--max-gap", "1", "-f", "csv", str(log)], None),
        (["-s", "0.2", "--max-gap", "1", "--max-window", "3", "-"], text),
        # Refused as ostrel-mine refuses it, with its message.
        (["--events", "-s", "0.3", "-"], log),
        (["-s", "0.3", "--maximal", "--max-gap", "1", str(text)], None),
        (["-s", "0.3", "-f", "csv", "--max-gap", "1", "--max-length", "2", str(text)], None),
        (["-s", "0.3", "--show-ids", "--max-window", "2", str(text)], None),
        (["--top-k", "3", "--max-gap", "1", str(text)], None),
        (["--top-k", "3", "--maximal", str(text)], None),
    ]
    with deadline(180):
        for args, stdin in cases:
            feed = stdin.read_bytes() if stdin else None
            want = subprocess.run([str(mine_tool()), "--no-progress", *args], input=feed, capture_output=True,
                                  timeout=60)
            run = subprocess.run([sys.executable, "-m", "ostrel.dask", "--scheduler", address, *args], input=feed,
                                 env=worker_env(), capture_output=True, timeout=120)
            assert (run.returncode, run.stdout) == (want.returncode, want.stdout), (args, run.stderr.decode())
            assert run.stderr == want.stderr.replace(b"ostrel-mine", b"ostrel-dask"), args


def test_mine_and_rules_keywords_as_ostrel(local_client, tmp_path):
    rng = random.Random(20270105)
    log = tmp_path / "log.csv"
    event_log(rng, log)
    import pandas as pd

    frame = pd.read_csv(log)
    data = [[rng.sample("abcdefg", rng.randint(1, 3)) for _ in range(rng.randint(1, 6))] for _ in range(50)]
    path = DATASETS / "SIGN.txt"
    cases = [
        # data, keywords
        (data, {"min_support": 0.1, "show_ids": True}),
        (data, {"min_support": 0.1, "maximal": True}),
        (data, {"min_count": 4, "maximal": True, "max_length": 2, "show_ids": True}),
        (str(log), {"events": True, "min_support": 0.2, "closed": True, "show_ids": True}),
        (frame, {"sequence": "sequence", "time": "time", "item": "item", "min_support": 0.2, "maximal": True}),
        (frame, {"sequence": "sequence", "time": "time", "item": "item", "min_support": 0.2, "max_gap": 1}),
        (str(log), {"events": True, "min_support": 0.2, "max_window": 2, "min_gap": 1, "closed": True}),
        (data, {"min_support": 0.1, "max_gap": 1, "max_length": 2}),
        (data, {"min_support": 0.1, "max_itemset_size": 1, "show_ids": True, "maximal": True}),
        (data, {"top_k": 7}),
        (data, {"top_k": 12, "closed": True, "max_length": 2, "show_ids": True}),
        (data, {"top_k": 5, "maximal": True, "min_count": 3}),
        (frame, {"sequence": "sequence", "time": "time", "item": "item", "top_k": 4, "min_support": 0.1}),
    ]
    if path.exists():
        cases.append((str(path), {"min_support": 0.3, "maximal": True, "show_ids": True}))
    with deadline(180):
        for data_, keywords in cases:
            got = ostrel.dask.mine(data_, local_client, share=0.05, **keywords)
            want = ostrel.mine(data_, threads=1, **keywords)
            assert list(got.columns) == list(want.columns)
            if "sequence_ids" in want:
                assert [list(a) for a in got.pop("sequence_ids")] == [list(a) for a in want.pop("sequence_ids")]
            if "top_k" in keywords:
                # The answer is Ostrel's; the passes, and their figures, are not.
                for frame_ in (got, want):
                    for key in ("projected_databases", "max_memory_bytes"):
                        frame_.attrs["summary"].pop(key)
            same_result(got, want)
        for keywords in [{"min_support": 0.1}, {"min_support": 0.1, "form": "split", "min_confidence": 0.4,
                                                "show_ids": True}, {"min_count": 5, "closed": True, "max_length": 3}]:
            got = ostrel.dask.rules(data, local_client, share=0.05, **keywords)
            want = ostrel.rules(data, threads=1, **keywords)
            if "sequence_ids" in want:
                assert [list(a) for a in got.pop("sequence_ids")] == [list(a) for a in want.pop("sequence_ids")]
            same_result(got, want)
        # The package's own checks, and what the cluster does not carry.
        for keywords, message in [({"top_k": 3, "maximal": True}, "top_k with maximal=True needs"),
                                  ({"min_support": 0.1, "max_gap": 1, "maximal": True}, "maximal patterns are not"),
                                  ({"min_support": 0.1, "max_length": 0}, "max_length must be"),
                                  ({"min_support": 0.1, "delimiter": ","}, "events and delimiter are for an event log")]:
            with pytest.raises(ValueError, match=message):
                ostrel.dask.mine(data, local_client, **keywords)
        with pytest.raises(ValueError, match="form must be"):
            ostrel.dask.rules(data, local_client, min_support=0.1, form="first")
def test_bundles_merged_in_any_order_and_a_bad_blob_leaves_no_tree():
    # The workers' and the client's halves of a run without a cluster: the
    # plan's bundles mined into one blob each, merged in shuffled orders.
    rng = random.Random(20270103)
    data = [[rng.sample(range(9), rng.randint(1, 3)) for _ in range(rng.randint(2, 8))] for _ in range(60)]
    want = ostrel.mine(data, min_support=0.1, threads=1)
    ints = ostrel._ostrel.from_ints(ostrel._flatten_sequences(data)[0])

    def plan():
        return ostrel._ostrel.Plan(ints, 0.1, 0, 0, 1, 0, 0.02, 4)

    first = plan()
    groups = ostrel.dask.bundles(first, 0.1)
    assert len(groups) >= 3
    miner = ostrel._ostrel.TaskMiner(ints, 0.1, 0, 0, 0)
    blobs = [miner.mine_bundle([first.key(i) for i in g]) for g in groups]
    assert [len(s) for _, s in blobs] == [len(g) for g in groups]
    for _ in range(4):
        p = plan()
        for k in rng.sample(range(len(groups)), len(groups)):
            p.merge_bundle(groups[k], blobs[k][0])
        columns = p.finish().columns(False, None)
        assert list(columns["pattern"]) == list(want["pattern"])
        assert list(columns["support"]) == list(want["support"])
    p = plan()
    blob = blobs[0][0]
    with pytest.raises(ValueError, match="not a bundle"):
        p.merge_bundle(groups[0], blob[:-1])
    # Cut inside a result, its frame kept: the plan gives no tree after it.
    cut = bytearray(blob[:-1])
    at = 4 + 1
    for k in range(len(groups[0])):
        n = int.from_bytes(cut[at:at + 8], "little")
        if k + 1 < len(groups[0]):
            at += 8 + n
    cut[at:at + 8] = (n - 1).to_bytes(8, "little")
    with pytest.raises(ValueError, match="not a task's result"):
        p.merge_bundle(groups[0], bytes(cut))
    for k in range(1, len(groups)):
        with pytest.raises(ValueError):
            p.merge_bundle(groups[k], blobs[k][0])
    with pytest.raises(ValueError):
        p.finish()
