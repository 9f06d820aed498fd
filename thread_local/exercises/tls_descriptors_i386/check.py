"""tls_descriptors_i386: the counter library with TLS descriptors, for i386."""

import re

from exlib import elf, holds, relocation_types, run, shows

SUBSYSTEM = "thread_local"
TITLE = "build the counter library with TLS descriptors for i386"
# Every file of thread_local is rebuilt (no BUILD): the library the check reads has no rule
# until the task is done, and make stops at a goal it has no rule for.
LIB = "i386/descriptors/libtlscounter.so"
LINES = ("thread 1 counted 3 times: tls_counter = 3, own_steps = 3\n"
         "thread 2 counted 5 times: tls_counter = 5, own_steps = 5\n"
         "main thread counted 0 times: tls_counter = 0, own_steps = 0\n")


def check(work, repo):
    top = work / SUBSYSTEM
    lib = elf(work, f"{SUBSYSTEM}/{LIB}")
    if lib is None:
        return [holds(False, "", f"{LIB} was not built by make")]
    findings = []
    relocs = relocation_types(work, f"{SUBSYSTEM}/{LIB}")
    tls = sorted(t for t, _ in relocs if "TLS" in t)
    findings.append(holds(("R_386_TLS_DESC", "tls_counter") in relocs,
                          "tls_counter is reached through a descriptor (R_386_TLS_DESC)",
                          f"{LIB} has no R_386_TLS_DESC for tls_counter "
                          f"(its TLS relocations: {', '.join(tls) or 'none'})"))
    findings.append(holds(lib.tag("DT_SONAME") == ["libtlscounter.so"],
                          "its SONAME is libtlscounter.so, as the other models'",
                          f"its SONAME should be libtlscounter.so, not {lib.tag('DT_SONAME')}"))
    # The library the loader took: LD_LIBRARY_PATH is searched before the RUNPATH, so
    # descriptors/ serves where it holds a library the loader accepts; where it does not,
    # the loader goes on to global_dynamic/ and tlsthreads counts all the same.
    env = {"LD_LIBRARY_PATH": "descriptors"}
    traced = run(["./tlsthreads"], top / "i386", extra_env={**env,
                                                            "LD_TRACE_LOADED_OBJECTS": "1"})
    served = re.search(r"libtlscounter\.so => (\S+)", traced.out)
    served = served.group(1) if served else "not found"
    if served.startswith(str(top / "i386") + "/"):
        served = served[len(str(top / "i386")) + 1:]      # found through $ORIGIN
    findings.append(holds(served == "descriptors/libtlscounter.so",
                          "tlsthreads loads descriptors/libtlscounter.so",
                          f"with LD_LIBRARY_PATH=descriptors, tlsthreads loads "
                          f"libtlscounter.so from {served}, not from descriptors/ "
                          f"(ldd's view: LD_TRACE_LOADED_OBJECTS=1 ./tlsthreads)"))
    threads = run(["./tlsthreads"], top / "i386", extra_env=env)
    findings.append(holds(threads.status == 0 and threads.out == LINES,
                          "tlsthreads counts the same with it",
                          f"LD_LIBRARY_PATH=descriptors ./tlsthreads does not print the three "
                          f"lines {shows(threads, 'i386/', LINES)}"))
    return findings
