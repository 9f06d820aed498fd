"""static_namespaces: one static library in two versions, each linked without -fPIC into a
namespaced shared library (libkelvo.so.1, libdrammel.so.1) that re-exports its functions;
which copy serves a summing function is decided by the loader's lookup order."""

import struct
import subprocess
from collections import Counter

import pytest

from conftest import ROOT, build_fixture, built, check_common_build, copy_tree, run

SUB = "static_namespaces"
ORIG = "staticLib_originalVersion"
NEWER = "staticLib_newerVersion"
APP_DIR = f"{SUB}/clientApp"

STATIC = "_ZL36staticlib_unexported_static_functioni"
UNEXPORTED = "_Z29staticlib_unexported_functioni"
FIRST = "_Z24staticlib_first_functioni"
SECOND = "_Z25staticlib_second_functioni"
THIRD = "_Z24staticlib_third_functioni"
FOURTH = "_Z25staticlib_fourth_functioni"

INT_MAX = 2**31 - 1
INT_MIN = -2**31


def archive_members(path):
    """[(name, header fields, bytes)] of a System V / GNU archive, symbol index left out."""
    data = path.read_bytes()
    assert data[:8] == b"!<arch>\n"
    pos, out = 8, []
    while pos < len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode().strip()
        fields = {"mtime": int(header[16:28]), "uid": int(header[28:34]),
                  "gid": int(header[34:40])}
        size = int(header[48:58])
        body = data[pos + 60:pos + 60 + size]
        pos += 60 + size + (size & 1)
        if name not in ("/", "//"):
            out.append((name.rstrip("/"), fields, body))
    return out


def cu_names(e):
    return {name for name, _ in e.compile_units()}


def check_unoptimised_non_pic(e):
    """Every compilation unit says it was compiled without optimisation and as
    non-position-independent code (the compiler records its options in DW_AT_producer)."""
    for _, options in e.compile_units():
        assert [o for o in options if o.startswith("-O")] == ["-O0"]
        assert "-fno-pie" in options
        assert not [o for o in options if o.lower() in ("-fpic", "-fpie")]


def c_string(e, address):
    """The NUL-terminated string at a link-time address (or section offset) of .rodata."""
    rodata = e.section(".rodata")
    data = rodata.data()
    start = address - rodata["sh_addr"]
    return data[start:data.index(b"\0", start)].decode()


def implicit_addend(e, offset):
    """The 32-bit value stored in .text at a relocation's offset (i386 REL relocations)."""
    text = e.section(".text")
    start = offset - text["sh_addr"]
    return struct.unpack("<i", text.data()[start:start + 4])[0]


# ---------------------------------------------------------------------------------------
# The static library's objects


@pytest.fixture(scope="module")
def objects(tmp_path_factory):
    """The staticlib object of each version, taken out of its archive, and helper_extras.o."""
    tmp = tmp_path_factory.mktemp("objects")
    out = {}
    for version in (ORIG, NEWER):
        members = archive_members(built(f"{SUB}/{version}/libstaticlib.a"))
        assert [name for name, _, _ in members] == ["staticlib.o"]
        # ar's deterministic mode: no time stamp, owner or group in the archive.
        assert members[0][1] == {"mtime": 0, "uid": 0, "gid": 0}
        path = tmp / f"{version}-staticlib.o"
        path.write_bytes(members[0][2])
        out[version] = path
    out["helper_extras"] = built(f"{SUB}/{ORIG}/helper_extras.o")
    return out


STATICLIB_OBJECT = dict(functions=[UNEXPORTED, FIRST, SECOND], local_functions=[STATIC],
                        names=["staticlib_unexported_static_function",
                               "staticlib_unexported_function", "staticlib_first_function",
                               "staticlib_second_function"])

# Both versions' objects are alike in everything read here.
OBJECT_CASES = {
    ORIG: dict(STATICLIB_OBJECT, source=f"{ORIG}/staticlib.cpp"),
    NEWER: dict(STATICLIB_OBJECT, source=f"{NEWER}/staticlib.cpp"),
    "helper_extras": dict(source=f"{ORIG}/helper_extras.cpp", functions=[THIRD, FOURTH],
                          local_functions=[],
                          names=["staticlib_third_function", "staticlib_fourth_function"]),
}


@pytest.mark.parametrize("which", list(OBJECT_CASES))
def test_object_properties(which, objects, elf):
    case = OBJECT_CASES[which]
    e = elf(objects[which])
    assert (e.elfclass, e.machine, e.type) == (32, "EM_386", "ET_REL")
    assert e.dwarf_versions() == {2}
    assert cu_names(e) == {case["source"]}
    check_unoptimised_non_pic(e)

    symbols = [s for s in e.symtab() if s.name and s.type != "STT_FILE"]
    funcs = {s.name: s for s in symbols if s.type == "STT_FUNC"}
    assert sorted(n for n, s in funcs.items() if s.bind == "STB_GLOBAL") == sorted(
        case["functions"])
    assert all(funcs[n].visibility == "STV_DEFAULT" for n in case["functions"])
    assert sorted(n for n, s in funcs.items() if s.bind == "STB_LOCAL") == case[
        "local_functions"]
    assert [s.name for s in symbols if not s.defined] == ["puts"]
    # Mangled names only: no plain name beginning with staticlib.
    assert not [s.name for s in symbols if s.name.startswith("staticlib")]

    # Not position-independent: per function, the absolute address of its name in the
    # read-only data, then a PC-relative call of puts. The call to the file-local
    # function needs no relocation.
    text_relocs = []
    for r in e.relocations(".rel.text"):
        if r.type == "R_386_32":
            assert r.symbol == ""   # the section symbol of .rodata
            text_relocs.append((r.type, c_string(e, implicit_addend(e, r.offset))))
        else:
            text_relocs.append((r.type, r.symbol))
    assert text_relocs == [pair for name in case["names"]
                           for pair in (("R_386_32", name), ("R_386_PC32", "puts"))]


# ---------------------------------------------------------------------------------------
# The static library's behaviour, through a small program linked with its objects

DRIVER = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
extern int f_static(int) __asm__("_ZL36staticlib_unexported_static_functioni");
extern int f_unexported(int) __asm__("_Z29staticlib_unexported_functioni");
extern int f_first(int) __asm__("_Z24staticlib_first_functioni");
extern int f_second(int) __asm__("_Z25staticlib_second_functioni");
extern int f_third(int) __asm__("_Z24staticlib_third_functioni") __attribute__((weak));
extern int f_fourth(int) __asm__("_Z25staticlib_fourth_functioni") __attribute__((weak));
static const struct { const char *name; int (*fn)(int); } table[] = {
    {"staticlib_unexported_static_function", f_static},
    {"staticlib_unexported_function", f_unexported},
    {"staticlib_first_function", f_first},
    {"staticlib_second_function", f_second},
    {"staticlib_third_function", f_third},
    {"staticlib_fourth_function", f_fourth},
};
int main(int argc, char **argv)
{
    if (argc != 3) return 3;
    for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i)
        if (strcmp(table[i].name, argv[1]) == 0 && table[i].fn) {
            printf("= %d\n", table[i].fn((int)strtol(argv[2], NULL, 10)));
            return 0;
        }
    return 2;
}
"""


@pytest.fixture(scope="module")
def drivers(objects, tmp_path_factory):
    """Per version, a program linked with that version's staticlib object, in which the
    file-local function is made global with objcopy so that the program can call it too;
    the original version's program also links helper_extras.o."""
    tmp = tmp_path_factory.mktemp("drivers")
    (tmp / "driver.c").write_text(DRIVER)
    build_fixture("gcc", "-m32", "-fno-pie", "-c", "driver.c", "-o", "driver.o", cwd=tmp)
    out = {}
    for version in (ORIG, NEWER):
        opened = tmp / f"{version}-staticlib.o"
        subprocess.run(["objcopy", f"--globalize-symbol={STATIC}", str(objects[version]),
                        str(opened)], check=True)
        extra = [str(objects["helper_extras"])] if version == ORIG else []
        subprocess.run(["gcc", "-m32", "-no-pie", "driver.o", str(opened), *extra,
                        "-o", f"driver-{version}"], cwd=tmp, check=True)
        out[version] = tmp / f"driver-{version}"
    return out


UNEXPORTED_LINES = ["staticlib_unexported_function", "staticlib_unexported_static_function"]

STATIC_CASES = [
    # version, function, argument, result
    (ORIG, "staticlib_first_function", 1, 2),
    (NEWER, "staticlib_first_function", 1, 101),
    (ORIG, "staticlib_second_function", 2, 4),
    (NEWER, "staticlib_second_function", 2, 202),
    # A plain 32-bit addition: wraps at the top of the range.
    (ORIG, "staticlib_first_function", INT_MAX, INT_MIN),
    (NEWER, "staticlib_second_function", INT_MAX, INT_MIN + 199),
    (ORIG, "staticlib_unexported_static_function", 0, 64),
    (NEWER, "staticlib_unexported_static_function", INT_MAX, INT_MIN + 63),
    (ORIG, "staticlib_third_function", 1, 2),
    (ORIG, "staticlib_fourth_function", 2, 4),
    (ORIG, "staticlib_fourth_function", INT_MAX, INT_MIN + 1),
]


@pytest.mark.parametrize("version, function, argument, result", STATIC_CASES)
def test_static_function(drivers, version, function, argument, result):
    program = drivers[version]
    proc = run([f"./{program.name}", function, argument], cwd=program.parent)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout == f"{function}\n= {result}\n"


@pytest.mark.parametrize("version", [ORIG, NEWER])
@pytest.mark.parametrize("argument", [0, 1, -5, 1000])
def test_unexported_function_ignores_its_argument(drivers, version, argument):
    program = drivers[version]
    proc = run([f"./{program.name}", "staticlib_unexported_function", argument],
               cwd=program.parent)
    assert proc.returncode == 0
    assert proc.stdout.splitlines() == UNEXPORTED_LINES + ["= 192"]


# ---------------------------------------------------------------------------------------
# The shared libraries' build properties

LIBS = {
    "libkelvo.so.1": dict(dir="shlib_linkedWithNewerVersion", static=NEWER, ns="shlib_newer",
                          summing="_ZN11shlib_newer20shlib_newer_functionEv",
                          extra="_ZN11shlib_newer26shlib_newer_extra_functionEv",
                          same="_ZN11shlib_newer36purposefully_identical_function_nameEv",
                          own_sum=303, same_value=343, first_addend=100),
    "libdrammel.so.1": dict(dir="shlib_linkedWithOriginalVersion", static=ORIG,
                            ns="shlib_original",
                            summing="_ZN14shlib_original23shlib_original_functionEv",
                            extra="_ZN14shlib_original29shlib_original_extra_functionEv",
                            same="_ZN14shlib_original36purposefully_identical_function_nameEv",
                            own_sum=6, same_value=8, first_addend=1),
}


def lib_path(soname):
    return built(f"{SUB}/{LIBS[soname]['dir']}/{soname}")


@pytest.mark.parametrize("soname", list(LIBS))
def test_library_dynamic_section(soname, elf):
    lib = LIBS[soname]
    e = elf(lib_path(soname))
    check_common_build(e, 32, "EM_386", program=False)
    assert e.type == "ET_DYN"
    assert e.soname == soname
    assert e.needed == ["libc.so.6"]
    assert (e.rpath, e.runpath, e.interp) == (None, None, None)
    # Text relocations; no symbolic binding. binutils 2.40 writes DF_TEXTREL in a DT_FLAGS
    # entry beside DT_TEXTREL, and nothing else there.
    assert e.has_tag("DT_TEXTREL")
    assert not e.has_tag("DT_SYMBOLIC")
    assert e.flags == 0x4
    assert e.version_defs() == []
    assert e.version_needs() == [("libc.so.6", [("GLIBC_2.0", 0), ("GLIBC_2.1.3", 0)])]
    assert cu_names(e) == {f"{lib['dir']}/shlib.cpp", f"{lib['dir']}/extra_shlib_stuff.cpp",
                           f"{lib['static']}/staticlib.cpp"}
    check_unoptimised_non_pic(e)


@pytest.mark.parametrize("soname", list(LIBS))
def test_library_symbols(soname, elf):
    lib = LIBS[soname]
    e = elf(lib_path(soname))
    exported = e.exported()
    assert sorted(exported) == sorted([lib["summing"], lib["extra"], lib["same"], FIRST,
                                       SECOND, UNEXPORTED])
    assert {(s.bind, s.type, s.visibility, s.version) for s in exported.values()} == {
        ("STB_GLOBAL", "STT_FUNC", "STV_DEFAULT", None)}
    imported = {n: (s.bind, s.version) for n, s in e.imported().items()}
    # The start-up code of GCC 12 refers to the transactional-memory hooks, not to
    # _Jv_RegisterClasses.
    assert imported == {
        "puts": ("STB_GLOBAL", "GLIBC_2.0"),
        "__cxa_finalize": ("STB_WEAK", "GLIBC_2.1.3"),
        "__gmon_start__": ("STB_WEAK", None),
        "_ITM_deregisterTMCloneTable": ("STB_WEAK", None),
        "_ITM_registerTMCloneTable": ("STB_WEAK", None),
    }
    # The file-local function is in the static symbol table only.
    assert e.locals()[STATIC].type == "STT_FUNC"
    assert STATIC not in {s.name for s in e.dynsyms()}
    # helper_extras' functions are not in; no plain staticlib name anywhere.
    names = {s.name for s in e.symtab() + e.dynsyms() if s.type != "STT_FILE"}
    assert not names & {THIRD, FOURTH}
    assert not [n for n in names if n.startswith("staticlib") or n.startswith(lib["ns"])]


@pytest.mark.parametrize("soname", list(LIBS))
def test_library_text_relocations(soname, elf):
    lib = LIBS[soname]
    e = elf(lib_path(soname))
    text = e.section(".text")
    lo, hi = text["sh_addr"], text["sh_addr"] + text["sh_size"]
    in_text = [r for r in e.relocations(".rel.dyn") if lo <= r.offset < hi]
    assert Counter((r.type, r.symbol) for r in in_text) == Counter({
        ("R_386_RELATIVE", ""): 5, ("R_386_PC32", "puts"): 5,
        ("R_386_PC32", FIRST): 1, ("R_386_PC32", SECOND): 1})
    # Each relative relocation is the absolute address of a printed name.
    assert sorted(c_string(e, implicit_addend(e, r.offset)) for r in in_text
                  if r.type == "R_386_RELATIVE") == sorted([
        "staticlib_unexported_static_function", "staticlib_unexported_function",
        "staticlib_first_function", "staticlib_second_function",
        f"{lib['ns']}_extra_function"])
    # The two calls into the static library are in the summing function itself, and no
    # call goes through the procedure linkage table.
    summing = e.symtab_by_name()[lib["summing"]]
    assert all(summing.value <= r.offset < summing.value + summing.size
               for r in in_text if r.symbol in (FIRST, SECOND))
    assert not [r for r in e.relocations() if r.type == "R_386_JUMP_SLOT"]


def test_no_build_path_in_deliverables():
    for rel in (f"{ORIG}/libstaticlib.a", f"{NEWER}/libstaticlib.a", f"{ORIG}/helper_extras.o",
                f"{LIBS['libkelvo.so.1']['dir']}/libkelvo.so.1",
                f"{LIBS['libdrammel.so.1']['dir']}/libdrammel.so.1", "clientApp/nsclient"):
        assert str(ROOT).encode() not in built(f"{SUB}/{rel}").read_bytes(), rel


# ---------------------------------------------------------------------------------------
# The shared libraries' behaviour, through the nsclient companion


def client_output(sonames, mode, sums):
    """What nsclient prints for libraries opened in this order, with these summing results."""
    libs = [LIBS[s] for s in sonames]
    lines = [f"opened {s} with {mode}" for s in sonames]
    for s, lib, total in zip(sonames, libs, sums):
        lines += [f"calling {lib['ns']}::{lib['ns']}_function() in {s}",
                  "staticlib_first_function", "staticlib_second_function", f"returned {total}"]
    for s, lib in zip(sonames, libs):
        lines += [f"calling {lib['ns']}::{lib['ns']}_extra_function() in {s}",
                  f"{lib['ns']}_extra_function", "returned 0"]
    for s, lib in zip(sonames, libs):
        lines += [f"calling {lib['ns']}::purposefully_identical_function_name() in {s}",
                  f"returned {lib['same_value']}"]
    for s in sonames:
        lines += [f"calling staticlib_unexported_function(1000) in {s}", *UNEXPORTED_LINES,
                  "returned 192"]
    # The program's own lookup: the first library in the global scope serves it.
    if mode == "RTLD_GLOBAL":
        lines += ["calling staticlib_first_function(0) from the program's scope",
                  "staticlib_first_function", f"returned {LIBS[sonames[0]]['first_addend']}",
                  "calling staticlib_unexported_function(1000) from the program's scope",
                  *UNEXPORTED_LINES, "returned 192"]
    else:
        lines += ["staticlib_first_function(0): not in the program's scope",
                  "staticlib_unexported_function(1000): not in the program's scope"]
    return "\n".join(lines) + "\n"


KELVO, DRAMMEL = "libkelvo.so.1", "libdrammel.so.1"

CLIENT_CASES = [
    # arguments, visibility, the summing functions' results in that order
    ([KELVO], "RTLD_GLOBAL", [303]),
    ([DRAMMEL], "RTLD_GLOBAL", [6]),
    # Both in the global scope: the first library's copy serves both.
    ([KELVO, DRAMMEL], "RTLD_GLOBAL", [303, 303]),
    ([DRAMMEL, KELVO], "RTLD_GLOBAL", [6, 6]),
    # Local visibility: each library's own copy.
    (["-local", KELVO, DRAMMEL], "RTLD_LOCAL", [303, 6]),
    (["-local", DRAMMEL, KELVO], "RTLD_LOCAL", [6, 303]),
]


@pytest.mark.parametrize("args, mode, sums", CLIENT_CASES)
def test_client(args, mode, sums):
    proc = run(["./nsclient", *args], cwd=built(APP_DIR))
    sonames = [a for a in args if a != "-local"]
    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout == client_output(sonames, mode, sums)


def test_local_visibility_still_looks_in_the_global_scope_first(tmp_path):
    """A preloaded object that defines the static library's names serves both summing
    functions, even with the libraries opened locally: the calls are bound by lookup."""
    (tmp_path / "decoy.cpp").write_text(
        "#include <stdio.h>\n"
        "int staticlib_first_function(int x) { puts(\"decoy first\"); return x + 1000; }\n"
        "int staticlib_second_function(int x) { puts(\"decoy second\"); return x + 2000; }\n")
    build_fixture("g++", "-m32", "-shared", "-fPIC", "decoy.cpp", "-o", "libdecoy.so",
                  cwd=tmp_path)
    proc = run(["./nsclient", "-local", KELVO, DRAMMEL], cwd=built(APP_DIR),
               extra_env={"LD_PRELOAD": tmp_path / "libdecoy.so"})
    assert proc.returncode == 0
    expected = client_output([KELVO, DRAMMEL], "RTLD_LOCAL", [3003, 3003]).replace(
        "staticlib_first_function\nstaticlib_second_function\n",
        "decoy first\ndecoy second\n").replace(
        "staticlib_first_function(0): not in the program's scope\n",
        "calling staticlib_first_function(0) from the program's scope\n"
        "decoy first\nreturned 1000\n")
    assert proc.stdout == expected


USAGE = ("usage: nsclient [-local] LIBRARY [LIBRARY] "
         "(LIBRARY: libkelvo.so.1 or libdrammel.so.1)\n")


@pytest.mark.parametrize("args", [[], ["-local"], ["libfoo.so"], [KELVO, "libc.so.6"],
                                  [KELVO, DRAMMEL, KELVO]])
def test_client_usage(args):
    proc = run(["./nsclient", *args], cwd=built(APP_DIR))
    assert (proc.returncode, proc.stdout) == (2, USAGE)


def test_client_reports_a_missing_library(tmp_path):
    tree = copy_tree(built(SUB), tmp_path / SUB)
    (tree / LIBS[DRAMMEL]["dir"] / DRAMMEL).unlink()
    proc = run(["./nsclient", KELVO, DRAMMEL], cwd=tree / "clientApp")
    assert proc.returncode == 1
    assert proc.stdout == (
        f"opened {KELVO} with RTLD_GLOBAL\n"
        f"cannot open {DRAMMEL}: {DRAMMEL}: cannot open shared object file: "
        "No such file or directory\n")


def test_client_build_properties(elf):
    e = elf(built(f"{APP_DIR}/nsclient"))
    check_common_build(e, 32, "EM_386", program=True)
    assert e.interp == "/lib/ld-linux.so.2"
    assert e.needed == ["libc.so.6"]
    # Found beside the program, whatever the working directory.
    assert e.rpath is None
    assert e.runpath == ("$ORIGIN/../shlib_linkedWithNewerVersion:"
                         "$ORIGIN/../shlib_linkedWithOriginalVersion")
