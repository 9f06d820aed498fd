"""dupclient_second_wins: the NEEDED order decides which shlib_function serves."""

from exlib import elf, holds, run, shows, sources_unchanged

SUBSYSTEM = "duplicate_symbols"
TITLE = "make libsecond.so.1's shlib_function serve, by the link alone"
SOURCES = ("clientApp/main_differentOrderOfCalls.cpp", "shlibFirst/shlibfirst.cpp",
           "shlibFirst/shlibfirst.h", "shlibSecond/shlibsecond.cpp", "shlibSecond/shlibsecond.h")
EXPECTED = ["shlibsecond_function() in libsecond.so.1",
            "shlibsecond_another_function() in libsecond.so.1",
            "shlib_function() in libsecond.so.1",
            "shlibfirst_function() in libfirst.so.1"]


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
    findings.append(holds(result.status == 0 and served == "shlib_function() in libsecond.so.1",
                          "shlib_function is libsecond.so.1's",
                          f"shlib_function is not libsecond.so.1's yet: it prints \"{served}\""
                          if served else f"dupclient does not run: {shows(result, 'clientApp/')}"))
    findings.append(holds(result.status == 0 and lines == EXPECTED,
                          "every other function still comes from its own library",
                          "dupclient should print, in this order: " + " | ".join(EXPECTED)))
    return findings
