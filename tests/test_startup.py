"""startup: what the kernel hands a process (the auxiliary vector), the same program four
ways, constructor and destructor order across a chain of libraries, and what RELRO,
BIND_NOW and -fno-plt leave writable."""

import os
import re
import shutil
import subprocess

import pytest

from conftest import (ARCH_MACHINE, BASE_ENV, ROOT, TREE_ARCH, built, copy_tree,
                      copy_tree_markers, i386_vdso_mapped, needs_i386_way, program_loader,
                      run, run_emulated, static_i386_emulator, step_left_out,
                      tree_vdso_mapped)

DIR = "startup"
# The checkout builds x86_64/ and i386/; an AArch64 or RISC-V tree builds both directories
# for its own processor, and the tables below then take that processor's values.
ARCHES = ["x86_64", "i386"]
INTERP = {a: program_loader(p) for a, p in (("x86_64", "/lib64/ld-linux-x86-64.so.2"),
                                            ("i386", "/lib/ld-linux.so.2"))}
MACHINE = {a: ARCH_MACHINE.get(TREE_ARCH, (0, m))[1] for a, m in (("x86_64", "EM_X86_64"),
                                                                  ("i386", "EM_386"))}
DF_1_PIE = 0x08000000
PAGE = 0x1000


def host_path(path):
    """Where this machine holds a file a program names: in a processor's tree, below the
    emulator's prefix (/etc/qemu-binfmt/<arch>, tools/install-arch-deps)."""
    return f"/etc/qemu-binfmt/{TREE_ARCH}{path}" if TREE_ARCH else path


def load_base(e):
    """The address the file gives its first byte: the lowest LOAD segment's."""
    return min(s["p_vaddr"] for s in e.segments() if s["p_type"] == "PT_LOAD")


def relocation_kinds(e):
    """The relocation types of a file, without the processor's prefix."""
    return {re.sub(r"^R_(X86_64|386|AARCH64|RISCV)_", "", r.type) for r in e.relocations()}


# ---- The same program, four ways ----------------------------------------------------------

# variant: (ELF type, has an INTERP, has a dynamic section, the relocation kinds the file
# may hold, the one it must hold). Which symbolic kinds a linker uses for the same calls
# differs (mold makes no GLOB_DAT for the i386 program at a fixed address).
VARIANTS = {
    "auxv_nopie": ("ET_EXEC", True, True, {"JUMP_SLOT", "GLOB_DAT"}, "JUMP_SLOT"),
    "auxv_pie": ("ET_DYN", True, True, {"JUMP_SLOT", "GLOB_DAT", "RELATIVE"}, "RELATIVE"),
    "auxv_static": ("ET_EXEC", False, False, {"IRELATIVE"}, "IRELATIVE"),
    "auxv_staticpie": ("ET_DYN", False, True, {"RELATIVE", "IRELATIVE"}, "RELATIVE"),
}


# Where a processor's start-up files and link editor make other files (measured: GCC 12,
# binutils 2.40, glibc 2.36). RISC-V's glibc has no ifunc in a static program (no
# IRELATIVE; its empty .rela.dyn slots are NONE) and a GOT entry is R_RISCV_64. AArch64's
# GNU ld leaves two unused slots (NONE) in a static PIE's .rela.dyn.
ARCH_VARIANTS = {
    "aarch64": {
        "auxv_staticpie": ("ET_DYN", False, True, {"RELATIVE", "IRELATIVE", "NONE"},
                           "RELATIVE"),
    },
    "riscv64": {
        "auxv_nopie": ("ET_EXEC", True, True, {"JUMP_SLOT", "64"}, "JUMP_SLOT"),
        "auxv_pie": ("ET_DYN", True, True, {"JUMP_SLOT", "64", "RELATIVE"}, "RELATIVE"),
        "auxv_static": ("ET_EXEC", False, False, {"NONE"}, None),
    },
}


def variant_of(variant):
    return ARCH_VARIANTS.get(TREE_ARCH, {}).get(variant, VARIANTS[variant])


def left_out(variant):
    why = step_left_out(f"{DIR}/{variant}")
    if why:
        pytest.skip(why)


def tree_linker():
    marker = ROOT / ".linker"
    return marker.read_text().strip() if marker.exists() else "bfd"


# Programs that a linker builds but that do not start: (linker, arch, program) -> why.
BROKEN = {
    ("lld", "i386", "auxv_staticpie"): "lld 14's i386 static PIE crashes before main",
    ("mold", "i386", "got_noplt"): "mold 1.10's i386 program with -fno-plt calls through "
                                   "a wrong GOT address and crashes",
}


def known_broken(arch, program):
    why = BROKEN.get((tree_linker(), arch, program))
    if why:
        pytest.xfail(why)


@pytest.mark.parametrize("arch", ARCHES)
@pytest.mark.parametrize("variant", sorted(VARIANTS))
def test_what_each_file_holds(elf, arch, variant):
    left_out(variant)
    e = elf(built(f"{DIR}/{arch}/{variant}"))
    etype, interp, dynamic, kinds, must = variant_of(variant)
    assert (e.machine, e.type) == (MACHINE[arch], etype)
    assert e.interp == (INTERP[arch] if interp else None)
    assert e.has_tag("DT_NULL") or bool(e.dynamic_tags()) == dynamic
    assert ("PT_DYNAMIC" in e.segment_types()) == dynamic
    # A position-independent program is linked at 0 and marked PIE; the others at the
    # architecture's fixed address.
    if etype == "ET_DYN":
        assert load_base(e) == 0 and e.flags_1 & DF_1_PIE
    else:
        assert load_base(e) > 0
    # Who applies the relocations: the loader where there is an INTERP; the program's own
    # start-up code where there is none (IRELATIVE for the C library's ifuncs, and, in a
    # static PIE, RELATIVE through _dl_relocate_static_pie). Symbolic relocations need a
    # loader: a static program has none.
    assert must in relocation_kinds(e) | {None} and relocation_kinds(e) <= kinds
    if variant == "auxv_staticpie":
        assert "_dl_relocate_static_pie" in e.symtab_by_name()
    assert not e.needed if not interp else e.needed == ["libc.so.6"]
    assert e.segment_flags("PT_GNU_STACK") == 6


def parse_auxv(output):
    """{name: (kernel's value, value after the loader, note)}, AT_EXECFN's text, and
    {"program"/"interpreter": (address, name)} from an auxv program's report."""
    rows, mapped, execfn = {}, {}, None
    for line in output.splitlines():
        m = re.match(r"  (AT_\w+)\s+(0x[0-9a-f]+|0)\s+(0x[0-9a-f]+|0)\s+(.*)$", line)
        if m:
            rows[m[1]] = (int(m[2], 16), int(m[3], 16), m[4])
            continue
        m = re.match(r"  AT_EXECFN\s+(.*)$", line)
        if m:
            execfn = m[1]
            continue
        m = re.match(r"  (program|interpreter)\s+(0x[0-9a-f]+)\s+(.*)$", line)
        if m:
            mapped[m[1]] = (int(m[2], 16), m[3])
        elif re.match(r"  interpreter\s+none$", line):
            mapped["interpreter"] = None
    return rows, execfn, mapped


@pytest.mark.parametrize("arch", ARCHES)
@pytest.mark.parametrize("variant", sorted(VARIANTS))
def test_auxv_started_directly(elf, arch, variant):
    cwd = ROOT / DIR / arch
    left_out(variant)
    e = elf(built(f"{DIR}/{arch}/{variant}"))
    known_broken(arch, variant)
    done = run([f"./{variant}"], cwd=cwd)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("auxiliary vector  from the kernel  after the loader\n")
    rows, execfn, mapped = parse_auxv(done.stdout)
    assert set(rows) == {"AT_PHDR", "AT_ENTRY", "AT_BASE", "AT_SYSINFO_EHDR", "AT_RANDOM"}
    # Started directly, the kernel's vector and the process's are the same.
    assert all(kernel == now for kernel, now, _ in rows.values()), done.stdout
    assert execfn == f"./{variant}"

    base, name = mapped["program"]
    assert name == variant and base % PAGE == 0
    if e.type == "ET_EXEC":
        assert base == load_base(e)
    # The kernel points at this program's own headers and entry point.
    assert rows["AT_PHDR"][0] == base + e.elf["e_phoff"]
    assert rows["AT_PHDR"][2] == "this program's headers"
    assert rows["AT_ENTRY"][0] == base - load_base(e) + e.entry
    assert rows["AT_ENTRY"][2] == "this program's _start"
    assert rows["AT_RANDOM"][0] != 0

    # AT_BASE: where the kernel mapped the interpreter, 0 where there is none.
    if e.interp:
        assert rows["AT_BASE"][0] == mapped["interpreter"][0] != 0
        assert rows["AT_BASE"][2] == "the interpreter"
        assert os.path.realpath(mapped["interpreter"][1]) == os.path.realpath(
            host_path(e.interp))
    else:
        assert rows["AT_BASE"][:3] == (0, 0, "no interpreter")
        assert mapped["interpreter"] is None

    vdso = tree_vdso_mapped() if TREE_ARCH else arch == "x86_64" or i386_vdso_mapped()
    assert bool(rows["AT_SYSINFO_EHDR"][0]) == vdso


@pytest.mark.parametrize("arch", ARCHES)
def test_auxv_started_through_the_loader(elf, arch):
    """ld.so ./auxv_pie: the kernel maps the loader as the program (AT_BASE 0); the loader
    maps the program and puts its headers and entry into the process's vector."""
    cwd = ROOT / DIR / arch
    e = elf(built(f"{DIR}/{arch}/auxv_pie"))
    loader = elf(host_path(INTERP[arch]))
    done = run([host_path(INTERP[arch]), "./auxv_pie"], cwd=cwd)
    assert done.returncode == 0, done.stderr
    rows, execfn, mapped = parse_auxv(done.stdout)
    base = mapped["program"][0]
    assert rows["AT_BASE"][:2] == (0, 0)
    if TREE_ARCH:
        # Started by its path below the emulator's prefix, the loader is listed under that
        # name, not the program's PT_INTERP: the program finds no interpreter of its own.
        assert mapped["interpreter"] is None
    interp_base = mapped["interpreter"][0] if mapped["interpreter"] else None
    # After the loader: this program's headers and entry point.
    assert rows["AT_PHDR"][1] == base + e.elf["e_phoff"]
    assert rows["AT_ENTRY"][1] == base + e.entry
    # From the kernel: the loader's own (qemu-i386 shows no vector: it reads it where it
    # put it, and the loader has moved it since; AT_RANDOM, never 0, tells).
    kernel_phdr, kernel_entry = rows["AT_PHDR"][0], rows["AT_ENTRY"][0]
    if (arch == "x86_64" and not TREE_ARCH) or rows["AT_RANDOM"][0]:
        assert kernel_phdr == interp_base + loader.elf["e_phoff"]
        assert kernel_entry == interp_base + loader.entry
        assert rows["AT_PHDR"][2] == "another file's headers"
        assert rows["AT_ENTRY"][2] == "another file's entry"
        assert execfn == f"{INTERP[arch]} -> ./auxv_pie"
        assert rows["AT_BASE"][2] == "no interpreter"
    else:
        assert {note for _, _, note in rows.values() if note != "16 random bytes"} == {
            "not in /proc/self/auxv"}
        assert execfn == "./auxv_pie"


@pytest.mark.parametrize("arch", ARCHES)
def test_the_kernel_picks_a_new_pie_base_each_run(arch):
    """Where the kernel maps the program (x86-64, and i386 on a kernel with 32-bit
    support): a PIE and its interpreter move between runs (ASLR); a program at a fixed
    address does not move, while its interpreter does."""
    cwd = ROOT / DIR / arch
    if TREE_ARCH:
        pytest.skip(f"under qemu-{TREE_ARCH} the emulator, not the kernel, places the "
                    "program (test_the_emulator_maps_a_pie_at_the_same_base_every_run)")
    if arch == "i386":
        needs_i386_way("native")
    with open("/proc/sys/kernel/randomize_va_space") as f:
        if f.read().strip() == "0":
            pytest.skip("address space randomisation is off (kernel.randomize_va_space=0)")
    bases = {}
    variants = ("auxv_pie", "auxv_nopie") if arch == "x86_64" else ("auxv_pie",)
    for variant in variants:
        seen = set()
        for _ in range(3):
            done = run([f"./{variant}"], cwd=cwd)
            _, _, mapped = parse_auxv(done.stdout)
            seen.add((mapped["program"][0], mapped["interpreter"][0]))
        bases[variant] = seen
    assert len({p for p, _ in bases["auxv_pie"]}) > 1
    if arch == "x86_64":
        assert len({p for p, _ in bases["auxv_nopie"]}) == 1
        assert len({i for _, i in bases["auxv_nopie"]}) > 1
    # setarch -R turns randomisation off for one process tree: the same base every time.
    fixed = {parse_auxv(run(["setarch", "-R", "./auxv_pie"], cwd=cwd).stdout)[2]["program"]
             for _ in range(2)}
    assert len(fixed) == 1


# ---- Constructors and destructors -------------------------------------------------------

ORDER = """\
libsecond.so: constructor
libfirst.so: constructor
program: constructor 101
program: constructor 200
program: constructor
main: begins
main: dlopen libplugin.so
libplugin.so: constructor
main: dlclose libplugin.so
libplugin.so: destructor
main: returns
atexit handler
program: destructor
program: destructor 200
program: destructor 101
libfirst.so: destructor
libsecond.so: destructor
"""


@pytest.mark.parametrize("arch", ARCHES)
def test_constructor_and_destructor_order(arch):
    done = run(["./order"], cwd=ROOT / DIR / arch)
    assert (done.returncode, done.stdout, done.stderr) == (0, ORDER, "")


@pytest.mark.parametrize("arch", ARCHES)
def test_ld_debug_shows_the_loader_calling_each_librarys_init(arch):
    """The loader runs the libraries' initialisers, dependencies first, and their
    finalisers in reverse; the program's own constructors are run by its start-up code in
    libc (no "calling init" line names the program)."""
    cwd = ROOT / DIR / arch
    done = run(["./order"], cwd=cwd, extra_env={"LD_DEBUG": "libs"})
    assert done.returncode == 0
    events = []
    for line in done.stderr.splitlines():
        m = re.search(r"calling (init|fini): (\S*)", line)
        if m and os.path.basename(m[2]).startswith("lib") and m[2].startswith(str(cwd)):
            events.append(f"{m[1]} {os.path.basename(m[2])}")
    assert events == ["init libsecond.so", "init libfirst.so", "init libplugin.so",
                      "fini libplugin.so", "fini libfirst.so", "fini libsecond.so"]
    # Interleaved with the program's lines: the plugin's fini inside dlclose.
    merged = [re.sub(r"^\s*\d+:\s*", "", l).split(":")[0]
              for l in run(["sh", "-c", "LD_DEBUG=libs ./order 2>&1"], cwd=cwd)
              .stdout.splitlines() if "libplugin" in l]
    assert [l for l in merged if l in ("main", "calling init", "calling fini",
                                       "libplugin.so")] == [
        "main", "calling init", "libplugin.so", "main", "calling fini", "libplugin.so"]


@pytest.mark.parametrize("arch", ARCHES)
def test_priorities_are_sorted_by_the_linker(elf, arch):
    """The linker puts numbered constructors ahead of the plain one in .init_array (run
    first to last) and numbered destructors ahead in .fini_array (run last to first)."""
    e = elf(built(f"{DIR}/{arch}/order"))
    names = {s.value: s.name for s in e.symtab() if s.type == "STT_FUNC"}
    width = 8 if arch == "x86_64" or TREE_ARCH else 4

    def entries(section):
        data = e.section(section).data()
        return [names.get(int.from_bytes(data[i:i + width], "little"), "?")
                for i in range(0, len(data), width)]

    own = lambda table, kind: [n for n in table if re.match(rf"_ZL\d+{kind}_", n)]
    assert own(entries(".init_array"), "init") == [
        "_ZL8init_101v", "_ZL8init_200v", "_ZL10init_plainv"]
    assert own(entries(".fini_array"), "fini") == [
        "_ZL8fini_101v", "_ZL8fini_200v", "_ZL10fini_plainv"]
    assert e.needed == ["libfirst.so", "libc.so.6"]
    assert e.runpath == "$ORIGIN"
    with_libs = elf(built(f"{DIR}/{arch}/libfirst.so"))
    assert with_libs.needed == ["libsecond.so"] + (["libc.so.6"]
                                                    if "libc.so.6" in with_libs.needed else [])
    for lib in ("libfirst.so", "libsecond.so", "libplugin.so"):
        assert elf(built(f"{DIR}/{arch}/{lib}")).has_tag("DT_INIT_ARRAY")


# ---- RELRO, BIND_NOW and the PLT ----------------------------------------------------------

# variant: (a GNU_RELRO segment, BIND_NOW, the getpid slot's relocation, slot read-only once
# running, getpid bound before its first call)
GOT = {
    "got_norelro": (False, False, "JUMP_SLOT", False, False),
    "got_partial": (True, False, "JUMP_SLOT", False, False),
    "got_full": (True, True, "JUMP_SLOT", True, True),
    "got_noplt": (True, True, "GLOB_DAT", True, True),
}


# Where a processor's compiler and link editor build the same variant otherwise (measured:
# GCC 12, binutils 2.40). GCC for AArch64 and RISC-V ignores -fno-plt in code at a fixed
# address (objdump -dr got_noplt.o: a plain call, R_AARCH64_CALL26 or R_RISCV_CALL_PLT), so
# getpid keeps its JUMP_SLOT; RISC-V's GNU ld places the GOT, which holds the PLT's slots,
# after the GNU_RELRO area even with -z now: full RELRO leaves the slot writable.
ARCH_GOT = {
    "aarch64": {"got_noplt": GOT["got_full"]},
    "riscv64": {"got_full": (True, True, "JUMP_SLOT", False, True),
                "got_noplt": (True, True, "JUMP_SLOT", False, True)},
}


def got_of(variant):
    return ARCH_GOT.get(TREE_ARCH, {}).get(variant, GOT[variant])


def relro_range(e):
    for s in e.segments():
        if s["p_type"] == "PT_GNU_RELRO":
            return s["p_vaddr"], s["p_vaddr"] + s["p_memsz"]
    return None


def getpid_slot(e):
    slots = [r for r in e.relocations() if r.symbol == "getpid"]
    assert len(slots) == 1
    return slots[0].offset, re.sub(r"^R_(X86_64|386|AARCH64|RISCV)_", "",
                                   slots[0].type).replace("JMP_SLOT", "JUMP_SLOT")


@pytest.mark.parametrize("arch", ARCHES)
@pytest.mark.parametrize("variant", sorted(GOT))
def test_which_slots_stay_writable(elf, arch, variant):
    relro, now, kind, read_only, bound = got_of(variant)
    e = elf(built(f"{DIR}/{arch}/{variant}"))
    slot, file_kind = getpid_slot(e)
    area = relro_range(e)
    assert (area is not None, e.bind_now, file_kind) == (relro, now, kind)
    # Read-only after start-up exactly when the slot lies in the GNU_RELRO area.
    assert (area is not None and area[0] <= slot < area[1]) == read_only
    if kind == "GLOB_DAT":
        assert not any(r.symbol == "getpid" for r in e.relocations()
                       if "JUMP_SLOT" in r.type or "JMP_SLOT" in r.type)

    known_broken(arch, variant)
    done = run([f"./{variant}"], cwd=ROOT / DIR / arch)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == (f"getpid's slot: {kind} at {slot:#x}, page "
                        f"{'r--p' if read_only else 'rw-p'}")
    before = "libc.so.6" if bound else "this program (its PLT: not bound yet)"
    assert lines[1:] == [f"before the first call: {before}",
                         "after the first call:  libc.so.6"]


@pytest.mark.parametrize("arch", ARCHES)
def test_ld_bind_now_binds_a_lazy_program_before_main(arch):
    done = run(["./got_partial"], cwd=ROOT / DIR / arch, extra_env={"LD_BIND_NOW": "1"})
    assert done.stdout.splitlines()[1:] == ["before the first call: libc.so.6",
                                            "after the first call:  libc.so.6"]
    # Still partial RELRO: binding early does not make the PLT slots read-only.
    assert done.stdout.splitlines()[0].endswith("page rw-p")


def relro_word(e):
    if relro_range(e) is None:
        return "No RELRO"
    return "Full RELRO" if e.bind_now else "Partial RELRO"


@pytest.mark.skipif(shutil.which("checksec") is None,
                    reason="checksec is not installed (apt-get install checksec); "
                           "the files' own RELRO and PIE are tested above")
def test_checksec_agrees_with_the_files(elf, tmp_path):
    """Debian's checksec reads RELRO, NX and PIE as the files above hold them. It takes
    seconds a file, so it gets one list: each RELRO kind, both types, both architectures."""
    paths = [built(f"{DIR}/{p}") for p in ("x86_64/got_norelro", "i386/got_partial",
                                            "x86_64/got_full", "i386/auxv_pie")]
    listfile = tmp_path / "files"
    listfile.write_text("".join(f"{p}\n" for p in paths))
    done = subprocess.run(["checksec", "--output=csv", f"--listfile={listfile}"],
                          env=BASE_ENV, capture_output=True, text=True, timeout=120)
    rows = [line.split(",") for line in done.stdout.splitlines() if line.count(",") >= 9]
    assert [row[-1] for row in rows] == [str(p) for p in paths], done.stdout + done.stderr
    for row, path in zip(rows, paths):
        e = elf(path)
        pie = "PIE enabled" if e.type == "ET_DYN" else "No PIE"
        nx = "NX enabled" if e.segment_flags("PT_GNU_STACK") == 6 else "NX disabled"
        assert (row[0], row[2], row[3]) == (relro_word(e), nx, pie), path
    assert {row[0] for row in rows} == {"No RELRO", "Partial RELRO", "Full RELRO"}


def test_an_object_that_asks_for_an_executable_stack(tmp_path, elf):
    """make execstack: without -z noexecstack, the linker follows the object's
    .note.GNU-stack, warns, and writes GNU_STACK RWE."""
    copy_tree(ROOT / "mk", tmp_path / "mk")
    (tmp_path / DIR).mkdir()
    shutil.copy(ROOT / DIR / "Makefile", tmp_path / DIR)
    copy_tree(ROOT / DIR / "src", tmp_path / DIR / "src")
    (tmp_path / DIR / "x86_64").mkdir()
    copy_tree_markers(tmp_path)
    done = subprocess.run(["make", "-C", str(tmp_path / DIR), "execstack"], env=BASE_ENV,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert re.search(r"warning: .*execstack\.o: requires executable stack", done.stderr)
    assert elf(tmp_path / DIR / "x86_64" / "execstack").segment_flags("PT_GNU_STACK") == 7


def qemu_major(path):
    """The major version of the emulator at ``path``, or None."""
    out = subprocess.run([path, "--version"], capture_output=True, text=True).stdout
    m = re.search(r"version (\d+)\.", out)
    return int(m[1]) if m else None


def tree_emulator(processor):
    for emulator in (f"qemu-{processor}-static", f"qemu-{processor}"):
        path = shutil.which(emulator)
        if path:
            return path
    return None


# Where qemu maps a PIE, by processor and the emulator's major version (measured: qemu 7.2
# of Debian 12, qemu 10.0 of Debian 13 for i386).
QEMU_PIE_BASE = {("i386", 7): 0x40000000, ("i386", 10): 0x400000,
                 ("aarch64", 7): 0x5500000000, ("riscv64", 7): 0x4000000000}


def test_the_emulator_maps_a_pie_at_the_same_base_every_run():
    """Under qemu-i386 (or, in a processor's tree, that processor's qemu) the emulator picks
    the base, and picks the same one each run. i386 is started as a 64-bit-only kernel
    starts it, through the static qemu-i386 in a binfmt_misc instance of its own, on either
    kind of kernel."""
    if TREE_ARCH:
        emulator = tree_emulator(TREE_ARCH)
        key = (TREE_ARCH, emulator and qemu_major(emulator))

        def start():
            return run(["./auxv_pie"], cwd=ROOT / DIR / "i386")
    else:
        emulator = static_i386_emulator()
        if emulator is None:
            pytest.skip("no statically linked qemu-i386 is installed (make deps installs it)")
        key = ("i386", qemu_major(emulator))

        def start():
            return run_emulated(["./auxv_pie"], cwd=ROOT / DIR / "i386")
    if key not in QEMU_PIE_BASE:
        pytest.skip(f"measured for {sorted(QEMU_PIE_BASE)} only; this is qemu {key}")
    bases = {parse_auxv(start().stdout)[2]["program"] for _ in range(2)}
    assert bases == {(QEMU_PIE_BASE[key], "auxv_pie")}
