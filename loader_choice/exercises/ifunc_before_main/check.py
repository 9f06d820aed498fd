"""ifunc_before_main: ifunc_lazy's resolver runs before main, checksum still libpick's."""

from exlib import holds, run, shows, sources_unchanged

SUBSYSTEM = "loader_choice"
TITLE = "make checksum's resolver run before main"
BUILD = ["01_ifunc/x86_64/ifunc_lazy", "01_ifunc/x86_64/libpick.so"]
SOURCES = ["01_ifunc/pick.cpp", "01_ifunc/pick.h", "01_ifunc/main.cpp"]

EXPECTED_START = ("libpick's constructor: the resolver had run 1 time(s)\n"
                  "main, before the first call: the resolver has run 1 time(s)\n")


def symbol_kinds(path, name):
    """[(type, section index)] of every symbol ``name`` in the file's symbol tables."""
    from elftools.elf.elffile import ELFFile
    from elftools.elf.sections import SymbolTableSection
    found = []
    with open(path, "rb") as f:
        for section in ELFFile(f).iter_sections():
            if isinstance(section, SymbolTableSection):
                for sym in section.get_symbol_by_name(name) or []:
                    found.append((sym["st_info"]["type"], sym["st_shndx"]))
    return found


def check(work, repo):
    from exlib import elf
    lesson = work / SUBSYSTEM
    program = elf(work, f"{SUBSYSTEM}/01_ifunc/x86_64/ifunc_lazy")
    library = elf(work, f"{SUBSYSTEM}/01_ifunc/x86_64/libpick.so")
    findings = [sources_unchanged(work, repo, SUBSYSTEM, SOURCES, "the build")]
    if program is None or library is None:
        return findings + [holds(False, "", "ifunc_lazy or libpick.so was not built (make's "
                                 "message above says why)")]
    result = run(["./ifunc_lazy"], lesson / "01_ifunc" / "x86_64")
    findings.append(holds(result.status == 0 and result.out.startswith(EXPECTED_START),
                          "the resolver runs before main, before libpick's constructor",
                          "./ifunc_lazy should say the resolver ran once before main; "
                          + shows(result, "01_ifunc/x86_64/")))
    in_library = symbol_kinds(library.path, "checksum")
    findings.append(holds(any(t in ("STT_GNU_IFUNC", "STT_LOOS") and s != "SHN_UNDEF" for t, s in in_library),
                          "libpick.so defines checksum as an IFUNC",
                          "libpick.so should define checksum as an IFUNC (a resolver), "
                          "as the suite's does"))
    in_program = symbol_kinds(program.path, "checksum")
    needs_it = "libpick.so" in program.tag("DT_NEEDED")
    own_copy = any(s != "SHN_UNDEF" for _t, s in in_program)
    findings.append(holds(needs_it and in_program and not own_copy,
                          "the program needs libpick.so and takes checksum from it",
                          "ifunc_lazy should need libpick.so and call its checksum "
                          + ("(it defines a checksum of its own)" if own_copy else
                             "(it does not need libpick.so)" if not needs_it else
                             "(it does not call checksum)")))
    return findings
