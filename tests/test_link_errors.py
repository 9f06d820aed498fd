"""link_errors: each case's fixed version holds the property that shows the fix; each broken
command fails (or warns) with the message that link_errors/README.md's table shows, with every linker.

The broken commands of all cases are run once per test process, by tools/link-errors in a
copy of its own, with GNU ld, gold, lld and mold.
"""

import importlib.machinery
import importlib.util
import json
import shutil

import pytest

from conftest import ROOT, built, copy_tree, made_once_per_run, run, shared_once

TOP = "link_errors"


def load_tool():
    loader = importlib.machinery.SourceFileLoader("link_errors_tool",
                                                  str(ROOT / "tools" / "link-errors"))
    found = importlib.util.spec_from_loader("link_errors_tool", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


TOOL = load_tool()
LINKER_NAMES = [name for _, name, _ in TOOL.LINKERS]


@pytest.fixture(scope="session")
@made_once_per_run
def measured(request):
    """What tools/link-errors measures, once for the whole run: whichever test process asks
    first runs it, the others wait and read what it kept."""

    def make(path):
        broken, fixed = TOOL.run_all()
        (path / "measured.json").write_text(json.dumps({
            "broken": [[*key, status, lines] for key, (status, lines) in broken.items()],
            "fixed": [[*key, ok] for key, ok in fixed.items()]}))

    store = shared_once(request.config, "link-errors", make) / "measured.json"
    data = json.loads(store.read_text())
    broken = {(c, t, l): (status, lines) for c, t, l, status, lines in data["broken"]}
    fixed = {(c, l): ok for c, l, ok in data["fixed"]}
    return broken, fixed


# ---------------------------------------------------------------------------------------
# The fixed versions, as `make` builds them


RUNS = [
    ("01_undefined_order", "lib() returns 42\n"),
    ("02_dso_missing", "a() returns 2, b() returns 1\n"),
    ("04_multiple_definition", "counter = 1\n"),
    ("05_hidden_symbol", "helper() called from libuse.so\n"),
    ("06_cxx11_abi", 'count("abc") returns 3\n'),
    ("07_execstack", "answer() returns 42\n"),
    ("08_rwx_segment", "answer() returns 42\n"),
]


@pytest.mark.parametrize("case, output", RUNS, ids=[c for c, _ in RUNS])
def test_fixed_program_runs_from_its_directory(case, output):
    result = run(["./app"], cwd=built(f"{TOP}/{case}"))
    assert (result.stdout, result.stderr, result.returncode) == (output, "", 0)


NEW_ABI = "_Z5countRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"


def load_segments(e):
    return [seg["p_flags"] for seg in e.segments() if seg["p_type"] == "PT_LOAD"]


def test_fixed_properties(elf):
    case = f"{TOP}/02_dso_missing/app"
    assert elf(built(case)).needed[:2] == ["liba.so", "libb.so"]
    # Position-independent code: no text relocation on either architecture.
    for name, machine in [("libgreeting64.so", "EM_X86_64"), ("libgreeting32.so", "EM_386")]:
        e = elf(built(f"{TOP}/03_recompile_fpic/{name}"))
        assert (e.machine, e.textrel) == (machine, False)
    # One definition of counter, in .bss, the other file only refers to it.
    assert elf(built(f"{TOP}/04_multiple_definition/two-fixed.o")).symtab_by_name()[
        "counter"].shndx == "SHN_UNDEF"
    counter = elf(built(f"{TOP}/04_multiple_definition/one.o")).symtab_by_name()["counter"]
    assert (counter.bind, counter.type) == ("STB_GLOBAL", "STT_OBJECT")
    # helper is a dynamic symbol of the program, where libuse.so finds it.
    helper = elf(built(f"{TOP}/05_hidden_symbol/app")).exported()["helper"]
    assert (helper.visibility, helper.type) == ("STV_DEFAULT", "STT_FUNC")
    # The new string ABI in the mangled name, on both sides.
    assert NEW_ABI in elf(built(f"{TOP}/06_cxx11_abi/count.o")).symtab_by_name()
    assert elf(built(f"{TOP}/06_cxx11_abi/main.o")).symtab_by_name()[NEW_ABI].shndx == "SHN_UNDEF"
    # The stack note, and a stack that is not executable.
    assert ".note.GNU-stack" in elf(built(f"{TOP}/07_execstack/answer-fixed.o")).section_names()
    assert elf(built(f"{TOP}/07_execstack/app")).segment_flags("PT_GNU_STACK") == 6
    # No segment both writable (2) and executable (1).
    flags = load_segments(elf(built(f"{TOP}/08_rwx_segment/app")))
    assert flags and not [f for f in flags if f & 3 == 3]


# ---------------------------------------------------------------------------------------
# The broken commands, with GNU ld: what the warnings are about


@pytest.fixture
def atlas(tmp_path):
    """A copy of the built atlas (objects kept up to date) for the broken commands."""
    shutil.copytree(ROOT / "mk", tmp_path / "mk")
    return copy_tree(built(TOP), tmp_path / TOP)


def make_broken(directory, target="broken", linker="bfd"):
    return run(["make", "-s", target, f"WITH={linker}"], cwd=directory)


def test_broken_objects_hold_the_fault(atlas, elf):
    """The objects that only the broken commands use."""
    for case, objects in [("05_hidden_symbol", "main.o"), ("06_cxx11_abi", "count-oldabi.o"),
                          ("07_execstack", "answer.o")]:
        done = run(["make", "-s", objects], cwd=atlas / case)
        assert done.returncode == 0, done.stderr
    helper = elf(atlas / "05_hidden_symbol/main.o").symtab_by_name()["helper"]
    assert (helper.visibility, helper.defined) == ("STV_HIDDEN", True)
    old = elf(atlas / "06_cxx11_abi/count-oldabi.o").symtab_by_name()
    assert "_Z5countRKSs" in old and NEW_ABI not in old      # count(std::string const&)
    assert ".note.GNU-stack" not in elf(atlas / "07_execstack/answer.o").section_names()


def test_links_with_a_warning_give_what_the_warning_says(atlas, elf):
    """GNU ld links these, and the output has the fault that the warning names."""
    fpic = atlas / "03_recompile_fpic"
    assert make_broken(fpic, "broken-i386").returncode == 0
    assert elf(fpic / "broken32.so").textrel
    stack = atlas / "07_execstack"
    done = make_broken(stack)
    assert done.returncode == 0
    # binutils 2.40 (Debian 12) makes the stack executable (RWE) and warns; Debian 13's
    # binutils 2.44 makes it non-executable (RW) without a word. Either way the warning
    # comes exactly when the stack is executable.
    executable = elf(stack / "broken").segment_flags("PT_GNU_STACK") == 7
    assert ("missing .note.GNU-stack section implies executable stack"
            in done.stderr) == executable, done.stderr
    rwx = atlas / "08_rwx_segment"
    assert make_broken(rwx).returncode == 0
    assert 7 in load_segments(elf(rwx / "broken"))
    # The programs still run: the fault is one of safety, not of function.
    for case in (stack, rwx):
        done = run(["./broken"], cwd=case)
        assert (done.stdout, done.returncode) == ("answer() returns 42\n", 0)


def test_what_other_linkers_let_through(atlas):
    """lld links the archive before its user; a hidden symbol referenced by a library
    links with mold (and with lld 14; lld 19 refuses it), and the program then stops at
    its start."""
    order = atlas / "01_undefined_order"
    assert make_broken(order, linker="lld").returncode == 0
    assert run(["./broken"], cwd=order).stdout == "lib() returns 42\n"
    hidden = atlas / "05_hidden_symbol"
    assert make_broken(hidden, linker="mold").returncode == 0
    done = run(["./broken"], cwd=hidden)
    assert done.returncode == 127
    assert "symbol lookup error" in done.stderr and "undefined symbol: helper" in done.stderr


# ---------------------------------------------------------------------------------------
# The four linkers and the table


# What each case is about, in GNU ld's words: on any tool chain, GNU ld says it.
GNU_LD_SAYS = {
    ("01_undefined_order", "broken"): (1, "undefined reference to `lib'"),
    ("02_dso_missing", "broken"): (1, "DSO missing from command line"),
    ("03_recompile_fpic", "broken"): (1, "recompile with -fPIC"),
    ("03_recompile_fpic", "broken-i386"): (0, "creating DT_TEXTREL in a shared object"),
    ("04_multiple_definition", "broken"): (1, "multiple definition of `counter'"),
    ("05_hidden_symbol", "broken"): (1, "hidden symbol `helper' in main.o is referenced by DSO"),
    ("06_cxx11_abi", "broken"): (1, "undefined reference to `count(std::__cxx11::basic_string"),
    # Derived: whether GNU ld warns here depends on its default for such objects (above).
    ("07_execstack", "broken"): (0, None),
    ("08_rwx_segment", "broken"): (0, "has a LOAD segment with RWX permissions"),
}


def test_every_row_is_a_case_of_the_atlas():
    assert set(GNU_LD_SAYS) == set(TOOL.ROWS)
    assert sorted(p.parent.name for p in (ROOT / TOP).glob("*/Makefile")) == TOOL.CASES


@pytest.mark.parametrize("row", TOOL.ROWS, ids=[f"{c}-{t}" for c, t in TOOL.ROWS])
def test_gnu_ld_names_the_fault(row, measured):
    status, lines = measured[0][row + ("GNU ld",)]
    expected_status, words = GNU_LD_SAYS[row]
    assert status == expected_status
    if words is not None:
        assert any(words in line for line in lines), lines


@pytest.mark.parametrize("linker", LINKER_NAMES)
def test_every_linker_links_every_fixed_version(linker, measured):
    fixed = measured[1]
    assert [case for case in TOOL.CASES if not fixed[case, linker]] == []


def test_readme_table_is_what_the_linkers_print(measured):
    """The committed table of this tool chain's linker versions is what they print now.
    A tool chain without a table of its own (a newer Debian) is checked by the tests
    above; `tools/link-errors --write` adds its table."""
    chain = TOOL.toolchain()
    committed = TOOL.tables((ROOT / "link_errors" / "README.md").read_text())
    assert committed, "link_errors/README.md holds no link-errors table"
    if chain not in committed:
        pytest.skip(f"link_errors/README.md has no table measured with {chain}")
    assert committed[chain] == TOOL.render(measured[0], chain)
