"""dupclient: two libraries define shlib_function; the NEEDED order decides which serves."""


import pytest

from conftest import (build_fixture, built, check_common_build, copy_tree, facts_of,
                      glibc_needs, program_loader, run,
                      target_compiler)

TOP = "duplicate_symbols"
APP = f"{TOP}/clientApp"
FIRST = ("shlibfirst_function", "shlib_function")
SECOND = ("shlibsecond_function", "shlibsecond_another_function", "shlib_function")
RUN_LINES = ("shlibsecond_function() in libsecond.so.1\n"
             "shlibsecond_another_function() in libsecond.so.1\n"
             "shlib_function() in libfirst.so.1\n"
             "shlibfirst_function() in libfirst.so.1\n")


def not_found(lib):
    return f"error while loading shared libraries: {lib}: cannot open shared object file"


@pytest.fixture
def make_lib(tmp_path):
    """make_lib(path, soname, functions, tag): an i386 library (in a processor's tree, one
    of that processor) whose functions print "NAME() in TAG", built in the test's temporary
    directory."""
    def make(path, soname, functions, tag):
        path.parent.mkdir(parents=True, exist_ok=True)
        src = tmp_path / f"{tag}.c"
        src.write_text("#include <stdio.h>\n" + "".join(
            f'void {f}(void) {{ printf("{f}() in {tag}\\n"); fflush(stdout); }}\n'
            for f in functions))
        build_fixture(*target_compiler("gcc", "-m32"), "-shared", "-fPIC",
                      f"-Wl,-soname,{soname}", src, "-o", path)
        return path
    return make


# ---------------------------------------------------------------------------------------
# Properties of the built files


def test_build_properties(elf):
    e = elf(built(f"{APP}/dupclient"))
    check_common_build(e, 32, "EM_386", program=True)
    assert e.interp == program_loader("/lib/ld-linux.so.2")
    assert e.needed == ["libfirst.so.1", "libsecond.so.1", "libc.so.6"]
    assert (e.rpath, e.runpath, e.soname) == ("../shlibFirst:../shlibSecond", None, None)
    assert not e.textrel

    imported = {name: (s.bind, s.version) for name, s in e.imported().items()}
    # On top of what the processor's start-up files bring (on i386 __libc_start_main,
    # which glibc 2.34 and later version GLIBC_2.34, and the weak __gmon_start__).
    facts = facts_of(e)
    startup = {**facts["program_imports"], **facts["imports_from_libraries"]}
    assert imported == {
        "shlibfirst_function": ("STB_GLOBAL", None),
        "shlib_function": ("STB_GLOBAL", None),
        "shlibsecond_function": ("STB_GLOBAL", None),
        "shlibsecond_another_function": ("STB_GLOBAL", None),
        **startup,
    }
    assert e.version_needs() == [
        ("libc.so.6", glibc_needs(v for _, v in startup.values() if v))]
    # Nothing of its own is exported; main stays in the static symbol table only.
    assert set(e.exported()) == facts["program_exports"]
    assert e.symtab_by_name()["main"].bind == "STB_GLOBAL"
    # Every library function is called through the PLT and bound at its first call (and so
    # is every function of the start-up files).
    slots = {r.symbol for r in e.relocations(facts["rel_plt"])
             if r.type == facts["JUMP_SLOT"]}
    assert slots == set(FIRST + SECOND) | facts["program_plt"]


@pytest.mark.parametrize("path, functions", [
    ("shlibFirst/libfirst.so.1", FIRST),
    ("shlibSecond/libsecond.so.1", SECOND),
], ids=["libfirst", "libsecond"])
def test_companion_libraries(elf, path, functions):
    e = elf(built(f"{TOP}/{path}"))
    check_common_build(e, 32, "EM_386", program=False)
    assert e.type == "ET_DYN"
    assert e.soname == path.split("/")[1]
    assert e.needed == ["libc.so.6"]
    assert (e.rpath, e.runpath) == (None, None)
    exported = {name: (s.bind, s.type, s.visibility, s.version)
                for name, s in e.exported().items()}
    assert exported == {f: ("STB_GLOBAL", "STT_FUNC", "STV_DEFAULT", None) for f in functions}
    assert e.version_defs() == []


# ---------------------------------------------------------------------------------------
# Runs


@pytest.mark.parametrize("args", [[], ["a"], ["--first", "two words", "3"]])
def test_run_from_client_app(args):
    result = run(["./dupclient", *args], cwd=built(APP))
    assert (result.stdout, result.stderr, result.returncode) == (RUN_LINES, "", 0)


def test_run_from_another_directory_does_not_start(tmp_path):
    """The run path is resolved against the working directory, not the program's."""
    for cwd, argv0 in [(built(TOP), "clientApp/dupclient"),
                       (tmp_path, str(built(f"{APP}/dupclient")))]:
        result = run([argv0], cwd=cwd)
        assert result.returncode == 127
        assert result.stdout == ""
        assert not_found("libfirst.so.1") in result.stderr


def test_missing_second_library_stops_the_start(tmp_path):
    tree = copy_tree(built(TOP), tmp_path / "dup")
    (tree / "shlibSecond/libsecond.so.1").unlink()
    result = run(["./dupclient"], cwd=tree / "clientApp")
    assert (result.stdout, result.returncode) == ("", 127)
    assert not_found("libsecond.so.1") in result.stderr


def test_working_directory_chooses_the_libraries(tmp_path, make_lib):
    """Started from any directory whose parent holds the two library directories, the
    program loads the libraries found there."""
    make_lib(tmp_path / "shlibFirst/libfirst.so.1", "libfirst.so.1", FIRST, "other-first")
    make_lib(tmp_path / "shlibSecond/libsecond.so.1", "libsecond.so.1", SECOND,
             "other-second")
    (tmp_path / "elsewhere").mkdir()
    result = run([built(f"{APP}/dupclient")], cwd=tmp_path / "elsewhere")
    assert result.returncode == 0
    assert result.stdout == ("shlibsecond_function() in other-second\n"
                             "shlibsecond_another_function() in other-second\n"
                             "shlib_function() in other-first\n"
                             "shlibfirst_function() in other-first\n")


def test_rpath_is_searched_before_library_path(tmp_path, make_lib):
    decoys = tmp_path / "decoys"
    make_lib(decoys / "libfirst.so.1", "libfirst.so.1", FIRST, "decoy")
    make_lib(decoys / "libsecond.so.1", "libsecond.so.1", SECOND, "decoy")
    result = run(["./dupclient"], cwd=built(APP), extra_env={"LD_LIBRARY_PATH": decoys})
    assert (result.stdout, result.returncode) == (RUN_LINES, 0)
    # Where the run path finds nothing, the library path is the other way in.
    real = f"{built(TOP)}/shlibFirst:{built(TOP)}/shlibSecond"
    result = run([built(f"{APP}/dupclient")], cwd=tmp_path, extra_env={"LD_LIBRARY_PATH": real})
    assert (result.stdout, result.returncode) == (RUN_LINES, 0)


def test_names_are_bound_lazily_at_their_first_call(tmp_path, make_lib):
    """A libsecond.so.1 without shlibsecond_another_function: the first call still runs,
    and the loader ends the process at the second. With LD_BIND_NOW nothing runs."""
    tree = copy_tree(built(TOP), tmp_path / "dup")
    lib = tree / "shlibSecond/libsecond.so.1"
    lib.unlink()
    make_lib(lib, "libsecond.so.1", ("shlibsecond_function", "shlib_function"),
             "libsecond.so.1")
    undefined = "symbol lookup error: ./dupclient: undefined symbol: shlibsecond_another_function"

    lazy = run(["./dupclient"], cwd=tree / "clientApp")
    assert lazy.stdout == "shlibsecond_function() in libsecond.so.1\n"
    assert (lazy.returncode, undefined in lazy.stderr) == (127, True)

    now = run(["./dupclient"], cwd=tree / "clientApp", extra_env={"LD_BIND_NOW": "1"})
    assert now.stdout == ""
    assert (now.returncode, undefined in now.stderr) == (127, True)
