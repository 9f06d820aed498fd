"""ifunc_before_main: ifunc_lazy's resolver runs before main, checksum still libpick's."""

from exlib import holds, run, shows, sources_unchanged

SUBSYSTEM = "loader_choice"
TITLE = "make checksum's resolver run before main"
BUILD = ["01_ifunc/x86_64/ifunc_lazy", "01_ifunc/x86_64/libpick.so"]
SOURCES = ["01_ifunc/pick.cpp", "01_ifunc/pick.h", "01_ifunc/main.cpp"]

EXPECTED_START = ("libpick's constructor: the resolver had run 1 time(s)\n"
                  "main, before the first call: the resolver has run 1 time(s)\n")
EXPECTED_END = "after the call: the resolver has run 1 time(s)\n"
DF_BIND_NOW = 0x8
DF_1_NOW = 0x1


def checksum_binding(path):
    """How the program's reference to checksum is bound: "start" where the loader binds it
    before main (a GOT entry, GLOB_DAT, or a PLT slot in a file marked BIND_NOW), "lazy" for
    a PLT slot bound at the first call, None where the program has no such reference."""
    from elftools.elf.dynamic import DynamicSection
    from elftools.elf.elffile import ELFFile
    from elftools.elf.relocation import RelocationSection
    kinds, now = set(), False
    with open(path, "rb") as f:
        e = ELFFile(f)
        for section in e.iter_sections():
            if isinstance(section, DynamicSection):
                for tag in section.iter_tags():
                    d_tag, value = tag.entry.d_tag, tag.entry.d_val
                    now |= (d_tag == "DT_BIND_NOW" or (d_tag == "DT_FLAGS" and value & DF_BIND_NOW)
                            or (d_tag == "DT_FLAGS_1" and value & DF_1_NOW))
            elif isinstance(section, RelocationSection) and section["sh_flags"] & 2:
                table = e.get_section(section["sh_link"])
                for reloc in section.iter_relocations():
                    if reloc["r_info_sym"] and table.get_symbol(reloc["r_info_sym"]).name == "checksum":
                        kinds.add(reloc["r_info_type"])
    jump_slot, glob_dat = {7}, {6}     # R_X86_64_JUMP_SLOT, R_X86_64_GLOB_DAT
    if not kinds:
        return None
    if kinds & glob_dat or now:
        return "start"
    return "lazy" if kinds & jump_slot else None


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
    lines = result.out.splitlines(keepends=True)
    got = "".join(lines[:2]).replace("\n", " / ").strip(" /") or "(nothing)"
    findings.append(holds(result.status == 0 and result.out.startswith(EXPECTED_START)
                          and result.out.endswith(EXPECTED_END) and len(lines) == 4,
                          "the resolver runs once, before main, before libpick's constructor",
                          "./ifunc_lazy should say the resolver ran once before main and "
                          "once in all, from 01_ifunc/x86_64/; it printed: " + got
                          + (f"; and last: {lines[-1].strip()}" if len(lines) > 2 else "")
                          + (f" ({result.note})" if result.note else
                             f" (exit status {result.status})" if result.status else "")))
    binding = checksum_binding(program.path)
    findings.append(holds(binding == "start",
                          "the loader binds the program's reference to checksum at start",
                          "the loader should bind ifunc_lazy's reference to checksum before "
                          "main: " + ("it is a PLT slot bound lazily, at the first call "
                                      "(whatever calls it first)" if binding == "lazy" else
                                      "the program has no reference to checksum for the "
                                      "loader to bind")))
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
