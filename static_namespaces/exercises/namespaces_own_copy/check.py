"""namespaces_own_copy: each namespaced library binds its static-library calls to itself."""

import re

from exlib import elf, holds, run, same_file, shows

SUBSYSTEM = "static_namespaces"
TITLE = "make each library call its own copy of the static library"
LIBRARIES = {"libkelvo.so.1": ("shlib_linkedWithNewerVersion", "shlib_newer_function", 303),
             "libdrammel.so.1": ("shlib_linkedWithOriginalVersion", "shlib_original_function", 6)}
CALLED = ("_Z24staticlib_first_functioni", "_Z25staticlib_second_functioni")
SOURCES = ("include/staticlib_functions.inc", "staticLib_originalVersion/staticlib.cpp",
           "staticLib_newerVersion/staticlib.cpp", "shlib_linkedWithNewerVersion/shlib.cpp",
           "shlib_linkedWithOriginalVersion/shlib.cpp", "clientApp/nsclient.cpp")


def results(output):
    """{function: value} from nsclient's 'calling NS::F() in LIB' ... 'returned N' lines."""
    found, current = {}, None
    for line in output.splitlines():
        match = re.match(r"calling (?:\w+::)?(\w+)\(", line)
        if match:
            current = match.group(1)
        match = re.match(r"returned (-?\d+)", line)
        if match and current:
            found.setdefault(current, int(match.group(1)))
            current = None
    return found


def check(work, repo):
    top = work / SUBSYSTEM
    findings = [holds(all(same_file(work / SUBSYSTEM, repo / SUBSYSTEM, s) for s in SOURCES),
                      "the sources are unchanged",
                      "a source file differs from the suite's: the task is about the link only")]
    for name, (directory, _function, _value) in LIBRARIES.items():
        lib = elf(work, f"{SUBSYSTEM}/{directory}/{name}")
        if lib is None:
            findings.append(holds(False, "", f"{directory}/{name} was not built"))
            continue
        looked_up = sorted({n for n in lib.relocated if n in CALLED})
        findings.append(holds(not looked_up,
                              f"{name} calls its own staticlib functions: no lookup at load time",
                              f"{name} still asks the loader to look up {', '.join(looked_up)} "
                              "(dynamic relocations against them)"))
        missing = [n for n in CALLED if n not in lib.exports()]
        findings.append(holds(not missing, f"{name} still exports the static library's functions",
                              f"{name} no longer exports {', '.join(missing)}"))
    for order in (["libkelvo.so.1", "libdrammel.so.1"], ["libdrammel.so.1", "libkelvo.so.1"]):
        result = run(["./nsclient"] + order, top / "clientApp")
        values = results(result.out)
        for name, (_directory, function, value) in LIBRARIES.items():
            got = values.get(function)
            # Where the client fails, what it or the loader said is the cause, not a value.
            if result.status != 0:
                bad = (f"nsclient {' '.join(order)} fails ({function} should return {value}); "
                       f"{shows(result, 'clientApp/')}")
            elif got is None:
                bad = (f"nsclient {' '.join(order)} shows no value for {function}; "
                       f"{shows(result, 'clientApp/')}")
            else:
                bad = (f"nsclient {' '.join(order)}: {function} returns {got}, not {value}: "
                       "it called the other library's copy")
            findings.append(holds(result.status == 0 and got == value,
                                  f"nsclient {' '.join(order)}: {function} returns {value}", bad))
    return findings
