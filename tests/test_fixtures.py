"""The suite's own fixtures for a lesson's tree (tests/conftest.py, docs/testing.md "A new
lesson's tests"): built_lesson copies a lesson with what its Makefile includes, keeping
the checkout's times (make rebuilds what the change touched), once per run, for every
test that reads it."""

import os

from conftest import ROOT, built_lesson, copy_tree, run

APP = "baseline/00_appOnly/clientApp"


def test_built_lesson_is_made_once_and_keeps_the_checkouts_times(request, tmp_path):
    calls = []

    def change(top):
        calls.append(top)
        (top / APP / "baseline64").unlink()

    top = built_lesson(request.config, "fixture-test-baseline", "baseline", change=change)
    assert (top / "mk" / "common.mk").read_bytes() == (ROOT / "mk" / "common.mk").read_bytes()
    # The files keep the checkout's times (make then rebuilds no more than it would in
    # the checkout); the program removed was made again, and nothing is left to build.
    for rel in ("mk/common.mk", f"{APP}/main_noshlib.cpp", "baseline/Makefile"):
        assert os.stat(top / rel).st_mtime_ns == os.stat(ROOT / rel).st_mtime_ns, rel
    assert run(["./baseline64", "a", "b"], cwd=top / APP).returncode == 3
    assert run(["make", "-q", "-C", "baseline"], cwd=top).returncode == 0
    # Asked again in the same run: the same tree, not made again.
    assert built_lesson(request.config, "fixture-test-baseline", "baseline",
                        change=change) == top
    assert len(calls) == 1
    # A test that changes it works in a copy; the shared tree stays as it was.
    mine = copy_tree(top, tmp_path / "top")
    (mine / APP / "baseline64").unlink()
    assert (top / APP / "baseline64").is_file()
