"""call_binding: which definition serves a library's calls to its own exported function
and its reads of its own exported variable, build by build, with and without an
interposer; the protected variable that a program may not copy; RTLD_DEEPBIND and
dlmopen."""

import subprocess

import pytest

from conftest import (BASE_ENV, ROOT, TREE_ARCH, build_fixture, built, check_common_build,
                      copy_tree, copy_tree_markers, program_loader, reloc_kinds, run,
                      target_compiler)

TOP = "call_binding"
# The checkout builds i386/ and x86_64/; in an AArch64 or RISC-V tree both hold that
# processor's files (check_common_build and reloc_kinds take its class, machine and types).
ARCH = {"x86_64": (64, "EM_X86_64"), "i386": (32, "EM_386")}
DF_SYMBOLIC = 0x2

LIB, PRELOAD, PROGRAM = "the library's", "the preloaded library's", "the program's"
# variant -> {interposer: (whose who() report() called, whose shared_value it read)}
TABLE = {
    "default":                   {"none": (LIB, LIB), "preload": (PRELOAD, PRELOAD),
                                  "program": (PROGRAM, PROGRAM)},
    "symbolic":                  {"none": (LIB, LIB), "preload": (LIB, LIB),
                                  "program": (LIB, LIB)},
    "symbolic_functions":        {"none": (LIB, LIB), "preload": (LIB, PRELOAD),
                                  "program": (LIB, PROGRAM)},
    "no_semantic_interposition": {"none": (LIB, LIB), "preload": (LIB, PRELOAD),
                                  "program": (LIB, PROGRAM)},
    "protected":                 {"none": (LIB, LIB), "preload": (LIB, LIB),
                                  "program": (LIB, LIB)},
    "dynamic_list":              {"none": (LIB, LIB), "preload": (PRELOAD, LIB),
                                  "program": (PROGRAM, LIB)},
}
# variant -> (DT_FLAGS SYMBOLIC, a JUMP_SLOT for who, a GLOB_DAT for shared_value,
#             the visibility of both dynamic symbols)
PROPERTIES = {
    "default":                   (False, True, True, "STV_DEFAULT"),
    "symbolic":                  (True, False, False, "STV_DEFAULT"),
    "symbolic_functions":        (False, False, True, "STV_DEFAULT"),
    "no_semantic_interposition": (False, False, True, "STV_DEFAULT"),
    "protected":                 (False, False, False, "STV_PROTECTED"),
    "dynamic_list":              (False, True, False, "STV_DEFAULT"),
}
CASES = [(a, v, i) for a in ARCH for v in TABLE for i in ("none", "preload", "program")]


def linker():
    mark = ROOT / ".linker"
    return mark.read_text().strip() if mark.exists() else "bfd"


# Where another link editor builds the same variant differently (measured: gold 1.16,
# lld 14, mold 1.10 on Debian 12). gold ignores --dynamic-list in a shared library (the
# result is the default build) and keeps a GOT slot for the protected variable, which the
# loader binds to the library's own definition; mold binds every use inside under
# --dynamic-list, listed names included, and marks -Bsymbolic nowhere; lld sets
# DF_SYMBOLIC but writes no DT_SYMBOLIC tag.
LINKER_PROPERTIES = {
    "gold": {"protected": (False, False, True, "STV_PROTECTED"),
             "dynamic_list": PROPERTIES["default"]},
    "mold": {"symbolic": (False, False, False, "STV_DEFAULT"),
             "dynamic_list": (False, False, False, "STV_DEFAULT")},
}
LINKER_TABLE = {
    "gold": {"dynamic_list": TABLE["default"]},
    "mold": {"dynamic_list": TABLE["symbolic"]},
}
# The DT_SYMBOLIC tag beside DF_SYMBOLIC: GNU ld and gold write both.
SYMBOLIC_TAG = {"bfd": True, "gold": True, "lld": False, "mold": False}
# lld and mold give an i386 program's call to report() a canonical address (the PLT entry,
# as the value of the undefined symbol): for a protected report() the loader then warns
# that the library and the program may disagree on its address. RISC-V's GNU ld does the
# same for every program at a fixed address (readelf --dyn-syms: report's value is set).
POINTER_WARNING = ("warning: direct reference to protected function `report' in "
                   "`protected/libcalls.so' may break pointer equality\n")


def pointer_warning(arch, variant):
    warns = (linker() in ("lld", "mold") and arch == "i386") or TREE_ARCH == "riscv64"
    return POINTER_WARNING if warns and variant == "protected" else ""


def properties(variant):
    return LINKER_PROPERTIES.get(linker(), {}).get(variant, PROPERTIES[variant])


def table(variant):
    return LINKER_TABLE.get(linker(), {}).get(variant, TABLE[variant])


def report(who, value):
    return f"report() called who(): {who}\nreport() read shared_value: {value}\n"


# ---------------------------------------------------------------------------------------
# Properties of the built files


@pytest.mark.parametrize("arch", ARCH)
@pytest.mark.parametrize("variant", PROPERTIES)
def test_each_build_shows_what_it_binds_inside(elf, arch, variant):
    elfclass, machine = ARCH[arch]
    symbolic, slot, glob, visibility = properties(variant)
    e = elf(built(f"{TOP}/{arch}/{variant}/libcalls.so"))
    check_common_build(e, elfclass, machine, program=False)
    assert e.soname == "libcalls.so"
    assert bool(e.flags & DF_SYMBOLIC) == symbolic
    assert e.has_tag("DT_SYMBOLIC") == (symbolic and SYMBOLIC_TAG[linker()])
    relocs = reloc_kinds(e, arch)
    assert (("JUMP_SLOT", "who") in relocs) == slot
    assert (("GLOB_DAT", "shared_value") in relocs) == glob
    exported = e.exported()
    assert {exported[n].visibility for n in ("who", "shared_value")} == {visibility}
    assert exported["report"].visibility == visibility
    # The compiler's own way of calling who directly: a local alias of it.
    assert ("who.localalias" in e.symtab_by_name()) == (variant == "no_semantic_interposition")


@pytest.mark.parametrize("arch", ARCH)
def test_the_program_exports_the_names_it_shares_with_the_library(elf, arch):
    e = elf(built(f"{TOP}/{arch}/callown"))
    check_common_build(e, ARCH[arch][0], ARCH[arch][1], program=True)
    assert e.runpath == "$ORIGIN/default"
    assert {"who", "shared_value"} <= set(e.exported())
    plain = elf(built(f"{TOP}/{arch}/callmain"))
    assert not {"who", "shared_value"} & set(plain.exported())


@pytest.mark.parametrize("arch", ARCH)
def test_no_semantic_interposition_changes_only_pic_code(arch, tmp_path):
    compiler = target_compiler("g++")
    flag = ([] if TREE_ARCH else ["-m64" if arch == "x86_64" else "-m32"])
    for code, changed in (("-fPIC", True), ("-fPIE", False), ("-fno-pie", False)):
        objects = []
        for extra in ([], ["-fno-semantic-interposition"]):
            out = tmp_path / f"calls{code}{len(extra)}.o"
            build_fixture(*compiler, *flag, "-O0", code, *extra, "-c", "calls.cpp", "-o", out,
                          cwd=ROOT / TOP / "src")
            objects.append(out.read_bytes())
        assert (objects[0] != objects[1]) == changed, code


# ---------------------------------------------------------------------------------------
# Behaviour: the table, cell by cell


@pytest.mark.parametrize("arch, variant, interposer", CASES)
def test_who_wins(arch, variant, interposer):
    env = {"LD_LIBRARY_PATH": variant}
    program = "./callown" if interposer == "program" else "./callmain"
    if interposer == "preload":
        env["LD_PRELOAD"] = "./libinterpose.so"
    result = run([program], ROOT / TOP / arch, extra_env=env)
    assert (result.returncode, result.stderr) == (0, pointer_warning(arch, variant))
    assert result.stdout == report(*table(variant)[interposer])


# What each link editor says when a program would copy a protected variable (measured).
REFUSALS = {
    "bfd": "copy relocation against non-copyable protected symbol `shared_value'",
    "gold": "cannot make copy relocation for protected symbol 'shared_value'",
    "lld": "cannot preempt symbol: shared_value",
    "mold": "cannot make copy relocation for protected symbol 'shared_value'",
}

RISCV_COPY_WARNING = "copy reloc against protected `shared_value' is dangerous"
LOADER_COPY_WARNING = ("warning: copy relocation against non-copyable protected symbol "
                       "`shared_value' in `protected/libcalls.so'")


def test_a_program_may_not_copy_a_protected_variable(tmp_path):
    work = tmp_path / "tree"
    copy_tree(ROOT / TOP, work / TOP)
    copy_tree(ROOT / "mk", work / "mk")
    copy_tree_markers(work)
    result = subprocess.run(["make", "-C", str(work / TOP), "copy-protected"], env=BASE_ENV,
                            capture_output=True, text=True, timeout=120)
    program = work / TOP / "x86_64" / "copyprotected"
    if TREE_ARCH == "riscv64":
        # RISC-V's GNU ld (2.40) only warns and makes the copy; the loader warns again when
        # it fills the copy, and the program and the library then hold two variables.
        assert result.returncode == 0, result.stderr
        assert RISCV_COPY_WARNING in result.stderr
        done = run(["./copyprotected"], program.parent,
                   extra_env={"LD_LIBRARY_PATH": "protected"})
        assert done.returncode == 0
        assert LOADER_COPY_WARNING in done.stderr
        return
    assert result.returncode == 2
    assert REFUSALS[linker()] in result.stderr
    assert not program.exists()


# ---------------------------------------------------------------------------------------
# RTLD_DEEPBIND and dlmopen


def scopes(result, name):
    """The scopes LD_DEBUG=scopes lists for the first object called NAME."""
    lines = [line.split("\t", 1)[-1] for line in result.stderr.splitlines()]
    start = lines.index(f"object={name} [0]")
    out = []
    for line in lines[start + 1:]:
        if not line.startswith(" scope"):
            break
        out.append(line.strip())
    return out


# The C library as the loader names it: in a processor's tree the emulator's prefix
# (/etc/qemu-binfmt/<arch>, tools/install-arch-deps) holds it in its lib/.
LIBC = {None: "/lib/x86_64-linux-gnu/libc.so.6"}.get(TREE_ARCH, "/lib/libc.so.6")
GLOBAL = f"./deepbind {LIBC} {program_loader('/lib64/ld-linux-x86-64.so.2')}"


@pytest.mark.parametrize("argv, line, plugin_scopes", [
    ([], "default: the plug-in's call to helper_name() ran the program's\n",
     [f"scope 0: {GLOBAL}", "scope 1: ./libplugin.so ./libhelper.so"]),
    (["deep"], "RTLD_DEEPBIND: the plug-in's call to helper_name() ran libhelper.so's\n",
     ["scope 0: ./libplugin.so ./libhelper.so", f"scope 1: {GLOBAL}"]),
], ids=["default", "deep"])
def test_deepbind_puts_the_plugins_own_scope_first(argv, line, plugin_scopes):
    where = ROOT / TOP / "scopes"
    result = run(["./deepbind", *argv], where)
    assert (result.returncode, result.stdout, result.stderr) == (0, line, "")
    traced = run(["./deepbind", *argv], where, extra_env={"LD_DEBUG": "scopes"})
    assert traced.stdout == line
    assert scopes(traced, "./libplugin.so") == plugin_scopes


def test_deepbind_names_its_misuse():
    result = run(["./deepbind", "deeper"], ROOT / TOP / "scopes")
    assert (result.returncode, result.stderr) == (2, "usage: deepbind [deep]\n")
    elsewhere = run([ROOT / TOP / "scopes" / "deepbind"], ROOT / TOP)
    assert elsewhere.returncode == 1
    assert "(start deepbind from its own directory)" in elsewhere.stderr


def test_dlmopen_loads_a_second_copy_with_its_own_state():
    where = ROOT / TOP / "scopes"
    lines = ("dlopen:  bump() = 1, bump() = 2\n"
             "dlopen again, the same copy:  bump() = 3\n"
             "dlmopen, a second copy:  bump() = 1\n")
    result = run(["./twocopies"], where)
    assert (result.returncode, result.stdout, result.stderr) == (0, lines, "")
    traced = run(["./twocopies"], where, extra_env={"LD_DEBUG": "scopes"})
    listed = [line.split("\t", 1)[-1] for line in traced.stderr.splitlines()]
    # The second copy is object [1]: namespace 1, whose only scope is itself.
    assert "object=./libcounter.so [1]" in listed
    assert listed[listed.index("object=./libcounter.so [1]") + 1] == " scope 0: ./libcounter.so"
