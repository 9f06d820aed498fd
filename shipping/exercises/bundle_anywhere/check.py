"""bundle_anywhere: the bundle's program finds its library through $ORIGIN, no wrapper."""

import os
import shutil

from exlib import (ARCH_DIRS, Unreadable, elf, from_origin, holds, outside_dir, run,
                   runpath_entries, scratch_dir, shows)

SUBSYSTEM = "shipping"
TITLE = "a bundle that runs from anywhere, without LD_LIBRARY_PATH"
BUILD = [f"bundle/{arch}/wrapped/{name}" for arch in ARCH_DIRS
         for name in ("bin/hello", "lib/libgreet.so")]
EXPECTED = "hello from libgreet.so\nchild: LD_LIBRARY_PATH=(not set)\n"


def loaded(result):
    """{library name: the file the loader chose} from an LD_TRACE_LOADED_OBJECTS run."""
    found = {}
    for line in result.out.splitlines():
        name, arrow, rest = line.strip().partition(" => ")
        if arrow:
            found[name] = rest.rsplit(" (", 1)[0]
    return found


def check(work, repo):
    findings = []
    for arch in ARCH_DIRS:
        top = f"{SUBSYSTEM}/bundle/{arch}/wrapped"
        try:
            program = elf(work, f"{top}/bin/hello")
        except Unreadable:
            findings.append(holds(False, "", f"{arch}: wrapped/bin/hello is not an ELF "
                                  "program (a script?): the program itself must find its "
                                  "library"))
            continue
        if program is None or elf(work, f"{top}/lib/libgreet.so") is None:
            findings.append(holds(False, "", f"{arch}: wrapped/bin/hello or "
                                  "wrapped/lib/libgreet.so was not built"))
            continue
        rpath, runpath = program.tag("DT_RPATH"), runpath_entries(program.tag("DT_RUNPATH"))
        findings.append(holds(
            not rpath, f"{arch}: bin/hello is an ELF program with no DT_RPATH",
            f"{arch}: bin/hello has a DT_RPATH ({', '.join(rpath)}): the loader searches "
            "it before LD_LIBRARY_PATH, which could then not take the library's place"))
        findings.append(holds(
            runpath and all(from_origin(e) for e in runpath),
            f"{arch}: its RUNPATH is built on $ORIGIN ({':'.join(runpath)})",
            f"{arch}: bin/hello has no RUNPATH built on $ORIGIN "
            f"(RUNPATH: {':'.join(runpath) or 'none'})"))
        copy = scratch_dir(work, f"bundle-{arch}") / "unpacked"
        shutil.copytree(work / top, copy, symlinks=True)
        hello = copy / "bin" / "hello"
        result = run([hello], outside_dir(work))
        findings.append(holds(
            result.status == 0 and result.out == EXPECTED,
            f"{arch}: the bundle copied elsewhere runs from outside it, and its child "
            "sees no LD_LIBRARY_PATH",
            f"{arch}: the copied bundle's bin/hello does not print what it should "
            + shows(result, "a directory outside", EXPECTED)))
        got = loaded(run([hello], outside_dir(work), {"LD_TRACE_LOADED_OBJECTS": "1"})).get(
            "libgreet.so", "not found")
        findings.append(holds(
            os.path.realpath(got) == os.path.realpath(copy / "lib" / "libgreet.so"),
            f"{arch}: libgreet.so is the copy's own lib/libgreet.so",
            f"{arch}: for libgreet.so the loader chose {got}, not the copy's "
            "lib/libgreet.so"))
    return findings
