"""abi_releases: a program built on a newer system refused by an older system's loader,
the two C++ string ABIs, and abidiff's view of libsimple.so's stages."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT, Elf, built, copy_tree, needs_default_linker, run
from test_docs import quoted_in
from test_lesson_pages import recorded

DIR = "abi_releases"
S = f"{DIR}/string_abi"
# The mangled names of greet() under the two string ABIs.
NAMES = {"new": "_Z5greetB5cxx11v", "old": "_Z5greetv"}


def linker():
    marker = ROOT / ".linker"
    return marker.read_text().strip() if marker.exists() else "bfd"


# ---- The two C++ string ABIs ---------------------------------------------------------------

@pytest.mark.parametrize("abi", ["new", "old"])
def test_each_abi_builds_and_runs_with_its_own_library(elf, abi):
    lib = elf(built(f"{S}/{abi}/libgreet.so"))
    assert sorted(lib.exported()) == [NAMES[abi]]
    assert lib.soname == "libgreet.so"
    prog = elf(built(f"{S}/{abi}/greeter"))
    assert NAMES[abi] in prog.imported()
    assert prog.needed[0] == "libgreet.so" and prog.runpath == "$ORIGIN"
    done = run(["./greeter"], cwd=ROOT / S / abi)
    assert (done.returncode, done.stdout) == (0, "hello from libgreet.so\n")


def test_mixing_the_abis_is_refused_by_the_linker(tmp_path):
    """make string-abi-broken: the default-ABI greeter against the old-ABI library."""
    for part in ("mk", DIR):
        copy_tree(ROOT / part, tmp_path / part)
    if (ROOT / ".linker").exists():
        shutil.copy(ROOT / ".linker", tmp_path / ".linker")
    done = subprocess.run(["make", "-C", str(tmp_path / DIR), "string-abi-broken"],
                          env=BASE_ENV, capture_output=True, text=True)
    assert done.returncode != 0
    assert "greet[abi:cxx11]()" in done.stderr
    if linker() == "bfd":
        assert "undefined reference to `greet[abi:cxx11]()'" in done.stderr
    assert not (tmp_path / S / "broken-greeter").exists()


# ---- abidiff ---------------------------------------------------------------------------------

@pytest.mark.skipif(shutil.which("abidiff") is None,
                    reason="abidiff is not installed (apt-get install abigail-tools); "
                           "`make -C abi_releases abidiff` needs it")
def test_abidiff_reports_what_each_stage_changed():
    done = subprocess.run(["make", "-s", "--no-print-directory", "-C", str(ROOT / DIR),
                           "abidiff"], env=BASE_ENV, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    reports = re.split(r"^== ", done.stdout, flags=re.M)[1:]
    statuses = [int(re.search(r"\[abidiff exit status (\d+)\]", r)[1]) for r in reports]
    # Stage 2 adds fourth_function (a change, 4); stages 3 and 4 keep every older version
    # of first_function and add a new default one, which abidiff does not count; the old
    # and the new string ABI of greet() are an incompatible change (12).
    assert statuses == [4, 0, 0, 12], done.stdout
    assert re.search(r"\[A\] 'function int fourth_function\(int\)'\s+"
                     r"\{fourth_function@@LIBSIMPLE_1\.1\}", reports[0])
    assert "1 Removed, 0 Changed, 1 Added function" in reports[3]
    assert re.search(r"\[D\] .*\{_Z5greetv\}", reports[3])
    assert re.search(r"\[A\] .*\{_Z5greetB5cxx11v\}", reports[3])


# ---- Across releases ---------------------------------------------------------------------

ROOT13 = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "linkdemo" / "debian13"
HOW = ("run `sudo abi_releases/across-releases` (it needs the Debian 13 root that "
       "`sudo tools/check-debian13` makes)")


def os_release():
    try:
        text = Path("/etc/os-release").read_text()
    except OSError:
        return ""
    m = re.search(r'^VERSION_ID="?([^"\n]*)', text, re.M)
    return m[1] if m else ""


def cross_release_skip_reason():
    if os_release() != "12":
        return "the cross-release step starts a Debian 13 build on Debian 12; this is not Debian 12"
    if os.geteuid() != 0:
        return f"the cross-release step needs root; {HOW}"
    if not (ROOT13 / "complete").exists():
        return f"no Debian 13 root in {ROOT13}: the cross-release step did not run; {HOW}"
    if not (ROOT13 / "root" / "usr" / "bin" / "g++").exists():
        return f"the Debian 13 root has no g++ yet: the cross-release step did not run; {HOW}"
    return None


def defined_versions(path):
    with Elf(path) as e:
        return {name for name, flags, _ in e.version_defs() if not flags & 1}


@pytest.mark.skipif(cross_release_skip_reason() is not None,
                    reason=str(cross_release_skip_reason()))
def test_a_debian13_build_is_refused_on_debian12_and_a_debian12_build_runs_on_both(tmp_path):
    needs_default_linker("the comparison of releases builds each side with that release's "
                         "GNU ld (abi_releases/across-releases)")
    env = dict(BASE_ENV, HOME=os.environ.get("HOME", "/root"))
    if "XDG_CACHE_HOME" in os.environ:
        env["XDG_CACHE_HOME"] = os.environ["XDG_CACHE_HOME"]
    done = subprocess.run([str(ROOT / "abi_releases" / "across-releases"), "--no-install",
                           str(tmp_path)], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    newer = tmp_path / "answer_debian13"
    # The versions the Debian 13 build needs that this system's libraries do not define,
    # read from the files: the loader names them.
    with Elf(newer) as e:
        needs = {lib: {v for v, _ in versions} for lib, versions in e.version_needs()}
    libdir = Path("/lib/x86_64-linux-gnu")
    missing = {lib: needs[lib] - defined_versions(libdir / lib) for lib in needs}
    assert missing["libc.so.6"], needs
    started = run(["./answer_debian13", "7"], cwd=tmp_path)
    assert started.returncode != 0 and started.stdout == ""
    for lib, versions in missing.items():
        for version in versions:
            assert (f"version `{version}' not found (required by ./answer_debian13)"
                    in started.stderr), started.stderr
    # Built on the older system, it runs here (and, as the tool showed, on Debian 13).
    older = run(["./answer_debian12", "7"], cwd=tmp_path)
    assert (older.returncode, older.stdout) == (0, "the answer is 7\n")
    assert "# on Debian 13\n$ ./answer_debian12 7\nthe answer is 7\n" in done.stdout
    # The page's recording of this run, as printed (the tool's own listing style).
    [(note, block)] = recorded((ROOT / "abi_releases" / "README.md").read_text())
    assert "sudo ./across-releases" in note
    assert quoted_in(block, done.stdout.splitlines()), \
        "\n".join(block) + "\nnot in:\n" + done.stdout
