"""pie_vendor_archive: an archive of -fno-pic code linked into a program as it is."""

import subprocess
from pathlib import Path

from exlib import ENV, elf, holds, run, scratch_dir, shows

SUBSYSTEM = "link_errors"
TITLE = "a program from an archive compiled without -fPIE, the archive left as it is"
CASE = "09_recompile_fpie"
# The check reads this case alone: make -B rebuilds it, not the others.
BUILD = [CASE]
PIC_FLAGS = ("-fPIC", "-fpic", "-fPIE", "-fpie")
EXPECTED = 'greeting() returns "hello"\n'


def unit_flags(path, source):
    """The compiler options recorded (DW_AT_producer) for the compile unit of ``source``,
    or None where the file has none."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        e = ELFFile(f)
        if not e.has_dwarf_info():
            return None
        for cu in e.get_dwarf_info().iter_CUs():
            top = cu.get_top_DIE()
            name = top.attributes.get("DW_AT_name")
            producer = top.attributes.get("DW_AT_producer")
            if name is not None and Path(name.value.decode()).name == source:
                return producer.value.decode().split() if producer is not None else []
    return None


def vendor_object(work, repo):
    """greeting.c compiled afresh as the suite's case compiles the vendor's archive member
    (the suite's source and Makefile, not the copy's), in a scratch directory: its path, or
    None where that fails."""
    case = Path(repo) / SUBSYSTEM / CASE
    asked = subprocess.run(["make", "-s", "-n", "-B", "-C", str(case), "greeting-nopic.o"],
                           capture_output=True, text=True, errors="replace", env=ENV)
    command = [line for line in asked.stdout.splitlines() if "greeting-nopic.o" in line]
    if asked.returncode != 0 or len(command) != 1:
        return None
    scratch = scratch_dir(work, "vendor")
    (scratch / "greeting.c").write_bytes((case / "greeting.c").read_bytes())
    done = subprocess.run(["sh", "-c", command[0]], cwd=scratch, capture_output=True,
                          env=ENV)
    built = scratch / "greeting-nopic.o"
    return built if done.returncode == 0 and built.is_file() else None


def function_code(path, name):
    """(bytes, offsets of the bytes a relocation fills in) of the function ``name`` in an
    object or a program; None where it defines no such function."""
    from elftools.elf.elffile import ELFFile
    from elftools.elf.relocation import RelocationSection
    with open(path, "rb") as f:
        e = ELFFile(f)
        symtab = e.get_section_by_name(".symtab")
        found = [s for s in (symtab.get_symbol_by_name(name) or []) if symtab is not None
                 and s["st_info"]["type"] == "STT_FUNC" and isinstance(s["st_shndx"], int)]
        if not symtab or not found:
            return None
        sym = found[0]
        home = e.get_section(sym["st_shndx"])
        # In an object the value is an offset into its section, in a program an address.
        start = sym["st_value"] - (home["sh_addr"] if e.header["e_type"] != "ET_REL" else 0)
        code = home.data()[start:start + sym["st_size"]]
        filled = set()
        if e.header["e_type"] == "ET_REL":
            for section in e.iter_sections():
                if (isinstance(section, RelocationSection)
                        and section["sh_info"] == sym["st_shndx"]):
                    for reloc in section.iter_relocations():
                        offset = reloc["r_offset"] - start
                        width = 8 if reloc["r_info_type"] in (1, 24, 25, 26) else 4
                        filled.update(range(offset, offset + width))
        return code, filled


def same_code(program, built):
    """Whether the program's greeting() is the built object's, byte for byte where no
    relocation fills a field in."""
    theirs, mine = function_code(built, "greeting"), function_code(program, "greeting")
    if theirs is None or mine is None or len(theirs[0]) != len(mine[0]):
        return False
    return all(a == b for i, (a, b) in enumerate(zip(theirs[0], mine[0]))
               if i not in theirs[1])


LARGE_SECTIONS = (".lbss", ".ldata", ".lrodata")


def code_model_marks(path):
    """What in the program shows code of another code model than the small one: sections
    for large data (.lbss, .ldata, .lrodata) and 64-bit addresses loaded in greeting's code
    (movabs, for R_X86_64_64 and R_X86_64_GOTOFF64); none in the small model."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        names = [s.name for s in ELFFile(f).iter_sections()]
    marks = [n for n in names if n in LARGE_SECTIONS or n.startswith(
        tuple(s + "." for s in LARGE_SECTIONS))]
    done = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "--disassemble=greeting",
                           str(path)], capture_output=True, text=True, errors="replace",
                          env=ENV)
    if "movabs" in done.stdout:
        marks.append("64-bit addresses loaded by movabs in greeting")
    return marks


def check(work, repo):
    case = Path(work) / SUBSYSTEM / CASE
    vendor = elf(work, f"{SUBSYSTEM}/{CASE}/vendor")
    if vendor is None:
        return [holds(False, "", f"{CASE}/vendor was not built by make")]
    findings = [holds(vendor.machine == "EM_X86_64" and vendor.type in ("ET_EXEC", "ET_DYN"),
                      "vendor is an x86-64 program",
                      f"vendor is {vendor.machine} {vendor.type}, not an x86-64 program")]
    # The archive as it is: greeting()'s code in vendor is what the case's own build of
    # libgreeting-nopic.a holds, whatever the copy's files say about how it was made.
    built = vendor_object(work, repo)
    findings.append(holds(built is not None and same_code(case / "vendor", built),
                          "its greeting() is the code of the case's libgreeting-nopic.a, "
                          "byte for byte",
                          "the check could not compile greeting.c as the case does"
                          if built is None else
                          "its greeting() is not the code of the case's "
                          "libgreeting-nopic.a (greeting.c compiled with -fno-pic, in the "
                          "default code model): the archive is to be linked as it is, not "
                          "rebuilt or edited"))
    flags = unit_flags(case / "vendor", "greeting.c")
    if flags is None:
        findings.append(holds(False, "", "vendor holds no code of greeting.c with debug "
                                         "information (link the archive libgreeting-nopic.a, "
                                         "built with the case's flags)"))
    else:
        pic = [f for f in flags if f in PIC_FLAGS]
        findings.append(holds("-fno-pic" in flags and not pic,
                              "its greeting() is the archive's, compiled with -fno-pic",
                              "its greeting() should be the archive's, compiled with -fno-pic "
                              f"and none of {', '.join(PIC_FLAGS)} (found: "
                              f"{' '.join(pic) or 'no -fno-pic'})"))
    # The vendor's code as the case compiles it: in gcc's default code model, read from the
    # code (the options recorded only name the model where they are there). A large
    # model's 64-bit absolute addresses (movabs) link into a PIE, as text relocations.
    models = code_model_marks(case / "vendor")
    named = sorted({f for f in flags or [] if f.startswith("-mcmodel=")} - {"-mcmodel=small"})
    findings.append(holds(not models,
                          "the archive's code is in the case's (small) code model",
                          "the archive should be the case's, compiled in the default "
                          f"code model (found: {' '.join(named) or ', '.join(models)}): "
                          "you cannot compile the vendor's greeting.c again"))
    # The program the message asks for needs no patching of its code when loaded.
    findings.append(holds(not vendor.text_relocations(),
                          "the loader patches none of vendor's code (no TEXTREL)",
                          "vendor has text relocations (TEXTREL): the loader would "
                          "write into its code at every start; link a program whose "
                          "code needs no moving"))
    result = run(["./vendor"], cwd=case)
    findings.append(holds((result.status, result.out) == (0, EXPECTED),
                          f"./vendor from {CASE}/ prints {EXPECTED.strip()}",
                          f"./vendor should print {EXPECTED.strip()} "
                          f"({shows(result, CASE + '/', EXPECTED)})"))
    return findings
