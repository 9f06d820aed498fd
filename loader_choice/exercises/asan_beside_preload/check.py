"""asan_beside_preload: asan_app starts with libloud.so preloaded, and still catches."""

import re

from exlib import holds, run, shows, sources_unchanged

SUBSYSTEM = "loader_choice"
TITLE = "start a sanitized program with a library preloaded"
BUILD = ["04_sanitizers/asan_app", "03_preload/x86_64/libloud.so"]
SOURCES = ["04_sanitizers/asan_main.cpp", "03_preload/loud.cpp"]


def check(work, repo):
    from exlib import elf
    lesson = work / SUBSYSTEM
    where = lesson / "04_sanitizers"
    program = elf(work, f"{SUBSYSTEM}/04_sanitizers/asan_app")
    findings = [sources_unchanged(work, repo, SUBSYSTEM, SOURCES, "the link")]
    if program is None:
        return findings + [holds(False, "", "04_sanitizers/asan_app was not built (make's "
                                 "message above says why)")]
    preload = {"LD_PRELOAD": "../03_preload/x86_64/libloud.so"}
    result = run(["./asan_app"], where, extra_env=preload)
    findings.append(holds(result.status == 0 and result.out == "ran to the end: 1234567\n",
                          "with libloud.so preloaded, ./asan_app runs to the end",
                          "LD_PRELOAD=../03_preload/x86_64/libloud.so ./asan_app should "
                          "print 'ran to the end: 1234567'; "
                          + shows(result, "04_sanitizers/")))
    caught = run(["./asan_app", "overflow"], where)
    report = re.search(r"ERROR: AddressSanitizer: heap-buffer-overflow", caught.err)
    findings.append(holds(caught.status not in (0, None) and report,
                          "./asan_app overflow stops with AddressSanitizer's report",
                          "./asan_app overflow should stop with AddressSanitizer's "
                          "heap-buffer-overflow report: is the program still built with "
                          "the sanitizer? " + shows(caught, "04_sanitizers/")))
    # Where the run-time is: in the program, which then defines its interceptors in its
    # dynamic symbol table (they must come first in the lookup order), or in libasan.so.8.
    exported = set(program.exports())
    missing = [name for name in ("malloc", "free", "strcpy") if name not in exported]
    shared = [n for n in program.tag("DT_NEEDED") if n.startswith("libasan")]
    findings.append(holds(not missing and not shared,
                          "the program provides the sanitizer's interceptors itself",
                          "the sanitizer's run-time should be in the program, its "
                          "interceptors exported from there: "
                          + (f"it needs {shared[0]}" if shared else
                             f"it does not export {', '.join(missing)}")))
    return findings
