"""startup_priorities: a constructor and a destructor of priority 150 in order.cpp."""

from exlib import ARCH_DIRS, holds, in_arch_dirs, run, shows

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


def check(work, repo):
    findings = []
    for arch in ARCH_DIRS:
        cwd = work / SUBSYSTEM / arch
        result = run(["./order"], cwd)
        findings.append(holds(result.status == 0 and result.out == EXPECTED,
                              f"{arch}/order runs the 150s between the 101s and the 200s",
                              f"{arch}/order should print the lines of the task; "
                              f"{shows(result, arch + '/')}"))
    program = work / SUBSYSTEM / "x86_64" / "order"
    if not program.is_file():
        return findings + [holds(False, "", "x86_64/order was not built")]
    init = [n for n in table(program, ".init_array") if "init_" in n]
    fini = [n for n in table(program, ".fini_array") if "fini_" in n]
    findings.append(holds(len(init) == 4 and "150" in init[1],
                          "the linker put the 150 constructor second in .init_array",
                          f"the program's own constructors in .init_array: {init}"))
    findings.append(holds(len(fini) == 4 and "150" in fini[1],
                          "and the 150 destructor second in .fini_array (run last to first)",
                          f"the program's own destructors in .fini_array: {fini}"))
    return findings
