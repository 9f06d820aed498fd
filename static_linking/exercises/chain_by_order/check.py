"""chain_by_order: three archives in a chain, linked by their order alone."""

import re

from exlib import holds, link_command, run, shows

SUBSYSTEM = "static_linking"
TITLE = "link three archives in a chain by their order alone"
STEP = "06_three_archives"
# The check reads this step alone: make -B rebuilds it, not the five before it.
BUILD = [STEP]
ARCHIVES = ("libone.a", "libtwo.a", "libthree.a")


def check(work, repo):
    top = work / SUBSYSTEM / STEP
    command = link_command(top, "chain", "-o chain")
    words = command.split()
    grouped = [w for w in words if re.search(r"--start-group|--end-group|^-Wl,-\(|,-\($", w)]
    named = {a: sum(1 for w in words if w.endswith(a)) for a in ARCHIVES}
    findings = [
        holds(command, "make links chain", "make prints no command that links chain"),
        holds(not grouped, "the link names no group",
              f"the link still has a group ({' '.join(grouped)})"),
        holds(all(n == 1 for n in named.values()), "each archive is named once",
              "each archive should be named exactly once (" +
              ", ".join(f"{a}: {n}" for a, n in named.items()) + ")"),
    ]
    result = run(["./chain"], top)
    findings.append(holds(result.status == 0 and result.out == "one() returns 3\n",
                          "./chain prints one() returns 3",
                          f"./chain does not print one() returns 3: {shows(result, STEP + '/')}"))
    return findings
