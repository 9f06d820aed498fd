"""The tooling under hostile conditions: a checkout whose path holds a space and a quote,
and test runs ended by a signal. The build must work and stay reproducible there; an ended
run must leave nothing running and nothing behind (the Wine server, its prefix, its socket
directory)."""

import json
import os
import shutil
import signal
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
