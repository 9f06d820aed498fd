"""segwalk: one library linked at build time (libdemo1.so), one opened at run time
(libdemo2.so), and a report of every loaded module with its program headers."""

import os
import re
import struct
import subprocess
import time

import pytest

from conftest import (BASE_ENV, ROOT, build_fixture, built, check_common_build,
                      copy_tree, i386_vdso_mapped, run)

SUBSYS = "runtime_inspector"
APP_DIR = f"{SUBSYS}/driverApp"

LOAD_FAILED = "Failed loading libdemo2.so, error = "
NOT_FOUND = "libdemo2.so: cannot open shared object file: No such file or directory"
SYMBOL_FAILED = 'Failed identifying the symbol "sharedLib2Function"\n'


def greeting(count):
    """What the two companions print when they receive the argument count."""
    return (f"libdemo1.so: sharedLib1Function({count})\n"
            f"libdemo2.so: sharedLib2Function({count})\n")


@pytest.fixture
def segwalk(elf):
    return elf(built(f"{APP_DIR}/segwalk"))


@pytest.fixture
def tree(tmp_path):
    """A private copy of the built subsystem; the program is started from its driverApp."""
    return copy_tree(ROOT / SUBSYS, tmp_path / SUBSYS)


def build_lib(directory, source, name="libdemo2.so", flags=()):
    """Compile a small i386 C library in ``directory`` (a test's own replacement)."""
    directory.mkdir(parents=True, exist_ok=True)
    src = directory / (name + ".c")
    src.write_text(source)
    out = directory / name
    build_fixture("gcc", "-m32", "-fPIC", "-shared", *flags, src, "-o", out)
    return out


# ---------------------------------------------------------------------------------------
# The built files


def test_build_properties(segwalk):
    check_common_build(segwalk, 32, "EM_386", program=True)
    assert segwalk.interp == "/lib/ld-linux.so.2"
    assert segwalk.needed == ["libdl.so.2", "libdemo1.so", "libc.so.6"]
    assert segwalk.rpath == "../sharedLib1:../sharedLib2"
    assert (segwalk.runpath, segwalk.soname) == (None, None)
    assert not segwalk.textrel


def test_dynamic_symbols(segwalk):
    # Nothing of its own is exported; _IO_stdin_used is the start-up code's marker.
    assert set(segwalk.exported()) <= {"_IO_stdin_used"}
    # glibc 2.34 moved dlopen and its companions into libc.so.6 under GLIBC_2.34;
    # libdl.so.2 stays NEEDED but supplies no symbol, so no version is needed from it.
    assert {name: s.version for name, s in segwalk.imported().items()} == {
        "__libc_start_main": "GLIBC_2.34",
        "__gmon_start__": None,
        "dlopen": "GLIBC_2.34",
        "dlsym": "GLIBC_2.34",
        "dlerror": "GLIBC_2.34",
        "dlclose": "GLIBC_2.34",
        "dl_iterate_phdr": "GLIBC_2.2.4",
        "printf": "GLIBC_2.0",
        "puts": "GLIBC_2.0",
        "putchar": "GLIBC_2.0",
        "getchar": "GLIBC_2.0",
        "sharedLib1Function": None,
    }
    needs = segwalk.version_needs()
    assert [(lib, sorted(v for v, _ in versions)) for lib, versions in needs] == [
        ("libc.so.6", ["GLIBC_2.0", "GLIBC_2.2.4", "GLIBC_2.34"])]


def test_report_functions_are_file_local_and_libdemo2_unreferenced(segwalk):
    local = segwalk.locals()
    for name in ("segment_type_to_string", "flags_to_string", "header_handler"):
        assert (local[name].bind, local[name].type) == ("STB_LOCAL", "STT_FUNC")
    dynamic_names = {s.name for s in segwalk.dynsyms()}
    assert not dynamic_names & {"main", "segment_type_to_string", "flags_to_string",
                                "header_handler"}
    assert segwalk.symtab_by_name()["main"].bind == "STB_GLOBAL"
    # libdemo2.so is opened by name at run time: no symbol and no NEEDED entry for it.
    assert "sharedLib2Function" not in segwalk.symtab_by_name()
    assert "sharedLib2Function" not in dynamic_names
    assert "libdemo2.so" not in segwalk.needed


def test_debug_information_names_parameters_locals_and_pfunc(segwalk):
    dwarf = segwalk.elf.get_dwarf_info()
    (cu,) = list(dwarf.iter_CUs())
    names, pfunc_file = set(), None
    files = dwarf.line_program_for_CU(cu).header["file_entry"]
    include_dirs = dwarf.line_program_for_CU(cu).header["include_directory"]
    for die in cu.iter_DIEs():
        name = die.attributes.get("DW_AT_name")
        if name is None:
            continue
        if die.tag in ("DW_TAG_formal_parameter", "DW_TAG_variable"):
            names.add(name.value.decode())
        if die.tag == "DW_TAG_typedef" and name.value == b"PFUNC":
            entry = files[die.attributes["DW_AT_decl_file"].value - 1]
            pfunc_file = (include_dirs[entry.dir_index - 1].decode(), entry.name.decode())
    assert {"argc", "argv", "pLibHandle", "pFunc", "type", "flags", "info", "size", "data",
            "j"} <= names
    assert pfunc_file is not None
    assert pfunc_file[0].endswith("sharedLib2/export")
    assert pfunc_file[1] == "sharedLib2Functions.h"


@pytest.mark.parametrize("path, soname, function", [
    ("sharedLib1/libdemo1.so", "libdemo1.so", "sharedLib1Function"),
    ("sharedLib2/libdemo2.so", "libdemo2.so", "sharedLib2Function"),
])
def test_companions(elf, path, soname, function):
    lib = elf(built(f"{SUBSYS}/{path}"))
    check_common_build(lib, 32, "EM_386", program=False)
    assert lib.type == "ET_DYN"
    assert lib.soname == soname
    assert lib.needed == ["libc.so.6"]
    exported = lib.exported()
    assert function in exported
    assert (exported[function].bind, exported[function].type,
            exported[function].version) == ("STB_GLOBAL", "STT_FUNC", None)


# ---------------------------------------------------------------------------------------
# Runs from driverApp


@pytest.mark.parametrize("args, stdin", [
    ([], None),
    (["x"], None),        # waits for a character: end of input ends the wait at once
    (["x"], "q\n"),
    (["a", "b", "c"], None),
    (["a"] * 6, None),
])
def test_runs_without_report(args, stdin):
    result = run(["./segwalk", *args], cwd=built(APP_DIR), input=stdin)
    assert (result.stdout, result.stderr, result.returncode) == (
        greeting(len(args) + 1), "", 0)


@pytest.mark.parametrize("args", [[], ["a", "b"], ["a", "b", "c"]])
def test_only_one_argument_waits_for_input(args):
    # Standard input stays open and empty: a program that read from it would hang here.
    proc = subprocess.Popen(["./segwalk", *args], cwd=built(APP_DIR), env=dict(BASE_ENV),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        returncode = proc.wait(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdin.close()
        out = proc.stdout.read()
        proc.stdout.close()
    assert returncode == 0
    assert out.startswith(greeting(len(args) + 1))


def mapped_files(pid):
    """The paths of the files mapped into a process. The path is the rest of the line after
    five fields, as it is: it may hold spaces."""
    with open(f"/proc/{pid}/maps") as maps:
        return {fields[5].rstrip("\n") for fields in (line.split(maxsplit=5) for line in maps)
                if len(fields) == 6}


def test_one_argument_holds_the_process_with_both_libraries_mapped():
    app = built(APP_DIR)
    proc = subprocess.Popen(["./segwalk", "x"], cwd=app, env=dict(BASE_ENV),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        wanted = {str(ROOT / SUBSYS / "sharedLib1/libdemo1.so"),
                  str(ROOT / SUBSYS / "sharedLib2/libdemo2.so")}
        deadline = time.monotonic() + 120
        mapped = mapped_files(proc.pid)
        while time.monotonic() < deadline and not wanted <= mapped:
            time.sleep(0.02)
            mapped = mapped_files(proc.pid)
        assert wanted <= mapped
        assert proc.poll() is None          # still waiting for its character
        out, _ = proc.communicate("\n", timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert (out, proc.returncode) == (greeting(2), 0)


# ---------------------------------------------------------------------------------------
# The program-header report

TYPE_TEXT = {
    0: "Unused", 1: "Loadable Program Segment", 2: "Dynamic linking information",
    3: "Program interpreter", 4: "Auxiliary information", 5: "Reserved",
    6: "Entry for header table itself", 7: "Thread-local storage segment",
    0x60000000: "Start of OS-specific", 0x6474E550: "GCC .eh_frame_hdr segment",
    0x6474E551: "Indicates stack executability", 0x6474E552: "Read-only after relocation",
    0x6FFFFFFA: "Sun Specific segment", 0x6FFFFFFB: "Sun Stack segment",
}
FLAGS_TEXT = {1: "--x", 2: "-w-", 3: "-wx", 4: "r--", 5: "r-x", 6: "rw-", 7: "rwx"}


def program_headers(path):
    """[(p_type, p_vaddr, p_flags)] of an ELF32 little-endian file, raw numbers."""
    data = path.read_bytes()
    phoff, = struct.unpack_from("<I", data, 0x1C)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x2A)
    out = []
    for j in range(phnum):
        p_type, _, p_vaddr, _, _, _, p_flags, _ = struct.unpack_from(
            "<8I", data, phoff + j * phentsize)
        out.append((p_type, p_vaddr, p_flags))
    return out


def pointer(value):
    """glibc's %p: (nil) for zero, else 0x and lower-case digits without leading zeros."""
    return "(nil)" if value == 0 else f"{value:#x}"


def expected_block(name, base, path):
    lines = [f"name={name} ({len(program_headers(path))} segments) address={pointer(base)}"]
    for j, (p_type, p_vaddr, p_flags) in enumerate(program_headers(path)):
        lines += [f"\t\t header {j:2d}: address={pointer((base + p_vaddr) & 0xFFFFFFFF):>10}",
                  f"\t\t\t type=0x{p_type:X} ({TYPE_TEXT.get(p_type, '???')}),",
                  f"\t\t\t flags=0x{p_flags:X} ({FLAGS_TEXT.get(p_flags, '???')})"]
    return lines + [""]


HEADING = re.compile(r"name=(.*) \((\d+) segments\) address=(\(nil\)|0x[0-9a-f]+)$")


def report_blocks(stdout, count):
    """Split the output of `segwalk a b` after the companions' two lines into
    [(name, base, lines)], checking that each block is a heading, three lines per header
    and an empty line."""
    lines = stdout.split("\n")
    assert lines[:2] == greeting(count).split("\n")[:2]
    assert lines[-1] == ""          # the output ends with a line break
    lines = lines[2:-1]
    blocks = []
    while lines:
        heading = HEADING.match(lines[0])
        assert heading, lines[0]
        size = 1 + 3 * int(heading[2]) + 1
        block = lines[:size]
        assert block[-1] == ""
        base = 0 if heading[3] == "(nil)" else int(heading[3], 16)
        blocks.append((heading[1], base, block))
        lines = lines[size:]
    return blocks


def test_report_lists_every_module_with_its_program_headers():
    app = built(APP_DIR)
    result = run(["./segwalk", "a", "b"], cwd=app)
    assert (result.stderr, result.returncode) == ("", 0)
    blocks = report_blocks(result.stdout, 3)

    names, virtual = [], []
    for name, base, block in blocks:
        path = app / "segwalk" if name == "" else (app / name)
        if not path.is_file():
            virtual.append(name)    # no file to compare with
            continue
        names.append(name)
        assert block == expected_block(name, base, path)
    # The virtual library, where there is one, comes right after the program.
    vdso_mapped = i386_vdso_mapped()
    assert virtual == (["linux-gate.so.1"] if vdso_mapped else [])
    if vdso_mapped:
        assert blocks[1][0] == "linux-gate.so.1"
    # The program first, at its fixed address, then the NEEDED libraries in their order,
    # the loader, and last the library opened at run time.
    assert blocks[0][:2] == ("", 0)
    assert [n if n.startswith("..") else os.path.basename(n) for n in names] == [
        "", "libdl.so.2", "../sharedLib1/libdemo1.so", "libc.so.6", "ld-linux.so.2",
        "../sharedLib2/libdemo2.so"]


# A libdemo2.so whose program headers use the type and flags values that no ordinary
# module has: given to the linker with a PHDRS command. The header blocks of the odd ones
# hold only the build-id note, which the loader does not look at.
ODD_SCRIPT = """
PHDRS
{
  text      PT_LOAD FILEHDR PHDRS FLAGS(5);
  data      PT_LOAD FLAGS(6);
  dynamic   PT_DYNAMIC FLAGS(6);
  stack     0x6474e551 FLAGS(6);
  unused    PT_NULL FLAGS(1);
  reserved  PT_SHLIB FLAGS(2);
  tls       PT_TLS FLAGS(3);
  loos      0x60000000 FLAGS(7);
  osrange   0x60000001 FLAGS(0);
  sunwbss   0x6ffffffa FLAGS(0x80000005);
  sunwstack 0x6ffffffb FLAGS(8);
  proc      0x70000001 FLAGS(0);
  prochigh  0x7fffffff FLAGS(0x80000005);
}
SECTIONS
{
  . = SIZEOF_HEADERS;
  .note.gnu.build-id : { *(.note.gnu.build-id) }
      :text :unused :reserved :loos :osrange :sunwbss :sunwstack :proc :prochigh
  .gnu.hash : { *(.gnu.hash) } :text
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .gnu.version : { *(.gnu.version) }
  .gnu.version_r : { *(.gnu.version_r) }
  .rel.dyn : { *(.rel.dyn) }
  .rel.plt : { *(.rel.plt) }
  .plt : { *(.plt) *(.plt.*) }
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  . = ALIGN(0x1000) + (. & 0xfff);
  .dynamic : { *(.dynamic) } :data :dynamic
  .got : { *(.got) *(.got.plt) } :data
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.*) }
  /DISCARD/ : { *(.note.GNU-stack) *(.comment) *(.eh_frame) }
}
"""

LIBDEMO2_SOURCE = """
#include <stdio.h>
void sharedLib2Function(int n) { printf("libdemo2.so: sharedLib2Function(%d)\\n", n); }
"""

# Header index: (type line, flags line) as the report must print them.
ODD_HEADERS = {
    4: ("type=0x0 (Unused),", "flags=0x1 (--x)"),
    5: ("type=0x5 (Reserved),", "flags=0x2 (-w-)"),
    6: ("type=0x7 (Thread-local storage segment),", "flags=0x3 (-wx)"),
    7: ("type=0x60000000 (Start of OS-specific),", "flags=0x7 (rwx)"),
    8: ("type=0x60000001 (???),", "flags=0x0 (???)"),
    9: ("type=0x6FFFFFFA (Sun Specific segment),", "flags=0x80000005 (???)"),
    10: ("type=0x6FFFFFFB (Sun Stack segment),", "flags=0x8 (???)"),
    11: ("type=0x70000001 (???),", "flags=0x0 (???)"),
    12: ("type=0x7FFFFFFF (???),", "flags=0x80000005 (???)"),
}
WRAPPED = 8             # this header's link-time address is set to 0xfffffff0


def test_report_names_unusual_types_and_flags(tree, tmp_path):
    script = tmp_path / "odd.ld"
    script.write_text(ODD_SCRIPT)
    lib = build_lib(tmp_path / "odd", LIBDEMO2_SOURCE, flags=(
        "-nostartfiles", "-fno-asynchronous-unwind-tables", "-Wl,--build-id",
        "-Wl,--hash-style=gnu", f"-Wl,-T,{script}"))
    # Move one ignored header near the top of the address space: the report adds it to
    # the load base as a 32-bit sum, which wraps.
    data = bytearray(lib.read_bytes())
    phoff, = struct.unpack_from("<I", data, 0x1C)
    phentsize, = struct.unpack_from("<H", data, 0x2A)
    struct.pack_into("<I", data, phoff + WRAPPED * phentsize + 8, 0xFFFFFFF0)
    target = tree / "sharedLib2/libdemo2.so"
    target.write_bytes(bytes(data))

    app = tree / "driverApp"
    result = run(["./segwalk", "a", "b"], cwd=app)
    assert (result.stderr, result.returncode) == ("", 0)
    (name, base, block), = [b for b in report_blocks(result.stdout, 3)
                            if b[0] == "../sharedLib2/libdemo2.so"]
    assert block == expected_block(name, base, target)
    assert block[0].startswith("name=../sharedLib2/libdemo2.so (13 segments) address=0x")
    for j, (type_line, flags_line) in ODD_HEADERS.items():
        assert block[2 + 3 * j: 4 + 3 * j] == ["\t\t\t " + type_line, "\t\t\t " + flags_line]
    assert block[1 + 3 * 10].startswith("\t\t header 10: address=0x")
    assert block[1 + 3 * WRAPPED] == f"\t\t header  8: address={base - 0x10:#x}"


# ---------------------------------------------------------------------------------------
# Finding and opening libdemo2.so, and the failure paths

NO_SYMBOL = "void otherFunction(int n) { (void)n; }\n"
UNBOUND = ("void missingFunction(void);\n"
           "void sharedLib2Function(int n) { (void)n; missingFunction(); }\n")


@pytest.mark.parametrize("case, expected", [
    ("missing", LOAD_FAILED + NOT_FOUND + "\n"),
    # RTLD_NOW: a reference that cannot be bound fails the dlopen itself.
    ("unbound", LOAD_FAILED + "../sharedLib2/libdemo2.so: undefined symbol: missingFunction\n"),
    ("no symbol", SYMBOL_FAILED),
])
def test_failures(tree, tmp_path, case, expected):
    target = tree / "sharedLib2/libdemo2.so"
    target.unlink()
    if case == "unbound":
        target.write_bytes(build_lib(tmp_path / "fixture", UNBOUND).read_bytes())
    elif case == "no symbol":
        target.write_bytes(build_lib(tmp_path / "fixture", NO_SYMBOL).read_bytes())
    result = run(["./segwalk", "a", "b"], cwd=tree / "driverApp")
    assert (result.stdout, result.stderr, result.returncode) == (
        "libdemo1.so: sharedLib1Function(3)\n" + expected, "", 255)


@pytest.mark.parametrize("replace, closed", [(False, False), (True, True)])
def test_handle_closed_on_symbol_failure_only(tree, tmp_path, replace, closed):
    # The loader's "files" trace says when a link map is destroyed: by dlclose, not at exit.
    if replace:
        lib = build_lib(tmp_path / "fixture", NO_SYMBOL)
        (tree / "sharedLib2/libdemo2.so").write_bytes(lib.read_bytes())
    result = run(["./segwalk"], cwd=tree / "driverApp", extra_env={"LD_DEBUG": "files"})
    assert result.returncode == (255 if closed else 0)
    destroyed = "file=../sharedLib2/libdemo2.so [0];  destroying link map" in result.stderr
    assert destroyed == closed


def test_opened_with_global_visibility(tree, tmp_path):
    # RTLD_GLOBAL puts libdemo2.so in the global scope, so a library opened after it can
    # bind a reference to its function: this libdemo2.so opens such a library itself.
    probe = build_lib(tmp_path / "probe", """
void sharedLib2Function(int n);
void probe(void) { sharedLib2Function(0); }
""", name="libprobe.so")
    lib = build_lib(tmp_path / "fixture", """
#include <dlfcn.h>
#include <stdio.h>
void sharedLib2Function(int n)
{
    void *probe = dlopen("../sharedLib2/libprobe.so", RTLD_NOW);
    printf("probe %s n=%d\\n", probe ? "bound" : dlerror(), n);
}
""")
    (tree / "sharedLib2/libdemo2.so").write_bytes(lib.read_bytes())
    (tree / "sharedLib2/libprobe.so").write_bytes(probe.read_bytes())
    result = run(["./segwalk"], cwd=tree / "driverApp")
    assert (result.stdout, result.returncode) == (
        "libdemo1.so: sharedLib1Function(1)\nprobe bound n=1\n", 0)


@pytest.mark.parametrize("remove_own, expected", [
    (False, "libdemo2.so: sharedLib2Function(1)\n"),     # DT_RPATH comes first
    (True, "decoy sharedLib2Function(1)\n"),             # the decoy is only the fallback
])
def test_rpath_searched_before_ld_library_path(tree, tmp_path, remove_own, expected):
    decoy = build_lib(tmp_path / "decoy", """
#include <stdio.h>
void sharedLib2Function(int n) { printf("decoy sharedLib2Function(%d)\\n", n); }
""")
    if remove_own:
        (tree / "sharedLib2/libdemo2.so").unlink()
    result = run(["./segwalk"], cwd=tree / "driverApp",
                 extra_env={"LD_LIBRARY_PATH": decoy.parent})
    assert (result.stdout, result.returncode) == (
        "libdemo1.so: sharedLib1Function(1)\n" + expected, 0)


def test_started_elsewhere_the_relative_rpath_finds_nothing(tmp_path):
    program = built(f"{APP_DIR}/segwalk")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    result = run([program], cwd=elsewhere)
    assert result.stdout == ""
    assert result.stderr == (f"{program}: error while loading shared libraries: libdemo1.so: "
                             "cannot open shared object file: No such file or directory\n")
    assert result.returncode == 127

    # With libdemo1.so found another way, main runs and the dlopen fails.
    result = run([program], cwd=elsewhere,
                 extra_env={"LD_LIBRARY_PATH": built(f"{SUBSYS}/sharedLib1")})
    assert (result.stdout, result.stderr, result.returncode) == (
        "libdemo1.so: sharedLib1Function(1)\n" + LOAD_FAILED + NOT_FOUND + "\n", "", 255)
