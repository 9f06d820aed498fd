"""Builds with another linker (make LINKER=gold|lld|mold) and the comparison across linkers
(tools/compare-linkers): each linker's build is in a tree of its own and is linked by that
linker; a missing or unknown linker stops the build with a message that names it; the
comparison reports a check that holds, one that differs and a build that failed."""

import os
import shutil
import subprocess

import pytest

from conftest import BASE_ENV, ROOT, Elf, load_script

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
    return load_script(top / "tools" / "compare-linkers", "compare_linkers")


def junit(cases):
    """A pytest junit file: cases are (module, test, child element or "")."""
    rows = "".join(f'<testcase classname="tests.{m}" name="{t}" time="0.1">{child}</testcase>'
                   for m, t, child in cases)
    return f'<?xml version="1.0"?><testsuites><testsuite name="pytest">{rows}' \
           '</testsuite></testsuites>'


def finished(out, linkers="bfd gold lld mold"):
    """The marker a run writes last once every linker's results are there."""
    (out / "complete").write_text(f"run 20260101T000000-1\nlinkers {linkers}\n")


FAIL_RPATH = ('<failure message="AssertionError: assert \'../lib\' == None">'
              '    def test_run_path_is_rpath(prog):\n'
              '&gt;       assert prog.rpath is None\n'
              'E       AssertionError: assert \'../lib\' == None\n'
              'E        +  where \'../lib\' = prog.rpath\n</failure>')
FAIL_BUILT = '<failure message="AssertionError: demo/prog is not built">trace</failure>'


@pytest.fixture
def results(tmp_path):
    """Results of three linkers: all hold with bfd; gold finds a RUNPATH where a DT_RPATH
    is expected in one case of two; mold's build of the demonstration failed (its checks
    passed or were skipped all the same, on files of an earlier build); another
    demonstration's check holds with all three."""
    out = tmp_path / "results"
    out.mkdir()
    finished(out)
    cases = {
        "bfd": [("test_demo", "test_run_path_is_rpath[prog]", ""),
                ("test_demo", "test_run_path_is_rpath[other]", ""),
                ("test_demo", "test_starts_as_a_program", ""),
                ("test_demo", "test_needs_a_git_checkout", '<skipped message="no git"/>'),
                ("test_other", "test_fine", "")],
        "gold": [("test_demo", "test_run_path_is_rpath[prog]", FAIL_RPATH),
                 ("test_demo", "test_run_path_is_rpath[other]", ""),
                 ("test_demo", "test_starts_as_a_program", ""),
                 ("test_demo", "test_needs_a_git_checkout", '<skipped message="no git"/>'),
                ("test_other", "test_fine", "")],
        "mold": [("test_demo", "test_run_path_is_rpath[prog]", FAIL_BUILT),
                 ("test_demo", "test_run_path_is_rpath[other]", FAIL_BUILT),
                 ("test_demo", "test_starts_as_a_program", FAIL_BUILT),
                 ("test_demo", "test_needs_a_git_checkout", '<skipped message="no git"/>'),
                ("test_other", "test_fine", "")],
    }
    for linker, rows in cases.items():
        (out / f"{linker}.xml").write_text(junit(rows))
    (out / "mold.build").write_text("demo\tmold: fatal: unknown command line option: --x\n")
    return out


def compare(results, *args, status=0):
    done = subprocess.run([str(ROOT / "tools" / "compare-linkers"), "--from-results",
                           str(results), "--linkers", "bfd,gold,mold", *args],
                          cwd=results, env=BASE_ENV, capture_output=True, text=True)
    assert done.returncode == status, done.stderr
    assert "Traceback" not in done.stderr
    return done.stdout


def test_report_in_the_terminal(results, tmp_path):
    text = compare(results, "--markdown", str(tmp_path / "m.md"))
    lines = text.splitlines()
    # Every line fits 80 columns but the last, the Markdown file's path.
    assert lines[-2:] == ["The whole matrix, with the reason of each difference:",
                          f"  {tmp_path / 'm.md'}"]
    lines = lines[:-2]
    assert all(len(line) <= 80 for line in lines), [l for l in lines if len(l) > 80]
    assert lines[0] == "4 checks with GNU ld, gold, mold: 1 hold with every linker, 3 differ."
    # A row that holds with every linker is counted, not listed; --all lists it.
    assert not any("other: fine" in l for l in lines)
    every = compare(results, "--all", "--markdown", str(tmp_path / "m.md"))
    assert every.splitlines()[-5:-3] == ["Hold with every linker:", "     other: fine"]
    # Differences grouped by cause: gold's finding matches no known cause, so it is shown
    # in full under "?"; mold's failed build under its own heading with the linker's words.
    group = lines[lines.index("?  not explained yet: see the reason in the Markdown matrix "
                              "(gold)"):]
    assert group[1:3] == ["     demo: run path is rpath",
                          "       gold: [prog] assert '../lib' == None (check: assert prog.rpath is "
                          "None)"]
    build = lines[lines.index("the demonstration's build failed, in the linker's words (mold)"):]
    # Every check of the demonstration, whatever it found on the files it was given.
    assert build[1:7] == ["     demo: needs a git checkout",
                          "       mold: mold: fatal: unknown command line option: --x",
                          "     demo: run path is rpath",
                          "       mold: mold: fatal: unknown command line option: --x",
                          "     demo: starts as a program",
                          "       mold: mold: fatal: unknown command line option: --x"]


def test_report_as_markdown(results, tmp_path):
    md = tmp_path / "table.md"
    compare(results, "--markdown", str(md))
    text = md.read_text()
    table = [l for l in text.splitlines() if l.startswith("| ")]
    assert table[0] == "| check | GNU ld | gold | mold |"
    assert "| demo: run path is rpath | holds | ? | build failed |" in table
    assert "| demo: starts as a program | holds | holds | build failed |" in table
    # One line per differing cell with what the check found, then the causes.
    assert "- demo: run path is rpath, gold (?): `[prog] assert '../lib' == None (check: " \
           "assert prog.rpath is None)`" in text
    assert "- demo: run path is rpath, mold (build failed): `mold: fatal: unknown command " \
           "line option: --x`" in text
    assert "| demo: needs a git checkout | skipped | skipped | build failed |" in table
    assert "- other: fine" in text.splitlines()


KNOWN = {
    "A": ("gold", "Extra items in the left set: '_ITM_registerTMCloneTable'"),
    "B": ("gold", "Extra items in the left set: '__bss_start' '_edata' '_end'"),
    "E": ("lld", "At index 2 diff: ('LIBSIMPLE_1.1', 0, []) != ('LIBSIMPLE_1.1', 0, "
                 "['LIBSIMPLE_1.0'])"),
    "K": ("lld", "assert ('DT_RUNPATH', '../deploy') != ('DT_RUNPATH', '../deploy')"),
    "?": ("mold", "Extra items in the left set: '_edata'"),      # B is gold's, not mold's
}


@pytest.mark.parametrize("letter", sorted(KNOWN))
def test_a_difference_is_grouped_under_its_cause(tmp_path, letter):
    linker, found = KNOWN[letter]
    out = tmp_path / "results"
    out.mkdir()
    finished(out)
    message = found.replace("'", "&apos;").replace("<", "&lt;").replace(">", "&gt;")
    for name in ("bfd", linker):
        child = f'<failure message="x">E       {message}\n</failure>' if name == linker else ""
        (out / f"{name}.xml").write_text(junit([("test_demo", "test_it", child)]))
    done = subprocess.run([str(ROOT / "tools" / "compare-linkers"), "--from-results", str(out),
                           "--linkers", f"bfd,{linker}", "--markdown", str(tmp_path / "m.md")],
                          env=BASE_ENV, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    heading = next(l for l in done.stdout.splitlines() if l.endswith(f"({linker})"))
    assert heading.split()[0] == letter
    assert f"| demo: it | holds | {letter} |" in (tmp_path / "m.md").read_text()


def test_a_check_that_fails_with_every_linker_is_no_linker_difference(tmp_path):
    """A check that fails alike in every linker's tree (for a reason of its own, such as a
    tree it needs that is not there) is listed apart, with its reason, not under "?"."""
    out = tmp_path / "results"
    out.mkdir()
    finished(out)
    for name in ("bfd", "gold"):
        child = '<failure message="x">E       No such file or directory: .archs\n</failure>'
        (out / f"{name}.xml").write_text(junit([("test_demo", "test_it", child),
                                                ("test_demo", "test_fine", "")]))
    done = subprocess.run([str(ROOT / "tools" / "compare-linkers"), "--from-results", str(out),
                           "--linkers", "bfd,gold", "--markdown", str(tmp_path / "m.md")],
                          env=BASE_ENV, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert not any(line.startswith("?") for line in lines), done.stdout
    heading = lines.index("fails with every linker: no linker difference (GNU ld, gold)")
    assert lines[heading + 1:heading + 4] == [
        "     demo: it", "       GNU ld: No such file or directory: .archs",
        "       gold: No such file or directory: .archs"]
    assert "| demo: it | all | all |" in (tmp_path / "m.md").read_text()


def test_a_recorded_build_failure_is_never_dropped(tmp_path):
    # The tests passed on files an earlier build left; the build itself failed.
    out = tmp_path / "results"
    out.mkdir()
    finished(out)
    for linker in ("bfd", "lld"):
        (out / f"{linker}.xml").write_text(junit([("test_baseline", "test_runs", "")]))
    (out / "lld.build").write_text("baseline\tld.lld: error: unknown argument "
                                   "'--no-such-flag'\n")
    done = subprocess.run([str(ROOT / "tools" / "compare-linkers"), "--from-results", str(out),
                           "--linkers", "bfd,lld", "--markdown", str(tmp_path / "m.md")],
                          env=BASE_ENV, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == \
        "1 check with GNU ld, lld: 0 hold with every linker, 1 differ."
    assert "       lld: ld.lld: error: unknown argument '--no-such-flag'" in done.stdout
    assert "| baseline: runs | holds | build failed |" in (tmp_path / "m.md").read_text()


@pytest.mark.parametrize("case, message", [
    ("no-directory", "no such directory"),
    ("empty-directory", "no results there"),
    ("not-xml", "bfd.xml: not a well-formed junit file"),
    ("not-junit", "bfd.xml: not a pytest junit file (its root is <html>)"),
    ("bad-build-line", "bfd.build, line 1: not `subsystem<TAB>reason`"),
    ("huge-junit", "bfd.xml: larger than 32 MiB"),
    ("junit-is-a-directory", "bfd.xml: Is a directory"),
])
def test_unreadable_results_are_refused(tmp_path, case, message):
    out = tmp_path / "results"
    if case != "no-directory":
        out.mkdir()
        finished(out)
    if case == "not-xml":
        (out / "bfd.xml").write_text("<testsuites><testcase name='x'>")
    elif case == "not-junit":
        (out / "bfd.xml").write_text("<html><body>404</body></html>")
    elif case == "bad-build-line":
        (out / "bfd.build").write_text("baseline failed without a tab\n")
    elif case == "huge-junit":
        with open(out / "bfd.xml", "wb") as handle:      # sparse: no disk used
            handle.truncate(33 * 1024 * 1024)
    elif case == "junit-is-a-directory":
        (out / "bfd.xml").mkdir()
    md = tmp_path / "m.md"
    done = subprocess.run([str(ROOT / "tools" / "compare-linkers"), "--from-results", str(out),
                           "--linkers", "bfd,gold", "--markdown", str(md)],
                          env=BASE_ENV, capture_output=True, text=True)
    assert done.returncode == 2
    assert message in done.stderr
    assert "Traceback" not in done.stderr
    assert done.stdout == "" and not md.exists()


# ---------------------------------------------------------------------------------------
# The value of LINKER


@pytest.mark.parametrize("value, message", [
    ("lld; touch {marker}", "LINKER=lld; touch {marker}: not a linker gcc can run"),
    ("$(shell touch {marker})", "LINKER=$(shell touch {marker}): not a linker gcc can run"),
    ("`touch {marker}`", "not a linker gcc can run with -fuse-ld="),
    (" ", "LINKER is empty: choose gold, lld or mold, or leave LINKER out"),
    ("", "LINKER is empty: choose gold, lld or mold, or leave LINKER out"),
    ("lld ", "LINKER='lld ': a linker's name without spaces"),
    ("lld mold", "LINKER=lld mold: not a linker gcc can run"),
    ("bfd", "LINKER=bfd: GNU ld links the checkout's own tree; leave LINKER out"),
], ids=["semicolon", "make-function", "backquotes", "blank", "empty", "trailing-space",
        "two-names", "bfd"])
@pytest.mark.parametrize("origin", ["command-line", "environment"])
def test_linker_value_is_refused_before_anything_runs(tmp_path, value, message, origin):
    # The top Makefile alone, and a linker-tree that would make the tree if it were run:
    # the value is refused while make reads the Makefile, before any recipe.
    checkout = tmp_path / "checkout"
    (checkout / "tools").mkdir(parents=True)
    shutil.copy2(ROOT / "Makefile", checkout / "Makefile")
    stub = checkout / "tools" / "linker-tree"
    stub.write_text('#!/bin/sh\nmkdir -p .linkers/"$1" && echo .linkers/"$1"\n')
    stub.chmod(0o755)
    marker = tmp_path / "ran"
    value, message = value.format(marker=marker), message.format(marker=marker)
    if origin == "environment" and not value.strip():
        pytest.skip("a blank LINKER in the environment is no request for a linker")
    if origin == "command-line":
        done = make(checkout, f"LINKER={value}", "baseline")
    else:
        done = make(checkout, "baseline", env=dict(BASE_ENV, LINKER=value))
    assert done.returncode != 0
    assert message in done.stderr
    assert not marker.exists()
    assert not (checkout / ".linkers").exists()
    assert not list(checkout.rglob("*.o")) and not (checkout / BASELINE).exists()


# ---------------------------------------------------------------------------------------
# The comparison, run for real on a small checkout


def real_compare(top, *linkers):
    done = subprocess.run([str(top / "tools" / "compare-linkers"), "--linkers",
                           ",".join(linkers)], cwd=top, env=BASE_ENV, capture_output=True,
                          text=True, timeout=600)
    assert "Traceback" not in done.stderr
    return done


def test_comparison_run_twice_gives_one_matrix_and_a_failed_build_shows(checkout):
    # The checkout with the baseline demonstration and its own tests only: the comparison
    # picks the test modules by name, so test_baseline.py alone is run in each tree.
    (checkout / "tests").mkdir()
    for name in ("conftest.py", "test_baseline.py", "test_usage.py"):
        shutil.copy2(ROOT / "tests" / name, checkout / "tests" / name)
    subprocess.run(["git", "add", "-A"], cwd=checkout, check=True)
    runs = []
    for _ in range(2):
        done = real_compare(checkout, "bfd", "lld")
        assert done.returncode == 0, done.stderr
        runs.append((done, (checkout / ".linkers" / "linkers.md").read_text()))
    (first, matrix), (second, again) = runs
    # The same summary and the same matrix, reasons included (what pytest found, which
    # shows sets and dicts in an order that would change from run to run).
    assert first.stdout == second.stdout
    assert matrix == again
    assert "| baseline: build properties | holds | A |" in matrix
    # Only the demonstration's checks are rows: not the usage module's.
    assert "usage" not in matrix
    assert "1 test modules" in first.stderr
    # A build that fails leaves no file an earlier build made: the checks cannot pass on
    # stale files, and the cell says the build failed, in the linker's words.
    common = checkout / "mk" / "common.mk"
    common.write_text(common.read_text().replace(
        "LINKFLAGS := ", "LINKFLAGS := -Wl,--no-such-flag ", 1))
    subprocess.run(["git", "add", "-A"], cwd=checkout, check=True)
    third = real_compare(checkout, "lld")
    assert third.returncode == 0, third.stderr
    assert "       lld: ld.lld: error: unknown argument '--no-such-flag'" in third.stdout
    assert not (checkout / ".linkers" / "lld" / BASELINE).exists()
    matrix = (checkout / ".linkers" / "linkers.md").read_text()
    assert "| baseline: build properties | build failed |" in matrix
