"""Hostile inputs and unlucky machines for the processor trees and their tools (make
ARCH=..., tools/install-arch-deps, tools/arch-tree, tools/compare-archs, tools/arch-table,
tools/test-durations, abi_releases/across-releases, the tour's processor section).

Each case must end with a non-zero exit status and a one-line message, run nothing taken
from a value, and leave nothing half-made that a later run would read as a result. The
cases are cheap: make -n, a copy of one tool in a temporary tree, a failing first step."""

import os
import shlex
import pwd
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT, TREE_ARCH

PY = "/usr/bin/python3"

pytestmark = pytest.mark.skipif(bool(TREE_ARCH), reason="the checkout's own tools")


def tracked_files():
    out = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True,
                         check=True).stdout
    return [n for n in out.decode().split("\0") if n]


def git_checkout(dst):
    """A checkout of the tracked files (as they are in the working tree) at ``dst``."""
    for name in tracked_files():
        target = dst / name
        if not (ROOT / name).exists():
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, target, follow_symlinks=False)
    env = dict(BASE_ENV, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@t", HOME=str(dst))
    for argv in (["git", "init", "-q"], ["git", "add", "-A"]):
        subprocess.run(argv, cwd=dst, env=env, check=True, capture_output=True)
    return dst


def one_line_failure(done, *words):
    """A non-zero exit and a message holding ``words``, with no traceback."""
    err = done.stderr
    assert done.returncode != 0, (done.stdout, err)
    assert "Traceback" not in err and "unbound variable" not in err, err
    for w in words:
        assert w in err, err


def cross_root(arch):
    recorded = ROOT / ".archs" / arch / ".arch-toolchain"
    return Path(recorded.read_text().rstrip("\n")) if recorded.is_file() else None


def needs_tree(arch):
    root = cross_root(arch)
    if root is None or not (ROOT / ".archs" / arch / "baseline").is_dir():
        pytest.skip(f"no {arch} tree: make ARCH={arch} (as root) makes it")
    return root


# ---------------------------------------------------------------------------------------
# make ARCH=...: the value is read as text before anything expands or runs it


@pytest.mark.parametrize("value, message", [
    ("aarch64 ;touch {marker} #", "not a processor this suite builds for"),
    ("$(shell touch {marker})", "not a processor this suite builds for"),
    ("`touch {marker}`", "not a processor this suite builds for"),
    ("aarch64 riscv64", "not a processor this suite builds for"),
    ("%", "not a processor this suite builds for"),
    ("aarch6%", "not a processor this suite builds for"),
    ("sparc64", "choose one of aarch64 riscv64"),
    ("aarch64 ", "a processor's name without spaces"),
    ("", "ARCH is empty"),
])
@pytest.mark.parametrize("where", [".", "baseline"])
@pytest.mark.parametrize("dry", [True, False], ids=["make-n", "make"])
def test_arch_value_is_refused_before_anything_runs(tmp_path, value, message, where, dry):
    marker = tmp_path / "marker"
    arg = "ARCH=" + value.format(marker=marker)
    done = subprocess.run(["make", *(["-n"] if dry else []), arg, "--", "no-such-goal"],
                          cwd=ROOT / where, env=BASE_ENV, capture_output=True, text=True)
    assert done.returncode == 2, done.stderr
    assert message in done.stderr and len(done.stderr.strip().splitlines()) == 1, done.stderr
    assert not marker.exists()
    assert not (ROOT / ".archs" / value.split()[0] if value.split() else ROOT / "x").exists() \
        or value.split()[0] in ("aarch64", "riscv64")


# ---------------------------------------------------------------------------------------
# tools/install-arch-deps and tools/arch-tree: where the cache is


@pytest.mark.parametrize("env, message", [
    ({"HOME": None, "XDG_CACHE_HOME": None}, "neither HOME nor XDG_CACHE_HOME is set"),
    ({"XDG_CACHE_HOME": "relative/cache"}, "is not an absolute path"),
    ({"HOME": "rel", "XDG_CACHE_HOME": None}, "is not an absolute path"),
    ({"XDG_CACHE_HOME": "/dev/null"}, "point XDG_CACHE_HOME at a writable directory"),
])
@pytest.mark.parametrize("tool", ["install-arch-deps", "arch-tree"])
def test_cache_directory_that_cannot_be_used_is_refused(tmp_path, env, message, tool):
    if tool == "arch-tree" and env.get("XDG_CACHE_HOME") == "/dev/null":
        pytest.skip("arch-tree only records the path; install-arch-deps makes it first")
    # In a copy of the checkout: arch-tree would otherwise refresh the checkout's tree.
    top = tmp_path / "co"
    (top / "tools").mkdir(parents=True)
    shutil.copy2(ROOT / "tools" / tool, top / "tools" / tool)
    subprocess.run(["git", "init", "-q"], cwd=top, check=True)
    full = dict(BASE_ENV, HOME=str(tmp_path / "home"))
    for k, v in env.items():
        if v is None:
            full.pop(k, None)
        else:
            full[k] = v
    done = subprocess.run([str(top / "tools" / tool), "aarch64"], cwd=tmp_path,
                          env=full, capture_output=True, text=True)
    one_line_failure(done, message)
    assert not (tmp_path / "relative").exists() and not (top / ".archs").exists()


# ---------------------------------------------------------------------------------------
# The emulators' library prefix: the system's, the same for every user


@pytest.mark.parametrize("arch, triplet", [("aarch64", "aarch64-linux-gnu"),
                                           ("riscv64", "riscv64-linux-gnu")])
def test_emulator_prefix_is_the_systems_and_serves_another_user(arch, triplet):
    needs_tree(arch)
    prefixes = [p for p in (Path(f"/etc/qemu-binfmt/{arch}"), Path(f"/usr/gnemul/qemu-{arch}"))
                if p.is_symlink()]
    if not prefixes:
        pytest.skip(f"no emulator prefix: as root run tools/install-arch-deps {arch}")
    for prefix in prefixes:
        assert os.readlink(prefix) == f"/usr/{triplet}"
        real = Path(os.path.realpath(prefix))
        homes = {Path(p.pw_dir) for p in pwd.getpwall() if p.pw_dir not in ("/", "/nonexistent")}
        assert not any(real == h or h in real.parents for h in homes if str(h) != "/"), real
        assert real.stat().st_uid == 0
    # Another user (nobody) starts the tree's program as root does: the loader and the
    # libraries come from the system's prefix, not from root's cache.
    prog = ROOT / ".archs" / arch / "duplicate_symbols/clientApp/dupclient"
    if os.getuid() != 0 or not prog.exists():
        pytest.skip("needs root (to start a program as another user) and the built tree")
    as_root = subprocess.run(["./dupclient"], cwd=prog.parent, env=BASE_ENV,
                             capture_output=True, text=True)
    as_nobody = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                "./dupclient"], cwd=prog.parent, env=BASE_ENV,
                               capture_output=True, text=True)
    assert as_root.returncode == 0, as_root.stderr
    assert (as_nobody.returncode, as_nobody.stdout) == (0, as_root.stdout), as_nobody.stderr


# ---------------------------------------------------------------------------------------
# A checkout path, HOME and cache path with a space and a quote


def test_tree_builds_in_a_path_with_a_space_and_a_quote(tmp_path):
    root = needs_tree("aarch64")
    top = git_checkout(tmp_path / "check out's")
    home = tmp_path / "ho me's"
    (home / ".cache").mkdir(parents=True)
    # The same unpacked tool chain, reached through a cache path with a space and a quote.
    (home / ".cache" / "linkdemo").symlink_to(root.parent.parent.parent)
    env = dict(BASE_ENV, HOME=str(home))
    done = subprocess.run(["make", "ARCH=aarch64", "baseline"], cwd=top, env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr
    assert not (top / ".archs/aarch64/.archs").exists()
    prog = top / ".archs/aarch64/baseline/00_appOnly/clientApp/baseline64"
    head = prog.read_bytes()[:20]
    assert head[:4] == b"\x7fELF" and head[18:20] == b"\xb7\x00"  # EM_AARCH64
    # A make started in the tree without HOME finds the tool chain the tree recorded.
    again = subprocess.run(["make", "-q", "-C", "baseline"], cwd=top / ".archs/aarch64",
                           env={k: v for k, v in env.items() if k != "HOME"},
                           capture_output=True, text=True)
    assert again.returncode == 0, again.stdout + again.stderr


# ---------------------------------------------------------------------------------------
# tools/compare-archs reports only what it measured in this run


def compare(tmp_path, *args, env=None):
    return subprocess.run([PY, str(ROOT / "tools/compare-archs"), "--results",
                           str(tmp_path / "results"), "--markdown", str(tmp_path / "r.md"),
                           *args], cwd=ROOT, env=dict(BASE_ENV, **(env or {})),
                          capture_output=True, text=True, timeout=600)


def stale_results(tmp_path):
    """The files an earlier run left: a report and results that must not be read again."""
    res = tmp_path / "results"
    res.mkdir()
    case = '<testsuite><testcase classname="tests.test_x" name="test_old"/></testsuite>'
    for name in ("reference.xml", "aarch64.xml"):
        (res / name).write_text(case)
    (tmp_path / "r.md").write_text("earlier report\n")


def test_compare_failed_build_is_the_verdict_with_its_cause(tmp_path):
    stale_results(tmp_path)
    done = compare(tmp_path, "--archs", "aarch64", env={"XDG_CACHE_HOME": "/dev/null"})
    one_line_failure(done, "aarch64: not built: install-arch-deps: cannot make /dev/null/")
    assert "not explained" not in done.stdout + done.stderr
    assert (tmp_path / "r.md").read_text() == "earlier report\n"
    assert not (tmp_path / "results/aarch64.xml").exists()


def test_compare_incomplete_test_run_is_not_read_as_results(tmp_path):
    needs_tree("aarch64")
    stale_results(tmp_path)
    done = compare(tmp_path, "--archs", "aarch64",
                   env={"PYTEST_ADDOPTS": "--no-such-option", "HOME": os.environ["HOME"]})
    one_line_failure(done, "the checkout's tests did not complete: pytest exited with status 4")
    assert (tmp_path / "r.md").read_text() == "earlier report\n"
    assert not (tmp_path / "results/reference.xml").exists()


@pytest.mark.parametrize("args, message", [
    (["--from-results"], "no results in"),
    (["--markdown", "/nonexistent-dir/r.md"], "--markdown: the directory /nonexistent-dir"),
    (["--archs", "aarch64,x"], "--archs: x is not one of"),
    (["--archs", ","], "--archs: name at least one of"),
])
def test_compare_refuses_before_running(tmp_path, args, message):
    (tmp_path / "r.md").write_text("earlier report\n")
    done = compare(tmp_path, *args)
    one_line_failure(done, message)
    assert (tmp_path / "r.md").read_text() == "earlier report\n"


def test_compare_from_empty_results_does_not_write_a_report(tmp_path):
    (tmp_path / "results").mkdir()
    (tmp_path / "results/reference.xml").write_text("<testsuite/>")
    (tmp_path / "r.md").write_text("earlier report\n")
    done = compare(tmp_path, "--from-results", "--archs", "aarch64")
    one_line_failure(done, "holds no test results")
    assert (tmp_path / "r.md").read_text() == "earlier report\n"


def test_compare_interrupted_says_so_in_one_line(tmp_path):
    # A make that never ends for the build: the interrupt comes during it.
    bin_ = tmp_path / "bin"
    bin_.mkdir()
    (bin_ / "make").write_text('#!/bin/sh\ncase "$*" in *ARCH=*) exec sleep 60;; esac\n'
                               'exec /usr/bin/make "$@"\n')
    (bin_ / "make").chmod(0o755)
    env = dict(BASE_ENV, PATH=f"{bin_}:{BASE_ENV['PATH']}")
    proc = subprocess.Popen([PY, str(ROOT / "tools/compare-archs"), "--archs", "aarch64",
                             "--results", str(tmp_path / "res"), "--markdown",
                             str(tmp_path / "r.md")], cwd=ROOT, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    import time
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not (tmp_path / "res").exists():
        time.sleep(0.1)
    time.sleep(0.5)
    os.killpg(proc.pid, 2)
    out, err = proc.communicate(timeout=20)
    assert proc.returncode == 130, err
    assert "Traceback" not in err and "interrupted" in err.splitlines()[-1], err
    assert not (tmp_path / "r.md").exists()


# ---------------------------------------------------------------------------------------
# tools/arch-table, tools/test-durations, abi_releases/across-releases


def lone_tool(tmp_path, name):
    """The tool in a tree of its own (no .archs/ whose recorded tool chain it would find),
    with the module it writes its result with."""
    (tmp_path / "tools").mkdir(exist_ok=True)
    shutil.copy2(ROOT / "tools" / name, tmp_path / "tools" / name)
    shutil.copy2(ROOT / "tools" / "atomic.py", tmp_path / "tools" / "atomic.py")
    return tmp_path / "tools" / name


@pytest.mark.parametrize("shell, message", [
    ("{tool} --lesson plt --arch i386 >&-", "cannot write to standard output"),
    ("{tool} --lesson plt --arch i386 >/dev/full", "No space left on device"),
    ("{tool} --write {tmp}/missing/t.md", "--write: the directory"),
    ("{tool} --write {tmp}/ro/t.md", "cannot be written"),
    ("XDG_CACHE_HOME={tmp}/empty {tool} --write {tmp}/t.md", "left as it was"),
    ("XDG_CACHE_HOME={tmp}/empty {tool} --lesson plt >/dev/null", "no aarch64 cross compiler"),
])
def test_arch_table_failures(tmp_path, shell, message):
    tool = lone_tool(tmp_path, "arch-table")
    (tmp_path / "t.md").write_text("earlier table\n")
    (tmp_path / "ro").mkdir()
    (tmp_path / "ro").chmod(0o555)
    cmd = shell.format(tool=tool, tmp=tmp_path)
    argv = ["bash", "-c", cmd]
    if "ro/" in cmd and os.getuid() == 0:
        # Root may write anywhere but on a read-only mount: the directory made one, in a
        # mount namespace of the command's own.
        ro = shlex.quote(str(tmp_path / "ro"))
        argv = ["unshare", "--user", "--map-root-user", "--mount", "bash", "-c",
                f"mount --bind {ro} {ro} && mount -o remount,bind,ro {ro} && {cmd}"]
    done = subprocess.run(argv, env=BASE_ENV, capture_output=True, text=True)
    one_line_failure(done, "arch-table")
    assert message in done.stderr, done.stderr
    assert (tmp_path / "t.md").read_text() == "earlier table\n"


@pytest.mark.parametrize("out", [">/dev/full", ">&-"])
def test_test_durations_keeps_the_file_when_it_cannot_report(tmp_path, out):
    tool = lone_tool(tmp_path, "test-durations")
    cache = tmp_path / ".pytest_cache/v/linkdemo/durations"
    cache.parent.mkdir(parents=True)
    cache.write_text('{"tests/test_a.py::x": 3.25}')
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests/durations.json").write_text("{}\n")
    done = subprocess.run(["bash", "-c", f"{PY} {tool} {out}"], env=BASE_ENV,
                          capture_output=True, text=True)
    one_line_failure(done, "test-durations: cannot write to standard output")
    assert (tmp_path / "tests/durations.json").read_text() == "{}\n"


@pytest.mark.parametrize("args, message", [
    (["--no-install", "--version"], "unknown option --version"),
    (["--bogus"], "unknown option --bogus"),
    (["a", "b"], "one DIR at most"),
])
def test_abi_across_releases_reads_its_options_first(tmp_path, args, message):
    done = subprocess.run([str(ROOT / "abi_releases/across-releases"), *args], cwd=tmp_path,
                          env=BASE_ENV, capture_output=True, text=True)
    one_line_failure(done, message)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("dir_", ["out", "a/b/out"])
def test_abi_across_releases_without_install_and_without_root_makes_nothing(tmp_path, dir_):
    """--no-install downloads nothing: with no Debian 13 root it says how to make one
    (exit 3) before it makes DIR, the root's directory or anything else. A debootstrap on
    PATH records a call, should one come."""
    if os.getuid() != 0:
        pytest.skip("the tool runs as root")
    stubs = tmp_path / "bin"
    stubs.mkdir()
    (stubs / "debootstrap").write_text('#!/bin/sh\ntouch "$0.called"\nexit 1\n')
    (stubs / "debootstrap").chmod(0o755)
    home = tmp_path / "home"
    home.mkdir()
    env = dict(BASE_ENV, PATH=f"{stubs}:{BASE_ENV['PATH']}", HOME=str(home))
    env.pop("XDG_CACHE_HOME", None)
    done = subprocess.run([str(ROOT / "abi_releases/across-releases"), "--no-install", dir_],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 3, done.stderr
    assert "there is no Debian 13 root" in done.stderr
    assert "sudo tools/check-debian13" in done.stderr and "Traceback" not in done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bin", "home"]
    assert list(home.iterdir()) == [] and sorted(p.name for p in stubs.iterdir()) == [
        "debootstrap"]


# ---------------------------------------------------------------------------------------
# The tour reads the processor trees; it does not make them


def test_tour_names_the_command_for_a_missing_tree(tmp_path):
    top = git_checkout(tmp_path / "co")
    done = subprocess.run([str(top / "tools/tour"), "archs"], cwd=top, env=BASE_ENV,
                          capture_output=True, text=True, timeout=60)
    one_line_failure(done, "tour: run 'make ARCH=aarch64' first",
                      "tour: run 'make ARCH=riscv64' first")
    assert not (top / ".archs").exists()
