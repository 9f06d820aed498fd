"""The self-checking exercises: every check fails on the untouched demonstration, passes on
its reference solution, and names what is missing in a half-done one.

Each case works in a copy made by `tools/exercise start` in a temporary directory; the
reference solutions are applied there with patch(1). The checkout is never changed.
"""

import re
import subprocess
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT

TOOL = ROOT / "tools" / "exercise"
NAMES = sorted(p.parent.name for p in (ROOT / "exercises").glob("*/check.py"))


def exercise(*args, cwd=ROOT):
    return subprocess.run([str(TOOL), *map(str, args)], cwd=cwd, env=BASE_ENV,
                          capture_output=True, text=True, timeout=300)


def start(name, tmp_path):
    work = tmp_path / name
    done = exercise("start", name, work)
    assert done.returncode == 0, done.stderr
    return work


def apply_solution(name, work):
    patch = ROOT / "exercises" / "solutions" / f"{name}.patch"
    done = subprocess.run(["patch", "-p1", "-s", "-d", str(work), "-i", str(patch)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def not_yet(output):
    return [line.split("not yet:", 1)[1].strip() for line in output.splitlines()
            if "not yet:" in line]


def test_every_exercise_has_a_task_a_solution_and_is_listed():
    listed = exercise("list")
    assert listed.returncode == 0
    assert [line.split()[0] for line in listed.stdout.splitlines()] == NAMES
    for name in NAMES:
        assert (ROOT / "exercises" / "solutions" / f"{name}.patch").is_file(), name
        shown = exercise("show", name)
        assert shown.returncode == 0
        assert f"tools/exercise start {name} DIR" in shown.stdout
        assert f"tools/exercise check {name} DIR" in shown.stdout


def restore(relpath):
    """Half-done: the solution, with one file put back as the suite has it."""
    def undo(work):
        (work / relpath).write_bytes((ROOT / relpath).read_bytes())
    return undo


def edit(relpath, old, new):
    """Half-done: the solution, with one change to one file taken back."""
    def undo(work):
        path = work / relpath
        text = path.read_text()
        assert old in text
        path.write_text(text.replace(old, new))
    return undo


# Half-done solutions: (exercise, what is taken back from its reference solution, patterns
# of exactly the points the check must then name).
HALF_DONE = [
    ("libsimple_4_0", restore("symbol_versions/libsimple/simple.cpp"),
     [r"no function is exported at LIBSIMPLE_4\.0 yet"]),
    ("cachedriver_runpath",
     edit("search_cache/Makefile", "--enable-new-dtags", "--disable-new-dtags"),
     [r"no RUNPATH built on \$ORIGIN", r"has an RPATH \(\$ORIGIN/\.\./sharedLib\)",
      r"the decoy should serve"]),
    ("namespaces_own_copy",
     edit("static_namespaces/Makefile", "$(SYMBOLIC) -Wl,-soname,libdrammel.so.1",
          "-Wl,-soname,libdrammel.so.1"),
     [r"libdrammel\.so\.1 still asks the loader to look up",
      r"nsclient libkelvo\.so\.1 libdrammel\.so\.1: shlib_original_function returns 303"]),
    ("visctl_attributes", restore("export_control/script_visibility/scriptVisibilityControl.cpp"),
     [r"first_function must keep default visibility",
      r"should export first_function alone .*\(it exports: none of them\)",
      r"exportprobe does not see the same exports"]),
    ("greeter_both_abis", restore("abi_releases/Makefile"),
     [r"defines no _Z5greetv", r"old/greeter with new/libgreet\.so"]),
]


HALF = {name: (undo, missing) for name, undo, missing in HALF_DONE}


@pytest.mark.parametrize("name", NAMES)
def test_check_fails_untouched_passes_solved_and_names_what_is_missing(name, tmp_path):
    work = start(name, tmp_path)

    untouched = exercise("check", name, work)
    assert untouched.returncode == 1, untouched.stdout + untouched.stderr
    assert not_yet(untouched.stdout), untouched.stdout

    apply_solution(name, work)
    solved = exercise("check", name, work)
    assert solved.returncode == 0, solved.stdout + solved.stderr
    assert not not_yet(solved.stdout)
    assert "Everything holds" in solved.stdout

    if name not in HALF:
        return
    # Half done: exactly the points left undone are named, in the check's order.
    undo, missing = HALF[name]
    undo(work)
    half = exercise("check", name, work)
    assert half.returncode == 1, half.stdout + half.stderr
    named = not_yet(half.stdout)
    assert len(named) == len(missing), half.stdout
    for pattern, line in zip(missing, named):
        assert re.search(pattern, line), (pattern, half.stdout)


def test_start_and_check_refuse_what_they_cannot_use(tmp_path):
    occupied = tmp_path / "occupied"
    occupied.mkdir()
    (occupied / "notes.txt").write_text("mine\n")
    refused = exercise("start", "segwalk_origin", occupied)
    assert refused.returncode == 2
    assert "not empty" in refused.stderr
    assert (occupied / "notes.txt").read_text() == "mine\n"
    assert not (occupied / "runtime_inspector").exists()

    empty = tmp_path / "empty"
    empty.mkdir()
    no_copy = exercise("check", "segwalk_origin", empty)
    assert no_copy.returncode == 2
    assert "tools/exercise start segwalk_origin" in no_copy.stderr

    # The suite's own tree is never the learner's copy.
    own = exercise("check", "segwalk_origin", ROOT)
    assert own.returncode == 2
    assert "not in the suite itself" in own.stderr
    assert not (ROOT / ".exercise-check").exists()
    inside = exercise("start", "segwalk_origin", ROOT / "exercises" / "mine")
    assert inside.returncode == 2
    assert not (ROOT / "exercises" / "mine").exists()

    unknown = exercise("show", "no_such_exercise")
    assert unknown.returncode != 0
    assert "no exercise named 'no_such_exercise'" in unknown.stderr


def test_a_copy_that_does_not_build_is_reported(tmp_path):
    work = start("dupclient_second_wins", tmp_path)
    source = work / "duplicate_symbols" / "clientApp" / "main_differentOrderOfCalls.cpp"
    source.write_text(source.read_text() + "\nthis is not C++\n")
    done = exercise("check", "dupclient_second_wins", work)
    assert done.returncode == 1
    assert "duplicate_symbols does not build" in done.stdout
