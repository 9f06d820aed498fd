"""nopic_x86_64: position-dependent code in an x86-64 shared library."""

from pathlib import Path

from exlib import elf, holds, linked_by

SUBSYSTEM = "link_errors"
TITLE = "an x86-64 shared library from -fno-pic code, and what it costs"
CASE = "03_recompile_fpic"
# The check reads this case alone: make -B rebuilds it, not the seven others.
BUILD = [CASE]
PIC_FLAGS = ("-fPIC", "-fpic", "-fPIE", "-fpie")
# Each of these, last on the command line, gives the same position-dependent code; GCC
# records only the one that took effect.
NO_PIC_FLAGS = ("-fno-pic", "-fno-PIC", "-fno-pie", "-fno-PIE")


def producer_flags(path):
    """The compiler options of the library's compilation units (DW_AT_producer)."""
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


def check(work, repo):
    from elftools.elf.elffile import ELFFile
    path = Path(work) / SUBSYSTEM / CASE / "libnopic64.so"
    library = elf(work, f"{SUBSYSTEM}/{CASE}/libnopic64.so")
    if library is None:
        return [holds(False, "", f"{CASE}/libnopic64.so was not built by make")]
    with open(path, "rb") as f:
        header = ELFFile(f).header
    findings = [holds((header["e_machine"], header["e_type"]) == ("EM_X86_64", "ET_DYN"),
                      "libnopic64.so is an x86-64 shared object",
                      f"libnopic64.so is {header['e_machine']} {header['e_type']}, "
                      "not an x86-64 shared object")]
    findings.append(holds("greeting" in library.exports(), "it exports greeting",
                          "it does not export greeting"))
    # The task is about what GNU ld accepts: gold and mold link this code as well.
    linker = linked_by(path)
    findings.append(holds(linker == "GNU ld", "it was linked by GNU ld",
                          f"libnopic64.so was linked by {linker}, not GNU ld"))
    flags = producer_flags(path)
    if flags is None:
        findings.append(holds(False, "", "libnopic64.so has no debug information to read its "
                                         "compiler options from (keep the case's flags)"))
    else:
        pic = [f for f in flags if f in PIC_FLAGS]
        findings.append(holds(any(f in NO_PIC_FLAGS for f in flags) and not pic,
                              "its code was compiled with -fno-pic",
                              "its code should be compiled with -fno-pic and none of "
                              f"{', '.join(PIC_FLAGS)} (found: {' '.join(pic) or 'no -fno-pic'})"))
    flags_tag = library.tag("DT_FLAGS")
    textrel = library.tag("DT_TEXTREL") or (flags_tag and flags_tag[0] & 0x4)
    findings.append(holds(textrel, "it has text relocations: the loader patches its code",
                          "it has no text relocation: is its code really position-dependent?"))
    fixed = elf(work, f"{SUBSYSTEM}/{CASE}/libgreeting64.so")
    findings.append(holds(fixed is not None and not fixed.tag("DT_TEXTREL"),
                          "libgreeting64.so is still built, without text relocations",
                          "libgreeting64.so should still be built from -fPIC code"))
    return findings
