"""The tour (tools/tour): every listing it prints can be typed again.

The whole tour runs once, piped (plain text), with a Wine prefix cache of its own. Each
printed command is then typed again with `bash -c` in the directory that the tour's `cd`
lines lead to, and must print exactly the lines the tour showed (values that the tour says
differ from run to run are masked), with the same exit status where one is shown. Lost
evidence (a filter that matches nothing, a failing tool) is shown with small fixture
sections in a copy of the tour.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT

TOUR = ROOT / "tools" / "tour"
SECTIONS = sorted(p.stem for p in (ROOT / "tools" / "tour.d").glob("*.sh"))


def default_sections():
    """The sections that `tools/tour` runs with no names, as its --help lists them."""
    text = subprocess.run([str(TOUR), "--help"], capture_output=True, text=True,
                          check=True).stdout
    block = text.split("all run by default:\n", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"^  (\S+)\s", block, re.M)


def tour_env(cache):
    env = dict(BASE_ENV, HOME=os.environ.get("HOME", "/root"), XDG_CACHE_HOME=str(cache))
    return env


def run_tour(args, env, tour=TOUR, cwd=ROOT, timeout=1200):
    return subprocess.run([str(tour), *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=timeout)


@dataclass
class Step:
    cwd: Path
    command: str
    exports: dict
    output: list = field(default_factory=list)
    status: int = None
    varies: bool = False
    absent: bool = False


def parse(text):
    """The steps of a tour listing, each with its directory and the exports before it."""
    steps, cwd, exports, step = [], None, {}, None
    for line in text.splitlines():
        if line.startswith("$ cd "):
            target = Path(shlex.split(line[5:])[0])
            cwd = target if target.is_absolute() else Path(os.path.normpath(cwd / target))
            step = None
        elif line.startswith("$ export "):
            name, _, value = line[len("$ export "):].partition("=")
            exports[name] = shlex.split(value)[0]
            step = None
        elif line.startswith("$ "):
            assert cwd is not None, f"a command before any cd: {line}"
            step = Step(cwd, line[2:], dict(exports))
            steps.append(step)
        elif step is not None and line.startswith("    "):
            step.output.append(line[4:])
        elif step is not None and line.startswith("  ["):
            note = line[3:-1]
            if note.startswith("exit status "):
                step.status = int(note.split()[-1])
            elif note.startswith("varies from run to run"):
                step.varies = True
            elif note == "no output: no such line":
                step.absent = True
        else:
            step = None
    return steps


def mask(lines):
    """Lines with the values that change between runs (numbers, temporary names) masked."""
    out = []
    for line in lines:
        line = re.sub(r"/tmp/\S+", "/tmp/...", line)
        line = re.sub(r"[0-9a-fx]*[0-9][0-9a-fx]*", "#", line)
        # A process ID is right-aligned in a field that widens with its digits.
        out.append(" ".join(line.split()))
    return out


def trimmed(lines):
    lines = list(lines)
    while lines and not lines[-1].strip():
        lines.pop()
    return lines


def wine_processes(prefix):
    """The PIDs of processes whose environment names the Wine prefix ``prefix``."""
    found = []
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            environ = (proc / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={prefix}".encode() in environ:
            found.append(int(proc.name))
    return found


@pytest.fixture(scope="module")
def whole_tour(tmp_path_factory):
    cache = tmp_path_factory.mktemp("cache")
    env = tour_env(cache)
    done = run_tour([], env)
    return done, env, cache


def test_every_listing_retypes_to_the_same_lines(whole_tour):
    done, env, cache = whole_tour
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr
    assert "!!" not in done.stdout
    steps = parse(done.stdout)
    # Every section printed its steps, and ends with its pointers to the primer and the
    # exercises (docs/tour-links.txt; the tour wraps them to the terminal's width).
    flat = " ".join(done.stdout.split())
    links = (ROOT / "docs" / "tour-links.txt").read_text()
    for name in default_sections():
        assert re.search(rf"^== .*\(\.?{name}/\) ==$", done.stdout, re.M), name
        block = re.search(rf"^\[{name}\]\n((?:.+\n)+)", links, re.M)
        for line in block.group(1).splitlines() if block else []:
            assert " ".join(line.split()) in flat, (name, line)

    prefix = cache / "linkload-tour" / "wine-prefix"
    server_env = dict(env, LC_ALL="C", WINEPREFIX=str(prefix))
    server = None
    mismatches = []
    try:
        for step in steps:
            if "winerun run" in step.command and server is None:
                # One server for the Windows programs, as the tour starts one.
                server = subprocess.run(
                    ["bash", "-c", 'eval "$(tools/winerun env)" && wineserver -p'],
                    cwd=ROOT, env=server_env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            again = subprocess.run(["bash", "-c", step.command], cwd=step.cwd,
                                   env=dict(env, LC_ALL="C", **step.exports),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, timeout=300)
            shown, typed = trimmed(step.output), trimmed(again.stdout.splitlines())
            if step.varies:
                shown, typed = mask(shown), mask(typed)
            if step.absent:
                assert shown == [], step.command
            if typed != shown or (step.status is not None
                                  and again.returncode != step.status):
                mismatches.append(
                    f"in {step.cwd}: $ {step.command}\n"
                    f"  tour showed (status {step.status}):\n    "
                    + "\n    ".join(shown)
                    + f"\n  typed again (status {again.returncode}):\n    "
                    + "\n    ".join(typed))
    finally:
        if server is not None:
            subprocess.run([str(ROOT / "tools" / "winerun"), "stop"], env=server_env,
                           timeout=120)
    assert not mismatches, "\n\n".join(mismatches)


def test_the_wine_prefix_is_kept_and_nothing_of_wine_is_left(whole_tour):
    done, env, cache = whole_tour
    prefix = cache / "linkload-tour" / "wine-prefix"
    assert "[creating the Wine prefix" in done.stdout
    assert wine_processes(prefix) == []

    # A second run uses the prefix of the first.
    started = time.monotonic()
    again = run_tour(["windows_registration"], env)
    assert again.returncode == 0, again.stdout + again.stderr
    assert "[the Wine prefix of an earlier run" in again.stdout
    assert "[creating" not in again.stdout
    assert wine_processes(prefix) == []

    # Interrupted while Wine runs: the tour still stops every Wine process of its prefix.
    proc = subprocess.Popen([str(TOUR), "windows_registration"], cwd=ROOT, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in proc.stdout:
        if "winerun run regdrive.exe sample_component.dll /u" in line:
            break
    proc.send_signal(signal.SIGTERM)
    proc.stdout.read()
    assert proc.wait(timeout=120) != 0
    # Processes that are ending may still be listed for a moment.
    for _ in range(20):
        if not wine_processes(prefix):
            break
        time.sleep(0.5)
    assert wine_processes(prefix) == []
    assert time.monotonic() - started < 600


# ---------------------------------------------------------------------------------------
# Lost evidence: a copy of the tour whose first section is a fixture.

GOOD_STEPS = """\
evidence . 'printf "alpha\\nbeta\\n"' 'beta'
absent . 'printf "alpha\\nbeta\\n"' 'gamma'
show -s 3 . 'exit 3'
"""


@pytest.fixture
def fixture_tour(tmp_path):
    """Returns a function that writes a one-section tour and runs it."""
    top = tmp_path / "top"
    shutil.copytree(ROOT / "tools", top / "tools", symlinks=True)

    def run(steps):
        (top / "tools" / "tour.d" / "baseline.sh").write_text(
            "# Tour section: a fixture.\nneeds || return 0\n"
            "section 'Fixture (fixture/)' 'One sentence.'\n" + steps)
        return run_tour(["baseline"], tour_env(tmp_path / "cache"),
                        tour=top / "tools" / "tour", cwd=tmp_path, timeout=60)
    return run


def test_steps_that_hold_pass(fixture_tour):
    done = fixture_tour(GOOD_STEPS)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "!!" not in done.stdout
    assert "$ printf \"alpha\\nbeta\\n\" | grep -E 'beta'\n    beta\n" in done.stdout
    assert "$ printf \"alpha\\nbeta\\n\" | grep -E 'gamma'\n  [no output: no such line]" \
        in done.stdout


@pytest.mark.parametrize("step, shown", [
    ("evidence . 'printf \"alpha\\n\"' 'no such name'",
     "$ printf \"alpha\\n\" | grep -E 'no such name'"),
    ("evidence . 'readelf -d no-such-file' 'NEEDED'",
     "$ readelf -d no-such-file | grep -E 'NEEDED'"),
    ("evidence . 'no-such-tool --version'", "$ no-such-tool --version"),
    ("evidence . 'true'", "$ true"),
    ("absent . 'true' 'RPATH'", "$ true | grep -E 'RPATH'"),
    ("absent . 'echo RPATH' 'RPATH|RUNPATH'", "$ echo RPATH | grep -E 'RPATH|RUNPATH'"),
    ("show . 'exit 3'", "$ exit 3"),
    ("show -s 127 . 'echo started'", "$ echo started"),
], ids=["filter-matches-nothing", "tool-fails", "tool-missing", "empty-listing",
        "absent-on-empty-listing", "absent-but-present", "unexpected-status",
        "expected-failure-succeeds"])
def test_lost_evidence_is_marked_and_fails_the_tour(fixture_tour, step, shown):
    done = fixture_tour(GOOD_STEPS + step + "\n" + GOOD_STEPS)
    assert done.returncode != 0
    out = done.stdout
    assert shown + "\n" in out
    after = out[out.index(shown + "\n"):]
    assert re.search(r"^!! ", after, re.M), after
    assert out.count("\n!! ") == 1
    assert "1 step(s) lost their evidence" in done.stderr
    # The summary names the step by its command.
    assert shown in out[out.rindex("lost their evidence"):]


# ---------------------------------------------------------------------------------------
# Usage


def test_help_lists_every_section():
    done = run_tour(["--help"], tour_env("/nonexistent"), timeout=30)
    assert done.returncode == 0
    listed = re.findall(r"^  (\S+)\s", done.stdout, re.M)
    assert sorted(listed) == SECTIONS


def test_an_unknown_section_is_an_error_that_lists_the_sections():
    done = run_tour(["baseline", "nosuch"], tour_env("/nonexistent"), timeout=30)
    assert done.returncode != 0
    assert done.stdout == ""
    assert "nosuch" in done.stderr
    for name in SECTIONS:
        assert re.search(rf"^  {name}\s", done.stderr, re.M), name


def test_started_through_a_symbolic_link(tmp_path):
    link = tmp_path / "tour"
    link.symlink_to(TOUR)
    done = run_tour(["baseline"], tour_env(tmp_path), tour=link, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert f"$ cd {ROOT}\n" in done.stdout
    assert "$ ./baseline64 one two three\n  [exit status 4]" in done.stdout


def test_an_unbuilt_tree_says_to_run_make(tmp_path):
    top = tmp_path / "top"
    shutil.copytree(ROOT / "tools", top / "tools", symlinks=True)
    shutil.copytree(ROOT / "export_control", top / "export_control", symlinks=True)
    (top / "export_control" / "sharedLib" / "libshlib.so.1").unlink()
    done = run_tour(["export_control"], tour_env(tmp_path), tour=top / "tools" / "tour",
                    timeout=60)
    assert done.returncode != 0
    assert done.stdout == ""
    assert "not built yet: export_control/sharedLib/libshlib.so.1\n" in done.stderr
    assert "run 'make'" in done.stderr
    assert "probe/exportprobe" not in done.stderr
