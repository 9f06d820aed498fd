"""The self-checking exercises: every check fails on the untouched demonstration, passes on
its reference solution, and names what is missing in a half-done one; whatever an attempt
does (prints bytes that are not UTF-8, hangs, crashes, builds nothing or fails to build),
the outcome is findings, never a traceback.

Each case works in a copy made by `tools/exercise start` in a temporary directory; the
reference solutions are applied there with patch(1). The checkout is never changed.
"""

import re
import resource
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT, copy_tree, load_script, shared_once

TOOL = ROOT / "tools" / "exercise"
EXERCISE_DIRS = {p.parent.name: p.parent for p in ROOT.glob("*/exercises/*/check.py")}
NAMES = sorted(EXERCISE_DIRS)


def exercise(*args, cwd=ROOT, env=None, limits=None):
    """The tool as a learner starts it; its output is read as bytes may come."""
    done = subprocess.run([str(TOOL), *map(str, args)], cwd=cwd, env={**BASE_ENV, **(env or {})},
                          capture_output=True, timeout=300, preexec_fn=limits)
    done.stdout = done.stdout.decode("utf-8", "replace")
    done.stderr = done.stderr.decode("utf-8", "replace")
    assert "Traceback" not in done.stdout + done.stderr, done.stdout + done.stderr
    return done


def start(name, tmp_path):
    work = tmp_path / name
    done = exercise("start", name, work)
    assert done.returncode == 0, done.stderr
    return work


def apply_solution(name, work):
    patch = EXERCISE_DIRS[name] / "solution.patch"
    done = subprocess.run(["patch", "-p1", "-s", "--fuzz=0", "-d", str(work), "-i", str(patch)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def not_yet(output):
    """The points named as not holding yet, each joined back from its wrapped lines."""
    points, current = [], None
    for line in output.splitlines():
        if line.startswith("  not yet:"):
            current = [line.split("not yet:", 1)[1].strip()]
            points.append(current)
        elif current is not None and line.startswith(" " * 11) and line.strip():
            current.append(line.strip())
        else:
            current = None
    return [" ".join(point) for point in points]


def test_every_exercise_is_listed_and_shown_within_80_columns():
    tool = load_tool()
    helped = exercise("--help")
    assert helped.returncode == 0
    assert max(map(len, helped.stdout.splitlines())) <= 80, helped.stdout
    listed = exercise("list", env={"COLUMNS": "200"})     # not a terminal: 80 at most
    assert listed.returncode == 0
    assert [line.split()[0] for line in listed.stdout.splitlines()
            if not line.startswith(" ")] == NAMES
    assert max(map(len, listed.stdout.splitlines())) <= 80, listed.stdout
    for name in NAMES:
        assert (EXERCISE_DIRS[name] / "solution.patch").is_file(), name
        shown = exercise("show", name)
        assert shown.returncode == 0
        assert max(map(len, shown.stdout.splitlines())) <= 80, shown.stdout
        assert f"tools/exercise start {name} DIR" in shown.stdout
        assert f"tools/exercise check {name} DIR" in shown.stdout
        assert "rm -r DIR" in shown.stdout            # how to start over
        # The make command that check runs, with the goals the check declares.
        module = tool.load(name)
        how = " ".join(line.strip().removeprefix("# ")
                       for line in shown.stdout.split("How to work on it:", 1)[1].splitlines())
        assert " ".join(["make -B -C", f"DIR/{module.SUBSYSTEM}", *getattr(module, "BUILD", [])]) \
            in how, shown.stdout


@pytest.mark.parametrize("columns", [52, 80])
def test_show_wraps_between_words_never_inside_a_value(columns):
    for name in NAMES:
        task = (EXERCISE_DIRS[name] / "task.md").read_text()
        shown = exercise("show", name, env={"COLUMNS": str(columns)}).stdout
        text = shown.split("\nHow to work on it:", 1)[0]
        # The same words in the same order: nothing was broken inside a word.
        assert text.split() == task.split(), name
        lines = text.splitlines()
        code = {line for line in task.splitlines() if line.startswith("    ")}
        for line in lines:
            # Wider only where one word alone (a long path) is wider than the line.
            assert len(line) <= columns or line in code or len(line.split()) == 1, (name, line)
        # Every quoted value that fits a line stands on one line (code lines are shown as
        # they are, and may quote a linker's own `...' quotes).
        prose = [line for line in task.splitlines() if line not in code]
        for value in re.findall(r"`[^`]*`", " ".join(" ".join(prose).split())):
            if len(value) <= columns - 2:
                assert any(value in line for line in lines), (name, value)


def test_every_reference_solution_applies_exactly():
    for name in NAMES:
        patch = EXERCISE_DIRS[name] / "solution.patch"
        done = subprocess.run(["patch", "-p1", "--dry-run", "--fuzz=0", "-d", str(ROOT), "-i",
                               str(patch)], capture_output=True, text=True)
        assert done.returncode == 0, (name, done.stdout + done.stderr)
        assert "fuzz" not in done.stdout, (name, done.stdout)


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


def append(relpath, text):
    """Half-done: the solution, with one more change to one file."""
    def undo(work):
        path = work / relpath
        path.write_text(path.read_text() + text)
    return undo


def absolute_runpath(work):
    """Half-done: segwalk_origin with the run path written as absolute directories."""
    path = work / "runtime_inspector" / "Makefile"
    text = path.read_text()
    old = "'$$ORIGIN/../sharedLib1:$$ORIGIN/../sharedLib2'"
    assert old in text
    top = work / "runtime_inspector"
    path.write_text(text.replace(old, f"{top}/sharedLib1:{top}/sharedLib2"))


def cplusplus_fifth_function(work):
    """Half-done: libsimple_4_0's new function declared and defined with C++ linkage."""
    edit("symbol_versions/libsimple/simple.cpp", 'extern "C" int fifth_function',
         "int fifth_function")(work)
    edit("symbol_versions/libsimple/simple.h", "    int fifth_function(int x);\n", "")(work)
    append("symbol_versions/libsimple/simple.h", "#if LIBSIMPLE_STAGE >= 4\n"
           "int fifth_function(int x);\n#endif\n")(work)


# Half-done solutions: (exercise, what is taken back from its reference solution, patterns
# of exactly the points the check must then name).
HALF_DONE = [
    ("baseline_pie", edit("baseline/Makefile", "-pie $(LINKFLAGS)", "$(PROGLINK)"),
     [r"still of type ET_EXEC", r"no FLAGS_1 entry with PIE", r"first LOAD segment is at 0x4"]),
    ("dupclient_second_wins",
     append("duplicate_symbols/clientApp/main_differentOrderOfCalls.cpp", "// mine\n"),
     [r"these sources differ from the suite's: clientApp/main_differentOrderOfCalls\.cpp"]),
    # -pie without -fPIE: the hint names the text relocations and what to do.
    ("overloads_no_copy", edit("overloads/Makefile", "$(I386) $(BASEFLAGS) -fPIE",
                               "$(I386) $(BASEFLAGS) $(PROGCODE)"),
     [r"text relocations \(TEXTREL\).*compile with -fPIE",
      r"still copied .*\(R_386_COPY _ZSt4cout\)", r"should import _ZSt4cout"]),
    ("pathclient_everywhere", edit("path_binding/Makefile", " -Wl,-soname,libmarbet.so", ""),
     [r"deploy/libmarbet\.so has no SONAME",
      r"pathclient_rel still needs \.\./deploy/libmarbet\.so",
      r"pathclient_rel does not start from path_binding/: .*libmarbet\.so",
      r"pathclient_rel does not start from a directory outside"]),
    # An absolute run path starts from everywhere, but is not what the task asks.
    ("segwalk_origin", absolute_runpath,
     [r"not built on \$ORIGIN yet \(it is /.*\); an absolute directory ties segwalk"]),
    # Back to main as the entry: the arguments are not found; the finding shows the quoting.
    ("selfexec_arguments", edit("self_exec/Makefile", "-Wl,-e,selfexec_entry", "-Wl,-e,main"),
     [r"^\./libselfexec\.so a b \(from sharedLib/\) should print",
      r"^\./libselfexec\.so \(from sharedLib/\) should print",
      r"^sharedLib/libselfexec\.so 'one two' \(from self_exec/\) should print"]),
    ("libsimple_4_0", restore("symbol_versions/libsimple/simple.cpp"),
     [r"no function is exported at LIBSIMPLE_4\.0 yet"]),
    # The new function with C++ linkage: its symbol is the mangled name, which the
    # script's plain name does not match.
    ("libsimple_4_0", cplusplus_fifth_function,
     [r"no function is exported at LIBSIMPLE_4\.0 yet.*defines _Z14fifth_functioni: .*"
      r"name mangling"]),
    ("cachedriver_runpath",
     edit("search_cache/Makefile", "--enable-new-dtags", "--disable-new-dtags"),
     [r"no RUNPATH built on \$ORIGIN", r"has an RPATH \(\$ORIGIN/\.\./sharedLib\)",
      r"the decoy should serve"]),
    ("namespaces_own_copy",
     edit("static_namespaces/Makefile", "$(SYMBOLIC) -Wl,-soname,libdrammel.so.1",
          "-Wl,-soname,libdrammel.so.1"),
     [r"libdrammel\.so\.1 still asks the loader to look up",
      r"nsclient libkelvo\.so\.1 libdrammel\.so\.1: shlib_original_function returns 303"]),
    # Bound to itself, but the static library's names hidden as well: the client fails,
    # and the loader's message says why.
    ("namespaces_own_copy",
     edit("static_namespaces/Makefile", "SYMBOLIC := -Wl,-Bsymbolic-functions",
          "SYMBOLIC := -Wl,-Bsymbolic-functions -Wl,--exclude-libs,ALL"),
     [r"libkelvo\.so\.1 no longer exports", r"libdrammel\.so\.1 no longer exports"]
     + [r"nsclient .* fails .*undefined symbol: _Z29staticlib_unexported_functioni"] * 4),
    ("visctl_attributes", restore("export_control/script_visibility/scriptVisibilityControl.cpp"),
     [r"the object does not decide the exports yet: .* it exports none of the three",
      r"first_function must keep default visibility",
      r"should export first_function alone .*\(it exports: none of them\)",
      # exportprobe's own failure text names the library that lacks the function.
      r"exportprobe does not see the same exports .*: libvisctl\.so lacks first_function$"]),
    ("deepbind_unexported",
     edit("call_binding/src/deepbind.cpp", 'extern "C" const char *helper_name(void)\n{',
          'extern "C" __attribute__((visibility("hidden"))) const char *helper_name(void)\n{'),
     [r"these sources differ from the suite's: src/deepbind\.cpp"]),
    ("chain_by_order",
     edit("static_linking/06_three_archives/Makefile", "main.o libone.a libtwo.a libthree.a",
          "main.o libthree.a libtwo.a libone.a"),
     [r"static_linking does not build"]),
]

# Exercises whose reference solution changes one file: put back, that file makes the
# untouched copy, so the points it leaves undone are asserted, exactly, on the untouched
# check (one build instead of two of the same sources).
UNTOUCHED = {
    "greeter_both_abis": [r"defines no _Z5greetv", r"old/greeter with new/libgreet\.so"],
    # The loader's own reason is quoted, not the program's advice that follows it.
    "tlsie_default_model": [
        r"x86_64/libtlsie\.so still has FLAGS STATIC_TLS",
        r"x86_64/libtlsie\.so's TLS relocations are R_X86_64_TPOFF64 \(.*initial-exec",
        r"from x86_64/: exit status 1, says: dlopen: \./libtlsie\.so: cannot allocate memory "
        r"in static TLS block$",
        r"i386/libtlsie\.so still has FLAGS STATIC_TLS",
        r"i386/libtlsie\.so's TLS relocations are R_386_TLS_TPOFF \(.*initial-exec",
        r"from i386/: exit status 1, says: dlopen: \./libtlsie\.so: cannot allocate memory "
        r"in static TLS block$"],
}


# How the tool names a file that the check read but its build did not write.
LEFT_FROM_BEFORE = "was not made by this build"


def drop_what_the_build_did_not_write(work):
    """Removes from the copy the built files (ELF files, archives) that the last check's
    build did not write, copied from the suite's tree or left from before: a check whose
    build leaves out a file it reads, runs or loads then fails."""
    started = (work / ".exercise-check" / "build-started").stat().st_mtime_ns
    for path in work.rglob("*"):
        if (".exercise-check" in path.relative_to(work).parts or path.is_symlink()
                or not path.is_file() or path.stat().st_mtime_ns > started):
            continue
        with open(path, "rb") as f:
            head = f.read(8)
        if head[:4] == b"\x7fELF" or head == b"!<arch>\n":
            path.unlink()


# Exercises whose check runs a program under Wine: solved, they pass only in a Wine
# session (without one the check says what it did not run, and fails).
UNDER_WINE = {"delay_greet"}


@pytest.mark.parametrize("name", NAMES)
def test_check_fails_untouched_passes_solved_and_names_what_is_missing(name, tmp_path,
                                                                       request):
    work = start(name, tmp_path)
    solved_env = None
    if name in UNDER_WINE:
        session = request.getfixturevalue("wine")
        solved_env = {"WINEPREFIX": str(session.base / "prefix"), "HOME": str(session.base)}

    # The copy holds whatever the suite's tree has built: the check reads none of it, only
    # what its own build (of the goals it declares) wrote.
    untouched = exercise("check", name, work)
    assert untouched.returncode == 1, untouched.stdout + untouched.stderr
    assert not_yet(untouched.stdout), untouched.stdout
    assert not [p for p in not_yet(untouched.stdout) if LEFT_FROM_BEFORE in p], untouched.stdout
    patch = (EXERCISE_DIRS[name] / "solution.patch").read_text()
    patched = re.findall(r"^\+\+\+ b/(\S+)", patch, re.M)
    if name in UNTOUCHED:
        assert len(patched) == 1, name
        named = not_yet(untouched.stdout)
        assert len(named) == len(UNTOUCHED[name]), untouched.stdout
        for pattern, line in zip(UNTOUCHED[name], named):
            assert re.search(pattern, line), (pattern, untouched.stdout)

    # Solved, with no built file but those the check's build writes: every file the check
    # reads, every program it starts and every library those load is made by its goals.
    drop_what_the_build_did_not_write(work)
    apply_solution(name, work)
    solved = exercise("check", name, work, env=solved_env)
    assert solved.returncode == 0, solved.stdout + solved.stderr
    assert not not_yet(solved.stdout)
    assert "Everything holds" in solved.stdout

    # Half done: exactly the points left undone are named, in the check's order.
    halves = [(undo, missing) for half_name, undo, missing in HALF_DONE if half_name == name]
    solved_files = {rel: (work / rel).read_bytes() for rel in patched}
    for undo, missing in halves:
        for rel, content in solved_files.items():
            (work / rel).write_bytes(content)
        undo(work)
        half = exercise("check", name, work)
        assert half.returncode == 1, half.stdout + half.stderr
        named = not_yet(half.stdout)
        assert not [p for p in named if LEFT_FROM_BEFORE in p], half.stdout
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
    inside = exercise("start", "segwalk_origin", ROOT / "startup" / "mine")
    assert inside.returncode == 2
    assert not (ROOT / "startup" / "mine").exists()

    unknown = exercise("show", "no_such_exercise")
    assert unknown.returncode == 2
    assert "no exercise named 'no_such_exercise'" in unknown.stderr


def test_a_copy_that_does_not_build_is_reported(tmp_path):
    work = start("dupclient_second_wins", tmp_path)
    source = work / "duplicate_symbols" / "clientApp" / "main_differentOrderOfCalls.cpp"
    source.write_text(source.read_text() + "\nthis is not C++\n")
    done = exercise("check", "dupclient_second_wins", work)
    assert done.returncode == 1
    assert "duplicate_symbols does not build" in done.stdout


BASELINE_SOURCE = "baseline/00_appOnly/clientApp/main_noshlib.cpp"
BASELINE_LINK = "\t$(CC) $(X86_64) -pie $(LINKFLAGS) $< -o $@"


def program(body):
    """An attempt whose baseline64 does what ``body`` (C++ statements in main) does."""
    def change(work):
        (work / BASELINE_SOURCE).write_text(
            "#include <stdio.h>\n#include <unistd.h>\n"
            f"int main(int argc, char **argv)\n{{\n    (void)argv;\n    {body}\n}}\n")
    return change


def link_recipe(recipe):
    """An attempt whose rule for baseline64 runs ``recipe`` in place of the link."""
    def change(work):
        edit("baseline/Makefile", BASELINE_LINK, "\t" + recipe)(work)
    return change


def runpath(value):
    """segwalk_origin solved, with the run path written as ``value``."""
    return edit("runtime_inspector/Makefile",
                "'$$ORIGIN/../sharedLib1:$$ORIGIN/../sharedLib2'", value)


# Attempts that go wrong in the ways a program or a build can: (exercise, change to its
# solved copy, environment, exit status, patterns the not-yet points must hold).
HOSTILE = {
    "not-utf8-output": ("baseline_pie", program(r'fputs("\xff\xfe\n", stdout); return 0;'), {},
                        1, [r"should exit 1; .*exit status 0, last line: \\xff\\xfe",
                            r"should exit 4; .*exit status 0, last line: \\xff\\xfe"]),
    "hang": ("baseline_pie", program("for (;;) pause();"), {"EXERCISE_DEADLINE": "0.5"},
             1, [r"still running after 0\.5 s \(a hang\?\)"] * 2),
    "endless-output": ("baseline_pie", program('for (;;) fputs("x", stdout);'),
                       {"EXERCISE_DEADLINE": "0.5"}, 1, [r"still running after 0\.5 s"] * 2),
    "crash": ("baseline_pie", program("*(volatile int *)0 = argc; return argc;"), {},
              1, [r"killed by SIGSEGV \(a crash\)"] * 2),
    "missing-file": ("baseline_pie", link_recipe("rm -f $@"), {},
                     1, [r"baseline64 was not built"]),
    "file-of-an-earlier-build": ("baseline_pie", link_recipe("true"), {},
                                 1, [r"baseline64 was not built",
                                     r"baseline64 was not made by this build"]),
    "not-an-elf-file": ("baseline_pie", link_recipe("echo not a program > $@"), {},
                        1, [r"baseline64 cannot be read as an ELF file"]),
    "failing-rebuild": ("baseline_pie", program("return argc"), {},
                        1, [r"baseline does not build: make ended with status 2"]),
    "origin-in-braces": ("segwalk_origin",
                         runpath("'$${ORIGIN}/../sharedLib1:$${ORIGIN}/../sharedLib2'"), {},
                         0, []),
    "relative-runpath": ("segwalk_origin", runpath("'$$ORIGIN/../sharedLib1:../sharedLib2'"), {},
                         1, [r"these do not: \.\./sharedLib2$",
                             r"from runtime_inspector/: .*libdemo2\.so",
                             r"from a directory outside: .*libdemo2\.so"]),
}


@pytest.mark.parametrize("case", sorted(HOSTILE))
def test_every_outcome_of_an_attempt_is_a_finding(case, tmp_path):
    name, change, env, status, patterns = HOSTILE[case]
    work = start(name, tmp_path)
    apply_solution(name, work)
    if case == "failing-rebuild":
        # A good build first: its files must not stand in for the failed one's.
        assert exercise("check", name, work).returncode == 0
    change(work)
    done = exercise("check", name, work, env=env)
    assert done.returncode == status, done.stdout + done.stderr
    named = not_yet(done.stdout)
    assert len(named) == len(patterns), done.stdout
    for pattern, point in zip(patterns, named):
        assert re.search(pattern, point), (pattern, done.stdout)
    if status:
        assert "Everything holds" not in done.stdout
    if case == "failing-rebuild":
        assert "  ok:" not in done.stdout


def test_start_fails_cleanly_and_a_retry_works(tmp_path):
    a_file = tmp_path / "a-file"
    a_file.write_text("mine\n")
    cases = [
        (a_file, None, "exists and is not a directory", 2),
        (a_file / "sub", None, "Not a directory", 1),
        (tmp_path / "a=b", None, "holds '='", 2),
        (tmp_path / "with space", None, "holds ' '", 2),
        # A full disk, as a limit on the size of a file the tool may write.
        (tmp_path / "full" / "deep", 16 * 1024, "File too large", 1),
    ]
    for target, size, message, status in cases:
        limits = None
        if size:
            def limits(size=size):
                resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        done = exercise("start", "segwalk_origin", target, limits=limits)
        assert done.returncode == status, (target, done.stderr)
        assert message in " ".join(done.stderr.split()), (target, done.stderr)
        assert all(len(line) <= 80 or len(line.split()) == 1
                   for line in done.stderr.splitlines()), done.stderr
    assert a_file.read_text() == "mine\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a-file"]    # nothing half-made
    retry = exercise("start", "segwalk_origin", tmp_path / "full" / "deep")
    assert retry.returncode == 0, retry.stderr

    # A directory it may not write (immutable: even root may not add to it).
    locked = tmp_path / "locked"
    locked.mkdir()
    if subprocess.run(["chattr", "+i", str(locked)], capture_output=True).returncode != 0:
        pytest.skip("no immutable directories on this file system")
    try:
        done = exercise("start", "segwalk_origin", locked / "mine")
        assert done.returncode == 1
        assert "could not copy" in done.stderr and "Nothing was left" in done.stderr
    finally:
        subprocess.run(["chattr", "-i", str(locked)], check=True)
    assert list(locked.iterdir()) == []
    assert exercise("start", "segwalk_origin", locked / "mine").returncode == 0


def test_check_advises_what_works(tmp_path):
    work = start("baseline_pie", tmp_path)
    # Started for another exercise: the advice is to check that one, or start anew.
    other = exercise("check", "segwalk_origin", work)
    assert other.returncode == 2
    advice = " ".join(other.stderr.split())
    assert "was started for the exercise baseline_pie" in advice
    assert f"tools/exercise check baseline_pie {work}" in advice
    assert f"tools/exercise start segwalk_origin {work}" not in advice
    assert "tools/exercise start segwalk_origin NEWDIR" in advice
    # Moved to a path that make cannot build in: refused before anything runs.
    moved = tmp_path / "a=b"
    work.rename(moved)
    refused = exercise("check", "baseline_pie", moved)
    assert refused.returncode == 2
    assert "holds '='" in refused.stderr
    assert not (moved / ".exercise-check" / "build-started").exists()

    for args in (("show", "no_such_exercise"), ("check", "no_such_exercise", moved),
                 ("start", "no_such_exercise", tmp_path / "new")):
        unknown = exercise(*args)
        assert unknown.returncode == 2, args
        assert "no exercise named 'no_such_exercise'" in unknown.stderr
    assert not (tmp_path / "new").exists()


def load_tool():
    """tools/exercise as a module, to give it checks that misbehave."""
    return load_script(TOOL, "exercise_tool")


def test_a_file_that_was_not_built_is_named_even_where_the_check_forgets_it(tmp_path):
    tool = load_tool()
    exlib = sys.modules["exlib"]

    class Forgetful:
        """A check that asks for a file and drops what it learnt."""
        @staticmethod
        def check(work, repo):
            exlib.elf(work, "demo/prog")
            return []

    class Empty:
        @staticmethod
        def check(work, repo):
            return []

    class Broken:
        @staticmethod
        def check(work, repo):
            return [exlib.holds(True, "one point", "")] + [1 / 0]

    named = tool.run_check(Forgetful, tmp_path)
    assert [(f.ok, f.text) for f in named] == [(False, "demo/prog was not built")]
    empty = tool.run_check(Empty, tmp_path)
    assert len(empty) == 1 and not empty[0].ok
    broken = tool.run_check(Broken, tmp_path)
    assert len(broken) == 1 and not broken[0].ok
    assert "ZeroDivisionError" in broken[0].text


@pytest.mark.parametrize("flags, relocation", [
    (["-fPIE", "-pie"], "R_X86_64_COPY"),
    (["-fPIE", "-pie", "-mno-direct-extern-access"], "R_X86_64_GLOB_DAT"),
])
def test_the_overloads_task_says_what_x86_64_does(flags, relocation, tmp_path):
    """overloads_no_copy's task names the other architecture: on x86-64, -fPIE code still
    has std::cout copied; -mno-direct-extern-access reads it through the GOT."""
    from elftools.elf.descriptions import describe_reloc_type
    from elftools.elf.elffile import ELFFile
    from elftools.elf.relocation import RelocationSection

    task = " ".join((EXERCISE_DIRS["overloads_no_copy"] / "task.md").read_text().split())
    assert f"`{relocation} _ZSt4cout`" in task
    program = tmp_path / "overloads64"
    subprocess.run(["g++", "-m64", *flags, str(ROOT / "overloads" / "main.cpp"), "-o",
                    str(program)], check=True, env=BASE_ENV)
    with open(program, "rb") as f:
        elf = ELFFile(f)
        found = set()
        for section in elf.iter_sections():
            if isinstance(section, RelocationSection):
                symbols = elf.get_section(section["sh_link"])
                for reloc in section.iter_relocations():
                    if reloc["r_info_sym"]:
                        found.add((describe_reloc_type(reloc["r_info_type"], elf),
                                   symbols.get_symbol(reloc["r_info_sym"]).name))
    assert (relocation, "_ZSt4cout") in found, found


def relocations(path):
    """(type, symbol) of every dynamic relocation of a built file: the exercises' own
    reading (tools/exlib.py), so that the tests and the checks agree."""
    if str(ROOT / "tools") not in sys.path:
        sys.path.insert(0, str(ROOT / "tools"))
    import exlib
    return exlib.relocation_types(Path(path).parent, Path(path).name)


def segments(path):
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        return {s["p_type"] for s in ELFFile(f).iter_segments()}


# A flag changed in a lesson's Makefile, or in a file it includes: (directory, make goal,
# file changed, old text, new text, what the built file shows before, and after).
FLAG_CHANGES = {
    # The README's flag: dropped, the counter library is in the default model again.
    "lesson Makefile": ("thread_local", "x86_64/initial_exec/libtlscounter.so",
                        "thread_local/Makefile", "TLS_initial_exec   := -ftls-model=initial-exec",
                        "TLS_initial_exec   :=",
                        lambda p: ("R_X86_64_TPOFF64", "tls_counter") in relocations(p),
                        lambda p: ("R_X86_64_DTPMOD64", "tls_counter") in relocations(p)),
    # A file the step's Makefile includes, one level up.
    "included file": ("static_linking/06_three_archives", "chain", "static_linking/lesson.mk",
                      "LINK := $(strip $(CC) $(USE_LD))",
                      "LINK := $(strip $(CC) $(USE_LD)) -Wl,-z,norelro",
                      lambda p: "PT_GNU_RELRO" in segments(p),
                      lambda p: "PT_GNU_RELRO" not in segments(p)),
    "mk/common.mk": ("baseline", "00_appOnly/clientApp/baseline64", "mk/common.mk",
                     "-Wl,-z,lazy\n", "-Wl,-z,lazy -Wl,-z,norelro\n",
                     lambda p: "PT_GNU_RELRO" in segments(p),
                     lambda p: "PT_GNU_RELRO" not in segments(p)),
}


@pytest.mark.parametrize("case", sorted(FLAG_CHANGES))
def test_a_changed_flag_rebuilds_what_it_affects(case, tmp_path):
    directory, goal, changed, old, new, before, after = FLAG_CHANGES[case]
    top = directory.split("/")[0]
    for part in {"mk", top}:
        subprocess.run(["cp", "-a", str(ROOT / part), str(tmp_path / part)], check=True)
    where = tmp_path / directory

    def make():
        done = subprocess.run(["make", "-j2", "-C", str(where), goal], capture_output=True,
                              text=True, env=BASE_ENV)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout

    make()
    built = where / goal
    assert before(built), case
    # A second make does nothing; after the edit, make rebuilds the file, then rests again.
    assert "is up to date" in make()
    path = tmp_path / changed
    text = path.read_text()
    assert old in text, (changed, old)
    stamp = built.stat().st_mtime_ns
    while path.stat().st_mtime_ns <= stamp:
        path.write_text(text.replace(old, new))
    make()
    assert after(built), case
    assert "is up to date" in make()


# ---------------------------------------------------------------------------------------
# Attempts a learner makes: wrong ones that must fail, with the point that says why, and
# right ones in other words that must pass. Each is a change to the untouched copy
# ("untouched") or to the reference solution ("solved").

THREE = "static_linking/06_three_archives/Makefile"
GROUP_LINK = "$(LINK) -o $@ main.o -Wl,--start-group libthree.a libtwo.a libone.a -Wl,--end-group"


def chain_link(recipe):
    return edit(THREE, GROUP_LINK, recipe)


def write(relpath, text):
    def change(work):
        (work / relpath).write_text(text)
    return change


def steps(*changes):
    def change(work):
        for one in changes:
            one(work)
    return change


ORDER = "startup/src/order.cpp"
ORDER_101 = ('__attribute__((constructor(101))) static void init_101() '
             '{ say("program: constructor 101"); }\n')
ORDER_FINI_101 = ('__attribute__((destructor(101))) static void fini_101() '
                  '{ say("program: destructor 101"); }\n')


def between(constructor, destructor):
    """startup_priorities: one more constructor and destructor, as the two lines given."""
    return steps(edit(ORDER, ORDER_101, ORDER_101 + constructor + "\n"),
                 edit(ORDER, ORDER_FINI_101, ORDER_FINI_101 + destructor + "\n"))


BASELINE_MAKEFILE = "baseline/Makefile"
DUP_MAKEFILE = "duplicate_symbols/Makefile"
DUP_LINK = "$(FIRST)/libfirst.so.1 $(SECOND)/libsecond.so.1"
OVERLOADS_MAKEFILE = "overloads/Makefile"
CACHE_RUNPATH = "-Wl,--enable-new-dtags -Wl,-rpath,'$$ORIGIN/../sharedLib'"
SELFEXEC = "self_exec/sharedLib/src/executableSharedLib.cpp"
NS_MAKEFILE = "static_namespaces/Makefile"
STAGE4_MAP = ("symbol_versions/versioningDemos/03_abiFunctionSignatureChanged/sharedLib/"
              "libsimple.map")
CHAIN_DIR = "static_linking/06_three_archives"
NOPIC_MAKEFILE = "link_errors/03_recompile_fpic/Makefile"
NOPIC_LINK = "$(LINK) $(X86_64) -shared -o $@ greeting-large64.o"

# selfexec_arguments the other way: main, still the entry point, reads the arguments that
# the kernel also keeps in /proc/self/cmdline (each ended by a NUL byte).
SELFEXEC_CMDLINE = """\
__attribute__((force_align_arg_pointer)) int main(int, char **)
{
    printf("Shared library %s() function\\n", __FUNCTION__);
    static char line[4096];
    FILE *f = fopen("/proc/self/cmdline", "r");
    size_t n = f ? fread(line, 1, sizeof line, f) : 0;
    int count = 0;
    for (size_t i = 0; i < n; i++)
        count += line[i] == '\\0';
    printf("Started with %d arguments:", count);
    for (size_t i = 0; i < n; i += __builtin_strlen(line + i) + 1)
        printf(" %s", line + i);
    printf("\\n");
"""
# The first thing a learner tries: the parameters of main, which nothing passed.
SELFEXEC_PARAMETERS = """\
__attribute__((force_align_arg_pointer)) int main(int argc, char **argv)
{
    printf("Shared library %s() function\\n", __FUNCTION__);
    printf("Started with %d arguments:", argc);
    for (int i = 0; i < argc; i++)
        printf(" %s", argv[i]);
    printf("\\n");
"""
SELFEXEC_MAIN = """\
__attribute__((force_align_arg_pointer)) int main(int, char **)
{
    printf("Shared library %s() function\\n", __FUNCTION__);
"""


def selfexec_main(body):
    """selfexec_arguments: the suite's library, its main beginning with ``body``."""
    return steps(restore("self_exec/Makefile"), restore(SELFEXEC),
                 edit(SELFEXEC, SELFEXEC_MAIN, body))


# A linker script that holds only a VERSION command: visctl.map's node.
VERSION_ONLY = "VERSION {\n    { global: first_function; local: *; };\n}\n"
GREET_RULES = "$(S)/new/main.o: $(S)/main.cpp"
TLS_MAKEFILE = "thread_local/Makefile"
IE_COMPILE = "$(LIBCODE) -ftls-model=initial-exec -c $< -o $@"

ATTEMPTS = {
    "chain_by_order": ("untouched", [
        ("reverse order, lld", chain_link(
            "$(LINK) -fuse-ld=lld -o $@ main.o libthree.a libtwo.a libone.a"),
         r"chain was linked by lld, not GNU ld"),
        ("reverse order, mold", chain_link(
            "$(LINK) -fuse-ld=mold -o $@ main.o libthree.a libtwo.a libone.a"),
         r"chain was linked by mold, not GNU ld"),
        ("reverse order, symbols forced undefined", chain_link(
            "$(LINK) -Wl,-u,two,-u,three -o $@ main.o libthree.a libtwo.a libone.a"),
         r"libthree\.a libtwo\.a libone\.a in that order .* does not link: GNU ld says: "
         r".*undefined reference to `(one|two)'"),
        ("reverse order, whole archives", chain_link(
            "$(LINK) -o $@ main.o -Wl,--whole-archive libthree.a libtwo.a libone.a "
            "-Wl,--no-whole-archive"),
         r"in that order and no other option does not link"),
        ("a group spelled -( -)", chain_link(
            "$(LINK) -o $@ main.o -Xlinker '-(' libthree.a libtwo.a libone.a -Xlinker '-)'"),
         r"searched libone\.a 3 times.*a group searches"),
        ("an archive named twice", chain_link(
            "$(LINK) -o $@ main.o libtwo.a libone.a libtwo.a libthree.a"),
         r"searched libtwo\.a 2 times"),
        # libone.a given every object: the chain's order no longer matters.
        ("reverse order, every member in libone.a", steps(
            edit(THREE, "libone.a: stage_one.o\n\trm -f $@\n\tar rcD $@ stage_one.o\n",
                 "libone.a: stage_one.o stage_two.o three_helpers.o three_impl.o\n"
                 "\trm -f $@\n\tar rcD $@ stage_one.o stage_two.o three_helpers.o "
                 "three_impl.o\n"),
            chain_link("$(LINK) -o $@ main.o libthree.a libtwo.a libone.a")),
         r"the archives should be the step's, each with its own objects .*: libone\.a holds "
         r"stage_one\.o, stage_two\.o, three_helpers\.o, three_impl\.o"),
        ("the -l form", chain_link("$(LINK) -o $@ main.o -L. -lone -ltwo -lthree"), None),
        # The archives made another way (time stamps, an index by s): the same members.
        ("archives by ar rcs", steps(
            edit(THREE, "ar rcD $@", "ar rcs $@"),
            chain_link("$(LINK) -o $@ main.o libone.a libtwo.a libthree.a")), None),
        ("paths from the directory", chain_link(
            "$(LINK) -o $@ ./main.o ./libone.a ../06_three_archives/libtwo.a libthree.a"),
         None),
        ("GNU ld named as bfd", chain_link(
            "$(LINK) -fuse-ld=bfd -o $@ main.o libone.a libtwo.a libthree.a"), None),
    ]),
    "startup_priorities": ("untouched", [
        ("the names say 150, the priorities 120 and 180", between(
            '__attribute__((constructor(120))) static void init_150() '
            '{ say("program: constructor 150"); }',
            '__attribute__((destructor(180))) static void fini_150() '
            '{ say("program: destructor 150"); }'),
         r"one constructor of priority 150; the priorities of its constructors are "
         r"101, 120, 200"),
        ("the destructor without a priority", between(
            '__attribute__((constructor(150))) static void init_150() '
            '{ say("program: constructor 150"); }',
            '__attribute__((destructor)) static void fini_150() '
            '{ say("program: destructor 150"); }'),
         r"x86_64/order should print the lines of the task; .*line \d+ is "
         r"\"program: destructor 150\", expected \"program: destructor( \d+)?\""),
        ("other names, not static", between(
            '__attribute__((constructor(150))) void between_ctor() '
            '{ say("program: constructor 150"); }',
            '__attribute__((destructor(150))) void between_dtor() '
            '{ say("program: destructor 150"); }'), None),
    ]),
    "greeter_both_abis": ("untouched", [
        ("greet() as an alias of greet[abi:cxx11]()", append(
            "abi_releases/Makefile",
            "$(S)/new/libgreet.so: LIBLINK += -Wl,--defsym=_Z5greetv=_Z5greetB5cxx11v\n"),
         r"exports _Z5greetv at the address of _Z5greetB5cxx11v"),
        # The old name, on code that builds a string of the new ABI.
        ("a function named greet() with the new ABI", steps(
            write("abi_releases/string_abi/greet_old.cpp",
                  '#include <string>\nstd::string greet_old() asm("_Z5greetv");\n'
                  'std::string greet_old() { return "hello from libgreet.so"; }\n'),
            append("abi_releases/Makefile",
                   "$(S)/new/greet_old.o: $(S)/greet_old.cpp\n"
                   "\t$(CXX) $(X86_64) $(BASEFLAGS) $(LIBCODE) -c $< -o $@\n"
                   "$(S)/new/libgreet.so: $(S)/new/greet_old.o\n")),
         r"old/greeter with new/libgreet\.so: valgrind finds: Invalid (read|write)"),
        # The old ABI chosen inside a source of its own, linked in first.
        ("the old ABI set in a source", steps(
            write("abi_releases/string_abi/greet_old.cpp",
                  "#define _GLIBCXX_USE_CXX11_ABI 0\n#include \"greet.cpp\"\n"),
            edit("abi_releases/Makefile", "$(filter %.o,$^)", "$(sort $(filter %.o,$^))"),
            append("abi_releases/Makefile",
                   "$(S)/new/greet_old.o: $(S)/greet_old.cpp $(S)/greet.cpp $(S)/greet.h\n"
                   "\t$(CXX) $(X86_64) $(BASEFLAGS) $(LIBCODE) -c $< -o $@\n"
                   "$(S)/new/libgreet.so: $(S)/new/greet_old.o\n")), None),
    ]),
    "tlsie_default_model": ("untouched", [
        ("TLS descriptors in place of initial exec",
         edit(TLS_MAKEFILE, IE_COMPILE, "$(LIBCODE) -mtls-dialect=gnu2 -c $< -o $@"), None),
        ("the local-dynamic model",
         edit(TLS_MAKEFILE, IE_COMPILE, "$(LIBCODE) -ftls-model=local-dynamic -c $< -o $@"),
         None),
        ("initial exec reached through descriptors' dialect",
         edit(TLS_MAKEFILE, IE_COMPILE,
              "$(LIBCODE) -ftls-model=initial-exec -mtls-dialect=gnu2 -c $< -o $@"),
         r"x86_64/libtlsie\.so still has FLAGS STATIC_TLS"),
        ("x86-64 alone", edit(TLS_MAKEFILE, IE_COMPILE,
                              "$(LIBCODE) $(if $(filter i386,$*),-ftls-model=initial-exec) "
                              "-c $< -o $@"),
         r"i386/libtlsie\.so still has FLAGS STATIC_TLS"),
    ]),
    "tls_descriptors_i386": ("solved", [
        ("without -mtls-dialect=gnu2", append(
            TLS_MAKEFILE, "i386/descriptors/counter.o: TLS_descriptors := "
                          "-ftls-model=global-dynamic\n"),
         r"has no R_386_TLS_DESC for tls_counter \(its TLS relocations: "
         r"R_386_TLS_DTPMOD32"),
        # A library the i386 loader passes over: tlsthreads counts with another one.
        ("an x86-64 library in i386/descriptors/", append(
            TLS_MAKEFILE, "i386/descriptors/libtlscounter.so: FLAGS_i386 := -m64\n"),
         r"loads libtlscounter\.so from global_dynamic/libtlscounter\.so, not from "
         r"descriptors/"),
        ("descriptors for the i386 counter only", append(
            TLS_MAKEFILE, "x86_64/descriptors/counter.o: TLS_descriptors := "
                          "-ftls-model=global-dynamic\n"), None),
    ]),
    "calls_protected_value": ("solved", [
        # Hidden binds the library's reads too, but takes the variable out of .dynsym.
        ("hidden in place of protected", edit(
            "call_binding/src/calls.cpp", 'visibility("protected")', 'visibility("hidden")'),
         r"x86_64: shared_value is not exported \(not in \.dynsym"),
        # Bound from the link instead of the source: the Makefile is not the suite's.
        ("-Bsymbolic at the link", steps(
            edit("call_binding/src/calls.cpp", '__attribute__((visibility("protected"))) ', ""),
            append("call_binding/Makefile", "x86_64/default/libcalls.so i386/default/libcalls.so: "
                                            "LIBLINK += -Wl,-Bsymbolic\n")),
         r"the Makefile differs from the suite's"),
    ]),
    "deepbind_unexported": ("solved", [
        ("the program stripped", edit("call_binding/Makefile", "$(PROGLINK) $< -o $@",
                                      "$(PROGLINK) -s $< -o $@"),
         r"deepbind has no symbol table \(stripped"),
        ("still exported, by a dynamic list", steps(
            write("call_binding/scopes/helper.list", "{ helper_name; };\n"),
            edit("call_binding/Makefile", "$(PROGLINK) $< -o $@",
                 "$(PROGLINK) -Wl,--dynamic-list=scopes/helper.list $< -o $@")),
         r"deepbind still exports helper_name"),
    ]),
    "visctl_attributes": ("solved", [
        # The object still exports all three: a version script chose, not the source.
        ("the script kept, the source as it was", steps(
            restore("export_control/script_visibility/scriptVisibilityControl.cpp"),
            edit("export_control/Makefile", "-fvisibility=hidden -c", "-c"),
            edit("export_control/Makefile", "-Wl,-z,text \\",
                 "-Wl,-z,text -Wl,--version-script=$(VISCTL)/visctl.map \\")),
         r"the object does not decide the exports yet: .*it exports first_function, "
         r"second_function, third_function"),
        # The source decides, but the link is still given the version script, which then
        # changes nothing in the library: the check sees it in the traced link.
        ("the solution, the script still given to the link",
         edit("export_control/Makefile", "-Wl,-z,text \\",
              "-Wl,-z,text -Wl,--version-script=$(VISCTL)/visctl.map \\"),
         r"libvisctl\.so's link is still given a version script \(export_control/"
         r"script_visibility/visctl\.map\)"),
        # The version script kept in a linker script given by -T, or read as an input file:
        # the traced link reads the scripts the linker was given, whichever way.
        ("the script as a linker script given by -T", steps(
            restore("export_control/script_visibility/scriptVisibilityControl.cpp"),
            edit("export_control/Makefile", "-fvisibility=hidden -c", "-c"),
            write("export_control/script_visibility/v.ld", VERSION_ONLY),
            edit("export_control/Makefile", "-Wl,-z,text \\",
                 "-Wl,-z,text -Wl,-T,$(VISCTL)/v.ld \\")),
         r"libvisctl\.so's link is still given a version script \(export_control/"
         r"script_visibility/v\.ld\)"),
        ("the script as an input file", steps(
            restore("export_control/script_visibility/scriptVisibilityControl.cpp"),
            edit("export_control/Makefile", "-fvisibility=hidden -c", "-c"),
            write("export_control/script_visibility/v.ld", VERSION_ONLY),
            edit("export_control/Makefile", "$(VISCTL)/scriptVisibilityControl.o -o $@",
                 "$(VISCTL)/scriptVisibilityControl.o $(VISCTL)/v.ld -o $@")),
         r"libvisctl\.so's link is still given a version script \(export_control/"
         r"script_visibility/v\.ld\)"),
        # Options in a response file: gcc reads it, and collect2 hands the linker its own.
        ("the solution, the script given in a response file", steps(
            write("export_control/script_visibility/opts",
                  "-Wl,--version-script=script_visibility/visctl.map\n"),
            edit("export_control/Makefile", "-Wl,-z,text \\",
                 "-Wl,-z,text @$(VISCTL)/opts \\")),
         r"libvisctl\.so's link is still given a version script \(export_control/"
         r"script_visibility/visctl\.map\)"),
        ("the solution, the script given in the linker's response file", steps(
            write("export_control/script_visibility/opts",
                  "--version-script=script_visibility/visctl.map\n"),
            edit("export_control/Makefile", "-Wl,-z,text \\",
                 "-Wl,-z,text -Wl,@$(VISCTL)/opts \\")),
         r"libvisctl\.so's link is still given a version script \(export_control/"
         r"script_visibility/visctl\.map\)"),
        ("the solution, its options in a response file", steps(
            write("export_control/script_visibility/opts", "-Wl,-z,text\n"),
            edit("export_control/Makefile", "-Wl,-z,text \\", "@$(VISCTL)/opts \\")), None),
        # Internal, one by one: hidden, and more.
        ("the two others internal one by one", steps(
            edit("export_control/Makefile", "-fvisibility=hidden -c", "-c"),
            edit("export_control/script_visibility/scriptVisibilityControl.cpp",
                 "    int second_function", '    __attribute__((visibility("internal"))) int '
                 "second_function"),
            edit("export_control/script_visibility/scriptVisibilityControl.cpp",
                 "    int third_function", '    __attribute__((visibility("internal"))) int '
                 "third_function")), None),
        # Hidden one by one in the source, no -fvisibility: the task's other way.
        ("the two others hidden one by one", steps(
            edit("export_control/Makefile", "-fvisibility=hidden -c", "-c"),
            edit("export_control/script_visibility/scriptVisibilityControl.cpp",
                 "    int second_function", '    __attribute__((visibility("hidden"))) int '
                 "second_function"),
            edit("export_control/script_visibility/scriptVisibilityControl.cpp",
                 "    int third_function", '    __attribute__((visibility("hidden"))) int '
                 "third_function")), None),
    ]),
    "baseline_pie": ("solved", [
        # A position-independent program that carries its own libc: DYN, PIE, LOAD at 0.
        ("static-pie", edit(BASELINE_MAKEFILE, "-pie $(LINKFLAGS)", "-static-pie $(LINKFLAGS)"),
         r"it should need libc\.so\.6 alone \(NEEDED: \[\]\)"),
        # A shared object started at main: type DYN, but no PIE mark, and no start-up code.
        ("a shared object entered at main", edit(
            BASELINE_MAKEFILE, "-pie $(LINKFLAGS)", "-shared -Wl,-e,main $(LINKFLAGS)"),
         r"no FLAGS_1 entry with PIE"),
        ("-fPIC, linked by lld", steps(
            edit(BASELINE_MAKEFILE, "$(BASEFLAGS) -fPIE -c", "$(BASEFLAGS) -fPIC -c"),
            edit(BASELINE_MAKEFILE, "-pie $(LINKFLAGS)", "-pie $(LINKFLAGS) -fuse-ld=lld")),
         None),
    ]),
    "dupclient_second_wins": ("untouched", [
        # The run path decides where a name is found, not in which order names are searched.
        ("the run path reversed", edit(DUP_MAKEFILE, "-rpath,../shlibFirst:../shlibSecond",
                                       "-rpath,../shlibSecond:../shlibFirst"),
         r"NEEDED lists libfirst\.so\.1, libsecond\.so\.1 in this order"),
        # The order swapped, and libsecond.so.1's object linked into the program: it
        # prints libsecond.so.1's lines from the program's own copy of the code.
        ("the library's object in the program", edit(
            DUP_MAKEFILE, DUP_LINK, "$(SECOND)/shlibsecond.o $(SECOND)/libsecond.so.1 "
                                    "$(FIRST)/libfirst.so.1"),
         r"shlib_function is not libsecond\.so\.1's: LD_DEBUG=bindings binds dupclient's "
         r"call to dupclient itself \(the program defines it"),
        # shlib_function made another name of shlibsecond_function in the link: the
        # program runs, and no line of shlib_function comes.
        ("shlib_function defined as shlibsecond_function", edit(
            DUP_MAKEFILE, DUP_LINK, "$(SECOND)/libsecond.so.1 $(FIRST)/libfirst.so.1 "
                                    "-Wl,--defsym=shlib_function=shlibsecond_function"),
         r"dupclient prints no line of shlib_function: from clientApp/: exit status 0, "
         r"line 3 is \"shlibsecond_function\(\) in libsecond\.so\.1\""),
        ("-l: names, linked by lld", steps(
            edit(DUP_MAKEFILE, DUP_LINK, "-L$(SECOND) -l:libsecond.so.1 "
                                         "-L$(FIRST) -l:libfirst.so.1"),
            edit(DUP_MAKEFILE, "$(CC) $(I386) $(PROGLINK) -Wl,--disable-new-dtags",
                 "$(CC) $(I386) $(PROGLINK) -fuse-ld=lld -Wl,--disable-new-dtags")), None),
    ]),
    "overloads_no_copy": ("solved", [
        # x86-64 -fPIE code reaches std::cout directly: the copy stays.
        ("built for x86-64", edit(OVERLOADS_MAKEFILE, "$(I386)", "$(X86_64)"),
         r"overloads should stay an i386 program \(it is EM_X86_64\)"),
        # -fPIE code reads cout through the GOT, so the copy goes; but not position-independent.
        ("-fPIE, linked -no-pie", edit(OVERLOADS_MAKEFILE, "-pie $(LINKFLAGS)", "$(PROGLINK)"),
         r"overloads is still of type ET_EXEC"),
        ("-fPIC, linked by lld", steps(
            edit(OVERLOADS_MAKEFILE, "$(BASEFLAGS) -fPIE", "$(BASEFLAGS) -fPIC"),
            edit(OVERLOADS_MAKEFILE, "-pie $(LINKFLAGS)", "-pie $(LINKFLAGS) -fuse-ld=lld")),
         None),
    ]),
    "segwalk_origin": ("solved", [
        # make reads $O as a variable: the run path becomes RIGIN/../sharedLib1:...
        ("$ORIGIN with one $ in the Makefile",
         runpath("'$ORIGIN/../sharedLib1:$ORIGIN/../sharedLib2'"),
         r"not built on \$ORIGIN yet \(it is RIGIN/\.\./sharedLib1:RIGIN/\.\./sharedLib2\)"),
        # The shell expands $ORIGIN to nothing: /../sharedLib1, an absolute directory.
        ("$ORIGIN not quoted for the shell",
         runpath("$$ORIGIN/../sharedLib1:$$ORIGIN/../sharedLib2"),
         r"not built on \$ORIGIN yet \(it is /\.\./sharedLib1:/\.\./sharedLib2\); an absolute"),
        # libdemo1.so is found, but dlopen finds no libdemo2.so.
        ("sharedLib1 alone", runpath("'$$ORIGIN/../sharedLib1'"),
         r"segwalk does not work .*libdemo2\.so"),
        ("a RUNPATH, linked by mold", steps(
            edit("runtime_inspector/Makefile", "-Wl,--disable-new-dtags", "-Wl,--enable-new-dtags"),
            edit("runtime_inspector/Makefile", "$(CC) $(I386) $(PROGLINK) $< -o $@",
                 "$(CC) $(I386) $(PROGLINK) -fuse-ld=mold $< -o $@")), None),
    ]),
    "cachedriver_runpath": ("solved", [
        ("a RUNPATH relative to the working directory", edit(
            "search_cache/Makefile", CACHE_RUNPATH,
            "-Wl,--enable-new-dtags -Wl,-rpath,../sharedLib"),
         r"no RUNPATH built on \$ORIGIN \(RUNPATH: \.\./sharedLib\)"),
        # lld writes RUNPATH unless told otherwise.
        ("lld's default tag", edit("search_cache/Makefile", CACHE_RUNPATH,
                                   "-fuse-ld=lld -Wl,-rpath,'$${ORIGIN}/../sharedLib'"), None),
    ]),
    "selfexec_arguments": ("solved", [
        ("main's own parameters", steps(
            selfexec_main(SELFEXEC_PARAMETERS)),
         r"^\./libselfexec\.so a b \(from sharedLib/\) should print"),
        # One slot off: the count's neighbour taken for the first argument.
        ("argv one slot too far", edit(SELFEXEC, "reinterpret_cast<char **>(stack + 1)",
                                       "reinterpret_cast<char **>(stack + 2)"),
         r"^\./libselfexec\.so a b \(from sharedLib/\) should print"),
        ("the arguments read from /proc/self/cmdline", selfexec_main(SELFEXEC_CMDLINE), None),
    ]),
    "namespaces_own_copy": ("solved", [
        # The option on the program's link binds nothing inside the libraries.
        ("-Bsymbolic-functions on nsclient's link", steps(
            edit(NS_MAKEFILE, "$(TEXTREL) $(SYMBOLIC) -Wl,-soname", "$(TEXTREL) -Wl,-soname"),
            edit(NS_MAKEFILE, "$(CC) $(I386) $(PROGLINK) -Wl,--enable-new-dtags",
                 "$(CC) $(I386) $(PROGLINK) $(SYMBOLIC) -Wl,--enable-new-dtags")),
         r"libkelvo\.so\.1 still asks the loader to look up"),
        ("-Bsymbolic", edit(NS_MAKEFILE, "SYMBOLIC := -Wl,-Bsymbolic-functions",
                            "SYMBOLIC := -Wl,-Bsymbolic"), None),
    ]),
    "libsimple_4_0": ("solved", [
        ("a node with no predecessor", edit(STAGE4_MAP, "} LIBSIMPLE_3.0;", "};"),
         r"LIBSIMPLE_4\.0 should name LIBSIMPLE_3\.0 as its parent \(its parents: none\)"),
        ("a name that looks right", edit(STAGE4_MAP, "LIBSIMPLE_4.0 {", "LIBSIMPLE_4 {"),
         r"defines no node LIBSIMPLE_4\.0"),
        # readelf -V shows the node, but the new function went into the node before it.
        ("the new function at LIBSIMPLE_3.0, the new node empty", steps(
            edit(STAGE4_MAP, "    global:\n        fifth_function;\n", ""),
            edit(STAGE4_MAP, "} LIBSIMPLE_2.0;", "    fifth_function;\n} LIBSIMPLE_2.0;")),
         r"no function is exported at LIBSIMPLE_4\.0 yet"),
        ("a C++ function, named in the script as C++", steps(
            cplusplus_fifth_function,
            edit(STAGE4_MAP, "fifth_function;", 'extern "C++" { "fifth_function(int)"; };')),
         None),
    ]),
    "map_provider": ("solved", [
        ("the other member of libthree.a",
         write(f"{CHAIN_DIR}/provider.txt", "libthree.a(three_helpers.o)\n"),
         r"provider\.txt should name the member the map gives for three \(it says: "
         r"libthree\.a\(three_helpers\.o\)\)"),
        ("the member without its archive", write(f"{CHAIN_DIR}/provider.txt", "three_impl.o\n"),
         r"\(it says: three_impl\.o\)"),
        # A map written by hand: make writes none.
        ("a map written by hand", steps(
            restore(f"{CHAIN_DIR}/Makefile"),
            write(f"{CHAIN_DIR}/chain.map",
                  "Archive member included to satisfy reference by file (symbol)\n\n"
                  "libthree.a(three_impl.o)\n                              main.o (three)\n")),
         r"make does not write chain\.map"),
        ("the map printed to standard output", edit(
            f"{CHAIN_DIR}/Makefile", "-Wl,-Map=chain.map", "-Wl,-M > chain.map"), None),
    ]),
    "nopic_x86_64": ("solved", [
        # The last of -fno-pic and -fPIC decides: the code is position-independent.
        ("-fPIC after -fno-pic", edit(NOPIC_MAKEFILE, "-fno-pic -mcmodel=large",
                                      "-fno-pic -mcmodel=large -fPIC"),
         r"compiled with -fno-pic and none of .*\(found: -fPIC\)"),
        # gold and mold link the large model's code too; the task asks what GNU ld does.
        ("linked by mold", edit(NOPIC_MAKEFILE, NOPIC_LINK,
                                "$(LINK) $(X86_64) -fuse-ld=mold -shared -o $@ "
                                "greeting-large64.o"),
         r"libnopic64\.so was linked by mold, not GNU ld"),
        # The small model with -z notext: GNU ld still refuses R_X86_64_32.
        ("the small model, -z notext", steps(
            edit(NOPIC_MAKEFILE, "-fno-pic -mcmodel=large", "-fno-pic"),
            edit(NOPIC_MAKEFILE, NOPIC_LINK, "$(LINK) $(X86_64) -shared -Wl,-z,notext -o $@ "
                                             "greeting-large64.o")),
         r"link_errors does not build"),
        ("-fno-pie in place of -fno-pic", edit(NOPIC_MAKEFILE, "-fno-pic -mcmodel=large",
                                               "-fno-pie -mcmodel=large"), None),
    ]),
    "pathclient_everywhere": ("solved", [
        # The same files by another link line: the library found by -L and -l.
        ("the library found by -l", edit(
            "path_binding/Makefile", "main.o ../deploy/libmarbet.so -o pathclient_rel",
            "main.o -L../deploy -lmarbet -o pathclient_rel"), None),
        ("a SONAME that is a path", edit("path_binding/Makefile", "-Wl,-soname,libmarbet.so",
                                         "-Wl,-soname,../deploy/libmarbet.so"),
         r"deploy/libmarbet\.so's SONAME \.\./deploy/libmarbet\.so is a path"),
    ]),
}


# One test per attempt, so that the attempts of an exercise run side by side: each starts
# from the base (the copy untouched, or solved) in a copy of its own.
def attempt_base(config, name, base):
    """The copy an exercise's attempts start from, started (and solved, for base "solved")
    once per run by whichever test process asks first; the attempts copy it and never
    change it."""
    def make(path):
        work = start(name, path)
        if base == "solved":
            apply_solution(name, work)

    return shared_once(config, f"exercise-{name}-{base}", make) / name


ATTEMPT_CASES = [(name, index) for name in sorted(ATTEMPTS)
                 for index in range(len(ATTEMPTS[name][1]))]


@pytest.mark.parametrize("name, index", ATTEMPT_CASES,
                         ids=[f"{name}-{index}" for name, index in ATTEMPT_CASES])
def test_wrong_attempts_fail_and_right_ones_in_other_words_pass(name, index, tmp_path,
                                                                request):
    base, attempts = ATTEMPTS[name]
    label, change, pattern = attempts[index]
    work = copy_tree(attempt_base(request.config, name, base), tmp_path / name)
    change(work)
    done = exercise("check", name, work)
    if pattern is None:
        assert done.returncode == 0, (label, done.stdout)
        assert "Everything holds" in done.stdout, label
    else:
        assert done.returncode == 1, (label, done.stdout)
        assert "Everything holds" not in done.stdout, label
        named = " | ".join(not_yet(done.stdout))
        assert re.search(pattern, named), (label, pattern, done.stdout)


@pytest.mark.parametrize("arch", ["-m64", "-m32"])
def test_the_linker_that_made_a_file_is_read_from_its_marks(arch, tmp_path):
    """docs/exercises.md: gold leaves a .note.gnu.gold-version section, lld and mold a line
    in .comment, GNU ld neither; exlib.linked_by reads them."""
    load_tool()
    exlib = sys.modules["exlib"]
    source = tmp_path / "m.c"
    source.write_text("int main(void) { return 0; }\n")
    for option, expected in (("-fuse-ld=bfd", "GNU ld"), ("", "GNU ld"), ("-fuse-ld=gold", "gold"),
                             ("-fuse-ld=lld", "lld"), ("-fuse-ld=mold", "mold")):
        output = tmp_path / f"m{option}"
        subprocess.run(["gcc", arch, *option.split(), str(source), "-o", str(output)],
                       check=True, env=BASE_ENV)
        assert exlib.linked_by(output) == expected, option
