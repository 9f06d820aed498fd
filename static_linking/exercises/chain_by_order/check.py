"""chain_by_order: three archives in a chain, linked by their order alone."""

import subprocess

from exlib import (ENV, archive_members, elf, holds, linked_by, run, scratch_dir, shows,
                   short_paths, sources_unchanged, traced_links)

SUBSYSTEM = "static_linking"
TITLE = "link three archives in a chain by their order alone"
STEP = "06_three_archives"
# The check reads this step alone: make -B rebuilds it, not the five before it.
BUILD = [STEP]
# The build's links are traced: the check reads the archives in the order GNU ld met them.
TRACE_LINKS = True
ARCHIVES = ("libone.a", "libtwo.a", "libthree.a")
EXPECTED = "one() returns 3\n"
# What each archive holds as the step builds it: the chain is in these, and an archive
# given more members than its own links in any order.
MEMBERS = {"libone.a": ["stage_one.o"], "libtwo.a": ["stage_two.o"],
           "libthree.a": ["three_helpers.o", "three_impl.o"]}
SOURCES = tuple(f"{STEP}/{name}" for name in ("main.c", "stage_one.c", "stage_two.c",
                                              "three_helpers.c", "three_impl.c"))


def archive_findings(top):
    """Each archive holds its own members, the objects the step compiles, byte for byte."""
    wrong = []
    for archive, expected in MEMBERS.items():
        members = archive_members(top / archive)
        if members is None:
            wrong.append(f"{archive} is no archive")
            continue
        names = [name for name, _ in members]
        if sorted(names) != sorted(expected):
            wrong.append(f"{archive} holds {', '.join(names) or 'nothing'}")
            continue
        for name, body in members:
            built = top / name
            if not built.is_file() or built.read_bytes() != body:
                wrong.append(f"{archive}'s {name} is not the step's {name}")
    return holds(not wrong,
                 "each archive holds its own objects: " + "; ".join(
                     f"{a} {', '.join(m)}" for a, m in MEMBERS.items()),
                 "the archives should be the step's, each with its own objects ("
                 + "; ".join(f"{a}: {', '.join(m)}" for a, m in MEMBERS.items())
                 + "): " + "; ".join(wrong) + "; the task is about the order of the link")


def probe_link(work, top, order):
    """Links main.o with the archives in ``order`` and nothing else, with GNU ld: None
    where that links, else the first line of GNU ld's message."""
    probe = scratch_dir(work, "order-alone")
    argv = ["gcc", "-o", str(probe / "chain"), str(top / "main.o")] + [str(top / a)
                                                                      for a in order]
    done = subprocess.run(argv, capture_output=True, text=True, errors="replace", env=ENV)
    if done.returncode == 0:
        return None
    lines = [line for line in done.stderr.splitlines() if "undefined reference" in line]
    return short_paths((lines or done.stderr.splitlines() or ["(no message)"])[0].strip())


def check(work, repo):
    top = work / SUBSYSTEM / STEP
    chain = elf(work, f"{SUBSYSTEM}/{STEP}/chain")
    if chain is None:
        return [holds(False, "", f"{STEP}/chain was not built")]
    made_by = linked_by(top / "chain")
    links = [link for link in traced_links(work, top / "chain") if link["status"] == "0"]
    findings = [holds(made_by == "GNU ld" and all(l["linker"] == "GNU ld" for l in links),
                      "GNU ld linked chain",
                      f"chain was linked by {made_by}, not GNU ld (the task is about GNU "
                      "ld's one pass over the archives; take -fuse-ld=... out of the link)")]
    if not links:
        return findings + [holds(False, "", "the check saw no link of chain by gcc (link it "
                                            "with $(LINK), which runs gcc)")]
    result = run(["./chain"], top)
    ran = holds(result.status == 0 and result.out == EXPECTED,
                "./chain prints one() returns 3",
                f"./chain does not print one() returns 3: "
                f"{shows(result, STEP + '/', EXPECTED)}")
    if not findings[0].ok:
        # Another linker's search is not the one the task is about: its trace is not read.
        return findings + [ran]
    met = [path.rsplit("/", 1)[1] for path in links[-1]["inputs"]
           if path.startswith(str(top) + "/") and path.endswith(".a")]
    counts = {a: met.count(a) for a in ARCHIVES}
    findings.append(holds(
        all(n == 1 for n in counts.values()),
        "the linker searched each archive once",
        "the linker should search each archive once; it searched " +
        ", ".join(f"{a} {n} times" for a, n in counts.items() if n != 1) +
        (" (a group searches its archives again until nothing new is taken)"
         if any(n > 1 for n in counts.values()) else "")))
    order = [a for a in met if a in ARCHIVES]
    if len(order) == len(ARCHIVES) and all(n == 1 for n in counts.values()):
        failed = probe_link(work, top, order)
        findings.append(holds(
            failed is None, f"their order alone links main.o ({' '.join(order)})",
            f"main.o with {' '.join(order)} in that order and no other option does not "
            f"link: GNU ld says: {failed} (what else in the link made it work?)"))
    findings.append(archive_findings(top))
    findings.append(sources_unchanged(work, repo, SUBSYSTEM, SOURCES, "the link"))
    findings.append(ran)
    return findings
