"""The tooling under hostile conditions: a checkout whose path holds a space and a quote,
and test runs ended by a signal. The build must work and stay reproducible there; an ended
run must leave nothing running and nothing behind (the Wine server, its prefix, its socket
directory)."""

import json
import os
import shutil
import shlex
import signal
import stat
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT, default_signals, tracked_files

PYTEST = ["/usr/bin/python3", "-m", "pytest", "-p", "no:cacheprovider", "-q"]


def copy_checkout(dst):
    """The checkout's tracked files (as they are in the working tree), nothing built."""
    for name in tracked_files():
        target = dst / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, target, follow_symlinks=False)
    return dst


def wait_for(predicate, timeout, step=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def processes_with_env(name, prefix):
    """{pid: command line} of the live processes whose environment sets ``name`` to a
    value that starts with ``prefix`` (zombies left out)."""
    wanted = f"{name}={prefix}".encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if state != "Z" and any(v.startswith(wanted) for v in env):
            found[int(entry)] = cmdline
    return found


# ---------------------------------------------------------------------------------------
# A checkout path with a space and a quote


def test_build_and_tests_in_a_path_with_a_space_and_a_quote(built_copy):
    # The whole checkout, built in "My Projects/Bob's suite" (the built_copy fixture).
    # search_cache has debug information (a build path would show there) and a script
    # that writes the library's directory into a loader configuration; path_binding has
    # flags of its own.
    top = built_copy
    subsystems = ["search_cache", "path_binding"]
    tracked = set(tracked_files())

    # The same bytes as the checkout's build: no build path landed in any file.
    outputs = sorted(str(p.relative_to(top)) for sub in subsystems
                     for p in (top / sub).rglob("*")
                     if p.is_file() and str(p.relative_to(top)) not in tracked)
    assert outputs
    for name in outputs:
        assert (top / name).read_bytes() == (ROOT / name).read_bytes(), name

    # Tests that name files of the copy (a loader configuration, /proc/PID/maps), run in
    # the copy from its top.
    result = subprocess.run(PYTEST + ["tests/test_search_cache.py",
                                      "tests/test_runtime_inspector.py"], cwd=top,
                            env=BASE_ENV, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr


def test_a_path_with_an_equals_sign_is_refused_clearly(tmp_path):
    # -ffile-prefix-map cuts its argument at the first "=": such a path cannot be mapped.
    top = copy_checkout(tmp_path / "a=b")
    result = subprocess.run(["make", "-C", "search_cache"], cwd=top, env=BASE_ENV,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode != 0
    assert 'contains "="' in result.stderr and "-ffile-prefix-map" in result.stderr
    assert not list((top / "search_cache").rglob("*.o"))


# ---------------------------------------------------------------------------------------
# A test run ended by a signal runs its fixtures' teardown


HELD_TEST = '''
import pathlib, time
import pytest

HERE = pathlib.Path(__file__).parent

def wait_for(name):
    deadline = time.monotonic() + 300
    while not (HERE / name).exists() and time.monotonic() < deadline:
        time.sleep(0.01)

@pytest.fixture
def held():
    yield
    # The caller sends its further signals now, while this teardown runs.
    (HERE / "tearing-down").write_text("")
    wait_for("signals-sent")
    (HERE / "torn-down").write_text("")

def test_waits(held):
    (HERE / "started").write_text("")
    wait_for("never")
'''


@pytest.mark.parametrize("sig, times", [(signal.SIGINT, 1), (signal.SIGTERM, 2),
                                        (signal.SIGHUP, 2)], ids=["INT", "TERM", "HUP"])
def test_signal_ends_the_run_after_teardown(tmp_path, sig, times):
    shutil.copy(ROOT / "tests" / "conftest.py", tmp_path)
    (tmp_path / "test_held.py").write_text(HELD_TEST)
    # The signals as a terminal leaves them, also when this run ignores SIGINT (started in
    # the background) or SIGHUP (nohup).
    proc = subprocess.Popen(PYTEST + ["test_held.py"], cwd=tmp_path, env=BASE_ENV,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True, preexec_fn=default_signals)
    out = b""
    try:
        assert wait_for((tmp_path / "started").exists, 300, step=0.02)
        proc.send_signal(sig)
        assert wait_for((tmp_path / "tearing-down").exists, 300, step=0.02)
        for _ in range(times - 1):
            proc.send_signal(sig)          # arrives while the teardown runs
        (tmp_path / "signals-sent").write_text("")
        out, _ = proc.communicate(timeout=300)
    finally:
        if proc.poll() is None:
            proc.kill()
            out, _ = proc.communicate()
    assert (tmp_path / "torn-down").exists(), out.decode()
    assert proc.returncode == 2, out.decode()          # pytest: interrupted


# ---------------------------------------------------------------------------------------
# Tests run side by side


EXCLUSIVE_TESTS = '''
import os, pathlib, time
import pytest

HERE = pathlib.Path(__file__).parent

def busy(name):
    """Marks a test as running for a while (a third of a second of work)."""
    mark = HERE / f"running-{name}-{os.getpid()}"
    mark.write_text("")
    end = time.monotonic() + 0.3
    while time.monotonic() < end:
        pass
    mark.unlink()

@pytest.mark.parametrize("n", range(6))
def test_before(n):
    busy(f"before{n}")

@pytest.mark.exclusive
def test_alone():
    assert list(HERE.glob("running-*")) == []
    busy("alone")
    assert [p.name for p in HERE.glob("running-*")] == []

@pytest.mark.parametrize("n", range(6))
def test_after(n):
    busy(f"after{n}")
'''


def test_an_exclusive_test_runs_while_no_other_runs(tmp_path):
    """With workers asked for by hand (`pytest -n 2`), not by `make test`, which runs
    exclusive tests after the others: while the exclusive test runs, no other test does."""
    shutil.copy(ROOT / "tests" / "conftest.py", tmp_path)
    (tmp_path / "test_side_by_side.py").write_text(EXCLUSIVE_TESTS)
    result = subprocess.run(PYTEST + ["-n", "2", "--dist", "load", "test_side_by_side.py"],
                            cwd=tmp_path, env=BASE_ENV, capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "13 passed" in result.stdout


ORDERED_TESTS = """
import pathlib
import pytest

@pytest.mark.parametrize("name", ["short", "long", "unmeasured", "middle"])
def test_piece(name):
    with open(pathlib.Path(__file__).parent / "order.txt", "a") as f:
        f.write(name + "\\n")
"""


@pytest.mark.parametrize("cached, seeded, order", [
    # Times of the last run: the longest first, what was never measured before them.
    ({"short": 0.5, "long": 9.0, "middle": 3.0}, None,
     ["unmeasured", "long", "middle", "short"]),
    # A fresh clone: the times kept with the tests; what they do not list is short.
    (None, {"short": 1.0, "long": 9.0, "middle": 3.0},
     ["long", "middle", "short", "unmeasured"]),
    # Measured here wins over what was kept.
    ({"short": 0.5, "long": 1.0, "middle": 3.0, "unmeasured": 2.0},
     {"short": 1.0, "long": 9.0, "middle": 3.0},
     ["middle", "unmeasured", "long", "short"]),
], ids=["last-run", "fresh-clone", "last-run-over-kept"])
def test_the_longest_work_is_handed_out_first(tmp_path, cached, seeded, order):
    """A run side by side hands its work out longest first: the workers, which run what
    the controller sends in the order they collected it, sort as it does."""
    shutil.copy(ROOT / "tests" / "conftest.py", tmp_path)
    (tmp_path / "test_ordered.py").write_text(ORDERED_TESTS)

    def times(table):
        return json.dumps({f"test_ordered.py::test_piece[{name}]": seconds
                           for name, seconds in table.items()})

    if cached is not None:
        cache = tmp_path / ".pytest_cache" / "v" / "linkdemo"
        cache.mkdir(parents=True)
        (cache / "durations").write_text(times(cached))
    if seeded is not None:
        (tmp_path / "durations.json").write_text(times(seeded))
    result = subprocess.run(["/usr/bin/python3", "-m", "pytest", "-q", "-n", "1", "--dist",
                             "loadgroup", "test_ordered.py"], cwd=tmp_path, env=BASE_ENV,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert (tmp_path / "order.txt").read_text().split() == order


# ---------------------------------------------------------------------------------------
# The Windows tests ended in the middle of their Wine runs


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL], ids=["TERM", "KILL"])
def test_windows_tests_ended_during_wine_runs(tmp_path, sig, wine):
    """SIGTERM: the run tears down, and no Wine process, prefix or server directory is
    left. SIGKILL, which nothing can catch: the server and the programs end by themselves
    shortly after; what is left is the prefix below pytest's base directory and the socket
    directory in /tmp, which `winerun stop` removes."""
    base = tmp_path / "base"
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    # The server stays 2 s after the last program, not winerun's 30: after the KILL, the
    # test waits for it to go. The inner run's prefix is a copy of this run's (no boot).
    env = dict(BASE_ENV, TMPDIR=str(tmp), WINERUN_PERSIST="2",
               WINE_PREFIX_TEMPLATE=str(wine.base / "prefix"))
    proc = subprocess.Popen(
        PYTEST + [f"--basetemp={base}", "-k", "test_run_in_its_directory",
                  "tests/test_windows_registration.py"],
        cwd=ROOT, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        start_new_session=True, preexec_fn=default_signals)
    # The run's Wine session (the wine fixture), in the base directory of a run without
    # workers.
    session = base / "wine"
    try:
        # The prefix made and the second program under way.
        assert wait_for(lambda: len(list(session.glob("*-run.out"))) >= 2, 600, step=0.1), \
            "the Wine runs did not start"
        assert processes_with_env("WINEPREFIX", str(base))
        socket_dir = Path("/tmp") / (session / "prefix" / "wineserver").read_text()
        assert socket_dir.is_dir()
        proc.send_signal(sig)
        out, _ = proc.communicate(timeout=180)
        out = out.decode(errors="replace")
        if sig == signal.SIGTERM:
            assert proc.returncode == 2, out
            assert processes_with_env("WINEPREFIX", str(base)) == {}, out
            assert not (session / "prefix").exists(), out
        else:
            # The program under way ends (within its time-out), then the server, 2 s
            # after it.
            assert wait_for(lambda: not processes_with_env("WINEPREFIX", str(base)), 150), \
                processes_with_env("WINEPREFIX", str(base))
        # Nothing in the caller's temporary directory nor in the session's; after TERM,
        # no socket directory in /tmp either.
        assert list(tmp.iterdir()) == []
        assert not list(session.glob("wine-*"))
        if sig == signal.SIGTERM:
            assert not socket_dir.exists()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        # What a KILL leaves (or a failure above): ended and removed here.
        if session.exists():
            subprocess.run([str(ROOT / "tools" / "winerun"), "stop"], cwd=tmp_path,
                           env=dict(env, HOME=str(session), TMPDIR=str(session),
                                    WINEPREFIX=str(session / "prefix")),
                           capture_output=True, timeout=120)
            shutil.rmtree(session / "prefix", ignore_errors=True)


# ---------------------------------------------------------------------------------------
# The Debian 13 check on a machine that never ran `make deps`


def test_check_debian13_installs_debootstrap_where_it_is_missing(tmp_path):
    """As root on a machine without debootstrap, the check installs it with apt-get and
    goes on to make the root, instead of stopping. Here apt-get and debootstrap are stand-ins
    that record their arguments (the real debootstrap is outside this PATH), and the stand-in
    debootstrap fails, which ends the check before anything is cloned."""
    if os.getuid() != 0:
        pytest.skip("the check runs as root")
    stubs = tmp_path / "bin"
    stubs.mkdir()
    log = tmp_path / "calls"
    (stubs / "apt-get").write_text(
        '#!/bin/sh\necho "apt-get $*" >> "$CALLS"\n'
        'case " $* " in *" install "*)\n'
        '  printf \'#!/bin/sh\\necho "debootstrap $*" >> "$CALLS"\\nexit 1\\n\' > "$STUBS/debootstrap"\n'
        '  chmod +x "$STUBS/debootstrap" ;;\nesac\n')
    (stubs / "apt-get").chmod(0o755)
    env = dict(BASE_ENV, PATH=f"{stubs}:/usr/bin:/bin", CALLS=str(log), STUBS=str(stubs),
               HOME=str(tmp_path), XDG_CACHE_HOME=str(tmp_path / "cache"))
    assert subprocess.run(["sh", "-c", "command -v debootstrap"], env=env).returncode != 0
    result = subprocess.run([str(ROOT / "tools" / "check-debian13")], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=120)
    calls = log.read_text().splitlines()
    assert calls[0] == "apt-get update -qq", result.stderr
    assert calls[1].startswith("apt-get install ") and calls[1].endswith(" debootstrap")
    assert calls[2].startswith("debootstrap --variant=minbase ")
    assert "installing debootstrap" in result.stdout
    assert "debootstrap is missing" not in result.stdout + result.stderr
    assert (result.returncode, result.stderr.splitlines()[-1]) == (
        2, f"check-debian13: debootstrap failed; see {tmp_path}/cache/linkdemo/debian13/"
           "debootstrap.log")


# ---------------------------------------------------------------------------------------
# The tools that write a result, under an unlucky machine: one line and a non-zero status,
# the result left as it was, nothing left running or behind.


def one_line(done):
    """The run's standard error is one line, and no traceback."""
    assert "Traceback" not in done.stderr, done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1, done.stderr
    return lines[0]


def in_namespace(command):
    """``command`` (a shell line) as root of a user and mount namespace of its own, where it
    may mount a small tmpfs or hide binfmt_misc without touching the machine."""
    return ["unshare", "--user", "--map-root-user", "--mount", "bash", "-c", command]


def test_i386_way_reads_a_running_probe_not_binfmt_misc(tmp_path):
    """With binfmt_misc hidden in the namespace (as in many containers), the host's handler
    still starts i386 programs: the tool says what a running probe shows, as the test
    suite's own probe does; with no place for its probe, it says it cannot tell."""
    from conftest import i386_way
    way, emulator = i386_way()
    if way == "none":
        pytest.skip("i386 programs do not start here")
    done = subprocess.run(in_namespace("mount -t tmpfs none /proc/sys/fs/binfmt_misc && "
                                       "exec tools/i386-way"),
                          cwd=ROOT, env=BASE_ENV, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    said = done.stdout.split()
    assert said[0] == way
    if way == "emulated":
        assert os.path.realpath(said[1]) == os.path.realpath(emulator)
    blind = subprocess.run([ROOT / "tools" / "i386-way"], cwd=ROOT, capture_output=True,
                           text=True, timeout=120,
                           env=dict(BASE_ENV, TMPDIR=str(tmp_path / "missing")))
    assert (blind.returncode, blind.stdout) == (2, "unknown\n")
    assert one_line(blind).startswith("i386-way: cannot tell how i386 programs start here")


def dynamic_cost_copy(tmp_path):
    """dynamic_cost's tool, Makefile, reference figures and pictures, with mk/."""
    shutil.copytree(ROOT / "mk", tmp_path / "mk")
    lesson = tmp_path / "dynamic_cost"
    lesson.mkdir()
    for name in ("measure", "Makefile", "measured.json", "measured.md", "ladder.svg",
                 "flags.svg"):
        shutil.copy2(ROOT / "dynamic_cost" / name, lesson / name)
    return lesson


# measured.json with one figure of c_pie changed, then --plot.
EDIT_ROW = ("/usr/bin/python3 -c \"import json; t = json.load(open('measured.json')); "
            "[r.update({field}={value}) for r in t['rows'] if r['case'] == 'c_pie']; "
            "json.dump(t, open('measured.json', 'w'))\" && ./measure --plot")

# A matplotlib that cannot be imported, as on a machine without python3-matplotlib.
NO_MATPLOTLIB = "raise ImportError('No module named matplotlib')\n"


@pytest.mark.parametrize("command, message", [
    ("./measure --plot", "needs matplotlib (python3-matplotlib: make deps installs it)"),
    ("make -s charts 2>&1 >/dev/null | grep -v '^make' >&2; exit 1",
     "needs matplotlib (python3-matplotlib: make deps installs it)"),
    ("rm measured.json && ./measure --plot", "cannot read measured.json"),
    ("echo '{\"rows\": [' > measured.json && ./measure --plot",
     "measured.json is not a table of this tool's figures"),
    ("./measure --list >/dev/full", "cannot write to standard output: No space left"),
    ("./measure --write --reference --short hash", "writes the whole measurement"),
    # Valid JSON that charts nothing, or counts no chart can take.
    ("echo '{\"rows\": []}' > measured.json && ./measure --plot",
     "measured.json has no row of c_static, which the charts draw"),
    ("echo '{\"rows\": [{\"case\": \"nolibc\", \"instructions\": 0, \"loader\": 0}]}' "
     "> measured.json && ./measure --plot", "has no row of c_static"),
    (EDIT_ROW.format(field="loader", value="-5"), "loader of c_pie is -5, not a count"),
    (EDIT_ROW.format(field="instructions", value="'106168'"),
     "instructions of c_pie is '106168', not a count"),
], ids=["no-matplotlib", "make-charts", "missing-json", "corrupt-json", "dev-full",
        "partial-reference", "no-rows", "no-charted-row", "negative", "text-count"])
def test_measure_fails_with_one_line_and_keeps_the_committed_files(tmp_path, command,
                                                                    message):
    lesson = dynamic_cost_copy(tmp_path)
    fake = tmp_path / "fake" / "matplotlib"
    fake.mkdir(parents=True)
    (fake / "__init__.py").write_text(NO_MATPLOTLIB)
    # make remakes the pictures: their table is newer.
    os.utime(lesson / "measured.json")
    kept = {name: (lesson / name).read_bytes() for name in ("ladder.svg", "flags.svg",
                                                             "measured.md")}
    done = subprocess.run(["bash", "-c", command], cwd=lesson, capture_output=True,
                          text=True, timeout=120,
                          env=dict(BASE_ENV, PYTHONPATH=str(fake.parent)))
    assert done.returncode != 0
    assert message in one_line(done)
    assert {name: (lesson / name).read_bytes() for name in kept} == kept
    assert not [p.name for p in lesson.iterdir() if p.name.startswith(".")]


def test_measure_ended_by_sigterm_leaves_no_valgrind(tmp_path):
    """valgrind runs the program under the tool; SIGTERM to the tool alone ends both."""
    if not shutil.which("valgrind"):
        pytest.skip("needs valgrind (make deps)")
    if not (ROOT / "dynamic_cost" / "ladder" / "cxx_dynamic").exists():
        pytest.skip("dynamic_cost is not built")
    tool = subprocess.Popen([ROOT / "dynamic_cost" / "measure", "--short", "ladder"],
                            cwd=tmp_path, env=dict(BASE_ENV, TMPDIR=str(tmp_path)),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            preexec_fn=default_signals)
    children = Path(f"/proc/{tool.pid}/task/{tool.pid}/children")

    def valgrind():
        try:
            return [int(p) for p in children.read_text().split()]
        except OSError:
            return []
    assert wait_for(valgrind, 120, 0.05), "valgrind never started"
    running = valgrind()
    tool.send_signal(signal.SIGTERM)
    _, err = tool.communicate(timeout=60)
    assert tool.returncode == 130
    assert err.strip() == "measure: interrupted; nothing written"
    assert wait_for(lambda: not any(Path(f"/proc/{p}").exists() and
                                    Path(f"/proc/{p}/stat").read_text().split()[2] != "Z"
                                    for p in running), 30)
    assert list(tmp_path.iterdir()) == []


def lto_linkers_in(tree, tmp, size):
    """lto/linkers --write run from ``tree`` with TMPDIR a tmpfs of ``size`` KiB."""
    return subprocess.run(in_namespace(f"mount -t tmpfs -o size={size}k none {tmp} && "
                                       f"TMPDIR={tmp} exec lto/linkers --write"),
                          cwd=tree, env=BASE_ENV, capture_output=True, text=True,
                          timeout=600)


def test_lto_linkers_in_a_full_tmpdir_writes_nothing(tmp_path):
    """Too little room in TMPDIR for the copy, or for the links' temporary files: the
    linkers' "No space left" is the machine's failure, not a row of the table. The room the
    copy needs grows with the lesson, so the sizes are found, not fixed: from one where the
    copy itself fails, up in small steps to the first where the copy fits: there the links
    run out of room."""
    tree = tmp_path / "tree"
    shutil.copytree(ROOT / "mk", tree / "mk")
    shutil.copytree(ROOT / "lto", tree / "lto",
                    ignore=shutil.ignore_patterns("0[1-5]_*", "*.o", "*.a"))
    before = (tree / "lto" / "README.md").read_bytes()
    files = sorted(p.name for p in (tree / "lto").iterdir())
    tmp = tmp_path / "small"
    tmp.mkdir()
    outcomes = []

    def outcome(size):
        done = lto_linkers_in(tree, tmp, size)
        assert (tree / "lto" / "README.md").read_bytes() == before, size
        assert sorted(p.name for p in (tree / "lto").iterdir()) == files, size
        if "cannot copy lto/ into a temporary directory (No space left on device" in \
                one_line(done):
            assert done.returncode == 1
            return "copy"
        if done.returncode == 0:
            return "whole run"
        assert done.returncode == 1, (size, done.stderr)
        assert "the run failed, not a link (" in one_line(done)
        return "links"

    # Coarse steps up to the first size where the copy fits; where the whole run fitted
    # there already, finer steps below it find the room the links run out of.
    for size in range(300, 6000, 100):
        outcomes.append(outcome(size))
        if outcomes[-1] != "copy":
            break
    if outcomes[-1] == "whole run":
        for finer in range(size - 75, size, 25):
            outcomes.append(outcome(finer))
            if outcomes[-1] != "copy":
                break
    assert outcomes[0] == "copy" and outcomes[-1] == "links", outcomes


@pytest.mark.parametrize("linkers", [",", ""])
def test_compare_linkers_with_no_linker_named(tmp_path, linkers):
    matrix = tmp_path / "linkers.md"
    matrix.write_text("the matrix of an earlier run\n")
    done = subprocess.run([ROOT / "tools" / "compare-linkers", "--linkers", linkers,
                           "--markdown", matrix, "--from-results", tmp_path],
                          cwd=tmp_path, env=BASE_ENV, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 2
    assert "names no linker" in done.stderr.splitlines()[-1]
    assert "Traceback" not in done.stderr
    assert matrix.read_text() == "the matrix of an earlier run\n"


def bfd_results(where, marker=True):
    """The results of a finished comparison of GNU ld alone: one check that holds."""
    where.mkdir(exist_ok=True)
    (where / "bfd.xml").write_text(
        '<?xml version="1.0"?><testsuites><testsuite name="pytest"><testcase '
        'classname="tests.test_demo" name="test_it" time="0.1"></testcase></testsuite>'
        '</testsuites>')
    (where / "bfd.build").write_text("")
    if marker:
        (where / "complete").write_text("run 20260101T000000-1\nlinkers bfd\n")
    return where


@pytest.mark.parametrize("linkers, results, status, message", [
    # An interrupted run: GNU ld's results, not gold's, and no marker of a finished run.
    ("bfd,gold", lambda d: bfd_results(d, marker=False), 1, "no finished run of bfd, gold"),
    ("bfd", lambda d: bfd_results(d, marker=False), 1, "no finished run of bfd there"),
    # A finished run of GNU ld alone does not answer for gold.
    ("bfd,gold", bfd_results, 1, "no finished run of gold there"),
    ("bfd,bfd", bfd_results, 2, "--linkers names bfd twice: name each linker once"),
    ("bfd,gold,bfd", bfd_results, 2, "--linkers names bfd twice"),
], ids=["interrupted-two", "interrupted-one", "other-linker", "twice", "twice-apart"])
def test_compare_linkers_reports_only_one_finished_run(tmp_path, linkers, results, status,
                                                       message):
    matrix = tmp_path / "linkers.md"
    matrix.write_text("the matrix of an earlier run\n")
    done = subprocess.run([ROOT / "tools" / "compare-linkers", "--linkers", linkers,
                           "--markdown", matrix, "--from-results",
                           results(tmp_path / "results")],
                          cwd=tmp_path, env=BASE_ENV, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == status
    assert message in done.stderr.splitlines()[-1]
    assert "Traceback" not in done.stderr and done.stdout == ""
    assert matrix.read_text() == "the matrix of an earlier run\n"


def test_compare_linkers_with_its_standard_output_closed(tmp_path):
    done = subprocess.run(
        ["bash", "-c", '"$0" --linkers bfd --markdown "$1" --from-results "$2" >&-',
         ROOT / "tools" / "compare-linkers", tmp_path / "m.md", bfd_results(tmp_path / "r")],
        cwd=tmp_path, env=BASE_ENV, capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert one_line(done) == "compare-linkers: cannot write the report: standard output " \
                             "is closed"


def odd_output(tmp_path, kind):
    """An output path in tmp_path that names no regular file: a character device made like
    /dev/full (a node of this directory, never the machine's), a FIFO, a directory, a link
    to a FIFO, or nothing at all. Returns the path and a description that must not change."""
    path = tmp_path / "out"
    if kind == "device":
        if os.getuid() != 0:
            pytest.skip("mknod needs root")
        try:
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        except PermissionError:
            # Root of a user namespace (the Debian 13 check's) may not make device nodes.
            pytest.skip("mknod refused here (a user namespace's root makes no device node)")
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "directory":
        path.mkdir()
    elif kind == "link-to-fifo":
        os.mkfifo(tmp_path / "fifo")
        path.symlink_to("fifo")
    elif kind == "empty":
        return "", None

    def shape():
        return os.lstat(path).st_mode, os.stat(path).st_mode, sorted(os.listdir(tmp_path))
    return path, shape


OUTPUT_TOOLS = {
    "compare-linkers": lambda out, d: [ROOT / "tools" / "compare-linkers", "--linkers", "bfd",
                                       "--from-results", bfd_results(d / "r"),
                                       "--markdown", out],
    "render-dot": lambda out, d: ["sh", "-c", 'echo "digraph { a -> b }" > "$1/a.dot" && '
                                  'exec "$0" "$1/a.dot" "$2"',
                                  ROOT / "tools" / "render-dot", d, out],
    "arch-table": lambda out, d: [ROOT / "tools" / "arch-table", "--write", out],
}


@pytest.mark.parametrize("kind", ["device", "fifo", "directory", "link-to-fifo", "empty"])
@pytest.mark.parametrize("tool", list(OUTPUT_TOOLS))
def test_a_result_is_never_renamed_over_what_is_not_a_regular_file(tmp_path, tool, kind):
    """A rename would turn the device, the FIFO or the link into a plain file (exit 0):
    the tool refuses in one line before it writes, and leaves the path as it was."""
    if tool == "render-dot" and not shutil.which("dot"):
        pytest.skip("needs Graphviz")
    work = tmp_path / "work"
    work.mkdir()
    out, shape = odd_output(tmp_path, kind)
    before = shape() if shape else None
    done = subprocess.run(OUTPUT_TOOLS[tool](out, work), cwd=tmp_path, env=BASE_ENV,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 2, done.stderr
    line = one_line(done) if tool != "arch-table" else done.stderr.splitlines()[-1]
    assert ("not a regular file" if kind != "empty" else "file name is empty") in line
    if shape:
        assert shape() == before
    assert not [p for p in tmp_path.rglob(".*tmp*")]


@pytest.mark.parametrize("kind", ["device", "fifo", "directory"])
def test_make_pictures_never_renames_over_what_is_not_a_regular_file(tmp_path, kind):
    """docs/address-space.svg, a link to a device, a FIFO or a directory of tmp_path: make
    stops in one line and the link and what it leads to stay as they were."""
    out, shape = odd_output(tmp_path, kind)
    top = tmp_path / "top"
    shutil.copytree(ROOT / "mk", top / "mk")
    shutil.copy2(ROOT / "Makefile", top / "Makefile")
    (top / "tools").mkdir()
    shutil.copy2(ROOT / "tools" / "addrmap", top / "tools" / "addrmap")
    (top / "docs").mkdir()
    shutil.copy2(ROOT / "docs" / "segwalk-report.txt", top / "docs" / "segwalk-report.txt")
    (top / "docs" / "address-space.svg").symlink_to(out)
    # The report newer than what the link leads to: make remakes the picture.
    later = time.time() + 60
    os.utime(top / "docs" / "segwalk-report.txt", (later, later))
    before = shape()
    done = subprocess.run(["make", "-s", "docs/address-space.svg"], cwd=top, env=BASE_ENV,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode != 0
    assert "cannot write docs/address-space.svg: it is not a regular file" in done.stderr
    assert shape() == before and (top / "docs" / "address-space.svg").is_symlink()
    assert sorted(p.name for p in (top / "docs").iterdir()) == ["address-space.svg",
                                                                "segwalk-report.txt"]


@pytest.mark.parametrize("tool", ["compare-linkers", "render-dot"])
def test_a_result_goes_through_a_link_to_a_regular_file(tmp_path, tool):
    """The link stays a link; the file it leads to gets the result."""
    if tool == "render-dot" and not shutil.which("dot"):
        pytest.skip("needs Graphviz")
    work = tmp_path / "work"
    work.mkdir()
    (tmp_path / "real.out").write_text("earlier\n")
    (tmp_path / "out").symlink_to("real.out")
    done = subprocess.run(OUTPUT_TOOLS[tool](tmp_path / "out", work), cwd=tmp_path,
                          env=BASE_ENV, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out").is_symlink()
    assert (tmp_path / "real.out").read_text() != "earlier\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out", "real.out", "work"]


@pytest.mark.parametrize("kind, message", [
    ("device", "is not a directory; name a new directory"),
    ("fifo", "is not a directory; name a new directory"),
    ("file", "is not a directory; name a new directory"),
    ("below-a-file", "cannot make --keep"),
], ids=["device", "fifo", "file", "below-a-file"])
def test_test_profile_keep_must_be_a_directory(tmp_path, kind, message):
    """Refused before the tests run, in one line, and the path left as it was."""
    if kind in ("device", "fifo"):
        keep, shape = odd_output(tmp_path, kind)
    else:
        (tmp_path / "notes").write_text("mine\n")
        keep = tmp_path / ("notes" if kind == "file" else "notes/sub")
        shape = lambda: (tmp_path / "notes").read_text()   # noqa: E731
    before = shape()
    done = subprocess.run([ROOT / "tools" / "test-profile", "--keep", keep, "--print"],
                          cwd=tmp_path, env=BASE_ENV, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 2
    assert message in one_line(done)
    assert shape() == before


def test_mingw_lld_without_the_mingw_compiler(tmp_path):
    done = subprocess.run(["/usr/bin/python3", ROOT / "link_errors" / "mingw-lld", "-o",
                           "app.exe", "main.o"], cwd=tmp_path, capture_output=True,
                          text=True, env=dict(BASE_ENV, PATH=str(tmp_path)), timeout=60)
    assert done.returncode != 0
    assert "cannot run i686-w64-mingw32-g++" in one_line(done)
    assert "make deps" in done.stderr


def idata_read_only(image):
    """``image`` with its .idata section's write flag cleared (the patch's input on
    binutils 2.44)."""
    import struct
    data = bytearray(image)
    pe, = struct.unpack_from("<I", data, 0x3C)
    sections, = struct.unpack_from("<H", data, pe + 6)
    table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
    for i in range(sections):
        entry = table + 40 * i
        if data[entry:entry + 8].rstrip(b"\0") == b".idata":
            flags, = struct.unpack_from("<I", data, entry + 36)
            struct.pack_into("<I", data, entry + 36, flags & ~0x80000000)
    return bytes(data)


@pytest.mark.parametrize("make, message", [
    (lambda d, pe: None, "cannot be read: No such file or directory"),
    (lambda d, pe: (d / "app.exe").write_bytes(b""), "is not a PE image"),
    (lambda d, pe: (d / "app.exe").write_bytes(pe[:10]), "is not a PE image"),
    (lambda d, pe: (d / "app.exe").write_bytes(pe[:3000]), "is truncated"),
    (lambda d, pe: (d / "app.exe").mkdir(), "cannot be read: Is a directory"),
    (lambda d, pe: (d / "app.exe").write_bytes(b"MZ" + b"\0" * 58 + b"\xff" * 4),
     "is not a PE image"),
], ids=["missing", "empty", "tiny", "truncated", "directory", "bad-offset"])
def test_writable_idata_refuses_what_is_not_a_whole_pe(tmp_path, make, message):
    image = ROOT / "windows_imports" / "importer.exe"
    if not image.exists():
        pytest.skip("windows_imports is not built")
    make(tmp_path, idata_read_only(image.read_bytes()))
    before = (tmp_path / "app.exe").read_bytes() if (tmp_path / "app.exe").is_file() else None
    done = subprocess.run(["/usr/bin/python3", ROOT / "windows_imports" / "writable_idata.py",
                           "app.exe"], cwd=tmp_path, capture_output=True, text=True,
                          env=BASE_ENV, timeout=60)
    assert done.returncode == 1
    assert one_line(done).startswith(f"writable_idata: app.exe {message}")
    if before is not None:
        assert (tmp_path / "app.exe").read_bytes() == before
    left = sorted(p.name for p in tmp_path.iterdir())
    assert left == (["app.exe"] if (tmp_path / "app.exe").exists() else [])


def test_writable_idata_on_an_immutable_image(tmp_path):
    image = ROOT / "windows_imports" / "importer.exe"
    if not image.exists():
        pytest.skip("windows_imports is not built")
    target = tmp_path / "app.exe"
    target.write_bytes(idata_read_only(image.read_bytes()))
    if subprocess.run(["chattr", "+i", target], capture_output=True).returncode != 0:
        pytest.skip("chattr +i needs root and a file system that keeps the flag")
    try:
        done = subprocess.run(["/usr/bin/python3",
                               ROOT / "windows_imports" / "writable_idata.py", target],
                              cwd=tmp_path, capture_output=True, text=True, env=BASE_ENV,
                              timeout=60)
    finally:
        subprocess.run(["chattr", "-i", target])
    assert done.returncode == 1
    assert "cannot be written: Operation not permitted" in one_line(done)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app.exe"]


def exercise(*args, cwd, env=None, timeout=120):
    return subprocess.run(["/usr/bin/python3", ROOT / "tools" / "exercise", *map(str, args)],
                          cwd=cwd, capture_output=True, text=True, timeout=timeout,
                          env=env or BASE_ENV)


def test_exercise_start_refuses_an_empty_directory_name(tmp_path):
    done = exercise("start", "segwalk_origin", "", cwd=tmp_path)
    assert done.returncode == 2
    assert "directory name is empty" in one_line(done)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("given, where, message", [
    ("/", ".", "/ is the root directory: choose a new directory"),
    (".", "empty", ". is the working directory or one above it: choose a new directory"),
    ("..", "empty", ".. is the working directory or one above it"),
    ("HOME", ".", "is the home directory: choose a new directory"),
    ("SUITE_PARENT", ".", "is a directory that holds the suite: choose a new directory"),
    ("notes", ".", "the directory is not empty: notes; choose a new directory"),
], ids=["root", "dot", "dot-dot", "home", "holds-the-checkout", "not-empty"])
def test_exercise_start_never_takes_nor_advises_removing_a_directory_it_did_not_make(
        tmp_path, given, where, message):
    """`rm -r /` was once the advice for `start NAME /`: a place the tool did not make is
    refused, named, and never offered for removal."""
    home = tmp_path / "home"
    home.mkdir()
    (home / "keep").write_text("")
    (tmp_path / "notes").mkdir()
    (tmp_path / "notes" / "todo").write_text("")
    (tmp_path / "empty").mkdir()
    cwd = tmp_path / where
    target = {"HOME": str(home), "SUITE_PARENT": str(ROOT.parent)}.get(given, given)
    before = sorted(str(p) for p in tmp_path.rglob("*"))
    done = exercise("start", "segwalk_origin", target, cwd=cwd,
                    env=dict(BASE_ENV, HOME=str(home)))
    assert done.returncode == 2
    line = " ".join(done.stderr.split())
    if given == "SUITE_PARENT" and ROOT.parent in cwd.resolve().parents:
        # A checkout below the working directory's own parents (a clone in /tmp, say): the
        # directory is refused first as one above the working directory.
        message = "is the working directory or one above it"
    assert "Traceback" not in done.stderr and message in line, done.stderr
    assert "rm -r" not in done.stderr
    assert sorted(str(p) for p in tmp_path.rglob("*")) == before


def test_exercise_start_from_a_read_only_checkout_gives_a_copy_to_edit(tmp_path):
    """A checkout whose files and directories have no write bit: the copy has them, so
    that the learner may edit it and remove it (rm -r, as the tool advises)."""
    suite = tmp_path / "suite"
    for part in ("tools", "mk", "runtime_inspector"):
        shutil.copytree(ROOT / part, suite / part, symlinks=True,
                        ignore=shutil.ignore_patterns("__pycache__"))
    subprocess.run(["chmod", "-R", "a-w", suite], check=True)
    try:
        work = tmp_path / "work"
        done = subprocess.run(["/usr/bin/python3", suite / "tools" / "exercise", "start",
                               "segwalk_origin", work], cwd=tmp_path, capture_output=True,
                              text=True, env=BASE_ENV, timeout=120)
        assert done.returncode == 0, done.stderr
        assert os.access(work / "runtime_inspector" / "Makefile", os.W_OK)
        assert subprocess.run(["rm", "-r", work]).returncode == 0
    finally:
        subprocess.run(["chmod", "-R", "u+w", suite])


def test_exercise_check_refuses_a_copy_whose_start_did_not_finish(tmp_path):
    work = tmp_path / "work"
    assert exercise("start", "segwalk_origin", work, cwd=tmp_path).returncode == 0
    # What an interrupted start leaves: the files, without the marker written last.
    (work / ".exercise-check" / "started-for").unlink()
    done = exercise("check", "segwalk_origin", work, cwd=tmp_path)
    assert done.returncode == 2
    assert "start did not finish" in done.stderr and "rm -r" in done.stderr
    assert "Traceback" not in done.stderr


def test_exercise_check_ended_by_sigterm_ends_its_build(tmp_path):
    """The build runs in a session of its own (a learner's Ctrl-C reaches the tool alone):
    SIGTERM to the tool ends make and the compilers too."""
    work = tmp_path / "work"
    assert exercise("start", "segwalk_origin", work, cwd=tmp_path).returncode == 0
    tool = subprocess.Popen(["/usr/bin/python3", ROOT / "tools" / "exercise", "check",
                             "segwalk_origin", work], cwd=tmp_path, env=BASE_ENV,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            preexec_fn=default_signals)
    children = Path(f"/proc/{tool.pid}/task/{tool.pid}/children")

    def make():
        try:
            return [int(p) for p in children.read_text().split()]
        except OSError:
            return []
    assert wait_for(make, 120, 0.05), "make never started"
    session = os.getsid(make()[0])
    tool.send_signal(signal.SIGTERM)
    _, err = tool.communicate(timeout=60)
    assert (tool.returncode, err.strip()) == (130, "exercise: interrupted")

    def left():
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.getsid(int(entry)) == session:
                        found.append(entry)
                except OSError:
                    pass
        return found
    assert wait_for(lambda: not left(), 30), left()


def test_tour_without_home_says_what_to_set(tmp_path):
    if not shutil.which("wine") or not (ROOT / "windows_imports" / "importer.exe").exists():
        pytest.skip("needs Wine and the built windows_imports")
    env = {k: v for k, v in BASE_ENV.items() if k not in ("HOME", "XDG_CACHE_HOME")}
    done = subprocess.run([ROOT / "tools" / "tour", "windows_imports"], cwd=ROOT, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          timeout=600)
    assert done.returncode == 1
    assert done.stderr.strip().splitlines()[-1].startswith("tour: HOME is not set:")
    assert "parameter null or not set" not in done.stderr


def test_tour_in_a_read_only_checkout_skips_the_sections_that_move_files(tmp_path):
    """The checkout bound read-only onto itself in a namespace of the test's own: the
    Windows section, whose steps move DLLs aside, is skipped and said to be, once, before
    any step; no step fails with mv's error."""
    if not shutil.which("wine") or not (ROOT / "windows_imports" / "importer.exe").exists():
        pytest.skip("needs Wine and the built windows_imports")
    top = shlex.quote(str(ROOT))
    done = subprocess.run(
        in_namespace(f"mount --bind {top} {top} && mount -o remount,bind,ro {top} && "
                     f"cd {top} && exec tools/tour windows_imports"),
        env=dict(BASE_ENV, HOME=str(tmp_path)), capture_output=True, text=True, timeout=600)
    assert done.returncode == 1, done.stderr
    assert one_line(done) == (
        "tour: the checkout is read-only: skipping the sections that move files in it "
        "(windows_imports); run the tour in a writable copy to see them")
    assert "!!" not in done.stdout and "mv:" not in done.stdout
    assert "Linking against a DLL" not in done.stdout


def test_windows_tour_puts_back_a_dll_an_interrupted_one_left(tmp_path):
    """A tour ended while late.dll was moved aside leaves late.dll.away: the next tour puts
    it back before it checks what is built, and runs the section."""
    if not shutil.which("wine") or not (ROOT / "windows_imports" / "late.dll").exists():
        pytest.skip("needs Wine and the built windows_imports")
    top = tmp_path / "suite"
    top.mkdir()
    for part in ("tools", "mk", "windows_imports", "windows_registration"):
        shutil.copytree(ROOT / part, top / part, symlinks=True)
    shutil.copytree(ROOT / "docs" / "tour", top / "docs" / "tour")
    shutil.copy2(ROOT / "Makefile", top / "Makefile")
    (top / "windows_imports" / "late.dll").rename(top / "windows_imports" / "late.dll.away")
    # The Wine prefix the tours keep (made once, shared under a lock).
    env = dict(BASE_ENV, HOME=os.environ.get("HOME") or str(tmp_path))
    done = subprocess.run([top / "tools" / "tour", "windows_imports"], cwd=top, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          timeout=900)
    assert done.returncode == 0, done.stderr
    assert (top / "windows_imports" / "late.dll").exists()
    assert not (top / "windows_imports" / "late.dll.away").exists()
