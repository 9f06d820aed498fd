"""cachedriver_runpath: a $ORIGIN RUNPATH, which LD_LIBRARY_PATH still overrides."""

from exlib import (compile_i386_library, elf, from_origin, holds, outside_dir, run,
                   runpath_entries, scratch_dir, shows)

SUBSYSTEM = "search_cache"
TITLE = "a RUNPATH beside the program that LD_LIBRARY_PATH can override"
DECOY = """#include <stdio.h>
int shlib_demo_function(int x) { (void)x; puts("decoy shlib_demo_function()"); return 100; }
"""


def check(work, repo):
    top = work / SUBSYSTEM / "Project"
    program = elf(work, f"{SUBSYSTEM}/Project/driverApp/cachedriver")
    if program is None:
        return [holds(False, "", "Project/driverApp/cachedriver was not built")]
    runpath, rpath = program.tag("DT_RUNPATH"), program.tag("DT_RPATH")
    findings = [
        holds(runpath and all(from_origin(e) for e in runpath_entries(runpath)),
              f"cachedriver has a RUNPATH built on $ORIGIN ({', '.join(runpath)})",
              "cachedriver has no RUNPATH built on $ORIGIN "
              f"(RUNPATH: {', '.join(runpath) or 'none'})"),
        holds(not rpath, "and no RPATH, which would be searched before LD_LIBRARY_PATH",
              f"cachedriver has an RPATH ({', '.join(rpath)}): the loader searches it before "
              "LD_LIBRARY_PATH, so no override could take its place"),
        holds(program.tag("DT_NEEDED")[:1] == ["libwestro.so.1"],
              "it still needs libwestro.so.1 by its SONAME",
              f"it should still need libwestro.so.1 (NEEDED: {program.tag('DT_NEEDED')})"),
    ]
    driver = top / "driverApp" / "cachedriver"
    for label, cwd, argv in (("driverApp/", top / "driverApp", ["./cachedriver", "a"]),
                             ("a directory outside", outside_dir(work), [str(driver), "a"])):
        result = run(argv, cwd)
        findings.append(holds(result.status == 4 and "shlib_demo_function()" in result.out,
                              f"started from {label} without LD_LIBRARY_PATH, it exits 4",
                              f"cachedriver does not start {shows(result, label)}"))
    decoy_dir = scratch_dir(work, "decoy")
    decoy = compile_i386_library(decoy_dir, "libwestro.so.1", DECOY, soname="libwestro.so.1")
    if decoy is None:
        findings.append(holds(False, "", "the check could not build its decoy library (gcc -m32)"))
        return findings
    result = run([str(driver), "a"], outside_dir(work), {"LD_LIBRARY_PATH": str(decoy_dir)})
    findings.append(holds(result.status == 100 and "decoy" in result.out,
                          "a libwestro.so.1 on LD_LIBRARY_PATH still takes the place of its own",
                          f"with LD_LIBRARY_PATH naming a decoy, the decoy should serve "
                          f"(exit 100); {shows(result, 'outside')}"))
    return findings
