"""overloads: one function name with two parameter lists, and a small class."""

import struct
import subprocess

import pytest
from elftools.dwarf.callframe import FDE

from conftest import (BASE_ENV, ROOT, TREE_ARCH, built, check_common_build, facts_of,
                      merge_needs, program_loader, run, target_compiler,
                      toolchain_imports, tree_facts)

DIR = "overloads"
ONE = "_Z29function_with_duplicated_namei"
TWO = "_Z29function_with_duplicated_nameii"
LINES = "function_with_duplicated_name(x)\nfunction_with_duplicated_name(x,y)\n"


@pytest.fixture
def prog(elf):
    return elf(built(f"{DIR}/overloads"))


def test_build_properties(prog):
    check_common_build(prog, 32, "EM_386", program=True)
    assert prog.interp == program_loader("/lib/ld-linux.so.2")
    # libm, which g++ adds to every link, is left out: nothing uses it.
    assert prog.needed == ["libstdc++.so.6", "libgcc_s.so.1", "libc.so.6"]
    assert (prog.rpath, prog.runpath, prog.soname) == (None, None, None)
    assert not prog.textrel


# A program that includes <iostream> and does nothing, built as overloads is: it imports
# what the start-up code and <iostream> bring, which depends on the compiler generation
# (GCC 12: the std::ios_base::Init constructor and destructor, __cxa_atexit@GLIBC_2.1.3;
# GCC 13 and later: std::ios_base_library_init@GLIBCXX_3.4.32), and __libc_start_main and
# the weak __gmon_start__ in both.
STARTUP_PROBE = "#include <iostream>\nint main() { return 0; }\n"
PROBE_FLAGS = ("-O0", "-fno-pie", "-no-pie", "-Wl,--as-needed")
OWN_IMPORTS = {
    "_ZStlsISt11char_traitsIcEERSt13basic_ostreamIcT_ES5_PKc": ("STB_GLOBAL", "GLIBCXX_3.4"),
    "_ZNSolsEPFRSoS_E": ("STB_GLOBAL", "GLIBCXX_3.4"),
    "_ZSt4endlIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_": ("STB_GLOBAL", "GLIBCXX_3.4"),
    "__gxx_personality_v0": ("STB_GLOBAL", "CXXABI_1.3"),
    "_Unwind_Resume": ("STB_GLOBAL", "GCC_3.0"),
}


def test_dynamic_symbols(prog):
    facts = facts_of(prog)
    exported = prog.exported()
    # Besides what the start-up files export (i386: _IO_stdin_used).
    assert set(exported) == {"_ZSt4cout"} | facts["program_exports"]
    assert exported["_ZSt4cout"].version == "GLIBCXX_3.4"
    # cout lives in the program's own data, copied there from libstdc++.so.6 at start-up.
    copies = {r.symbol for r in prog.relocations(facts["rel_dyn"])
              if r.type == facts["COPY"]}
    assert copies == {"_ZSt4cout"}

    # On top of what every such program imports (see STARTUP_PROBE), exactly the stream
    # output it uses and the unwinding behind its cleanup region.
    compiler, *flags = target_compiler("g++", "-m32")
    base_imports, base_needs = toolchain_imports(compiler, STARTUP_PROBE, *flags, *PROBE_FLAGS)
    assert not set(OWN_IMPORTS) & set(base_imports)
    imported = {name: (s.bind, s.version) for name, s in prog.imported().items()}
    assert imported == {**base_imports, **OWN_IMPORTS}
    needs = {lib: set(v for v, _ in versions) for lib, versions in prog.version_needs()}
    assert needs == merge_needs(base_needs, {
        "libstdc++.so.6": {"CXXABI_1.3", "GLIBCXX_3.4"},
        "libgcc_s.so.1": {"GCC_3.0"},
    })


def test_own_functions_in_static_symbol_table(prog):
    syms = prog.symtab_by_name()
    binds = {name: (syms[name].bind, syms[name].type) for name in (
        ONE, TWO, "main", "_ZN5CTestC1Ev", "_ZN5CTestC2Ev", "_ZN5CTestD1Ev",
        "_ZN5CTestD2Ev", "_ZN5CTest7runTestEv")}
    assert binds == {
        ONE: ("STB_GLOBAL", "STT_FUNC"),
        TWO: ("STB_GLOBAL", "STT_FUNC"),
        "main": ("STB_GLOBAL", "STT_FUNC"),
        "_ZN5CTestC1Ev": ("STB_WEAK", "STT_FUNC"),
        "_ZN5CTestC2Ev": ("STB_WEAK", "STT_FUNC"),
        "_ZN5CTestD1Ev": ("STB_WEAK", "STT_FUNC"),
        "_ZN5CTestD2Ev": ("STB_WEAK", "STT_FUNC"),
        "_ZN5CTest7runTestEv": ("STB_WEAK", "STT_FUNC"),
    }
    # Two distinct bodies for the overloads; complete-object and base-object names of the
    # constructor and of the destructor each name one body.
    assert syms[ONE].value != syms[TWO].value
    assert syms["_ZN5CTestC1Ev"].value == syms["_ZN5CTestC2Ev"].value
    assert syms["_ZN5CTestD1Ev"].value == syms["_ZN5CTestD2Ev"].value
    assert syms["_ZN5CTestC1Ev"].value != syms["_ZN5CTestD1Ev"].value
    # None of them reaches the dynamic symbol table.
    assert not set(binds) & {s.name for s in prog.dynsyms()}


def test_read_only_strings(prog):
    rodata = prog.section(".rodata").data()
    assert b"(x)\0" in rodata and b"(x,y)\0" in rodata
    # GCC 12 gives __FUNCTION__ no named symbol and emits the two equal names once.
    assert rodata.count(b"function_with_duplicated_name\0") == 1
    assert not [n for n in prog.symtab_by_name() if "__FUNCTION__" in n]


def _uleb128(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def _signed(value, bits):
    return value - (1 << bits) if value & (1 << (bits - 1)) else value


def _calls(code, base, target, machine="EM_386"):
    """Addresses of the direct calls to ``target`` in ``code`` at ``base``: x86's call rel32
    (e8), AArch64's bl, RISC-V's jal ra (a call its link editor relaxed) or auipc ra with
    jalr ra."""
    out = []
    if machine in ("EM_386", "EM_X86_64"):
        for i in range(len(code) - 4):
            if code[i] == 0xE8:
                rel = struct.unpack_from("<i", code, i + 1)[0]
                if (base + i + 5 + rel) & 0xFFFFFFFF == target:
                    out.append(base + i)
    elif machine == "EM_AARCH64":
        for i in range(0, len(code) - 3, 4):
            word = struct.unpack_from("<I", code, i)[0]
            if word >> 26 == 0x25 and base + i + 4 * _signed(word & 0x3FFFFFF, 26) == target:
                out.append(base + i)
    elif machine == "EM_RISCV":
        # Instructions are 2 or 4 bytes long, on 2-byte boundaries.
        for i in range(0, len(code) - 3, 2):
            word = struct.unpack_from("<I", code, i)[0]
            if word & 0xFFF == 0x0EF:                              # jal ra, offset
                imm = (((word >> 31) & 1) << 20 | ((word >> 12) & 0xFF) << 12
                       | ((word >> 20) & 1) << 11 | ((word >> 21) & 0x3FF) << 1)
                if base + i + _signed(imm, 21) == target:
                    out.append(base + i)
            elif word & 0xFFF == 0x097 and i + 8 <= len(code):      # auipc ra, hi
                jalr = struct.unpack_from("<I", code, i + 4)[0]
                if jalr & 0xFFFFF == 0x080E7:                      # jalr ra, lo(ra)
                    offset = _signed(word & 0xFFFFF000, 32) + _signed(jalr >> 20, 12)
                    if base + i + offset == target:
                        out.append(base + i)
    return out


def _read_call_site_field(lsda, pos, encoding):
    """One field of a call-site record: uleb128 (DW_EH_PE_uleb128, 0x01) or a 4-byte
    number (DW_EH_PE_udata4, 0x03)."""
    if encoding == 0x03:
        return struct.unpack_from("<I", lsda, pos)[0], pos + 4
    return _uleb128(lsda, pos)


def test_cleanup_region_around_the_overload_calls(prog):
    syms = prog.symtab_by_name()
    main = syms["main"]
    text = prog.section(".text")
    code = text.data()[main.value - text["sh_addr"]:][:main.size]

    fde = next(e for e in prog.elf.get_dwarf_info().EH_CFI_entries()
               if isinstance(e, FDE) and e.header["initial_location"] == main.value)
    assert fde.lsda_pointer is not None, "main has no exception table"
    table = prog.section(".gcc_except_table")
    lsda = table.data()[fde.lsda_pointer - table["sh_addr"]:]
    # Header: no landing-pad base, no type table, call sites in uleb128 (RISC-V with GCC 12:
    # in 4-byte numbers, since its link editor may still shorten the code between labels).
    encoding = facts_of(prog)["lsda_call_sites"]
    if isinstance(encoding, dict):
        # The tool chain decides: the compiler that built main, from DW_AT_producer
        # ("GNU C++17 12.2.0 ...").
        gcc = {int(options[2].split(".")[0]) for _, options in prog.compile_units()}
        assert len(gcc) == 1
        encoding = encoding[gcc.pop()]
    assert lsda[:3] == b"\xff\xff" + bytes([encoding])
    length, pos = _uleb128(lsda, 3)
    end, sites = pos + length, []
    while pos < end:
        start, pos = _read_call_site_field(lsda, pos, encoding)
        size, pos = _read_call_site_field(lsda, pos, encoding)
        pad, pos = _read_call_site_field(lsda, pos, encoding)
        _, pos = _uleb128(lsda, pos)
        sites.append((main.value + start, main.value + start + size, pad))

    call_one, = _calls(code, main.value, syms[ONE].value, prog.machine)
    call_two, = _calls(code, main.value, syms[TWO].value, prog.machine)
    region = [s for s in sites if s[0] <= call_one and call_two < s[1]]
    assert len(region) == 1 and region[0][2], "no landing pad covers both calls"
    # The landing pad destroys test and then resumes unwinding.
    pad = main.value + region[0][2]
    pad_code = code[pad - main.value:]
    assert _calls(pad_code, pad, syms["_ZN5CTestD1Ev"].value, prog.machine)


@pytest.mark.parametrize("args", [[], ["one"], ["-x", "two words", "3"]])
def test_run_prints_both_overloads(args):
    result = run(["./overloads", *args], cwd=built(DIR))
    assert (result.stdout, result.stderr, result.returncode) == (LINES, "", 0)


@pytest.mark.parametrize("redirect", ["| cat > out", "> out"], ids=["pipe", "file"])
def test_each_line_is_flushed_at_its_end(tmp_path, redirect):
    """One write per line, also when standard output is not a terminal."""
    trace = tmp_path / "trace"
    script = f"strace -f -qq -s 64 -e trace=write -o {trace} {built(DIR)}/overloads {redirect}"
    subprocess.run(["sh", "-c", script], cwd=tmp_path, env=BASE_ENV, check=True, timeout=60)
    assert (tmp_path / "out").read_text() == LINES
    writes = [line for line in trace.read_text().splitlines() if " write(1, " in line]
    assert len(writes) == 2
    assert '"function_with_duplicated_name(x)\\n", 33) = 33' in writes[0]
    assert '"function_with_duplicated_name(x,y)\\n", 35) = 35' in writes[1]


def test_failed_write_keeps_exit_status():
    result = run(["sh", "-c", "./overloads > /dev/full; echo $?"], cwd=built(DIR))
    assert (result.stdout, result.stderr) == ("0\n", "")


# ---------------------------------------------------------------------------------------
# The same source as x86-64 position-independent executables: GCC's -fPIE code still copies
# std::cout into the program; -mno-direct-extern-access reaches it through the GOT.


@pytest.mark.parametrize("name, obj, code_reloc, dyn_reloc, cout_defined", [
    ("overloads_pie64", "main_pie64.o", "R_X86_64_PC32", "R_X86_64_COPY", True),
    ("overloads_got64", "main_got64.o", "R_X86_64_REX_GOTPCRELX", "R_X86_64_GLOB_DAT", False),
], ids=["pie-copies", "got-no-copy"])
def test_x86_64_pie_and_its_copy_relocation(elf, name, obj, code_reloc, dyn_reloc,
                                            cout_defined):
    facts = tree_facts("x86_64")
    code_relocs = {code_reloc}
    if TREE_ARCH:
        # Both are PIEs of the tree's processor (without -mno-direct-extern-access, an x86
        # option), whose -fPIE code reads another module's variable as its table says.
        code_relocs, dyn_reloc, cout_defined = facts["pie_data"]
    e = elf(built(f"{DIR}/{name}"))
    assert (e.elfclass, e.machine, e.type) == (64, facts["machine"], "ET_DYN")
    assert "PT_INTERP" in e.segment_types() and not e.textrel
    cout = "_ZSt4cout"
    assert {r.type for r in e.relocations() if r.symbol == cout} == {dyn_reloc}
    assert [s.defined for s in e.dynsyms() if s.name == cout] == [cout_defined]
    # How the code itself addresses std::cout, in the object file.
    o = elf(built(f"{DIR}/{obj}"))
    assert {r.type for r in o.relocations(facts["rel_text"])
            if r.symbol == cout} == code_relocs
    result = run([f"./{name}"], cwd=built(DIR))
    assert (result.stdout, result.stderr, result.returncode) == (LINES, "", 0)


# ---------------------------------------------------------------------------------------
# The tour's rule of one body for two names, over its scope: a class with a virtual base
# gets a complete-object constructor (C1) and destructor (D1) of their own, which build and
# destroy the virtual base, beside the base-object ones (C2, D2) that do not; a virtual
# destructor adds a third name, the deleting destructor D0, with a body of its own.
VIRTUAL_BASE = """
struct Base { int b; Base(); virtual ~Base(); };
struct Plain : Base { Plain(); ~Plain(); };
struct Derived : virtual Base { Derived(); ~Derived(); };
Base::Base() : b(1) {}
Base::~Base() {}
Plain::Plain() {}
Plain::~Plain() {}
Derived::Derived() { b = 2; }
Derived::~Derived() {}
"""


@pytest.mark.parametrize("flag", ["-m32", "-m64"])
@pytest.mark.parametrize("opt", ["-O0", "-O2"])
def test_two_names_one_body_only_without_a_virtual_base(flag, opt, tmp_path, elf):
    (tmp_path / "v.cpp").write_text(VIRTUAL_BASE)
    subprocess.run(["g++", flag, opt, "-c", "v.cpp", "-o", "v.o"], cwd=tmp_path,
                   env=BASE_ENV, check=True, capture_output=True, timeout=120)
    at = {name: s.value for name, s in elf(tmp_path / "v.o").symtab_by_name().items()}
    for cls in ("5Plain", "4Base"):
        assert at[f"_ZN{cls}C1Ev"] == at[f"_ZN{cls}C2Ev"], cls
        assert at[f"_ZN{cls}D1Ev"] == at[f"_ZN{cls}D2Ev"], cls
    bodies = {at[f"_ZN7Derived{n}Ev"] for n in ("C1", "C2")}
    assert len(bodies) == 2
    assert len({at[f"_ZN7Derived{n}Ev"] for n in ("D0", "D1", "D2")}) == 3
    said = " ".join((ROOT / DIR / "tour.sh").read_text().split())
    assert "has two names for one body." not in said
    assert "with a virtual base the two are separate bodies" in said and "D0" in said
