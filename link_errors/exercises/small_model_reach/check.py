"""small_model_reach: 3 GiB of static data, linked in the small code model."""

from pathlib import Path

from exlib import elf, holds, run, shows

SUBSYSTEM = "link_errors"
TITLE = "3 GiB of static data in the small code model: what is out of reach"
CASE = "11_relocation_truncated"
# The check reads this case alone: make -B rebuilds it, not the others.
BUILD = [CASE]
EXPECTED = "count = 42, last byte of the table = 7\n"
TABLE = 3 << 30
# A program that holds the table in .data is 3 GiB on disk: the check does not read one
# much larger than the case's own programs.
LARGEST = 64 << 20


def producer_flags(path):
    """The compiler options of every compile unit (DW_AT_producer), or None without
    debug information."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        e = ELFFile(f)
        if not e.has_dwarf_info():
            return None
        flags = []
        for cu in e.get_dwarf_info().iter_CUs():
            producer = cu.get_top_DIE().attributes.get("DW_AT_producer")
            if producer is not None:
                flags += producer.value.decode().split()
        return flags


def object_of(path, name):
    """(size, section type, section name) of the symbol table's object ``name`` (global or
    local), or None."""
    from elftools.elf.elffile import ELFFile
    from elftools.elf.sections import SymbolTableSection
    with open(path, "rb") as f:
        e = ELFFile(f)
        for section in e.iter_sections():
            if not isinstance(section, SymbolTableSection) or section.name != ".symtab":
                continue
            for sym in section.get_symbol_by_name(name) or []:
                if sym["st_info"]["type"] == "STT_OBJECT" and isinstance(sym["st_shndx"], int):
                    home = e.get_section(sym["st_shndx"])
                    return sym["st_size"], home["sh_type"], home.name
    return None


def count_symbol(path):
    """(type, section name or SHN_ABS/SHN_COMMON) of the symbol named count in the symbol
    table, of whatever type, or None."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        e = ELFFile(f)
        symtab = e.get_section_by_name(".symtab")
        for sym in (symtab.get_symbol_by_name("count") or []) if symtab else []:
            where = sym["st_shndx"]
            home = e.get_section(where).name if isinstance(where, int) else where
            return sym["st_info"]["type"], home
    return None


# Sections that only the medium and large code models make: data beyond the 2 GiB that
# 32-bit offsets reach (objects above -mlarge-data-threshold).
LARGE_SECTIONS = (".lbss", ".ldata", ".lrodata")


def code_model_marks(path):
    """What in a program shows code compiled in a code model other than the small one: its
    sections for large data (.lbss, .ldata, .lrodata) and the 64-bit addresses and offsets
    main's code loads (movabs, for R_X86_64_64 and R_X86_64_GOTOFF64): none in the small
    model, where every address is a 32-bit offset from the instruction."""
    import subprocess
    from elftools.elf.elffile import ELFFile
    from exlib import ENV
    with open(path, "rb") as f:
        names = [s.name for s in ELFFile(f).iter_sections()]
    marks = [n for n in names if n in LARGE_SECTIONS or n.startswith(
        tuple(s + "." for s in LARGE_SECTIONS))]
    done = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "--disassemble=main",
                           str(path)], capture_output=True, text=True, errors="replace",
                          env=ENV)
    if "movabs" in done.stdout:
        marks.append("64-bit addresses loaded by movabs in main")
    return marks


def table_of(path):
    """(size, section type) of the symbol table's object ``table``, or None."""
    found = object_of(path, "table")
    return found[:2] if found else None


def check(work, repo):
    case = Path(work) / SUBSYSTEM / CASE
    path = case / "near"
    if path.is_file() and path.stat().st_size > LARGEST:
        return [holds(False, "", f"near takes {path.stat().st_size >> 20} MiB of disk: the "
                                 "table is in the file (.data); keep it in .bss")]
    near = elf(work, f"{SUBSYSTEM}/{CASE}/near")
    if near is None:
        return [holds(False, "", f"{CASE}/near was not built by make")]
    findings = [holds(near.machine == "EM_X86_64", "near is an x86-64 program",
                      f"near is {near.machine}, not an x86-64 program")]
    # The code model is read from the code and sections it made; the options recorded
    # (DW_AT_producer) only name it where they are there.
    marks = code_model_marks(path)
    flags = producer_flags(path) or []
    models = sorted({f for f in flags if f.startswith("-mcmodel=")} - {"-mcmodel=small"})
    findings.append(holds(not marks, "its code is compiled in the small code model (no .lbss, "
                                     "no 64-bit address in main)",
                          "its code should be compiled without -mcmodel (found: "
                          + (" ".join(models) if models else ", ".join(marks)) + ")"
                          + (f": {', '.join(marks)}" if models else "")))
    table = table_of(path)
    findings.append(holds(table is not None and table[0] >= TABLE
                          and table[1] == "SHT_NOBITS",
                          "it holds table, 3 GiB of zeros that take no room in the file",
                          "it should hold table, a static array of 3 GiB in .bss (found: "
                          + (f"{table[0]} bytes in {table[1]}" if table else "no table")
                          + ")"))
    # count stays a variable of static storage, as in big.c: a variable of main's stack
    # frame is reached from the stack pointer, a thread-local one from the thread pointer,
    # and neither asks anything of the code model.
    count = object_of(path, "count")
    other = count_symbol(path) if count is None else None
    if other is None:
        what = ("no symbol named count in its symbol table; a variable of main's stack frame "
                "asks nothing of the code model")
    elif other[0] == "STT_TLS":
        what = (f"count is thread-local, in {other[1]}: each thread's copy is reached from "
                "the thread pointer and asks nothing of the code model")
    elif other[1] == "SHN_ABS":
        what = ("count is an absolute symbol (a fixed address, such as --defsym gives), not "
                "a variable the program holds")
    else:
        what = f"count is a symbol of type {other[0]} in {other[1]}, not a variable"
    findings.append(holds(count is not None and count[1] in ("SHT_NOBITS", "SHT_PROGBITS"),
                          f"count is a variable of static storage (in {count[2]})"
                          if count else "",
                          "near should hold count as a variable of static storage, as "
                          "big.c has it (found: " + (f"{count[2]})" if count else what + ")")))
    result = run(["./near"], cwd=case)
    findings.append(holds((result.status, result.out) == (0, EXPECTED),
                          f"./near from {CASE}/ prints {EXPECTED.strip()}",
                          f"./near should print {EXPECTED.strip()} "
                          f"({shows(result, CASE + '/', EXPECTED)})"))
    app = elf(work, f"{SUBSYSTEM}/{CASE}/app")
    findings.append(holds(app is not None, "app is still built", "app should still be built"))
    return findings
