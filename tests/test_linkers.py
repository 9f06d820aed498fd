"""Builds with another linker (make LINKER=gold|lld|mold) and the comparison across linkers
(tools/compare-linkers): each linker's build is in a tree of its own and is linked by that
linker; a missing or unknown linker stops the build with a message that names it; the
comparison reports a check that holds, one that differs and a build that failed."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess

import pytest

from conftest import BASE_ENV, ROOT, Elf

BASELINE = "baseline/00_appOnly/clientApp/baseline64"


def linker_of(path):
    """The linker that wrote an ELF file, from the mark it leaves: gold a note of its own,
    lld and mold a line in .comment; GNU ld leaves none."""
    with Elf(path) as e:
        if e.section(".note.gnu.gold-version") is not None:
            return "gold"
        comment = e.section(".comment")
        text = comment.data().decode("latin-1") if comment is not None else ""
    if "Linker: " in text and "LLD" in text:
        return "lld"
    if "mold " in text:
        return "mold"
    return "bfd"


@pytest.fixture
def checkout(tmp_path):
    """A small checkout of its own: the top Makefile, mk/, tools/ and baseline/ under git."""
    if not (ROOT / ".git").exists():
        pytest.skip("needs a git checkout: a linker's tree is a copy of the tracked files")
    top = tmp_path / "checkout"
    tracked = subprocess.run(["git", "ls-files", "-z", "Makefile", "mk", "tools", "baseline",
                              ".gitignore"], cwd=ROOT, capture_output=True, text=True,
                             check=True).stdout.split("\0")
    for rel in filter(None, tracked):
        (top / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / rel, top / rel)
    # The tools as they are now, tracked or not yet.
    for tool in ("linker-tree", "compare-linkers"):
        shutil.copy2(ROOT / "tools" / tool, top / "tools" / tool)
    git = ["git", "-c", "user.name=t", "-c", "user.email=t@t"]
    subprocess.run(["git", "init", "-q"], cwd=top, check=True)
    subprocess.run(git + ["add", "-A"], cwd=top, check=True)
    return top


def make(top, *args, env=None):
    return subprocess.run(["make", "--no-print-directory", *args], cwd=top,
                          env=env or BASE_ENV, capture_output=True, text=True, timeout=300)


# ---------------------------------------------------------------------------------------
# The switch


@pytest.mark.parametrize("linker", ["gold", "lld", "mold"])
def test_linker_switch_builds_apart_with_that_linker(checkout, linker):
    done = make(checkout, f"LINKER={linker}", "baseline")
    assert done.returncode == 0, done.stdout + done.stderr
    built = checkout / ".linkers" / linker / BASELINE
    assert linker_of(built) == linker
    # The checkout's own tree is not built, and a second make in the copy does nothing.
    assert not (checkout / BASELINE).exists()
    assert make(checkout / ".linkers" / linker, "-q", "-C", "baseline").returncode == 0
    # Without LINKER, GNU ld links the checkout's own tree as always.
    assert make(checkout, "baseline").returncode == 0
    assert linker_of(checkout / BASELINE) == "bfd"


def test_a_linker_tree_refuses_another_linker(checkout):
    assert make(checkout, "LINKER=lld", "baseline").returncode == 0
    for cwd, linker, owner in [(checkout, "lld", "GNU ld"),
                               (checkout / ".linkers" / "lld", "mold", "lld")]:
        done = make(cwd, "-C", "baseline", f"LINKER={linker}")
        assert done.returncode != 0
        assert f"LINKER={linker}: this tree is linked by {owner} only" in done.stderr
    assert not (checkout / BASELINE).exists()
    assert linker_of(checkout / ".linkers" / "lld" / BASELINE) == "lld"


def path_without(tmp_path, *programs):
    """A directory of links to every program of /usr/bin but ``programs``: PATH for a
    machine where those are not installed."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for entry in os.scandir("/usr/bin"):
        if entry.name not in programs:
            (bin_dir / entry.name).symlink_to(entry.path)
    return str(bin_dir)


@pytest.mark.parametrize("where, linker, hidden, message", [
    ("top", "nosuch", (), "LINKER=nosuch: not a linker gcc can run with -fuse-ld="),
    ("top", "mold", ("ld.mold", "mold"),
     "LINKER=mold: gcc -fuse-ld=mold runs ld.mold, which is not installed"),
    ("tree", "mold", ("ld.mold", "mold"),
     "LINKER=mold: gcc -fuse-ld=mold runs ld.mold, which is not installed"),
    ("top", "lld", ("ld.lld", "ld.lld-14"),
     "LINKER=lld: gcc -fuse-ld=lld runs ld.lld, which is not installed"),
])
def test_missing_linker_is_named(checkout, tmp_path, where, linker, hidden, message):
    env = dict(BASE_ENV, PATH=path_without(tmp_path, *hidden))
    if where == "tree":
        # A tree made while the linker was there; then the linker is gone.
        subprocess.run([checkout / "tools" / "linker-tree", linker], cwd=checkout,
                       env=BASE_ENV, check=True, capture_output=True)
        done = make(checkout / ".linkers" / linker, "-C", "baseline", env=env)
    else:
        done = make(checkout, f"LINKER={linker}", "baseline", env=env)
    assert done.returncode != 0
    assert message in done.stderr
    assert not list(checkout.rglob("baseline64"))


def test_a_refused_flag_is_reported_with_the_linkers_own_words(checkout):
    # One flag that lld does not know, added to every link of the copy.
    common = checkout / "mk" / "common.mk"
    common.write_text(common.read_text().replace(
        "LINKFLAGS := ", "LINKFLAGS := -Wl,--no-such-flag ", 1))
    done = make(checkout, "LINKER=lld", "baseline")
    assert done.returncode != 0
    assert "ld.lld: error: unknown argument '--no-such-flag'" in done.stderr
    compare = load_compare(checkout)
    assert compare.first_error(done.stdout + done.stderr, "lld") == \
        "ld.lld: error: unknown argument '--no-such-flag'"


# ---------------------------------------------------------------------------------------
# The comparison's report


def load_compare(top):
    loader = importlib.machinery.SourceFileLoader("compare_linkers",
                                                  str(top / "tools" / "compare-linkers"))
    found = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def junit(cases):
    """A pytest junit file: cases are (module, test, child element or "")."""
    rows = "".join(f'<testcase classname="tests.{m}" name="{t}" time="0.1">{child}</testcase>'
                   for m, t, child in cases)
    return f'<?xml version="1.0"?><testsuites><testsuite name="pytest">{rows}' \
           '</testsuite></testsuites>'


FAIL_RPATH = ('<failure message="AssertionError: assert \'../lib\' == None">'
              '    def test_run_path_is_rpath(prog):\n'
              '&gt;       assert prog.rpath is None\n'
              'E       AssertionError: assert \'../lib\' == None\n'
              'E        +  where \'../lib\' = prog.rpath\n</failure>')
FAIL_BUILT = '<failure message="AssertionError: demo/prog is not built">trace</failure>'


@pytest.fixture
def results(tmp_path):
    """Results of three linkers: all hold with bfd; gold finds a RUNPATH where a DT_RPATH
    is expected in one case of two; mold's build of the demonstration failed."""
    out = tmp_path / "results"
    out.mkdir()
    cases = {
        "bfd": [("test_demo", "test_run_path_is_rpath[prog]", ""),
                ("test_demo", "test_run_path_is_rpath[other]", ""),
                ("test_demo", "test_starts_as_a_program", ""),
                ("test_demo", "test_needs_a_git_checkout", '<skipped message="no git"/>')],
        "gold": [("test_demo", "test_run_path_is_rpath[prog]", FAIL_RPATH),
                 ("test_demo", "test_run_path_is_rpath[other]", ""),
                 ("test_demo", "test_starts_as_a_program", ""),
                 ("test_demo", "test_needs_a_git_checkout", '<skipped message="no git"/>')],
        "mold": [("test_demo", "test_run_path_is_rpath[prog]", FAIL_BUILT),
                 ("test_demo", "test_run_path_is_rpath[other]", FAIL_BUILT),
                 ("test_demo", "test_starts_as_a_program", FAIL_BUILT),
                 ("test_demo", "test_needs_a_git_checkout", '<skipped message="no git"/>')],
    }
    for linker, rows in cases.items():
        (out / f"{linker}.xml").write_text(junit(rows))
    (out / "mold.build").write_text("demo\tmold: fatal: unknown command line option: --x\n")
    return out


def compare(results, *args):
    done = subprocess.run([str(ROOT / "tools" / "compare-linkers"), "--from-results",
                           str(results), "--linkers", "bfd,gold,mold", *args],
                          cwd=results, env=BASE_ENV, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_report_in_the_terminal(results, tmp_path):
    text = compare(results, "--markdown", str(tmp_path / "m.md"))
    lines = text.splitlines()
    row = next(l for l in lines if l.startswith("demo: run path is rpath"))
    assert row.split()[-4:] == ["holds", "differs", "build", "failed"]
    # A row that holds with every linker is counted, not listed; --all lists it.
    assert not any(l.startswith("demo: needs a git checkout") for l in lines)
    assert "3 checks: 1 hold with every linker" in text
    every = compare(results, "--all", "--markdown", str(tmp_path / "m.md"))
    assert any(l.startswith("demo: needs a git checkout") and l.split()[-3:] ==
               ["skipped", "skipped", "skipped"] for l in every.splitlines())
    # What was found instead, with the failing case, and the linker's reason.
    assert "    gold: differs: [prog] assert '../lib' == None (check: assert prog.rpath is None)" \
        in lines
    assert "    mold: build failed: mold: fatal: unknown command line option: --x" in lines


def test_report_as_markdown(results, tmp_path):
    md = tmp_path / "table.md"
    compare(results, "--markdown", str(md))
    table = [l for l in md.read_text().splitlines() if l.startswith("| ")]
    assert table[0] == "| check | GNU ld | gold | mold |"
    assert "| demo: run path is rpath | holds | differs: `[prog] assert '../lib' == None (check: " \
           "assert prog.rpath is None)` | " \
           "build failed: `mold: fatal: unknown command line option: --x` |" in table
    assert "| demo: needs a git checkout | skipped: `no git` | skipped: `no git` | " \
           "skipped: `no git` |" in table
