"""dupclient_second_wins: the NEEDED order decides which shlib_function serves."""

import re

from exlib import elf, holds, run, scratch_dir, shows, sources_unchanged

SUBSYSTEM = "duplicate_symbols"
TITLE = "make libsecond.so.1's shlib_function serve, by the link alone"
SOURCES = ("clientApp/main_differentOrderOfCalls.cpp", "shlibFirst/shlibfirst.cpp",
           "shlibFirst/shlibfirst.h", "shlibSecond/shlibsecond.cpp", "shlibSecond/shlibsecond.h")
EXPECTED = ["shlibsecond_function() in libsecond.so.1",
            "shlibsecond_another_function() in libsecond.so.1",
            "shlib_function() in libsecond.so.1",
            "shlibfirst_function() in libfirst.so.1"]

# The library each of dupclient's calls is to reach.
HOMES = {"shlib_function": "libsecond.so.1", "shlibsecond_function": "libsecond.so.1",
         "shlibsecond_another_function": "libsecond.so.1",
         "shlibfirst_function": "libfirst.so.1"}
# LD_DEBUG=bindings: "binding file ./dupclient [0] to ../shlibSecond/libsecond.so.1 [0]:
# normal symbol `shlib_function'".
BINDING = re.compile(r"binding file (\S+) \[\d+\] to (\S+) \[\d+\]: \S+ symbol `([^']+)'")


def winners(work, top):
    """{name: the module the loader bound dupclient's reference to}, read from
    LD_DEBUG=bindings (its trace written to a file of the check's own)."""
    scratch = scratch_dir(work, "bindings")
    run(["./dupclient"], top / "clientApp", extra_env={"LD_DEBUG": "bindings",
                                                        "LD_DEBUG_OUTPUT": scratch / "trace"})
    trace = "".join(p.read_text(errors="replace") for p in sorted(scratch.glob("trace*")))
    return {m.group(3): m.group(2) for m in BINDING.finditer(trace)
            if m.group(1).endswith("dupclient") and m.group(3) in HOMES}


def check(work, repo):
    top = work / SUBSYSTEM
    findings = [sources_unchanged(work, repo, SUBSYSTEM, SOURCES, "the link")]
    program = elf(work, f"{SUBSYSTEM}/clientApp/dupclient")
    if program is None:
        return findings + [holds(False, "", "clientApp/dupclient was not built")]
    needed = program.tag("DT_NEEDED")
    order = [n for n in needed if n in ("libfirst.so.1", "libsecond.so.1")]
    findings.append(holds(order == ["libsecond.so.1", "libfirst.so.1"],
                          "NEEDED lists libsecond.so.1 before libfirst.so.1",
                          f"NEEDED lists {', '.join(order) or 'neither library'} in this order"))
    result = run(["./dupclient"], top / "clientApp")
    lines = result.out.splitlines()
    served = next((line for line in lines if line.startswith("shlib_function()")), None)
    # Which module serves is the loader's binding, not the line the function prints: a
    # copy of libsecond.so.1's code linked into the program prints the same line.
    bound = winners(work, top)
    own = sorted(name for name in HOMES
                 if program.symbols.get(name, (None,) * 4)[3] not in (None, "SHN_UNDEF"))
    wrong = {name: bound.get(name, "dupclient itself" if name in own else "no module")
             for name, home in HOMES.items()
             if not bound.get(name, "").endswith("/" + home) and bound.get(name) != home}
    findings.append(holds(
        result.status == 0 and served == "shlib_function() in libsecond.so.1"
        and "shlib_function" not in wrong,
        "shlib_function is libsecond.so.1's (LD_DEBUG=bindings binds it there)",
        (f"dupclient does not run: {shows(result, 'clientApp/')}" if result.status != 0
         else "dupclient prints no line of shlib_function: "
         + shows(result, 'clientApp/', "".join(line + "\n" for line in EXPECTED)))
        if not served else
        f"shlib_function is not libsecond.so.1's yet: it prints \"{served}\"" if
        served != "shlib_function() in libsecond.so.1" else
        "shlib_function is not libsecond.so.1's: LD_DEBUG=bindings binds dupclient's call "
        f"to {wrong.get('shlib_function')}" + (" (the program defines it: link the "
                                           "libraries, not their code)"
                                           if "shlib_function" in own else "")))
    others = {n: w for n, w in wrong.items() if n != "shlib_function"}
    findings.append(holds(result.status == 0 and lines == EXPECTED and not others,
                          "every other function still comes from its own library",
                          "dupclient should print, in this order: " + " | ".join(EXPECTED)
                          if lines != EXPECTED or result.status != 0 else
                          "every other function should come from its own library; "
                          "LD_DEBUG=bindings binds " + ", ".join(
                              f"{n} to {w}" for n, w in sorted(others.items()))))
    return findings
