"""overloads_no_copy: a position-independent overloads needs no copy relocation."""

from exlib import elf, holds, run, shows

SUBSYSTEM = "overloads"
TITLE = "build overloads position-independent: no copy relocation"
COUT = "_ZSt4cout"
LINES = ["function_with_duplicated_name(x)", "function_with_duplicated_name(x,y)"]


def check(work, repo):
    program = elf(work, f"{SUBSYSTEM}/overloads")
    if program is None:
        return [holds(False, "", "overloads was not built")]
    defines = any(s["name"] == COUT and s["defined"] for s in program.dynsyms)
    findings = [
        holds(program.type == "ET_DYN",
              "overloads is a position-independent executable (type DYN)",
              f"overloads is still of type {program.type}: linked at a fixed address"),
        holds(COUT not in program.copied,
              "no copy relocation for std::cout: the loader fills a GOT slot instead",
              "std::cout is still copied into the program at start (R_386_COPY _ZSt4cout)"),
        holds(COUT in program.relocated and not defines,
              "std::cout stays in libstdc++.so.6: the program imports it (nm -D: U)",
              "the program should import _ZSt4cout, not define it"),
    ]
    result = run(["./overloads"], work / SUBSYSTEM)
    findings.append(holds(result.status == 0 and result.out.splitlines() == LINES,
                          "./overloads prints its two lines and exits 0",
                          f"./overloads should print {' | '.join(LINES)}; {shows(result, 'overloads/')}"))
    return findings
