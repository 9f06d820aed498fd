"""libmarbet.so with its non-PIC static part, msgstatic.o, and the path-bound clients.

pathclient_rel names the library "../deploy/libmarbet.so", pathclient_bare "libmarbet.so"
with the RUNPATH "../deploy:./deploy"; both forms are resolved from the working directory.
Tests that need to tell which copy of the library was loaded use small fixture libraries
whose printMessage names the copy.
"""

import subprocess
from pathlib import Path

import pytest
from elftools.elf.relocation import RelocationSection

from conftest import build_fixture, built, check_common_build, copy_tree, run

SUB = "path_binding"
LIB = f"{SUB}/deploy/libmarbet.so"
CLIENTS = {"pathclient_rel": "../deploy/libmarbet.so", "pathclient_bare": "libmarbet.so"}

RUNNING = "Running the function exported from the shared library\n"
TWO_LINES = RUNNING + "Executing printStaticLibMessage(1)\n"


def compile_fixture(tmp, name, source, args):
    """Compile a C source with gcc (i386 unless args say otherwise) into tmp/name."""
    src = Path(tmp) / (name + ".c")
    src.write_text(source)
    build_fixture("gcc", src, *args, "-o", Path(tmp) / name)
    return Path(tmp) / name


def symbol_in(e, name):
    return e.symtab_by_name()[name]


def read_vaddr(e, vaddr, size):
    """The bytes at a virtual address of a linked file."""
    for seg in e.segments():
        start = seg["p_vaddr"]
        if seg["p_type"] == "PT_LOAD" and start <= vaddr < start + seg["p_filesz"]:
            return seg.data()[vaddr - start:vaddr - start + size]
    raise AssertionError(f"address {vaddr:#x} is in no loaded segment")


def c_string_at(e, vaddr):
    data = read_vaddr(e, vaddr, 64)
    return data[:data.index(b"\0") + 1]


# ---------------------------------------------------------------------------------------
# libmarbet.so


@pytest.fixture
def lib(elf):
    return elf(built(LIB))


def test_library_dynamic_section(lib):
    check_common_build(lib, 32, "EM_386", program=False, dwarf=None)
    assert lib.type == "ET_DYN"
    assert lib.soname is None
    assert lib.needed == ["libc.so.6"]
    assert (lib.rpath, lib.runpath, lib.interp) == (None, None, None)
    assert lib.has_tag("DT_TEXTREL")
    # binutils 2.40 also sets DF_TEXTREL in DT_FLAGS beside the DT_TEXTREL entry.
    assert lib.flags & 0x4


def test_library_symbols(lib):
    exported = lib.exported()
    assert set(exported) == {"printMessage", "printStaticLibMessage"}
    for sym in exported.values():
        assert (sym.bind, sym.type, sym.visibility, sym.version) == (
            "STB_GLOBAL", "STT_FUNC", "STV_DEFAULT", None)
    # printMessage first, then the static part.
    assert exported["printMessage"].value < exported["printStaticLibMessage"].value
    assert lib.version_defs() == []

    imported = lib.imported()
    assert imported["puts"].version == "GLIBC_2.0"
    assert imported["__printf_chk"].version == "GLIBC_2.3.4"
    assert (imported["__cxa_finalize"].bind, imported["__cxa_finalize"].version) == (
        "STB_WEAK", "GLIBC_2.1.3")
    # Everything else imported is the start-up code's weak references.
    assert all(s.bind == "STB_WEAK" for n, s in imported.items()
               if n not in ("puts", "__printf_chk"))


def test_text_relocations_patch_the_static_part_only(lib):
    static = symbol_in(lib, "printStaticLibMessage")
    message = symbol_in(lib, "printMessage")

    def inside(sym, r):
        return sym.value <= r.offset < sym.value + sym.size

    dyn = lib.relocations(".rel.dyn")
    in_static = sorted((r.type, r.symbol) for r in dyn if inside(static, r))
    assert in_static == [("R_386_PC32", "__printf_chk"),
                         ("R_386_RELATIVE", ""), ("R_386_RELATIVE", "")]
    assert not [r for r in dyn if inside(message, r)]

    # The two absolute addresses (REL: the link-time address is in the code itself) are
    # those of the format string and of the 22-byte function-name constant.
    targets = sorted(c_string_at(lib, int.from_bytes(read_vaddr(lib, r.offset, 4), "little"))
                     for r in dyn if inside(static, r) and r.type == "R_386_RELATIVE")
    assert targets == [b"Executing %s(%d)\n\0", b"printStaticLibMessage\0"]

    # puts and the exported static part go through the PLT; __printf_chk has no slot.
    plt = {r.symbol: r.type for r in lib.relocations(".rel.plt")}
    assert plt == {"puts": "R_386_JUMP_SLOT", "printStaticLibMessage": "R_386_JUMP_SLOT"}


def test_static_part_is_optimised_and_fortified(lib):
    """No frame pointer, and the fortified __printf_chk called with the flag 1."""
    static = symbol_in(lib, "printStaticLibMessage")
    code = read_vaddr(lib, static.value, static.size)
    assert code[:1] != b"\x55", "printStaticLibMessage sets up a frame pointer"
    calls = [r.offset - static.value - 1 for r in lib.relocations(".rel.dyn")
             if r.symbol == "__printf_chk"]
    assert len(calls) == 1
    call = calls[0]
    assert code[call] == 0xE8
    assert code[call - 2:call] == b"\x6a\x01"          # push $0x1, the last argument pushed


# ---------------------------------------------------------------------------------------
# msgstatic.o: the static part for x86-64, large code model


def relocation_targets(e, section):
    """[(type, symbol or section name)] of one relocation section, in order."""
    sec = e.section(section)
    assert isinstance(sec, RelocationSection)
    symtab = e.elf.get_section(sec["sh_link"])
    out = []
    for rel, plain in zip(sec.iter_relocations(), e.relocations(section)):
        sym = symtab.get_symbol(rel["r_info_sym"])
        name = sym.name
        if sym["st_info"]["type"] == "STT_SECTION":
            name = e.elf.get_section(sym["st_shndx"]).name
        out.append((plain.type, name))
    return out


def test_msgstatic_object(elf):
    obj = elf(built(f"{SUB}/msgstatic.o"))
    assert (obj.elfclass, obj.machine, obj.type) == (64, "EM_X86_64", "ET_REL")
    assert obj.dwarf_versions() == set()
    # Every address is a 64-bit absolute value: the strings and the call target alike.
    # GCC 12 puts the function-name constant into the mergeable string section beside the
    # format string, so two of the three point into .rodata.str1.1.
    assert relocation_targets(obj, ".rela.text") == [
        ("R_X86_64_64", ".rodata.str1.1"),
        ("R_X86_64_64", ".rodata.str1.1"),
        ("R_X86_64_64", "__printf_chk"),
    ]
    syms = obj.symtab_by_name()
    func = syms["printStaticLibMessage"]
    assert (func.bind, func.type, func.defined) == ("STB_GLOBAL", "STT_FUNC", True)
    assert {n for n, s in syms.items() if not s.defined} == {"__printf_chk"}
    # The function ends in a tail jump through a register (jmp *%reg: ff /4, mod 11).
    code = obj.section(".text").data()[func.value:func.value + func.size]
    assert code[-2] == 0xFF and 0xE0 <= code[-1] <= 0xE7


def test_msgstatic_links_into_x86_64_shared_object(tmp_path, elf):
    obj = built(f"{SUB}/msgstatic.o")
    so = tmp_path / "libmsg64.so"
    link = subprocess.run(["gcc", "-m64", "-shared", "-Wl,-z,notext", str(obj), "-o", str(so)],
                          capture_output=True, text=True)
    assert link.returncode == 0, link.stderr
    assert elf(so).textrel
    prog = compile_fixture(tmp_path, "call64",
                           "void printStaticLibMessage(int);\n"
                           "int main(void) { printStaticLibMessage(1); return 0; }\n",
                           ["-m64", f"-L{tmp_path}", "-Wl,--no-as-needed", "-lmsg64"])
    result = run([prog], cwd=tmp_path, extra_env={"LD_LIBRARY_PATH": tmp_path})
    assert (result.stdout, result.returncode) == ("Executing printStaticLibMessage(1)\n", 0)


# ---------------------------------------------------------------------------------------
# What the library's functions print


@pytest.fixture(scope="module")
def deploy():
    return built(LIB).parent


def test_static_part_prints_its_argument(tmp_path, deploy):
    prog = compile_fixture(tmp_path, "callstatic",
                           "void printStaticLibMessage(int);\n"
                           "int main(void) { printStaticLibMessage(0);"
                           " printStaticLibMessage(-1); return 0; }\n",
                           ["-m32", f"-L{deploy}", "-lmarbet"])
    result = run([prog], cwd=tmp_path, extra_env={"LD_LIBRARY_PATH": deploy})
    assert result.stdout == ("Executing printStaticLibMessage(0)\n"
                             "Executing printStaticLibMessage(-1)\n")
    assert (result.returncode, result.stderr) == (0, "")


def test_program_definition_of_static_part_interposes(tmp_path, deploy):
    # The program defines printStaticLibMessage; the link editor exports it because the
    # library refers to it, and the library's PLT call binds to the program's copy.
    prog = compile_fixture(tmp_path, "interposer",
                           "#include <stdio.h>\n"
                           "void printMessage(void);\n"
                           "void printStaticLibMessage(int n)"
                           " { printf(\"the program's own printStaticLibMessage(%d)\\n\", n); }\n"
                           "int main(void) { printMessage(); return 0; }\n",
                           ["-m32", f"-L{deploy}", "-lmarbet"])
    result = run([prog], cwd=tmp_path, extra_env={"LD_LIBRARY_PATH": deploy})
    assert result.stdout == RUNNING + "the program's own printStaticLibMessage(1)\n"
    assert result.returncode == 0


# ---------------------------------------------------------------------------------------
# The clients' files


@pytest.mark.parametrize("client, first_needed", CLIENTS.items())
def test_client_properties(elf, client, first_needed):
    e = elf(built(f"{SUB}/clientApp/{client}"))
    check_common_build(e, 32, "EM_386", program=True, dwarf=None)
    assert e.interp == "/lib/ld-linux.so.2"
    assert e.needed == [first_needed, "libc.so.6"]
    assert (e.runpath, e.rpath) == ("../deploy:./deploy", None)
    assert not e.textrel
    imported = e.imported()
    assert imported["printMessage"].version is None
    # printMessage is called through the PLT and bound at its first call.
    slots = {r.symbol: r.type for r in e.relocations(".rel.plt")}
    assert slots["printMessage"] == "R_386_JUMP_SLOT"
    # glibc 2.34 and later version the start-up entry GLIBC_2.34.
    assert imported["__libc_start_main"].version == "GLIBC_2.34"
    assert set(e.exported()) <= {"_IO_stdin_used"}
    assert "main" in e.symtab_by_name()


def test_clients_differ_in_first_needed_only(elf):
    rel, bare = (elf(built(f"{SUB}/clientApp/{c}")) for c in CLIENTS)

    def names(e):
        return [(t, v) for t, v in e.dynamic_tags() if isinstance(v, str)]

    assert names(rel)[0] != names(bare)[0]
    assert names(rel)[1:] == names(bare)[1:]
    assert rel.interp == bare.interp


# ---------------------------------------------------------------------------------------
# Where the loader looks: the working directory decides


@pytest.fixture
def tree(tmp_path):
    """A copy of the demonstration, top/deploy/libmarbet.so and top/clientApp/<clients>,
    and beside it a directory with no deploy in or next to it, elsewhere/."""
    top = copy_tree(built(SUB), tmp_path / "top")
    (tmp_path / "elsewhere").mkdir()
    return top


def loader_refused(result, needed):
    return (result.returncode == 127 and result.stdout == ""
            and f"error while loading shared libraries: {needed}: cannot open shared object"
            in result.stderr)


# cwd (below top), how the client is named from there, LD_LIBRARY_PATH, which start
WHERE = [
    ("clientApp", "./{}", None, {"pathclient_rel", "pathclient_bare"}),
    ("clientApp", "{top}/clientApp/{}", None, {"pathclient_rel", "pathclient_bare"}),
    (".", "clientApp/{}", None, {"pathclient_bare"}),
    (".", "{top}/clientApp/{}", None, {"pathclient_bare"}),
    ("../elsewhere", "../top/clientApp/{}", None, set()),
    ("../elsewhere", "{top}/clientApp/{}", None, set()),
    ("../elsewhere", "{top}/clientApp/{}", "{top}/deploy", {"pathclient_bare"}),
]


@pytest.mark.parametrize("cwd, program, ldpath, starting", WHERE)
def test_working_directory_decides(tree, cwd, program, ldpath, starting):
    env = {"LD_LIBRARY_PATH": ldpath.format(top=tree)} if ldpath else None
    for client, needed in CLIENTS.items():
        result = run([program.format(client, top=tree)], cwd=tree / cwd, extra_env=env)
        if client in starting:
            assert (result.stdout, result.stderr, result.returncode) == (TWO_LINES, "", 0)
        else:
            assert loader_refused(result, needed), result


@pytest.fixture(scope="module")
def marked_libs(tmp_path_factory):
    """Fixture copies of libmarbet.so whose printMessage names the copy."""
    out = tmp_path_factory.mktemp("marked")
    libs = {}
    for copy, dirname in (("../deploy", "up"), ("./deploy", "here"), ("LD_LIBRARY_PATH", "env")):
        d = out / dirname
        d.mkdir()
        libs[copy] = compile_fixture(
            d, "libmarbet.so",
            "#include <stdio.h>\n"
            f"void printMessage(void) {{ puts(\"printMessage of the {copy} copy\"); }}\n",
            ["-m32", "-shared", "-fPIC"])
    return libs


# copies present (besides LD_LIBRARY_PATH's), LD_LIBRARY_PATH set, expected copy per client
COPIES = [
    (("../deploy", "./deploy"), False, {"pathclient_rel": "../deploy",
                                       "pathclient_bare": "../deploy"}),
    (("./deploy",), False, {"pathclient_rel": None, "pathclient_bare": "./deploy"}),
    (("../deploy", "./deploy"), True, {"pathclient_rel": "../deploy",
                                      "pathclient_bare": "LD_LIBRARY_PATH"}),
]


@pytest.mark.parametrize("present, ldpath, expected", COPIES)
def test_which_copy_is_loaded(tmp_path, marked_libs, present, ldpath, expected):
    top = tmp_path / "top"
    app = copy_tree(built(f"{SUB}/clientApp"), top / "clientApp")
    places = {"../deploy": top / "deploy", "./deploy": app / "deploy"}
    for copy in present:
        places[copy].mkdir()
        places[copy].joinpath("libmarbet.so").write_bytes(marked_libs[copy].read_bytes())
    env = {"LD_LIBRARY_PATH": marked_libs["LD_LIBRARY_PATH"].parent} if ldpath else None
    for client, copy in expected.items():
        result = run([f"./{client}"], cwd=app, extra_env=env)
        if copy is None:
            assert loader_refused(result, CLIENTS[client]), result
        else:
            assert (result.stdout, result.returncode) == (
                f"printMessage of the {copy} copy\n", 0)


# ---------------------------------------------------------------------------------------
# Non-PIC x86-64 code of the small code model in a shared object: calls link, an absolute
# address does not.


def test_x86_64_code_that_only_calls_links_without_text_relocations(elf):
    o = elf(built(f"{SUB}/callsonly64.o"))
    assert (o.elfclass, o.type) == (64, "ET_REL")
    assert [(r.type, r.symbol) for r in o.relocations(".rela.text")] == \
        [("R_X86_64_PLT32", "printStaticLibMessage")] * 2
    lib = elf(built(f"{SUB}/libcallsonly64.so"))
    assert (lib.elfclass, lib.type, lib.textrel) == (64, "ET_DYN", False)
    assert "printTwoMessages" in lib.exported()
    # The calls go through the library's own PLT; the loader fills its slot.
    assert {(r.type, r.symbol) for r in lib.relocations(".rela.plt")} == \
        {("R_X86_64_JUMP_SLOT", "printStaticLibMessage")}


def test_x86_64_absolute_address_does_not_link_into_a_shared_object(elf, tmp_path):
    o = elf(built(f"{SUB}/msgsmall64.o"))
    # The strings' addresses, 32-bit absolute values written into the code.
    assert "R_X86_64_32" in {r.type for r in o.relocations(".rela.text")}
    # The link the README gives, typed in a copy of the directory: it fails, writes nothing,
    # and ld names the relocation and the cure.
    copy = tmp_path / "p"
    copy.mkdir()
    (copy / "msgsmall64.o").write_bytes(built(f"{SUB}/msgsmall64.o").read_bytes())
    done = subprocess.run(["gcc", "-m64", "-shared", "msgsmall64.o", "-o", "libmsgsmall64.so"],
                          cwd=copy, capture_output=True, text=True,
                          env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
    assert done.returncode == 1
    assert ("msgsmall64.o: relocation R_X86_64_32 against `.rodata.str1.1' can not be used "
            "when making a shared object; recompile with -fPIC") in done.stderr
    assert not (copy / "libmsgsmall64.so").exists()
