"""segwalk_origin: segwalk starts from any directory, its run path built on $ORIGIN."""

from exlib import elf, from_origin, holds, outside_dir, run, runpath_entries, shows

SUBSYSTEM = "runtime_inspector"
TITLE = "start segwalk from any directory ($ORIGIN)"


def check(work, repo):
    top = work / SUBSYSTEM
    segwalk = elf(work, f"{SUBSYSTEM}/driverApp/segwalk")
    if segwalk is None:
        return [holds(False, "", "driverApp/segwalk was not built")]
    paths = segwalk.tag("DT_RPATH") + segwalk.tag("DT_RUNPATH")
    entries = runpath_entries(paths)
    # Every directory must start at segwalk's own: an absolute one ties the program to one
    # place, a relative one to the working directory.
    elsewhere = [e for e in entries if not from_origin(e)]
    findings = [
        holds(entries and not elsewhere,
              f"the run path is built on $ORIGIN ({', '.join(paths)})",
              (f"the run path is not built on $ORIGIN yet (it is {', '.join(paths) or 'empty'})"
               if not entries or len(elsewhere) == len(entries) else
               f"every directory of the run path should start with $ORIGIN; these do not: "
               f"{', '.join(elsewhere)}")
              + ("; an absolute directory ties segwalk to the place it is in now"
                 if any(e.startswith("/") for e in elsewhere) else "")),
        holds("libdemo1.so" in segwalk.tag("DT_NEEDED"),
              "NEEDED still names libdemo1.so, a bare name the loader searches for",
              f"NEEDED should still be the bare name libdemo1.so (it is {segwalk.tag('DT_NEEDED')})"),
    ]
    for label, cwd, argv in (("driverApp/", top / "driverApp", ["./segwalk"]),
                             ("runtime_inspector/", top, ["driverApp/segwalk"]),
                             ("a directory outside", outside_dir(work),
                              [str(top / "driverApp" / "segwalk")])):
        result = run(argv, cwd)
        good = (result.status == 0 and "libdemo1.so: sharedLib1Function(1)" in result.out
                and "libdemo2.so: sharedLib2Function(1)" in result.out)
        findings.append(holds(good, f"started from {label}, both libraries answer",
                              f"segwalk does not work {shows(result, label)}"))
    return findings
