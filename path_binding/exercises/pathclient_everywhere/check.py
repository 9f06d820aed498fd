"""pathclient_everywhere: both path-bound clients start from any working directory."""

from exlib import elf, from_origin, holds, outside_dir, run, runpath_entries, shows

SUBSYSTEM = "path_binding"
TITLE = "make the path-bound clients start from every directory"
LINE = "Running the function exported from the shared library"
# The library and its two clients; the x86-64 objects beside them are not read.
BUILD = ["deploy/libmarbet.so", "clientApp/pathclient_rel", "clientApp/pathclient_bare"]


def check(work, repo):
    top = work / SUBSYSTEM
    # What a library given by path on the link line becomes in the program: its SONAME
    # where it has one, else the path as written.
    lib = elf(work, f"{SUBSYSTEM}/deploy/libmarbet.so")
    soname = lib.tag("DT_SONAME") if lib is not None else []
    findings = [holds(soname and "/" not in soname[0],
                      f"deploy/libmarbet.so has the SONAME {soname[0] if soname else ''}: a "
                      "link that names it by path records that name",
                      f"deploy/libmarbet.so's SONAME {soname[0]} is a path: a program records "
                      "it as it is, and the loader opens it from the working directory"
                      if soname else
                      "deploy/libmarbet.so has no SONAME (readelf -d): a link that names it "
                      "by its path, as pathclient_rel's does, records the path")]
    for client in ("pathclient_rel", "pathclient_bare"):
        program = elf(work, f"{SUBSYSTEM}/clientApp/{client}")
        if program is None:
            findings.append(holds(False, "", f"clientApp/{client} was not built"))
            continue
        needed = [n for n in program.tag("DT_NEEDED") if "marbet" in n]
        paths = program.tag("DT_RUNPATH") + program.tag("DT_RPATH")
        findings.append(holds(needed and all("/" not in n for n in needed),
                              f"{client} needs the library by name ({', '.join(needed)}), "
                              "so the loader searches for it",
                              f"{client} still needs {', '.join(needed) or 'no libmarbet'}: a "
                              "NEEDED entry with a '/' is opened as a path from the working "
                              "directory, never searched"))
        findings.append(holds(paths and all(from_origin(e) for e in runpath_entries(paths)),
                              f"{client}'s run path is built on $ORIGIN",
                              f"{client}'s run path is not built on $ORIGIN "
                              f"({', '.join(paths) or 'none'}): a relative directory is taken "
                              "from the working directory, an absolute one ties the program to "
                              "one place; $ORIGIN makes it relative to the program"))
        for label, cwd, argv in (("clientApp/", top / "clientApp", [f"./{client}"]),
                                 ("path_binding/", top, [f"clientApp/{client}"]),
                                 ("a directory outside", outside_dir(work),
                                  [str(top / "clientApp" / client)])):
            result = run(argv, cwd)
            findings.append(holds(result.status == 0 and LINE in result.out,
                                  f"{client} starts from {label}",
                                  f"{client} does not start {shows(result, label)}"))
    return findings
