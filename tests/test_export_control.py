"""Export control: libshlib.so.1 (file-local, hidden and exported symbols, and how the
library's own code reaches each), libvisctl.so (a version script that exports one function)
and the companion exportprobe."""

import subprocess

import pytest
from elftools.elf.gnuversions import GNUVerSymSection

from conftest import (ROOT, build_fixture, built, check_common_build, copy_tree, facts_of,
                      reloc_type_name, run, target_compiler)

SHLIB_DIR = "export_control/sharedLib"
VISCTL_DIR = "export_control/script_visibility"
PROBE_DIR = "export_control/probe"

# What the start-up code (crtbeginS.o) of this tool chain refers to, weakly, in every
# shared library it is linked into, is the processor's: facts_of(e)["library_imports"]
# (i386: __cxa_finalize, __gmon_start__ and the two _ITM_ hooks).
LINKER_DEFINED = {"_init", "_fini", "_edata", "_end", "__bss_start"}

SHLIB_FUNCTIONS = ["shlib_nonstatic_exported_function", "shlib_abi_initialize",
                   "shlib_abi_uninitialize", "shlib_abi_reinitialize"]
SHLIB_VARIABLES = {"nShlibNonStaticVariable": ".data", "nShlibExportedVariable": ".bss"}
# g++ gives a namespace-scope static variable a mangled local name, even inside extern "C".
STATIC_VARIABLE = "_ZL20nshlibStaticVariable"


@pytest.fixture
def shlib(elf):
    return elf(built(f"{SHLIB_DIR}/libshlib.so.1"))


@pytest.fixture
def visctl(elf):
    return elf(built(f"{VISCTL_DIR}/libvisctl.so"))


def section_of(e, sym):
    return e.elf.get_section(sym.shndx).name


def check_startup_refs(e):
    """The undefined dynamic symbols are the start-up code's weak references, and the only
    version needed is that of __cxa_finalize (i386: GLIBC_2.1.3)."""
    facts = facts_of(e)
    imports = e.imported()
    assert set(imports) == facts["library_imports"]
    assert all(s.bind == "STB_WEAK" for s in imports.values())
    version = facts["glibc"]["__cxa_finalize"]
    assert imports["__cxa_finalize"].version == version
    assert e.version_needs() == [("libc.so.6", [(version, 0)])]


def dynsym_names(e):
    """The names in .dynsym. Section symbols, which AArch64's and RISC-V's link editor keeps
    there (local, unnamed) and x86's leaves out, are left out where the processor has them."""
    syms = e.dynsyms()
    if facts_of(e)["dynsym_sections"]:
        sections = [s for s in syms if s.type == "STT_SECTION"]
        assert all((s.bind, s.name) == ("STB_LOCAL", "") for s in sections)
        syms = [s for s in syms if s.type != "STT_SECTION"]
    return {s.name for s in syms}


def check_library_basics(e):
    assert e.type == "ET_DYN"
    assert e.needed == ["libc.so.6"]
    assert (e.rpath, e.runpath, e.interp) == (None, None, None)
    assert not e.textrel


# ---------------------------------------------------------------------------------------
# libshlib.so.1: what the built file holds


def test_shlib_build_properties(shlib):
    check_common_build(shlib, 32, "EM_386", program=False)
    check_library_basics(shlib)
    assert shlib.soname == "libshlib.so.1"
    assert shlib.version_defs() == []
    check_startup_refs(shlib)

    exported = shlib.exported()
    assert set(exported) == set(SHLIB_FUNCTIONS) | set(SHLIB_VARIABLES)
    for s in exported.values():
        assert (s.bind, s.visibility, s.version) == ("STB_GLOBAL", "STV_DEFAULT", None)
    for name in SHLIB_FUNCTIONS:
        assert exported[name].type == "STT_FUNC"
    for name, section in SHLIB_VARIABLES.items():
        assert (exported[name].type, exported[name].size) == ("STT_OBJECT", 4)
        assert section_of(shlib, exported[name]) == section
    # Nothing else is in .dynsym: not the linker's and start-up code's own symbols either.
    assert dynsym_names(shlib) == set(exported) | facts_of(shlib)["library_imports"]


def test_shlib_locals_stay_in_static_table(shlib):
    locals_ = shlib.locals()
    for name in ("shlib_static_function", "shlib_nonstatic_hidden_function"):
        assert locals_[name].type == "STT_FUNC"
    variable = locals_[STATIC_VARIABLE]
    assert (variable.type, variable.size, section_of(shlib, variable)) == (
        "STT_OBJECT", 4, ".data")
    everything = shlib.symtab_by_name()
    # _init and _fini come from the start-up files, where the processor has them (RISC-V's
    # have none: constructors run from .init_array only).
    start_up = {"_init", "_fini"}
    if facts_of(shlib)["init_fini"]:
        assert start_up <= set(locals_)
    else:
        assert not start_up & set(everything)
        start_up = set()
    for name in {"shlib_static_function", "shlib_nonstatic_hidden_function",
                 STATIC_VARIABLE} | start_up:
        assert everything[name].bind == "STB_LOCAL"
    # Each function is a separate symbol: nothing was inlined away.
    for name in SHLIB_FUNCTIONS:
        assert everything[name].size > 0


def test_shlib_dynamic_relocations_of_its_own_symbols(shlib):
    own = set(SHLIB_FUNCTIONS) | set(SHLIB_VARIABLES) | {
        "shlib_static_function", "shlib_nonstatic_hidden_function", STATIC_VARIABLE}
    relocs = sorted((r.section, r.type, r.symbol) for r in shlib.relocations()
                    if r.symbol in own)
    # i386: .rel.dyn and .rel.plt, R_386_GLOB_DAT and R_386_JUMP_SLOT.
    f = facts_of(shlib)
    assert relocs == sorted([
        (f["rel_dyn"], f["GLOB_DAT"], "nShlibNonStaticVariable"),
        (f["rel_dyn"], f["GLOB_DAT"], "nShlibExportedVariable"),
        (f["rel_plt"], f["JUMP_SLOT"], "shlib_nonstatic_exported_function"),
        (f["rel_plt"], f["JUMP_SLOT"], "shlib_abi_uninitialize"),
        (f["rel_plt"], f["JUMP_SLOT"], "shlib_abi_initialize"),
    ])


def test_shlib_references_as_compiled(elf):
    """The object's relocations say how each reference is made: PLT calls to the exported
    functions, GOT slots for the exported variables, a plain PC-relative call to the hidden
    function, GOT-relative addressing of the static variable, and a call to the static
    function that the assembler resolved itself. The types are the processor's (i386:
    R_386_PLT32, R_386_GOT32X, R_386_PC32 and R_386_GOTOFF against .data)."""
    e = elf(built(f"{SHLIB_DIR}/shlib.o"))
    f = facts_of(e)
    obj = e.elf
    rel = obj.get_section_by_name(f["rel_text"])
    symtab = obj.get_section(rel["sh_link"])
    by_symbol = {}
    for r in rel.iter_relocations():
        sym = symtab.get_symbol(r["r_info_sym"])
        # A section symbol stands for a place in that section: name it by the section.
        name = (obj.get_section(sym["st_shndx"]).name
                if sym["st_info"]["type"] == "STT_SECTION" else sym.name)
        by_symbol.setdefault(name, set()).add(reloc_type_name(r["r_info_type"], e.elf))
    # RISC-V marks each relaxable instruction with an R_RISCV_RELAX of its own.
    by_symbol = {name: types - {"R_RISCV_RELAX"} for name, types in by_symbol.items()}
    assert by_symbol["shlib_nonstatic_exported_function"] == f["plt_call"]
    assert by_symbol["shlib_abi_initialize"] == f["plt_call"]
    assert by_symbol["shlib_abi_uninitialize"] == f["plt_call"]
    assert by_symbol["nShlibNonStaticVariable"] == f["got_ref"]
    assert by_symbol["nShlibExportedVariable"] == f["got_ref"]
    assert by_symbol["shlib_nonstatic_hidden_function"] == f["hidden_call"]
    # nshlibStaticVariable, named by its section or (RISC-V) by itself.
    if f["local_data_names_section"]:
        assert by_symbol[".data"] == f["local_data"]
        assert STATIC_VARIABLE not in by_symbol
    else:
        assert by_symbol[STATIC_VARIABLE] == f["local_data"]
        assert ".data" not in by_symbol
    # The static function's calls: resolved by the assembler, or (RISC-V) left for the link
    # editor, which may relax them.
    if f["local_call_resolved"]:
        assert "shlib_static_function" not in by_symbol
    else:
        assert by_symbol["shlib_static_function"] == f["plt_call"]


# ---------------------------------------------------------------------------------------
# libshlib.so.1: what a client computes through it

CLIENT = r"""
#include <stdio.h>
#include <stdlib.h>
#include "shlibexports.h"

// x y [n]: calls every entry point with x and y, after setting nShlibNonStaticVariable
// to n when it is given.
int main(int argc, char **argv)
{
    int x = atoi(argv[1]), y = atoi(argv[2]);
    printf("load: %d %d\n", nShlibNonStaticVariable, nShlibExportedVariable);
    if (argc > 3)
        nShlibNonStaticVariable = atoi(argv[3]);
    printf("exported: %d\n", shlib_nonstatic_exported_function(x, y));
    int r = shlib_abi_initialize(x, y);
    printf("initialize: %d %d\n", r, nShlibExportedVariable);
    r = shlib_abi_uninitialize();
    printf("uninitialize: %d %d\n", r, nShlibExportedVariable);
    nShlibExportedVariable = 12345;
    r = shlib_abi_reinitialize(x, y);
    printf("reinitialize: %d %d\n", r, nShlibExportedVariable);
    return 0;
}
"""

INTERPOSER = r"""
#include <stdio.h>
#include "shlibexports.h"

// The executable's own definitions of two exported names.
extern "C" int shlib_nonstatic_exported_function(int x, int y)
{
    printf("executable's shlib_nonstatic_exported_function(%d, %d)\n", x, y);
    return 1000;
}

extern "C" int shlib_abi_uninitialize(void)
{
    printf("executable's shlib_abi_uninitialize()\n");
    return 7;
}

int main(void)
{
    int r = shlib_abi_reinitialize(1, 2);
    printf("shlib_abi_reinitialize(1, 2) = %d, nShlibExportedVariable = %d\n", r,
           nShlibExportedVariable);
    return 0;
}
"""


def build_client(directory, source, library, name="client"):
    """Compile an i386 client (in a processor's tree, one of that processor) at a fixed
    address and link it against ``library`` (a path); returns the finished link (check its
    returncode)."""
    src = directory / f"{name}.cpp"
    src.write_text(source)
    build_fixture(*target_compiler("g++", "-m32"), "-fno-pie", f"-I{ROOT / SHLIB_DIR}", "-c",
                  src, "-o", directory / f"{name}.o")
    return subprocess.run([*target_compiler("gcc", "-m32"), "-no-pie", f"{name}.o",
                           str(library), "-o", name],
                          cwd=directory, capture_output=True, text=True,
                          env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})


@pytest.fixture(scope="module")
def shlib_client(tmp_path_factory):
    directory = tmp_path_factory.mktemp("shlib_client")
    assert build_client(directory, CLIENT, built(f"{SHLIB_DIR}/libshlib.so.1")).returncode == 0
    return directory


def run_with_shlib(directory, argv):
    return run(argv, cwd=directory, extra_env={"LD_LIBRARY_PATH": built(SHLIB_DIR)})


@pytest.mark.parametrize("x, y, n, exported, stored", [
    (1, 2, None, 36, 45),                  # 9 from the hidden function, 36 exported
    (0, 0, None, 0, 0),
    (-1, 1, None, 0, 0),
    (2, 3, None, 60, 75),
    (-5, 2, None, -36, -45),
    (1, 2, 5, 90, 99),                     # the client's write is what the library reads
    (2**28, 2**28, None, -2**31, -536870912),  # x + y = 2^29: the product wraps
    (2**31 - 1, 1, None, 0, -2**31),       # the sum itself wraps
])
def test_shlib_values(shlib_client, x, y, n, exported, stored):
    argv = ["./client", x, y] + ([n] if n is not None else [])
    result = run_with_shlib(shlib_client, argv)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == (
        "load: 2 0\n"
        f"exported: {exported}\n"
        f"initialize: 0 {stored}\n"
        f"uninitialize: 0 {stored}\n"           # left unchanged
        f"reinitialize: 0 {stored}\n")          # recomputed over the client's 12345


def test_shlib_wrap_of_the_static_function(shlib_client):
    """The static function is not reachable from outside; its share of the stored sum is.
    With x + y = 2^29 it returns 3 * 2^29 = 1610612736, which the exported product wraps."""
    out = run_with_shlib(shlib_client, ["./client", 0, 2**29]).stdout.splitlines()
    exported = int(out[1].split()[1])
    stored = int(out[2].split()[2])
    assert (stored - exported) % 2**32 == 1610612736


def test_client_shares_the_exported_variables(elf, shlib_client):
    """A client at a fixed address holds its own copies of the exported variables (COPY
    relocations); the library's GOT slots point at those copies, so both sides see one
    variable, as the values test shows."""
    client = elf(shlib_client / "client")
    copies = {r.symbol for r in client.relocations()
              if r.type == facts_of(client)["COPY"]}
    assert copies == set(SHLIB_VARIABLES)
    assert client.needed == ["libshlib.so.1", "libc.so.6"]


def test_executable_definitions_take_the_place_of_the_librarys(elf, tmp_path):
    assert build_client(tmp_path, INTERPOSER, built(f"{SHLIB_DIR}/libshlib.so.1"),
                        name="interposer").returncode == 0
    exported = elf(tmp_path / "interposer").exported()
    assert {"shlib_nonstatic_exported_function", "shlib_abi_uninitialize"} <= set(exported)
    result = run_with_shlib(tmp_path, ["./interposer"])
    assert (result.returncode, result.stderr) == (0, "")
    # The first term (9) is still the library's hidden function; the second is 1000.
    assert result.stdout == (
        "executable's shlib_abi_uninitialize()\n"
        "executable's shlib_nonstatic_exported_function(1, 2)\n"
        "shlib_abi_reinitialize(1, 2) = 0, nShlibExportedVariable = 1009\n")


# ---------------------------------------------------------------------------------------
# libvisctl.so


def versym_index(e, name):
    versym = next(s for s in e.elf.iter_sections() if isinstance(s, GNUVerSymSection))
    names = [s.name for s in e.elf.get_section_by_name(".dynsym").iter_symbols()]
    return versym.get_symbol(names.index(name)).entry["ndx"]


def test_visctl_build_properties(visctl):
    check_common_build(visctl, 32, "EM_386", program=False, dwarf=None)
    check_library_basics(visctl)
    assert visctl.soname is None
    check_startup_refs(visctl)
    exported = visctl.exported()
    assert list(exported) == ["first_function"]
    first = exported["first_function"]
    assert (first.type, first.bind, first.visibility) == ("STT_FUNC", "STB_GLOBAL",
                                                           "STV_DEFAULT")
    assert dynsym_names(visctl) == {"first_function"} | facts_of(visctl)["library_imports"]
    # The anonymous node defines no version: no version-definition section or tag, and
    # first_function carries the global index.
    assert visctl.version_defs() == []
    assert ".gnu.version_d" not in visctl.section_names()
    assert not visctl.has_tag("DT_VERDEF") and not visctl.has_tag("DT_VERDEFNUM")
    assert versym_index(visctl, "first_function") == "VER_NDX_GLOBAL"
    # The start-up code still runs: the init and fini entries are there (RISC-V's start-up
    # files have none: its constructors run from DT_INIT_ARRAY alone).
    init_fini = facts_of(visctl)["init_fini"]
    assert (visctl.has_tag("DT_INIT"), visctl.has_tag("DT_FINI")) == (init_fini, init_fini)
    assert visctl.has_tag("DT_INIT_ARRAY")


def test_visctl_locals(visctl):
    locals_ = visctl.locals()
    start_up = ("_init", "_fini") if facts_of(visctl)["init_fini"] else ()
    for name in ("second_function", "third_function", *start_up):
        assert (locals_[name].type, locals_[name].bind) == ("STT_FUNC", "STB_LOCAL")
    # binutils defines _edata, _end and __bss_start only when something refers to them.
    assert not (LINKER_DEFINED - {"_init", "_fini"}) & set(visctl.symtab_by_name())


LINK_CLIENT = """
extern "C" int {name}(void);

int main(void)
{{
    return {name}();
}}
"""


@pytest.mark.parametrize("name", ["first_function", "second_function", "third_function"])
def test_linking_against_visctl(tmp_path, name):
    result = build_client(tmp_path, LINK_CLIENT.format(name=name),
                          built(f"{VISCTL_DIR}/libvisctl.so"))
    if name == "first_function":
        assert result.returncode == 0, result.stderr
        started = run(["./client"], cwd=tmp_path,
                      extra_env={"LD_LIBRARY_PATH": built(VISCTL_DIR)})
        assert (started.returncode, started.stdout, started.stderr) == (0, "", "")
    else:
        assert result.returncode != 0
        assert f"undefined reference to `{name}'" in result.stderr


# ---------------------------------------------------------------------------------------
# exportprobe

PROBE_LOOKUPS = """\
libshlib.so.1, opened as $ORIGIN/../sharedLib/libshlib.so.1
  found:     shlib_nonstatic_exported_function
  found:     shlib_abi_initialize
  found:     shlib_abi_uninitialize
  found:     shlib_abi_reinitialize
  found:     nShlibNonStaticVariable
  found:     nShlibExportedVariable
  not found: shlib_static_function
  not found: shlib_nonstatic_hidden_function
  not found: nshlibStaticVariable
  not found: _ZL20nshlibStaticVariable
"""

PROBE_VISCTL = """\
libvisctl.so, opened as $ORIGIN/../script_visibility/libvisctl.so
  found:     first_function
  not found: second_function
  not found: third_function
  first_function() = 0
"""


def probe_values(x, y, exported, stored, exported5, stored5):
    return (f"  nShlibNonStaticVariable = 2, nShlibExportedVariable = 0\n"
            f"  shlib_nonstatic_exported_function({x}, {y}) = {exported}\n"
            f"  shlib_abi_initialize({x}, {y}) = 0, nShlibExportedVariable = {stored}\n"
            f"  shlib_abi_uninitialize() = 0, nShlibExportedVariable = {stored}\n"
            f"  nShlibNonStaticVariable = 5 (written by the probe)\n"
            f"  shlib_nonstatic_exported_function({x}, {y}) = {exported5}\n"
            f"  shlib_abi_reinitialize({x}, {y}) = 0, nShlibExportedVariable = {stored5}\n")


@pytest.mark.parametrize("cwd, args, values", [
    ("probe", [], (1, 2, 36, 45, 90, 99)),
    ("elsewhere", ["0", "0"], (0, 0, 0, 0, 0, 0)),
    ("probe", ["-1", "1"], (-1, 1, 0, 0, 0, 0)),
    ("probe", ["268435456", "268435456"],
     (268435456, 268435456, -2147483648, -536870912, -1073741824, 536870912)),
])
def test_probe(tmp_path, cwd, args, values):
    # The probe finds the libraries beside its own directory, whatever the working one.
    directory = built(PROBE_DIR) if cwd == "probe" else tmp_path
    result = run([built(PROBE_DIR) / "exportprobe", *args], cwd=directory)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == PROBE_LOOKUPS + probe_values(*values) + "\n" + PROBE_VISCTL


@pytest.mark.parametrize("args", [["1"], ["1", "x"], ["1", "2", "3"], ["2147483648", "0"]])
def test_probe_rejects_bad_arguments(args):
    result = run(["./exportprobe", *args], cwd=built(PROBE_DIR))
    assert result.returncode == 2
    assert result.stdout == "usage: exportprobe [x y]   (x and y: int values)\n"


def test_probe_reports_a_missing_library(tmp_path):
    tree = copy_tree(ROOT / "export_control", tmp_path / "export_control")
    (tree / VISCTL_DIR.split("/")[1] / "libvisctl.so").unlink()
    result = run(["./exportprobe"], cwd=tree / "probe")
    assert result.returncode == 1
    head, _, tail = result.stdout.partition("\n\n")
    assert head + "\n" == PROBE_LOOKUPS + probe_values(1, 2, 36, 45, 90, 99)
    assert tail.startswith("cannot open $ORIGIN/../script_visibility/libvisctl.so: ")
    assert "No such file or directory" in tail


# ---------------------------------------------------------------------------------------
# libinterpose.so: a preloaded definition of shlib_nonstatic_exported_function

PRELOAD_LIB = "export_control/interposer/libinterpose.so"


def test_interposer_build_properties(elf):
    e = elf(built(PRELOAD_LIB))
    check_common_build(e, 32, "EM_386", program=False)
    check_library_basics(e)
    assert set(e.exported()) == {"shlib_nonstatic_exported_function"}
    assert e.soname is None


@pytest.mark.parametrize("x, y, exported, exported5", [
    (1, 2, 36, 90),
    (268435456, 268435456, -2147483648, -1073741824),
])
def test_preloaded_definition_takes_the_librarys_place(x, y, exported, exported5):
    # The library calls its exported function through its PLT slot, which the loader binds
    # to the first definition in the lookup order: the preloaded one, whose x + y replaces
    # the library's share of what shlib_abi_initialize stores. The probe's own dlsym on the
    # library's handle still finds the library's definition.
    args = [] if (x, y) == (1, 2) else [str(x), str(y)]
    result = run(["./exportprobe", *args], cwd=built(PROBE_DIR),
                 extra_env={"LD_PRELOAD": "../interposer/libinterpose.so"})
    assert (result.returncode, result.stderr) == (0, "")
    total = (x + y + 2**31) % 2**32 - 2**31
    stored = (4 * (x + y) + 2**31) % 2**32 - 2**31     # 3(x+y) hidden + (x+y) interposed
    line = (f"  libinterpose.so: shlib_nonstatic_exported_function({x}, {y}) "
            f"returns {total}\n")
    values = probe_values(x, y, exported, stored, exported5, stored).splitlines(True)
    values.insert(2, line)
    values.insert(7, line)
    assert result.stdout == PROBE_LOOKUPS + "".join(values) + "\n" + PROBE_VISCTL
