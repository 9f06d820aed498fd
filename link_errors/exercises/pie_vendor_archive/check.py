"""pie_vendor_archive: an archive of -fno-pic code linked into a program as it is."""

from pathlib import Path

from exlib import elf, holds, run, shows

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


def check(work, repo):
    case = Path(work) / SUBSYSTEM / CASE
    vendor = elf(work, f"{SUBSYSTEM}/{CASE}/vendor")
    if vendor is None:
        return [holds(False, "", f"{CASE}/vendor was not built by make")]
    findings = [holds(vendor.machine == "EM_X86_64" and vendor.type in ("ET_EXEC", "ET_DYN"),
                      "vendor is an x86-64 program",
                      f"vendor is {vendor.machine} {vendor.type}, not an x86-64 program")]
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
        # The vendor's code as the case compiles it: in gcc's default code model. A large
        # model's 64-bit absolute addresses link into a PIE, as text relocations.
        models = sorted({f for f in flags if f.startswith("-mcmodel=")} - {"-mcmodel=small"})
        findings.append(holds(not models,
                              "the archive's code is in the case's (small) code model",
                              "the archive should be the case's, compiled in the default "
                              f"code model (found: {' '.join(models)}): you cannot "
                              "compile the vendor's greeting.c again"))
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
