"""reach_own_runpath: liba.so's own $ORIGIN RUNPATH finds libb.so, for both processors."""

import os
import shutil

from exlib import (ARCH_DIRS, elf, from_origin, holds, origin_entry_leaves, outside_dir, run,
                   runpath_entries, scratch_dir, shows, trace_loaded)

SUBSYSTEM = "shipping"
TITLE = "a library's own RUNPATH for its own dependency"
FILES = ("with-runpath", "lib/a/liba.so", "lib/b/libb.so")
BUILD = [f"reach/{arch}/{name}" for arch in ARCH_DIRS for name in FILES]


def linked_to(path):
    """" (a link to FILE)" where a path the loader opened is a symbolic link."""
    real = os.path.realpath(path)
    return f" (a link to {real})" if path != "not found" and real != path else ""


def check(work, repo):
    findings = []
    for arch in ARCH_DIRS:
        top = f"{SUBSYSTEM}/reach/{arch}"
        files = {name: elf(work, f"{top}/{name}") for name in FILES}
        missing = [name for name, e in files.items() if e is None]
        if missing:
            findings.append(holds(False, "", f"{arch}: {', '.join(missing)} not built"))
            continue
        rpaths = [f"{name} ({', '.join(e.tag('DT_RPATH'))})" for name, e in files.items()
                  if e.tag("DT_RPATH")]
        findings.append(holds(
            not rpaths, f"{arch}: no DT_RPATH in the program or its libraries",
            f"{arch}: DT_RPATH in {'; '.join(rpaths)}: the loader searches it before "
            "LD_LIBRARY_PATH, which could then not take the library's place"))
        fixed = runpath_entries(files["lib/a/liba.so"].tag("DT_RUNPATH"))
        astray = [e for e in fixed if not from_origin(e)]
        findings.append(holds(
            fixed and not astray,
            f"{arch}: liba.so has a RUNPATH of its own, built on $ORIGIN ({':'.join(fixed)})",
            f"{arch}: liba.so has no RUNPATH built on $ORIGIN (RUNPATH: none); it is "
            "liba.so that needs libb.so" if not fixed else
            f"{arch}: liba.so's RUNPATH has entries not built on $ORIGIN: {':'.join(astray)} "
            "(they depend on where the tree or the user is)"))
        others = [e for e in runpath_entries(files["with-runpath"].tag("DT_RUNPATH"))
                  if not from_origin(e)]
        findings.append(holds(
            not others, f"{arch}: the program's RUNPATH is built on $ORIGIN",
            f"{arch}: the program's RUNPATH has directories not built on $ORIGIN "
            f"({':'.join(others)}): they depend on where the tree or the user is"))
        # The tree copied elsewhere, started from outside it.
        copy = scratch_dir(work, f"reach-{arch}") / "tree"
        shutil.copytree(work / top, copy, symlinks=True)
        program = copy / "with-runpath"
        # Every $ORIGIN entry, resolved where its file lies in the copy, stays inside it.
        leaving = [f"{name}: {e}" for name, where in (("with-runpath", "."),
                                                     ("lib/a/liba.so", "lib/a"))
                   for e in runpath_entries(files[name].tag("DT_RUNPATH"))
                   if from_origin(e)
                   and origin_entry_leaves(e, copy / where, copy)]
        findings.append(holds(
            not leaving, f"{arch}: every $ORIGIN entry stays inside reach/{arch}/",
            f"{arch}: a RUNPATH entry leads out of reach/{arch}/ ({'; '.join(leaving)}): "
            "wherever the tree is copied, it names the place it was built in"))
        result = run([program], outside_dir(work))
        findings.append(holds(
            result.status == 0 and result.out.strip() == "a_value() = 43",
            f"{arch}: the tree copied elsewhere runs from outside it: a_value() = 43",
            f"{arch}: the copied tree's with-runpath does not print a_value() = 43 "
            + shows(result, "a directory outside", "a_value() = 43\n")))
        elsewhere = outside_dir(work)
        trace = trace_loaded(run([program], elsewhere, {"LD_TRACE_LOADED_OBJECTS": "1"}),
                             elsewhere)
        for name, relpath in (("liba.so", "lib/a/liba.so"), ("libb.so", "lib/b/libb.so")):
            got = trace.get(name, "not found")
            findings.append(holds(
                got != "not found"
                and os.path.realpath(got).startswith(os.path.realpath(copy) + os.sep)
                and os.path.realpath(got) == os.path.realpath(copy / relpath),
                f"{arch}: {name} is the copy's own {relpath}",
                f"{arch}: for {name} the loader chose {got}{linked_to(got)}, not the copy's "
                f"{relpath}"))
    return findings
