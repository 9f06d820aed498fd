"""startup_priorities: a constructor and a destructor of priority 150 in order.cpp."""

import re

from exlib import ARCH_DIRS, holds, in_arch_dirs, run, shows, written_by_this_build

SUBSYSTEM = "startup"
TITLE = "add a constructor and a destructor of priority 150"
# order, the libraries it loads at start-up (libfirst.so needs libsecond.so) and the one
# it opens, on both architectures; the other programs of startup are not read.
BUILD = in_arch_dirs("order", "libfirst.so", "libsecond.so", "libplugin.so")

EXPECTED = """\
libsecond.so: constructor
libfirst.so: constructor
program: constructor 101
program: constructor 150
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
program: destructor 150
program: destructor 101
libfirst.so: destructor
libsecond.so: destructor
"""


def priorities(path, kind):
    """{priority: [function symbol names]} of the functions an object file registers in
    .init_array (kind "init") or .fini_array ("fini"); None for those without a priority.
    The compiler puts a function of priority P in the section .init_array.P (five digits),
    the linker sorts those sections by P; the names come from the relocations."""
    from elftools.elf.elffile import ELFFile
    from elftools.elf.relocation import RelocationSection
    found = {}
    with open(path, "rb") as f:
        elf = ELFFile(f)
        symtab = elf.get_section_by_name(".symtab")
        functions = {(s["st_shndx"], s["st_value"]): s.name for s in symtab.iter_symbols()
                     if s["st_info"]["type"] == "STT_FUNC"}
        for section in elf.iter_sections():
            if not isinstance(section, RelocationSection):
                continue
            target = elf.get_section(section["sh_info"]).name
            match = re.fullmatch(rf"\.{kind}_array(?:\.(\d+))?", target)
            if not match:
                continue
            priority = int(match.group(1)) if match.group(1) else None
            for reloc in section.iter_relocations():
                sym = symtab.get_symbol(reloc["r_info_sym"])
                if sym["st_info"]["type"] == "STT_SECTION":
                    addend = reloc["r_addend"] if reloc.is_RELA() else int.from_bytes(
                        elf.get_section(section["sh_info"]).data()[
                            reloc["r_offset"]:reloc["r_offset"] + 4], "little")
                    name = functions.get((sym["st_shndx"], addend), "?")
                else:
                    name = sym.name
                found.setdefault(priority, []).append(name)
    return found


def table(path, section):
    """The names of the functions in an array of function addresses, in file order."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        elf = ELFFile(f)
        names = {s["st_value"]: s.name for s in elf.get_section_by_name(".symtab").iter_symbols()
                 if s["st_info"]["type"] == "STT_FUNC"}
        data = elf.get_section_by_name(section).data()
    return [names.get(int.from_bytes(data[i:i + 8], "little"), "?")
            for i in range(0, len(data), 8)]


def described(found):
    numbered = sorted(p for p in found if p is not None)
    return ", ".join(f"{p}" + (f" ({len(found[p])} of them)" if len(found[p]) > 1 else "")
                     for p in numbered) or "none"


def check(work, repo):
    findings = []
    for arch in ARCH_DIRS:
        cwd = work / SUBSYSTEM / arch
        result = run(["./order"], cwd)
        findings.append(holds(result.status == 0 and result.out == EXPECTED,
                              f"{arch}/order runs the 150s between the 101s and the 200s",
                              f"{arch}/order should print the lines of the task; "
                              f"{shows(result, arch + '/', EXPECTED)}"))
    obj = written_by_this_build(work, f"{SUBSYSTEM}/x86_64/order.o")
    program = written_by_this_build(work, f"{SUBSYSTEM}/x86_64/order")
    if obj is None or program is None:
        return findings
    for kind, what, position in (("init", "constructor", "second in .init_array"),
                                 ("fini", "destructor",
                                  "second in .fini_array (run last to first)")):
        found = priorities(obj, kind)
        ours = found.get(150, [])
        findings.append(holds(
            len(ours) == 1,
            f"order.o registers one {what} of priority 150",
            f"order.o should register one {what} of priority 150; the priorities of its "
            f"{what}s are {described(found)} (readelf -S order.o: .{kind}_array.NNNNN)"))
        if len(ours) == 1:
            # The program's own functions in the array, in the order the linker wrote them.
            own = {name for names in found.values() for name in names}
            array = [n for n in table(program, f".{kind}_array") if n in own]
            findings.append(holds(
                array[1:2] == ours,
                f"the linker put the 150 {what} {position}",
                f"the program's own {what}s in .{kind}_array: {array}; the one of "
                f"priority 150 ({ours[0]}) should be second"))
    return findings
