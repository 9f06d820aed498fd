"""The tour (tools/tour): every listing it prints can be typed again, within 80 columns.

The whole tour runs once per test run, piped (plain text), with a Wine prefix cache of its
own; its transcript is kept in a directory that every test process of the run shares (a
file lock lets the first one run it, the others read it). Each printed command is then
typed again with `bash -c` in the directory that the tour's `cd` lines lead to, a section
per test so that sections are typed side by side, and must print exactly the lines the
tour showed (on steps the tour marks as varying, only the values that vary are masked:
process IDs, load addresses, temporary names), with the same exit status where one is
shown. Lost evidence (a filter that matches nothing, a failing tool) is shown with small
fixture sections in a copy of the tour.
"""

import json
import os
import pty
import re
import shlex
import shutil
import signal
import subprocess
import threading
import time
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT, made_once_per_run, shared_once, wine_session_base

TOUR = ROOT / "tools" / "tour"
SECTIONS = sorted([p.parent.name for p in ROOT.glob("*/tour.sh")]
                  + [p.stem for p in (ROOT / "docs" / "tour").glob("*.sh")])
WIDTH = 80


def default_sections():
    """The sections that `tools/tour` runs with no names, as its --help lists them."""
    text = subprocess.run([str(TOUR), "--help"], capture_output=True, text=True,
                          check=True).stdout
    block = text.split("all run by default:\n", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"^  (\S+)\s", block, re.M)


DEFAULT_SECTIONS = default_sections()
# The Windows section's steps share a Wine prefix with the checks of its kept prefix, so
# they are typed again in that test, one after the other.
WINDOWS = "windows_registration"


def tour_env(cache):
    env = dict(BASE_ENV, HOME=os.environ.get("HOME", "/root"), XDG_CACHE_HOME=str(cache))
    return env


# The whole tour takes half a minute on a calm machine and over ten minutes at a load of 15;
# the deadline only catches a tour that hangs.
def run_tour(args, env, tour=TOUR, cwd=ROOT, timeout=3600, **kwargs):
    return subprocess.run([str(tour), *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=timeout, **kwargs)


@dataclass
class Step:
    cwd: Path
    command: str
    exports: dict
    section: str = None
    output: list = field(default_factory=list)
    status: int = None
    varies: bool = False
    absent: bool = False


HEADING = re.compile(r"^== .*\(\.?(\w+)/\) ==$")


def parse(text):
    """The steps of a tour listing, each with its directory, its section and the exports
    before it. A command line ending in a backslash goes on in the next line."""
    steps, cwd, exports, step, section = [], None, {}, None, None
    lines = iter(text.splitlines())
    for line in lines:
        heading = HEADING.match(line)
        if heading:
            section = heading.group(1)
            step = None
        elif line.startswith("$ cd "):
            target = Path(shlex.split(line[5:])[0])
            cwd = target if target.is_absolute() else Path(os.path.normpath(cwd / target))
            step = None
        elif line.startswith("$ export "):
            name, _, value = line[len("$ export "):].partition("=")
            exports[name] = shlex.split(value)[0]
            step = None
        elif line.startswith("$ "):
            assert cwd is not None, f"a command before any cd: {line}"
            command = line[2:]
            while command.endswith("\\"):
                command += "\n" + next(lines)
            step = Step(cwd, command, dict(exports), section)
            steps.append(step)
        elif step is not None and line.startswith("  "):
            step.output.append(line[2:])
        elif step is not None and line.startswith("["):
            note = line[1:-1]
            if note.startswith("exit status "):
                step.status = int(note.split()[-1])
            elif note.startswith("varies from run to run"):
                step.varies = True
            elif note == "no output: no such line":
                step.absent = True
        else:
            step = None
    return steps


# The values that differ from run to run, by pattern: everything else on a varying step's
# lines (versions, names, counts, permissions) is compared as it is.
VARYING = [
    (re.compile(r"/tmp/\S+"), "/tmp/..."),                       # temporary files
    (re.compile(r"^(\s*)\d+:"), r"\1PID:"),                      # LD_DEBUG's process ID
    (re.compile(r"(line \d+: +)\d+ "), r"\1PID "),               # the shell's job message
    (re.compile(r"(address=\s*)0x[0-9a-f]+"), r"\1ADDRESS"),       # segwalk's load addresses
    # A 64-bit process's run-time addresses (the kernel's random bases: a PIE, the loader,
    # the stack, the vDSO), nine hex digits and more; an i386 file's or a fixed program's
    # addresses are shorter and stay compared.
    (re.compile(r"\b0x[0-9a-f]{9,16}\b"), "0xADDRESS"),
]


def mask(lines):
    """Lines with the values that change between runs masked."""
    out = []
    for line in lines:
        for pattern, replacement in VARYING:
            line = pattern.sub(replacement, line)
        # A process ID is right-aligned in a field that widens with its digits.
        out.append(" ".join(line.split()))
    return out


def trimmed(lines):
    lines = list(lines)
    while lines and not lines[-1].strip():
        lines.pop()
    return lines


def mismatch(step, typed, status):
    """None when the lines typed again (and their status) are what the tour showed, else
    a description of the difference."""
    shown, typed = trimmed(step.output), trimmed(typed)
    if step.varies:
        shown, typed = mask(shown), mask(typed)
    if step.absent and shown:
        return f"in {step.cwd}: $ {step.command}\n  shown under an absence: {shown}"
    if typed == shown and (step.status is None or status == step.status):
        return None
    return (f"in {step.cwd}: $ {step.command}\n"
            f"  tour showed (status {step.status}):\n    " + "\n    ".join(shown)
            + f"\n  typed again (status {status}):\n    " + "\n    ".join(typed))


# A step typed again may take minutes on a busy machine (dynamic_cost's measurements run
# valgrind several times); the deadline only catches a step that hangs.
RETYPE_DEADLINE = 1200


def retype(step, env):
    again = subprocess.run(["bash", "-c", step.command], cwd=step.cwd,
                           env=dict(env, LC_ALL="C", **step.exports),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=RETYPE_DEADLINE)
    return mismatch(step, again.stdout.splitlines(), again.returncode)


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


def wait_until(condition, deadline=120):
    """Poll CONDITION until it holds or DEADLINE seconds pass; its last value."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


@dataclass
class Transcript:
    stdout: str
    stderr: str
    returncode: int
    env: dict
    cache: Path

    @property
    def steps(self):
        return parse(self.stdout)


@pytest.fixture(scope="session")
@made_once_per_run
def whole_tour(request):
    """The whole tour, run once per test run by whichever test process asks first (the
    others wait for it), with a cache directory of its own; its transcript is kept."""

    def make(path):
        # The Windows section, the last, makes the tour's Wine prefix. Rather than boot a
        # second one beside the run's Wine session (conftest: the wine fixture), it copies
        # that session's prefix (tools/winerun boot, WINERUN_PREFIX_FROM) where the session
        # is ready by then: made meanwhile in a thread here, or by the worker of the Windows
        # tests. Where it is not, the section boots its own, as on a first tour.
        template = path / "wine-session-prefix"
        helper = None
        if shutil.which("wine"):
            def prepare():
                try:
                    base = wine_session_base(request.config, beside_the_test=True)
                except BaseException:           # the Windows tests report it
                    return
                template.symlink_to(base / "prefix")

            helper = threading.Thread(target=prepare, daemon=True)
            helper.start()
        done = run_tour([], dict(tour_env(path / "cache"), WINERUN_PREFIX_FROM=str(template)))
        if helper is not None:
            helper.join()
        (path / "result.json").write_text(json.dumps(
            {"stdout": done.stdout, "stderr": done.stderr, "returncode": done.returncode}))

    shared = shared_once(request.config, "whole-tour", make)
    cache = shared / "cache"
    recorded = json.loads((shared / "result.json").read_text())
    return Transcript(env=tour_env(cache), cache=cache, **recorded)


def test_the_whole_tour_holds_and_every_section_closes(whole_tour):
    out = whole_tour.stdout
    assert whole_tour.returncode == 0, out[-3000:] + whole_tour.stderr
    assert "!!" not in out
    # The tour's own failures (a bad expansion in a step function drops the step without a
    # mark) show only on standard error: a run that holds writes nothing there.
    assert whole_tour.stderr == ""
    assert "\x1b" not in out, "colour in piped output"
    # Every section printed its steps, and ends with its pointers to the primer and the
    # exercises (docs/tour/links.txt; the tour wraps them to the terminal's width).
    flat = " ".join(line.removeprefix("# ") for line in out.splitlines())
    flat = " ".join(flat.split())
    links = (ROOT / "docs" / "tour" / "links.txt").read_text()
    sections = {step.section for step in whole_tour.steps}
    for name in DEFAULT_SECTIONS:
        assert re.search(rf"^== .*\(\.?{name}/\) ==$", out, re.M), name
        assert name in sections, name
        block = re.search(rf"^\[{name}\]\n((?:.+\n)+)", links, re.M)
        for line in block.group(1).splitlines() if block else []:
            assert " ".join(line.split()) in flat, (name, line)
    # Narration and output are told apart by more than indentation.
    for line in out.splitlines():
        assert line == "" or line.startswith(("#", "$ ", "  ", "[", "== ")), line


def wide_exceptions():
    """The lines allowed past 80 columns, as docs/tour/wide.txt names them."""
    entries = []
    for line in (ROOT / "docs" / "tour" / "wide.txt").read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        pattern, _, reason = line.partition("\t")
        assert reason.strip(), f"an exception without its reason: {line}"
        entries.append(re.compile(pattern))
    return entries


def too_wide(text, exceptions=()):
    return [line for line in text.splitlines()
            if len(line.expandtabs()) > WIDTH and not any(p.search(line) for p in exceptions)]


def test_every_line_fits_80_columns(whole_tour):
    wide = too_wide(whole_tour.stdout, wide_exceptions())
    assert not wide, "\n".join(f"{len(line.expandtabs())}: {line}" for line in wide)
    help_text = run_tour(["--help"], tour_env("/nonexistent"), timeout=30).stdout
    assert not too_wide(help_text)


@pytest.mark.parametrize("section", [s for s in DEFAULT_SECTIONS if s != WINDOWS])
def test_every_listing_retypes_to_the_same_lines(whole_tour, section):
    steps = [step for step in whole_tour.steps if step.section == section]
    assert steps, f"no steps of {section} in the transcript"
    mismatches = [m for m in (retype(step, whole_tour.env) for step in steps) if m]
    assert not mismatches, "\n\n".join(mismatches)


@pytest.mark.parametrize("shown, typed, same", [
    (["   1234:\tbinding file ./c [0] to ../s.so [0]: normal symbol `f' [LIBSIMPLE_2.0]"],
     ["  98765:\tbinding file ./c [0] to ../s.so [0]: normal symbol `f' [LIBSIMPLE_2.0]"],
     True),
    (["   1234:\tbinding file ./c [0] to ../s.so [0]: normal symbol `f' [LIBSIMPLE_3.0]"],
     ["   1234:\tbinding file ./c [0] to ../s.so [0]: normal symbol `f' [LIBSIMPLE_2.0]"],
     False),
    (["name=libdemo1.so (9 segments) address=0x3ffc4000", "flags=0x5 (r-x)"],
     ["name=libdemo1.so (9 segments) address=0x3ff51000", "flags=0x5 (r-x)"], True),
    (["name=libdemo1.so (9 segments) address=0x3ffc4000", "flags=0x5 (r-x)"],
     ["name=libdemo1.so (9 segments) address=0x3ffc4000", "flags=0x6 (rw-)"], False),
    (["name=libdemo1.so (9 segments) address=0x3ffc4000"],
     ["name=libdemo2.so (8 segments) address=0x3ffc4000"], False),
    (["bash: line 1: 18770 Segmentation fault      ./libselfexec.so", "exit status 139"],
     ["bash: line 1:  2041 Segmentation fault      ./libselfexec.so", "exit status 139"],
     True),
    (["AT_ENTRY 0x5576d1ad5100 0x5576d1ad5100 this program's _start"],
     ["AT_ENTRY 0x55e0a46f0100 0x55e0a46f0100 this program's _start"], True),
    (["AT_ENTRY 0x401020 0x401020 this program's _start"],
     ["AT_ENTRY 0x401030 0x401030 this program's _start"], False),
    (["bash: line 1: 18770 Segmentation fault ./libselfexec.so", "exit status 139"],
     ["bash: line 1: 18770 Bus error ./libselfexec.so", "exit status 135"], False),
    (["/usr/bin/ld: /tmp/ccivGBjo.o: in function `main':"],
     ["/usr/bin/ld: /tmp/ccX1b2Qz.o: in function `main':"], True),
], ids=["pid", "version", "address", "permissions", "module", "shell-pid", "aslr-address",
        "fixed-address", "signal", "temporary-name"])
def test_a_varying_step_masks_only_what_varies(shown, typed, same):
    step = Step(ROOT, "true", {}, output=shown, status=0, varies=True)
    assert (mismatch(step, typed, 0) is None) == same


def test_windows_listings_retype_the_prefix_is_kept_and_nothing_of_wine_is_left(
        whole_tour):
    env, cache = whole_tour.env, whole_tour.cache
    prefix = cache / "linkload-tour" / "wine-prefix"
    assert "[creating the Wine prefix" in whole_tour.stdout
    assert wine_processes(prefix) == []

    steps = [step for step in whole_tour.steps if step.section == WINDOWS]
    assert steps
    server_env = dict(env, LC_ALL="C", WINEPREFIX=str(prefix))
    server = None
    mismatches = []
    try:
        for step in steps:
            if "winerun run" in step.command and server is None:
                # One server for the Windows programs, as the tour starts one.
                server = subprocess.run(
                    [str(ROOT / "tools" / "winerun"), "start"],
                    cwd=ROOT, env=server_env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            found = retype(step, env)
            if found:
                mismatches.append(found)
    finally:
        if server is not None:
            subprocess.run([str(ROOT / "tools" / "winerun"), "stop"], env=server_env,
                           timeout=600)
    assert not mismatches, "\n\n".join(mismatches)

    # A second run uses the prefix of the first.
    started = time.monotonic()
    again = run_tour([WINDOWS], env)
    assert again.returncode == 0, again.stdout + again.stderr
    assert "[the Wine prefix of an earlier run" in again.stdout
    assert "[creating" not in again.stdout
    assert wine_processes(prefix) == []

    # Interrupted while Wine runs: the tour still stops every Wine process of its prefix.
    proc = subprocess.Popen([str(TOUR), WINDOWS], cwd=ROOT, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in proc.stdout:
        if "winerun run regdrive.exe sample_component.dll /u" in line:
            break
    proc.send_signal(signal.SIGTERM)
    proc.stdout.read()
    assert proc.wait(timeout=600) != 0
    # Processes that are ending may still be listed for a moment.
    assert wait_until(lambda: not wine_processes(prefix)), wine_processes(prefix)
    assert time.monotonic() - started < 600


def test_the_closing_map_command_works_where_the_section_leaves_the_reader(
        whole_tour, tmp_path):
    steps = [step for step in whole_tour.steps if step.section == "runtime_inspector"]
    here = steps[-1].cwd
    line = next(line for line in whole_tour.stdout.splitlines() if "tools/addrmap" in line)
    command = line.split(": ", 1)[1]
    assert "/tmp/map.svg" in command
    svg = tmp_path / "map.svg"
    command = command.replace("/tmp/map.svg", shlex.quote(str(svg)))
    done = subprocess.run(["bash", "-c", command], cwd=here, env=whole_tour.env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    names = [el.text for el in ET.parse(svg).iter() if el.text and "libdemo2.so" in el.text]
    assert names, svg.read_text()[:2000]
    svg.unlink()
    # From a directory where segwalk cannot start: a failure, and no empty picture.
    done = subprocess.run(["bash", "-c", command], cwd=here.parent, env=whole_tour.env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode != 0
    assert not svg.exists()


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
    (top / "baseline").mkdir()

    def run(steps):
        (top / "baseline" / "tour.sh").write_text(
            "# Tour section: a fixture.\nneeds || return 0\n"
            "section 'Fixture (fixture/)' 'One sentence.'\n" + steps)
        return run_tour(["baseline"], tour_env(tmp_path / "cache"),
                        tour=top / "tools" / "tour", cwd=tmp_path, timeout=60)
    return run


def test_steps_that_hold_pass(fixture_tour):
    done = fixture_tour(GOOD_STEPS)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stderr == ""
    assert "!!" not in done.stdout
    assert "$ printf \"alpha\\nbeta\\n\" | grep -E 'beta'\n  beta\n" in done.stdout
    assert "$ printf \"alpha\\nbeta\\n\" | grep -E 'gamma'\n[no output: no such line]" \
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
    ("evidence . 'sh -c \"echo NEEDED; exit 3\"' 'NEEDED'",
     "$ sh -c \"echo NEEDED; exit 3\" | grep -E 'NEEDED'"),
    ("absent . 'sh -c \"echo NEEDED; exit 3\"' 'RPATH'",
     "$ sh -c \"echo NEEDED; exit 3\" | grep -E 'RPATH'"),
], ids=["filter-matches-nothing", "tool-fails", "tool-missing", "empty-listing",
        "absent-on-empty-listing", "absent-but-present", "unexpected-status",
        "expected-failure-succeeds", "tool-fails-but-filter-matches",
        "absent-from-a-failing-tool"])
def test_lost_evidence_is_marked_and_fails_the_tour(fixture_tour, step, shown):
    done = fixture_tour(GOOD_STEPS + step + "\n" + GOOD_STEPS)
    assert done.returncode != 0
    out = done.stdout
    assert shown + "\n" in out
    after = out[out.index(shown + "\n"):]
    # The mark follows the step's own lines, before the next step.
    assert re.search(r"^" + re.escape(shown) + r"\n(?:(?:  .*|\[.*\])\n)*!! ", out, re.M), out
    assert out.count("\n!! ") == 1
    assert "1 step(s) lost their evidence" in done.stderr
    # The summary names the step by its command.
    assert shown in out[out.rindex("lost their evidence"):]


LONG_STEPS = """\
evidence . 'printf "%s\\n" alpha-one beta-two gamma-three delta-four zeta-six' \\
  'alpha-one|beta-two|gamma-three|delta-four|epsilon-five|zeta-six|eta-seven|theta-eight'
absent . 'printf "%s\\n" alpha-one beta-two gamma-three delta-four zeta-six' \\
  'eta-seven|theta-eight|iota-nine|kappa-ten|lambda-eleven|mu-twelve|nu-thirteen|xi'
evidence . 'printf "%s\\n" alpha-one beta-two gamma-three delta-four zeta-six' \\
  '(alpha|beta)-(one|two)|[|]gamma|zeta-six|eta-seven|theta-eight|iota-nine|kappa-ten'
"""


def test_a_long_filter_is_laid_out_within_80_columns_and_retypes(fixture_tour, tmp_path):
    done = fixture_tour(LONG_STEPS)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stderr == ""
    assert not too_wide(done.stdout)
    assert "\n    -e '" in done.stdout
    steps = parse(done.stdout)
    assert [step.command.count("\n") > 0 for step in steps] == [True, True, True]
    assert [len(step.output) for step in steps] == [5, 0, 3]
    for step in steps:
        assert retype(step, tour_env(tmp_path)) is None


# ---------------------------------------------------------------------------------------
# Usage


def test_help_lists_every_section_and_explains_the_conventions():
    done = run_tour(["--help"], tour_env("/nonexistent"), timeout=30)
    assert done.returncode == 0
    sections = done.stdout[done.stdout.index("Sections, all run by default:"):]
    listed = re.findall(r"^  (\S+)\s", sections, re.M)
    assert sorted(listed) == SECTIONS
    for convention in ("# text", "$ command", "    output", "[notes]", "!! reason",
                       "NO_COLOR"):
        assert convention in done.stdout


@pytest.mark.parametrize("args", [
    ["nosuch"], ["baseline", "nosuch"], [""], ["baseline runtime_inspector"],
    ["baseline", "Baseline"], ["base"],
], ids=["unknown", "one-of-two-unknown", "empty", "two-names-in-one", "case", "prefix"])
def test_a_name_that_is_not_one_section_is_refused_with_the_list(args):
    done = run_tour(args, tour_env("/nonexistent"), timeout=30)
    assert done.returncode == 2
    assert done.stdout == ""
    assert "no section named" in done.stderr
    for name in SECTIONS:
        assert re.search(rf"^  {name}\s", done.stderr, re.M), name


@pytest.mark.parametrize("redirect", [">/dev/full", ">&-"], ids=["full", "closed"])
def test_output_that_cannot_be_written_ends_the_tour_with_one_message(redirect, tmp_path):
    done = subprocess.run(["bash", "-c", f'"$0" baseline {redirect}', str(TOUR)],
                          cwd=ROOT, env=tour_env(tmp_path), capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 1
    assert done.stderr == ("tour: cannot write to standard output (closed, or its disk is "
                           "full); stopped\n")


def on_a_terminal(env):
    """The tour's baseline section run on a pseudo-terminal: what it wrote there."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen([str(TOUR), "baseline"], cwd=ROOT, env=env, stdin=follower,
                            stdout=follower, stderr=subprocess.PIPE)
    os.close(follower)
    chunks = []
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:   # EIO: the last writer has gone
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(leader)
    assert proc.wait(timeout=120) == 0, proc.stderr.read()
    return b"".join(chunks).decode()


@pytest.mark.parametrize("no_color, coloured", [(None, True), ("1", False), ("", True)],
                         ids=["unset", "set", "empty"])
def test_colour_on_a_terminal_unless_no_color_is_set(tmp_path, no_color, coloured):
    env = tour_env(tmp_path)
    if no_color is not None:
        env["NO_COLOR"] = no_color
    text = on_a_terminal(env)
    assert "$ ./baseline64 one two three" in text
    assert ("\x1b[" in text) == coloured


def test_started_through_a_symbolic_link(tmp_path):
    link = tmp_path / "tour"
    link.symlink_to(TOUR)
    done = run_tour(["baseline"], tour_env(tmp_path), tour=link, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert f"$ cd {ROOT}\n" in done.stdout
    assert "$ ./baseline64 one two three\n[exit status 4]" in done.stdout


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
