"""calls_protected_value: shared_value protected, who() still open to interposition."""

from exlib import (ARCH_DIRS, elf, holds, in_arch_dirs, relocation_types, run, same_file,
                   shows)

SUBSYSTEM = "call_binding"
TITLE = "bind shared_value inside libcalls.so from the source, keep who() open"
LIB, PRELOAD, PROGRAM = "the library's", "the preloaded library's", "the program's"
# The default build of the library and the programs that run with it, on both
# architectures; the five other builds and scopes/ are not read.
BUILD = in_arch_dirs("default/libcalls.so", "callmain", "callown", "libinterpose.so")


def visibility(path, name):
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        symbols = ELFFile(f).get_section_by_name(".dynsym")
        found = symbols.get_symbol_by_name(name) if symbols else None
        return found[0]["st_other"]["visibility"] if found else None


def report(who, value):
    return f"report() called who(): {who}\nreport() read shared_value: {value}\n"


def check(work, repo):
    top = work / SUBSYSTEM
    findings = [holds(same_file(top, repo / SUBSYSTEM, "Makefile"),
                      "the Makefile is unchanged",
                      "the Makefile differs from the suite's: the task is about the source")]
    for arch in ARCH_DIRS:
        # None where this build did not make it: a library left from an earlier build is
        # not read.
        lib = elf(work, f"{SUBSYSTEM}/{arch}/default/libcalls.so")
        if lib is None:
            findings.append(holds(False, "", f"{arch}/default/libcalls.so was not built"))
            continue
        path = lib.path
        seen = (visibility(path, "shared_value"), visibility(path, "who"))
        said = [f"{name} is not exported (not in .dynsym: hidden, static or left out)"
                if value is None else f"{name} is {value.removeprefix('STV_')} in .dynsym"
                for name, value in zip(("shared_value", "who"), seen)]
        findings.append(holds(seen == ("STV_PROTECTED", "STV_DEFAULT"),
                              f"{arch}: shared_value is PROTECTED, who stays DEFAULT",
                              f"{arch}: {', '.join(said)} (wanted: shared_value PROTECTED, "
                              "who DEFAULT)"))
        relocs = {(t.split("_", 2)[-1] if t.startswith("R_386") else t.split("_", 3)[-1], s)
                  for t, s in relocation_types(work, f"{SUBSYSTEM}/{arch}/default/libcalls.so")}
        findings.append(holds(("JUMP_SLOT", "who") in relocs
                              and ("GLOB_DAT", "shared_value") not in relocs,
                              f"{arch}: the call of who still goes through the PLT, "
                              "shared_value is read directly",
                              f"{arch}: wanted a JUMP_SLOT for who and no GLOB_DAT for "
                              "shared_value (readelf -rW default/libcalls.so)"))
        for argv, env, want in ((["./callmain"], {"LD_PRELOAD": "./libinterpose.so"},
                                 report(PRELOAD, LIB)),
                                (["./callown"], {}, report(PROGRAM, LIB)),
                                (["./callmain"], {}, report(LIB, LIB))):
            done = run(argv, top / arch, extra_env=env)
            typed = " ".join([f"{k}={v}" for k, v in env.items()] + argv)
            findings.append(holds(done.status == 0 and done.out == want,
                                  f"{arch}: {typed} prints: {' / '.join(want.splitlines())}",
                                  f"{arch}: {typed} should print: "
                                  f"{' / '.join(want.splitlines())} "
                                  f"{shows(done, arch + '/', want)}"))
    return findings
