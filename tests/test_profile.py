"""tools/test-profile and its plugin (tools/testprofile.py): what a test costs is measured
from the processes it started, and docs/testing.md's profile is written only from a whole
run, through a temporary file."""

import json
import os
import shutil
import subprocess

import pytest

from conftest import BASE_ENV, ROOT

PROFILE = ROOT / "tools" / "test-profile"
MEASURED_TEST = """
import subprocess, sys
def test_starts_programs(tmp_path):
    for _ in range(2):
        subprocess.run(["sh", "-c", "i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done"],
                       cwd=tmp_path, check=True)
    subprocess.run([sys.executable, "-c", "pass"], check=True)
def test_copies(tmp_path):
    import shutil
    (tmp_path / "a" / "sub" / "deeper").mkdir(parents=True)
    shutil.copytree(tmp_path / "a", tmp_path / "b")
"""


def test_the_plugin_measures_each_test_and_the_programs_it_started(tmp_path):
    (tmp_path / "test_m.py").write_text(MEASURED_TEST)
    out = tmp_path / "profile"
    out.mkdir()
    env = dict(BASE_ENV, LINKDEMO_PROFILE_DIR=str(out), PYTHONPATH=str(ROOT / "tools"),
               PYTEST_PLUGINS="testprofile")
    done = subprocess.run(["/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           "test_m.py"], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = [json.loads(line) for f in out.glob("*.jsonl") for line in f.read_text().splitlines()]
    by_id = {t["nodeid"]: t for t in lines}
    assert set(by_id) == {"test_m.py::test_starts_programs", "test_m.py::test_copies"}
    starts = by_id["test_m.py::test_starts_programs"]
    programs = [e for e in starts["events"] if e["kind"] == "program"]
    assert [e["argv"][0] for e in programs] == ["sh", "sh", "/usr/bin/python3"]
    # The temporary directory of the test is written alike in every test.
    assert programs[0]["cwd"] == "<tmp>"
    # Every program's own time is part of the test's time for its children.
    assert sum(e["cpu"] for e in programs) <= starts["cpu_children"] + 0.01
    assert all(e["cpu"] > 0 for e in programs[:2])
    assert starts["outcome"] == "passed"
    # One copy of a tree, however many directories it holds.
    copies = [e for e in by_id["test_m.py::test_copies"]["events"] if e["kind"] == "copy"]
    assert len(copies) == 1 and copies[0]["src"] == "<tmp>/a"


def fake_run(data):
    """The measurements of a small whole run, as tools/test-profile keeps them."""
    data.mkdir()
    facts = dict(jobs=2, load_before=0.5, load_after=1.5, started="2026-12-15 01:00",
                 build=False, status=[5, 0], wall=10.0, user=6.0, system=2.0,
                 i386_start=0.1, i386_way="by the kernel", commit="abc1234")
    tests = [
        dict(nodeid="tests/test_a.py::test_one", worker="gw0", outcome="passed", wall=2.0,
             cpu_self=0.5, cpu_children=3.0, events=[
                 dict(kind="program", argv=["make", "-B", "-C", "<tmp>/x"], cwd=".", i386=False,
                      cpu=2.0, wall=1.5),
                 dict(kind="program", argv=["./prog32"], cwd="./a", i386=True, cpu=1.0,
                      wall=0.5)]),
        dict(nodeid="tests/test_b.py::test_two", worker="gw1", outcome="failed", wall=1.0,
             cpu_self=0.25, cpu_children=2.0, events=[
                 dict(kind="program", argv=["make", "-B", "-C", "<tmp>/x"], cwd=".", i386=False,
                      cpu=2.0, wall=1.5),
                 dict(kind="copy", src="./a", wall=0.1)]),
    ]
    (data / "1.jsonl").write_text("".join(json.dumps(t) + "\n" for t in tests))
    (data / "run.json").write_text(json.dumps(facts))


@pytest.fixture
def checkout(tmp_path):
    """A tree with the tool (and the module it writes with) and docs/testing.md, as the
    tool finds them beside it."""
    top = tmp_path / "top"
    (top / "tools").mkdir(parents=True)
    (top / "docs").mkdir()
    shutil.copy(PROFILE, top / "tools" / "test-profile")
    shutil.copy(ROOT / "tools" / "atomic.py", top / "tools" / "atomic.py")
    shutil.copy(ROOT / "docs" / "testing.md", top / "docs" / "testing.md")
    return top


def profile(top, *args):
    return subprocess.run([str(top / "tools" / "test-profile"), *args], cwd=top, env=BASE_ENV,
                          capture_output=True, text=True, timeout=120)


def test_the_profile_is_written_from_a_whole_run_and_replaced_by_the_next(checkout, tmp_path):
    fake_run(tmp_path / "run")
    doc = checkout / "docs" / "testing.md"
    before = doc.read_text()
    done = profile(checkout, "--from", str(tmp_path / "run"))
    assert done.returncode == 0, done.stderr
    text = doc.read_text()
    begin, end = "<!-- profile: written by", "<!-- end of profile -->"
    assert text.count(begin) == 1 and text.count(end) == 1
    section = text.split(begin, 1)[1].split(end, 1)[0]
    # Per module, by processor time; the build's share by kind; the repeated make.
    assert "| `test_a.py` | 1 | 2.0 | 3.5 | 61 % |" in section
    assert "| `test_b.py` | 1 | 1.0 | 2.2 | 39 % |" in section
    assert "| building (make, compilers, linkers) | 2 | 4.0 | 70 % |" in section
    assert "| i386 programs | 1 | 1.0 | 17 % |" in section
    assert "1 failed" in section
    assert "| `make -B -C <tmp>/x (in .)` | 2 | 2 | 4.0 |" in section
    assert all(len(line) <= 92 for line in section.splitlines() if not line.startswith("|"))
    # Everything outside the section as it was; a second run replaces the section.
    outside = text.replace(section, "")
    assert profile(checkout, "--from", str(tmp_path / "run")).returncode == 0
    assert doc.read_text() == text
    assert before.split("## What the tools promise")[1] in outside
    assert sorted(p.name for p in doc.parent.iterdir()) == ["testing.md"]


def test_an_incomplete_run_changes_nothing(checkout, tmp_path):
    fake_run(tmp_path / "run")
    (tmp_path / "run" / "run.json").unlink()      # written only at the end of a whole run
    doc = checkout / "docs" / "testing.md"
    before = doc.read_bytes()
    done = profile(checkout, "--from", str(tmp_path / "run"))
    assert done.returncode != 0
    assert "holds no complete run" in done.stderr
    assert doc.read_bytes() == before
    assert sorted(p.name for p in doc.parent.iterdir()) == ["testing.md"]


@pytest.mark.parametrize("args, message", [
    (["--jobs", "none"], "--jobs takes a number"),
    (["--from"], "--from needs a value"),
    (["--bogus"], "tools/test-profile [--jobs N]"),
])
def test_wrong_arguments_are_refused_before_anything_runs(checkout, args, message):
    done = profile(checkout, *args)
    assert done.returncode != 0
    assert message in done.stderr
    assert not os.path.exists(checkout / "docs" / ".testing.md.tmp")
