"""baseline_pie: baseline64 built as a position-independent executable."""

from exlib import elf, holds, run, shows

SUBSYSTEM = "baseline"
TITLE = "build baseline64 as a position-independent executable"
DF_1_PIE = 0x08000000


def check(work, repo):
    from elftools.elf.elffile import ELFFile
    program = elf(work, f"{SUBSYSTEM}/00_appOnly/clientApp/baseline64")
    if program is None:
        return [holds(False, "", "baseline64 was not built")]
    with open(program.path, "rb") as f:
        loads = [s["p_vaddr"] for s in ELFFile(f).iter_segments() if s["p_type"] == "PT_LOAD"]
    flags_1 = program.tag("DT_FLAGS_1")
    findings = [
        holds(program.type == "ET_DYN", "baseline64 is of type DYN",
              f"baseline64 is still of type {program.type} (linked at a fixed address)"),
        holds(flags_1 and flags_1[0] & DF_1_PIE, "its dynamic section marks it PIE (FLAGS_1)",
              "its dynamic section has no FLAGS_1 entry with PIE"),
        holds(loads and min(loads) == 0, "its first LOAD segment is at address 0: the base is "
              "chosen at run time", f"its first LOAD segment is at {min(loads, default=0):#x}"),
        holds(not program.text_relocations(),
              "its code needs no patching at load time (no TEXTREL)",
              "baseline64 has text relocations (TEXTREL): its code was compiled without -fPIE, "
              "so the loader must patch the code itself; compile with -fPIE as well as "
              "linking with -pie"),
        holds(program.tag("DT_NEEDED") == ["libc.so.6"], "it needs libc.so.6 and nothing else",
              f"it should need libc.so.6 alone (NEEDED: {program.tag('DT_NEEDED')})"),
    ]
    cwd = work / SUBSYSTEM / "00_appOnly" / "clientApp"
    for args in ([], ["a", "b", "c"]):
        line = " ".join(["./baseline64"] + args)
        result = run(["./baseline64"] + args, cwd)
        findings.append(holds(result.status == len(args) + 1 and not result.out,
                              f"{line} exits {len(args) + 1}, prints nothing",
                              f"{line} should exit {len(args) + 1}; "
                              f"{shows(result, 'clientApp/')}"))
    return findings
