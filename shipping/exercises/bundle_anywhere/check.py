"""bundle_anywhere: the bundle's program finds its library through $ORIGIN, no wrapper."""

import os
import shutil

from exlib import (ARCH_DIRS, Unreadable, elf, from_origin, holds, origin_entry_leaves,
                   outside_dir, run, runpath_entries, scratch_dir, shows, trace_loaded)

SUBSYSTEM = "shipping"
TITLE = "a bundle that runs from anywhere, without LD_LIBRARY_PATH"
BUILD = [f"bundle/{arch}/wrapped/{name}" for arch in ARCH_DIRS
         for name in ("bin/hello", "lib/libgreet.so")]
EXPECTED = "hello from libgreet.so\nchild: LD_LIBRARY_PATH=(not set)\n"


def linked_to(path):
    """" (a link to FILE)" where a path the loader opened is a symbolic link."""
    real = os.path.realpath(path)
    return f" (a link to {real})" if path != "not found" and real != path else ""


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
        astray = [e for e in runpath if not from_origin(e)]
        findings.append(holds(
            runpath and not astray,
            f"{arch}: its RUNPATH is built on $ORIGIN ({':'.join(runpath)})",
            f"{arch}: bin/hello has no RUNPATH built on $ORIGIN (RUNPATH: none)"
            if not runpath else f"{arch}: bin/hello's RUNPATH has entries not built on "
            f"$ORIGIN: {':'.join(astray)} (they depend on where the bundle or the user is)"))
        copy = scratch_dir(work, f"bundle-{arch}") / "unpacked"
        shutil.copytree(work / top, copy, symlinks=True)
        hello = copy / "bin" / "hello"
        leaving = [e for e in runpath if from_origin(e)
                   and origin_entry_leaves(e, copy / "bin", copy)]
        findings.append(holds(
            not leaving, f"{arch}: every $ORIGIN entry stays inside wrapped/",
            f"{arch}: a RUNPATH entry of bin/hello leads out of wrapped/ "
            f"({':'.join(leaving)}): "
            "wherever the bundle is unpacked, it names the place it was built in"))
        result = run([hello], outside_dir(work))
        findings.append(holds(
            result.status == 0 and result.out == EXPECTED,
            f"{arch}: the bundle copied elsewhere runs from outside it, and its child "
            "sees no LD_LIBRARY_PATH",
            f"{arch}: the copied bundle's bin/hello does not print what it should "
            + shows(result, "a directory outside", EXPECTED)))
        elsewhere = outside_dir(work)
        got = trace_loaded(run([hello], elsewhere, {"LD_TRACE_LOADED_OBJECTS": "1"}),
                           elsewhere).get("libgreet.so", "not found")
        # The copy's own library: its lib/libgreet.so, or a file inside the copy that it
        # links to; a link out of the bundle is not the bundle's.
        own = os.path.realpath(copy)
        findings.append(holds(
            got != "not found" and os.path.realpath(got).startswith(own + os.sep)
            and os.path.realpath(got) == os.path.realpath(copy / "lib" / "libgreet.so"),
            f"{arch}: libgreet.so is the copy's own lib/libgreet.so",
            f"{arch}: for libgreet.so the loader chose {got}{linked_to(got)}, not the copy's "
            "lib/libgreet.so"))
    return findings
