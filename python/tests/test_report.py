"""ostrel.report against Ostrel's own report on the bundled sample."""

import os
import subprocess
from pathlib import Path

import pytest

import ostrel
from conftest import ROOT

DATA = ROOT / "data"

pytestmark = pytest.mark.skipif(not ostrel._ostrel.has_report, reason="the library has no report writer yet")


def ostrel_report(tmp_path, threads):
    # Run from a folder of its own: a relative path is the caller's.
    tool = Path(os.environ.get("OSTREL_BIN", ROOT / "build" / "Ostrel")).absolute()
    run = tmp_path / "ostrel"
    run.mkdir()
    subprocess.run([str(tool), str(DATA / "sample.bin"), "0.1", "40", "sample", str(DATA / "sample_translate.txt"),
                    str(DATA / "sample_structure.txt")], cwd=run, check=True, capture_output=True,
                   env=dict(os.environ, OSTREL_THREADS=str(threads)))
    return (run / "FrequentPatterns_sample.txt").read_bytes()


def without_times(report: bytes):
    """The report less the summary's wall times."""
    *lines, summary = report.split(b"\n")
    return lines, [f for f in summary.split(b"\t") if f.split(b":")[0] in (b"Patterns", b"NbItemsWithoutOpposed")]


@pytest.mark.parametrize("threads", [1, 4])
def test_report_file_and_frame_are_ostrels(tmp_path, threads):
    expected = ostrel_report(tmp_path, threads)
    out = tmp_path / "FrequentPatterns_py.txt"
    frame = ostrel.report(DATA / "sample.bin", translate=DATA / "sample_translate.txt",
                          structure=DATA / "sample_structure.txt", min_support=0.1, threads=threads, output=out)
    assert without_times(out.read_bytes()) == without_times(expected)
    lines = expected.decode().split("\n")[1:-1]
    assert len(frame) == len(lines) == frame.attrs["figures"]["Patterns"]
    assert list(frame.columns) == ["pattern", "measure", "SupOp", "W", "L", "Num", "Support", "ItemsetNumber"]
    first = lines[0].split("\t")
    assert frame.iloc[0]["pattern"] == first[0]
    assert f"{frame.iloc[0]['measure']:.6f}" == first[1]
    assert [f"{k}={frame.iloc[0][k]}" for k in ["SupOp", "W", "L", "Num", "Support", "ItemsetNumber"]] == first[2:]


def test_side_tables_given_as_a_dict_and_lists(tmp_path):
    translate = {}
    for line in (DATA / "sample_translate.txt").read_text().splitlines():
        fields = line.split("\t")
        if len(fields) >= 2 and fields[0].lstrip("-").isdigit():
            translate[int(fields[0])] = fields[-1]
    structure = [[int(x) for x in line.split()] for line in (DATA / "sample_structure.txt").read_text().splitlines()[1:]]
    from_files = ostrel.report(DATA / "sample.bin", translate=DATA / "sample_translate.txt",
                               structure=DATA / "sample_structure.txt", min_support=0.1)
    from_tables = ostrel.report(DATA / "sample.bin", translate=translate, structure=structure, min_support=0.1)
    assert from_tables.equals(from_files)


def test_report_errors(tmp_path):
    with pytest.raises(ValueError, match="FrequentPatterns_"):
        ostrel.report(DATA / "sample.bin", min_support=0.1, output=tmp_path / "out.txt")
    with pytest.raises(OSError, match="Fail to open file"):
        ostrel.report(DATA / "sample.bin", min_support=0.1, output=tmp_path / "absent" / "FrequentPatterns_x.txt")
