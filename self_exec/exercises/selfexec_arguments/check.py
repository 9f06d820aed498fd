"""selfexec_arguments: libselfexec.so, started as a program, prints its arguments."""

import shlex

from exlib import elf, holds, run, shows

SUBSYSTEM = "self_exec"
TITLE = "a library started as a program finds its arguments"
GREETING = "Shared library main() function"


def check(work, repo):
    top = work / SUBSYSTEM
    lib = elf(work, f"{SUBSYSTEM}/sharedLib/libselfexec.so")
    if lib is None:
        return [holds(False, "", "sharedLib/libselfexec.so was not built")]
    findings = [
        holds(lib.type == "ET_DYN" and "PT_INTERP" in lib.segments,
              "it is still a shared library with a program interpreter (PT_INTERP)",
              "it should stay a shared library (type DYN) that names the loader (PT_INTERP)"),
        holds("printMessage" in lib.exports(), "it still exports printMessage",
              "it no longer exports printMessage"),
    ]
    for label, cwd, argv in (("sharedLib/", top / "sharedLib", ["./libselfexec.so", "a", "b"]),
                             ("sharedLib/", top / "sharedLib", ["./libselfexec.so"]),
                             ("self_exec/", top, ["sharedLib/libselfexec.so", "one two"])):
        result = run(argv, cwd)
        wanted = f"Started with {len(argv)} arguments: {' '.join(argv)}"
        lines = result.out.splitlines()
        # The command as a shell takes it: 'one two' is one argument.
        typed = shlex.join(argv)
        findings.append(holds(result.status == 0 and lines == [GREETING, wanted],
                              f"{typed} (from {label}) prints \"{wanted}\"",
                              f"{typed} (from {label}) should print \"{GREETING}\" "
                              f"then \"{wanted}\" and exit 0; {shows(result, label)}"))
    client = run(["./selfexec_client"], top / "clientApp")
    findings.append(holds(client.status == 0 and "Running the function exported from the "
                          "shared library" in client.out,
                          "selfexec_client still uses it as an ordinary library",
                          f"selfexec_client no longer works: {shows(client, 'clientApp/')}"))
    return findings
