"""The tooling under hostile conditions: a checkout whose path holds a space and a quote,
and test runs ended by a signal. The build must work and stay reproducible there; an ended
run must leave nothing running and nothing behind (the Wine server, its prefix, its socket
directory)."""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT

PYTEST = ["/usr/bin/python3", "-m", "pytest", "-p", "no:cacheprovider", "-q"]


def tracked_files():
    out = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], capture_output=True,
                         check=True).stdout
    return [name for name in out.decode().split("\0") if name]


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


def test_build_and_tests_in_a_path_with_a_space_and_a_quote(tmp_path):
    # search_cache has debug information (a build path would show there) and a script
    # that writes the library's directory into a loader configuration; path_binding has
    # flags of its own.
    subsystems = ["search_cache", "path_binding"]
    top = copy_checkout(tmp_path / "My Projects" / "Bob's suite")
    tracked = set(tracked_files())
    result = subprocess.run(["make", "-j2", *subsystems], cwd=top, env=BASE_ENV,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr

    # The same bytes as the checkout's build: no build path landed in any file.
    outputs = sorted(str(p.relative_to(top)) for sub in subsystems
                     for p in (top / sub).rglob("*")
                     if p.is_file() and str(p.relative_to(top)) not in tracked)
    assert outputs
    for name in outputs:
        assert (top / name).read_bytes() == (ROOT / name).read_bytes(), name

    # The tests of one of them, run in the copy from its top.
    result = subprocess.run(PYTEST + ["tests/test_search_cache.py"], cwd=top,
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

@pytest.fixture
def held():
    yield
    time.sleep(1)          # a second signal arrives while tearing down
    (HERE / "torn-down").write_text("")

def test_waits(held):
    (HERE / "started").write_text("")
    time.sleep(120)
'''


@pytest.mark.parametrize("sig, times", [(signal.SIGINT, 1), (signal.SIGTERM, 2),
                                        (signal.SIGHUP, 2)], ids=["INT", "TERM", "HUP"])
def test_signal_ends_the_run_after_teardown(tmp_path, sig, times):
    shutil.copy(ROOT / "tests" / "conftest.py", tmp_path)
    (tmp_path / "test_held.py").write_text(HELD_TEST)
    proc = subprocess.Popen(PYTEST + ["test_held.py"], cwd=tmp_path, env=BASE_ENV,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        assert wait_for((tmp_path / "started").exists, 60)
        for _ in range(times):
            proc.send_signal(sig)
            time.sleep(0.2)
        out, _ = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert (tmp_path / "torn-down").exists(), out.decode()
    assert proc.returncode == 2, out.decode()          # pytest: interrupted


# ---------------------------------------------------------------------------------------
# The Windows tests ended in the middle of their Wine runs


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL], ids=["TERM", "KILL"])
def test_windows_tests_ended_during_wine_runs(tmp_path, sig):
    """SIGTERM: the run tears down, and no Wine process, prefix or server directory is
    left. SIGKILL, which nothing can catch: the server and the programs end by themselves
    shortly after; what is left is the prefix below pytest's base directory and the socket
    directory in /tmp, which `winerun stop` removes."""
    base = tmp_path / "base"
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = dict(BASE_ENV, TMPDIR=str(tmp))
    proc = subprocess.Popen(
        PYTEST + [f"--basetemp={base}", "-k", "test_run_in_its_directory",
                  "tests/test_windows_registration.py"],
        cwd=ROOT, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        start_new_session=True)
    session = base / "wine0"
    try:
        # Boot (out1) done and the second program (out3) under way.
        assert wait_for(lambda: (session / "out3").exists(), 600, step=0.1), \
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
            # The program under way ends (within its time-out), then the server, 30 s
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
