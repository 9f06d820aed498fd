"""link_errors: each case's fixed version holds the property that shows the fix; each broken
command fails (or warns) with the message that link_errors/README.md's table shows, with every linker.

The broken commands of all cases are run once per test process, by link_errors/linkers in a
copy of its own, with GNU ld, gold, lld and mold.
"""

import json
import os
import re
import shutil
import subprocess

import pefile
import pytest

from conftest import (BASE_ENV, ROOT, built, copy_tree, load_script, made_once_per_run, run,
                      shared_once)

TOP = "link_errors"


TOOL = load_script(ROOT / "link_errors" / "linkers", "link_errors_tool")
LINKER_NAMES = [name for _, name, _ in TOOL.LINKERS]


@pytest.fixture(scope="session")
@made_once_per_run
def measured(request):
    """What link_errors/linkers measures, once for the whole run: whichever test process asks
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
    ("01_undefined_order", "app", "lib() returns 42\n"),
    ("02_dso_missing", "app", "a() returns 2, b() returns 1\n"),
    ("04_multiple_definition", "app", "counter = 1\n"),
    ("05_hidden_symbol", "app", "helper() called from libuse.so\n"),
    ("06_cxx11_abi", "app", 'count("abc") returns 3\n'),
    ("07_execstack", "app", "answer() returns 42\n"),
    ("08_rwx_segment", "app", "answer() returns 42\n"),
    ("09_recompile_fpie", "app", 'greeting() returns "hello"\n'),
    ("10_vtable_key_function", "app", "area() returns 9\n"),
    # 3 GiB of .bss: the kernel maps the pages the program touches, no more.
    ("11_relocation_truncated", "app", "count = 42, last byte of the table = 7\n"),
    ("11_relocation_truncated", "app-large", "count = 42, last byte of the table = 7\n"),
    # An i386 program, its library found through its run path.
    ("12_skipping_incompatible", "app", "square(7) = 49\n"),
    # The handler found between __start_handlers and __stop_handlers.
    ("14_start_stop_gc", "app", "hello: a registered handler\n1 handler(s)\n"),
]


@pytest.mark.parametrize("case, program, output", RUNS,
                         ids=[f"{c}-{p}" for c, p, _ in RUNS])
def test_fixed_program_runs_from_its_directory(case, program, output):
    result = run([f"./{program}"], cwd=built(f"{TOP}/{case}"))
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


def text_relocations(e):
    """{(type, symbol)} of an object's relocations of its code ("" for a section's own
    symbol, as the string in .rodata has)."""
    return {(r.type, r.symbol) for r in e.relocations(".rela.text")}


def test_pie_needs_position_independent_code(elf):
    """The object compiled with -fno-pic writes the string's address as 32 bits; the fixed
    one reaches it relative to the instruction, and the program is a PIE."""
    case = f"{TOP}/09_recompile_fpie"
    assert text_relocations(elf(built(f"{case}/greeting-nopic.o"))) == {("R_X86_64_32", "")}
    assert text_relocations(elf(built(f"{case}/greeting.o"))) == {("R_X86_64_PC32", "")}
    app = elf(built(f"{case}/app"))
    assert (app.type, app.flags_1 & 0x08000000) == ("ET_DYN", 0x08000000)    # DF_1_PIE


def test_pie_is_loaded_above_4_gib_and_gcc_compiles_pie_code_by_default(tmp_path, elf):
    """Why R_X86_64_32 cannot do: the kernel puts the program above 4 GiB (its program
    headers' address, AT_PHDR). And -fPIE is gcc's default here: an object compiled
    without a -f flag reaches the string as the fixed one does."""
    case = built(f"{TOP}/09_recompile_fpie")
    shown = run(["./app"], cwd=case, extra_env={"LD_SHOW_AUXV": "1"}).stdout
    phdr = [line.split()[-1] for line in shown.splitlines() if line.startswith("AT_PHDR:")]
    assert phdr and int(phdr[0], 16) >= 1 << 32, shown
    done = subprocess.run(["gcc", "-m64", "-c", str(case / "greeting.c"), "-o",
                           str(tmp_path / "default.o")], env=BASE_ENV)
    assert done.returncode == 0
    assert text_relocations(elf(tmp_path / "default.o")) == {("R_X86_64_PC32", "")}


@pytest.mark.parametrize("arch", ["-m64", "-m32"])
def test_what_each_linker_does_with_code_without_pic_in_a_pie(arch, tmp_path):
    """The case's two sources, greeting.c compiled with -fno-pic, linked as gcc's default
    PIE by each linker. x86-64: all four refuse. i386: GNU ld warns and writes TEXTREL,
    gold and mold write it silently, lld alone refuses; what links runs."""
    case = ROOT / "link_errors" / "09_recompile_fpie"

    def sh(*argv):
        return subprocess.run([str(a) for a in argv], cwd=tmp_path, env=BASE_ENV,
                              capture_output=True, text=True, timeout=120)

    assert sh("gcc", arch, "-c", case / "main.c", "-o", "main.o").returncode == 0
    assert sh("gcc", arch, "-fno-pic", "-c", case / "greeting.c", "-o", "g.o").returncode == 0
    outcome = {}
    for linker in ("bfd", "gold", "lld", "mold"):
        done = sh("gcc", arch, f"-fuse-ld={linker}", "main.o", "g.o", "-o", f"p_{linker}")
        textrel = None
        if done.returncode == 0:
            dynamic = sh("readelf", "-dW", f"p_{linker}").stdout
            textrel = "(TEXTREL)" in dynamic
            ran = run([f"./p_{linker}"], cwd=tmp_path)
            assert ran.stdout == 'greeting() returns "hello"\n', (linker, ran)
        outcome[linker] = done.returncode, textrel, done.stderr
    if arch == "-m64":
        for linker, (status, _, said) in outcome.items():
            assert status != 0, linker
            assert ("-fPIE" if linker == "bfd" else "-fPIC") in said, (linker, said)
    else:
        assert outcome["bfd"][:2] == (0, True)
        assert "warning: creating DT_TEXTREL in a PIE" in outcome["bfd"][2]
        for linker in ("gold", "mold"):
            assert outcome[linker] == (0, True, ""), (linker, outcome[linker])
        assert outcome["lld"][0] != 0 and "recompile with -fPIC" in outcome["lld"][2]
    readme = " ".join((ROOT / "link_errors" / "README.md").read_text().split())
    assert "on x86-64 gold, lld and mold refuse too, saying `-fPIC`" in readme
    assert 'GNU ld warns "creating DT_TEXTREL in a PIE" and links, gold and mold link with a ' \
        "text relocation and say nothing (`readelf -d`: `TEXTREL`), and lld alone refuses " \
        '("recompile with -fPIC")' in readme


def test_the_vtable_and_typeinfo_live_beside_the_key_function(elf):
    """shape.o, which defines Shape::area(), holds Shape's vtable and typeinfo; main.o only
    refers to them; with -fno-rtti the vtable comes without the typeinfo. Square, all
    inline, has its own copy in main.o."""
    case = f"{TOP}/10_vtable_key_function"
    shape = elf(built(f"{case}/shape.o")).symtab_by_name()
    assert shape["_ZTV5Shape"].defined and shape["_ZTI5Shape"].defined
    assert shape["_ZNK5Shape4areaEv"].defined
    main = elf(built(f"{case}/main.o")).symtab_by_name()
    assert not main["_ZTV5Shape"].defined and not main["_ZTI5Shape"].defined
    assert (main["_ZTV6Square"].defined, main["_ZTV6Square"].bind) == (True, "STB_WEAK")
    nortti = elf(built(f"{case}/shape-nortti.o")).symtab_by_name()
    assert nortti["_ZTV5Shape"].defined and "_ZTI5Shape" not in nortti


@pytest.mark.parametrize("arch", ["-m64", "-m32"])
def test_a_key_function_declared_and_defined_nowhere(arch, tmp_path):
    """The commonest form of the case: shape.cpp without Shape::area(). GNU ld names the
    vtable and the typeinfo, never area(); on x86-64 it warns of a text relocation as
    well, which goes once the vtable is defined; on i386 it does not warn."""
    case = ROOT / "link_errors" / "10_vtable_key_function"
    source = (case / "shape.cpp").read_text()
    without = re.sub(r"int Shape::area\(\) const\s*\{[^}]*\}\s*", "", source)
    assert without != source and "area" not in without
    (tmp_path / "shape.cpp").write_text(without)
    shutil.copy(case / "shape.h", tmp_path)
    shutil.copy(case / "main.cpp", tmp_path)

    def sh(*argv):
        return subprocess.run([str(a) for a in argv], cwd=tmp_path, env=BASE_ENV,
                              capture_output=True, text=True, timeout=120)

    for name in ("main", "shape"):
        assert sh("g++", arch, "-c", f"{name}.cpp", "-o", f"{name}.o").returncode == 0
    done = sh("g++", arch, "-fuse-ld=bfd", "main.o", "shape.o", "-o", "broken")
    assert done.returncode != 0
    assert "undefined reference to `vtable for Shape'" in done.stderr
    assert "undefined reference to `typeinfo for Shape'" in done.stderr
    assert "area" not in done.stderr
    warned = ["relocation against `_ZTV5Shape' in read-only section",
              "warning: creating DT_TEXTREL in a PIE"]
    assert [w in done.stderr for w in warned] == [arch == "-m64"] * 2, done.stderr
    # Defined, the vtable takes the warnings with it.
    shutil.copy(case / "shape.cpp", tmp_path / "shape.cpp")
    assert sh("g++", arch, "-c", "shape.cpp", "-o", "shape.o").returncode == 0
    done = sh("g++", arch, "-fuse-ld=bfd", "main.o", "shape.o", "-o", "app")
    assert (done.returncode, done.stderr) == (0, "")
    readme = " ".join((ROOT / "link_errors" / "README.md").read_text().split())
    assert "but a key function declared and defined nowhere: a `shape.cpp` without " \
        "`Shape::area()` gives GNU ld's same two undefined references" in readme
    assert "\"creating DT_TEXTREL in a PIE\": the code of `~Shape()` takes the vtable's " \
        "address" in readme and "(i386's `-m32` link gives neither)" in readme


def test_code_models_place_and_reach_the_table(elf):
    """The small model reaches both variables by 32-bit offsets; the medium one moves the
    table (larger than 64 KiB) to .lbss and reaches it by 64-bit offsets; the large one
    reaches both so. The 3 GiB take no room in any file."""
    case = f"{TOP}/11_relocation_truncated"

    def reaching(e):
        return {(t, name) for t, name in text_relocations(e) if name in ("table", "count")}

    small = elf(built(f"{case}/big.o"))
    assert reaching(small) == {("R_X86_64_PC32", "table"), ("R_X86_64_PC32", "count")}
    table = small.symtab_by_name()["table"]
    assert (table.size, small.elf.get_section(table.shndx)["sh_type"]) == (3 << 30, "SHT_NOBITS")
    assert reaching(elf(built(f"{case}/big-medium.o"))) == {
        ("R_X86_64_GOTOFF64", "table"), ("R_X86_64_PC32", "count")}
    assert reaching(elf(built(f"{case}/big-large.o"))) == {
        ("R_X86_64_GOTOFF64", "table"), ("R_X86_64_GOTOFF64", "count")}
    app = elf(built(f"{case}/app"))
    sections = {s.name: s for s in app.elf.iter_sections()}
    lbss = sections[".lbss"]
    assert (lbss["sh_type"], lbss["sh_size"]) == ("SHT_NOBITS", 3 << 30)
    for name in ("app", "app-large", "big.o", "big-medium.o", "big-large.o"):
        assert os.path.getsize(built(f"{case}/{name}")) < 1 << 20, name


def test_each_architecture_has_its_library_directory(elf):
    case = f"{TOP}/12_skipping_incompatible"
    assert elf(built(f"{case}/lib64/libsquare.so")).machine == "EM_X86_64"
    assert elf(built(f"{case}/lib32/libsquare.so")).machine == "EM_386"
    app = elf(built(f"{case}/app"))
    assert (app.machine, app.needed) == ("EM_386", ["libsquare.so", "libc.so.6"])
    assert (app.runpath or app.rpath) == "$ORIGIN/lib32"


def pe_imports(path):
    """{DLL name: [imported names]} of a PE file's import table."""
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return {entry.dll.decode(): [i.name.decode() for i in entry.imports if i.name]
            for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


def mingw_symbols(path):
    """{name: nm's type letter} of a MinGW object or archive (nm, C locale)."""
    done = subprocess.run(["i686-w64-mingw32-nm", str(path)], capture_output=True, text=True,
                          env=BASE_ENV)
    assert done.returncode == 0, done.stderr
    found = {}
    for line in done.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2 and len(parts[-2]) == 1:
            found[parts[-1]] = parts[-2]
    return found


def test_import_library_holds_the_slots_the_dllimport_caller_reads():
    """main.o reads greet's address from __imp___Z5greetv; the import library defines that
    slot (and names greet.dll), the static library only greet's code. app.exe imports
    greet from greet.dll; app-static.exe, whose caller calls greet directly, does not."""
    case = built(f"{TOP}/13_windows_imp")
    assert mingw_symbols(case / "main.o").get("__imp___Z5greetv") == "U"
    assert "__Z5greetv" not in mingw_symbols(case / "main.o")
    assert mingw_symbols(case / "main-static.o").get("__Z5greetv") == "U"
    implib = mingw_symbols(case / "libgreet.dll.a")
    assert implib.get("__imp___Z5greetv") == "I", implib
    static = mingw_symbols(case / "libgreet.a")
    assert static.get("__Z5greetv") == "T" and "__imp___Z5greetv" not in static
    assert pe_imports(case / "app.exe")["greet.dll"] == ["_Z5greetv"]
    assert "greet.dll" not in pe_imports(case / "app-static.exe")
    dll = pefile.PE(str(case / "greet.dll"))
    assert [e.name.decode() for e in dll.DIRECTORY_ENTRY_EXPORT.symbols] == ["_Z5greetv"]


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
    ("09_recompile_fpie", "broken"): (1, "greeting-nopic.o: relocation R_X86_64_32 against "
                                         "`.rodata' can not be used when making a PIE object; "
                                         "recompile with -fPIE"),
    ("09_recompile_fpie", "broken-archive"): (1, "./libgreeting-nopic.a(greeting-nopic.o): "
                                                 "relocation R_X86_64_32 against `.rodata' can "
                                                 "not be used when making a PIE object"),
    ("10_vtable_key_function", "broken"): (1, "undefined reference to `vtable for Shape'"),
    ("10_vtable_key_function", "broken-typeinfo"): (1, "undefined reference to `typeinfo for "
                                                       "Shape'"),
    ("11_relocation_truncated", "broken"): (1, "relocation truncated to fit: R_X86_64_PC32 "
                                               "against symbol `count' defined in .bss"),
    ("12_skipping_incompatible", "broken"): (1, "skipping incompatible lib64/libsquare.so when "
                                                "searching for -lsquare"),
    ("13_windows_imp", "broken"): (1, "undefined reference to `_imp___Z5greetv'"),
    ("13_windows_imp", "broken-nolib"): (1, "undefined reference to `_imp___Z5greetv'"),
    ("13_windows_imp", "broken-object"): (1, "undefined reference to `_imp___Z5greetv'"),
    # GNU ld keeps a section that __start_/__stop_ refer to: it links (lld does not).
    ("14_start_stop_gc", "broken"): (0, None),
}

# Cases where the linkers disagree by design, tested on their own below.
DISAGREE = {"14_start_stop_gc"}

# The one broken command that a linker lets through: lld's MinGW linker binds a dllimport
# reference to a definition in an object of the link, and warns (link.exe's LNK4217).
LET_THROUGH = {("13_windows_imp", "broken-object", "lld (MinGW)"):
               "locally defined symbol imported: greet() (defined in greet-static.o) [LNK4217]"}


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


def test_gnu_ld_says_what_it_skipped_and_what_it_misses(measured):
    """After skipping the x86-64 library, GNU ld finds no other: "cannot find"; the typeinfo
    case misses the typeinfo alone, the vtable being there."""
    status, lines = measured[0]["12_skipping_incompatible", "broken", "GNU ld"]
    assert any("cannot find -lsquare" in line for line in lines), lines
    status, lines = measured[0]["10_vtable_key_function", "broken-typeinfo", "GNU ld"]
    assert not [line for line in lines if "vtable" in line], lines


WITH = {name: with_ for with_, name, _ in TOOL.LINKERS}


@pytest.mark.parametrize("linker", LINKER_NAMES)
def test_every_linker_links_every_fixed_version(linker, measured):
    """Every linker that links for the case's system (gold and mold link no Windows
    program: they are not run on 13_windows_imp)."""
    fixed = measured[1]
    cases = [case for case in TOOL.CASES if TOOL.runs(case, WITH[linker])]
    assert [case for case in cases if not fixed[case, linker]] == []
    assert [case for case in TOOL.CASES if case not in cases] == (
        [] if WITH[linker] in ("bfd", "lld") else ["13_windows_imp"])


def test_every_linker_refuses_the_fault_of_the_new_cases(measured):
    """The five cases added for the messages asked about most fail with every linker that
    links for their system, but for the one command lld lets through with a warning."""
    for case, target in TOOL.ROWS:
        if case < "09" or case in DISAGREE:
            continue
        for with_, name, _ in TOOL.LINKERS:
            status, lines = measured[0][case, target, name]
            shown = TOOL.shown_name(case, with_, name)
            if (case, target, shown) in LET_THROUGH:
                assert status == 0, (case, target, name, lines)
                assert any(LET_THROUGH[case, target, shown] in line for line in lines), lines
            elif TOOL.runs(case, with_):
                assert status != 0 and lines, (case, target, name)
            else:
                assert status is None


def test_gold_and_mold_link_no_windows_object(atlas):
    """What the table's note on 13_windows_imp says: given the MinGW object, gold and mold
    refuse it as no file they link."""
    case = atlas / "13_windows_imp"
    assert run(["make", "-s", "main.o"], cwd=case).returncode == 0
    for command in (["ld.gold", "-o", "out.exe", "main.o"], ["mold", "-o", "out.exe", "main.o"]):
        done = run(command, cwd=case)
        assert done.returncode != 0 and not (case / "out.exe").exists(), done.stderr


def test_mingw_gxx_runs_gnu_ld_whatever_fuse_ld_says(atlas):
    """Why the case links with lld through link_errors/mingw-lld: the MinGW driver runs GNU ld
    even when told -fuse-ld=lld; link_errors/mingw-lld runs lld, which links the fixed program."""
    case = atlas / "13_windows_imp"
    assert run(["make", "-s", "main.o", "libgreet.dll.a"], cwd=case).returncode == 0
    done = run(["i686-w64-mingw32-g++", "-fuse-ld=lld", "-Wl,--version", "-o", "v.exe",
                "main.o"], cwd=case)
    assert "GNU ld" in done.stdout and "LLD" not in done.stdout, done.stdout
    done = run([ROOT / "link_errors" / "mingw-lld", "-Wl,--version", "-o", "v.exe", "main.o"],
               cwd=case)
    assert "LLD" in done.stdout, done.stdout + done.stderr
    done = run([ROOT / "link_errors" / "mingw-lld", "-o", "app.exe", "main.o", "libgreet.dll.a"],
               cwd=case)
    assert done.returncode == 0, done.stderr
    assert pe_imports(case / "app.exe")["greet.dll"] == ["_Z5greetv"]


def test_readme_table_is_what_the_linkers_print(measured):
    """The committed table of this tool chain's linker versions is what they print now.
    A tool chain without a table of its own (a newer Debian) is checked by the tests
    above; `link_errors/linkers --write` adds its table."""
    chain = TOOL.toolchain()
    committed = TOOL.tables((ROOT / "link_errors" / "README.md").read_text())
    assert committed, "link_errors/README.md holds no link-errors table"
    if chain not in committed:
        pytest.skip(f"link_errors/README.md has no table measured with {chain}")
    assert committed[chain] == TOOL.render(measured[0], chain)


NEW_CASES = ["09_recompile_fpie", "10_vtable_key_function", "11_relocation_truncated",
             "12_skipping_incompatible", "13_windows_imp", "14_start_stop_gc"]


def test_a_second_make_does_nothing_and_a_changed_makefile_rebuilds(atlas):
    """Every case's build is up to date after `make`; a change to the case's Makefile (a
    flag) or to the atlas's shared case.mk makes it build again."""
    for case in TOOL.CASES:
        assert run(["make", "-q"], cwd=atlas / case).returncode == 0, case
    for case in NEW_CASES:
        makefile = atlas / case / "Makefile"
        makefile.write_text(makefile.read_text() + "\n")
        assert run(["make", "-q"], cwd=atlas / case).returncode == 1, case
    shared = atlas / "case.mk"
    shared.write_text(shared.read_text() + "\n")
    for case in TOOL.CASES:
        assert run(["make", "-q"], cwd=atlas / case).returncode == 1, case


# The tool's failures: one line and a non-zero status, never a traceback, and the README
# left as it was.
@pytest.mark.parametrize("args, redirect, message", [
    (["--help"], ">/dev/full", "cannot write to standard output: No space left on device"),
    (["--help"], ">&-", "cannot write to standard output"),
    (["--write"], "", "cannot write the table: "),
], ids=["full", "closed", "read-only"])
def test_the_tool_fails_with_one_line(tmp_path, args, redirect, message):
    tree = tmp_path / "tree"
    copy_tree(ROOT / "link_errors", tree / "link_errors")
    before = (tree / "link_errors" / "README.md").read_bytes()
    command = f"link_errors/linkers {' '.join(args)} {redirect}"
    if args == ["--write"]:
        # Root may write anywhere but on a read-only mount: the copy's lesson made one.
        command = (f"mount --bind link_errors link_errors && "
                   f"mount -o remount,bind,ro link_errors && {command}")
        argv = ["unshare", "--user", "--map-root-user", "--mount", "bash", "-c", command]
    else:
        argv = ["bash", "-c", command]
    done = subprocess.run(argv, cwd=tree, env=BASE_ENV, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 1, done.stderr
    assert done.stderr.splitlines() == [done.stderr.strip()] and message in done.stderr
    assert (tree / "link_errors" / "README.md").read_bytes() == before


def test_lld_binds_a_dllimport_reference_to_a_local_definition(atlas):
    """make broken-object WITH=lld: the program links, with LNK4217's warning; it holds a
    slot __imp___Z5greetv of its own and imports nothing from greet.dll. GNU ld refuses."""
    case = atlas / "13_windows_imp"
    done = run(["make", "-s", "broken-object", "WITH=lld"], cwd=case)
    assert done.returncode == 0, done.stderr
    assert "[LNK4217]" in done.stderr and "locally defined symbol imported" in done.stderr
    assert "greet.dll" not in pe_imports(case / "broken.exe")
    symbols = run(["i686-w64-mingw32-nm", "broken.exe"], cwd=case).stdout
    assert re.search(r"^[0-9a-f]+ [RD] __imp___Z5greetv$", symbols, re.M), symbols
    assert re.search(r"^[0-9a-f]+ T __Z5greetv$", symbols, re.M), symbols
    refused = run(["make", "-s", "broken-object"], cwd=case)
    assert refused.returncode != 0 and "_imp___Z5greetv" in refused.stderr
    text = " ".join((ROOT / TOP / "README.md").read_text().split())
    assert "lld binds the `dllimport` reference to the local definition and only warns" in text


def test_start_stop_symbols_keep_their_section_with_three_linkers_of_four(measured, atlas):
    """--gc-sections and a section reached only through __start_/__stop_: GNU ld, gold and
    mold keep it; lld drops it and stops ("undefined symbol: __start_handlers"); `retain`
    keeps it with all four (the fixed app of each linker, above)."""
    for _with, name, _ in TOOL.LINKERS:
        status, lines = measured[0]["14_start_stop_gc", "broken", name]
        if name == "lld":
            assert status != 0
            assert any("undefined symbol: __start_handlers" in line for line in lines), lines
        else:
            assert status == 0, (name, lines)
    case = atlas / "14_start_stop_gc"
    assert make_broken(case).returncode == 0
    assert run(["./broken"], cwd=case).stdout == "hello: a registered handler\n1 handler(s)\n"
    listing = subprocess.run(["readelf", "-SW", "reg-retain.o"], cwd=case, env=BASE_ENV,
                             capture_output=True, text=True, check=True).stdout
    flags = [line for line in listing.splitlines() if " handlers " in line]
    assert flags and "R" in flags[0].split()[-4], flags

