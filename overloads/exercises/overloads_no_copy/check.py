"""overloads_no_copy: a position-independent overloads (i386) needs no copy relocation."""

from exlib import elf, holds, run, shows

SUBSYSTEM = "overloads"
TITLE = "build overloads position-independent: no copy relocation (i386)"
# The i386 program alone; the two x86-64 ones beside it are not the task's.
BUILD = ["overloads"]
COUT = "_ZSt4cout"
LINES = ["function_with_duplicated_name(x)", "function_with_duplicated_name(x,y)"]
COPY = {"EM_386": "R_386_COPY", "EM_X86_64": "R_X86_64_COPY"}


def check(work, repo):
    program = elf(work, f"{SUBSYSTEM}/overloads")
    if program is None:
        return [holds(False, "", "overloads was not built")]
    defines = any(s["name"] == COUT and s["defined"] for s in program.dynsyms)
    copy = COPY.get(program.machine, "COPY")
    findings = [
        holds(program.machine == "EM_386", "overloads is still an i386 program",
              f"overloads should stay an i386 program (it is {program.machine}): the task is "
              "about i386 code, where position-independent code reaches data through the GOT"),
        holds(program.type == "ET_DYN",
              "overloads is a position-independent executable (type DYN)",
              f"overloads is still of type {program.type}: linked at a fixed address"),
        holds(not program.text_relocations(),
              "its code needs no patching at load time (no TEXTREL)",
              "overloads has text relocations (TEXTREL): its code was compiled without -fPIE, "
              "so the loader must patch the code itself; compile with -fPIE as well as "
              "linking with -pie"),
        holds(COUT not in program.copied,
              "no copy relocation for std::cout: the loader fills a GOT slot instead",
              f"std::cout is still copied into the program at start ({copy} _ZSt4cout)"),
        holds(COUT in program.relocated and not defines,
              "std::cout stays in libstdc++.so.6: the program imports it (nm -D: U)",
              "the program should import _ZSt4cout, not define it"),
    ]
    result = run(["./overloads"], work / SUBSYSTEM)
    findings.append(holds(result.status == 0 and result.out.splitlines() == LINES,
                          "./overloads prints its two lines and exits 0",
                          f"./overloads should print {' | '.join(LINES)}; {shows(result, 'overloads/')}"))
    return findings
