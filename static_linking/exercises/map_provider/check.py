"""map_provider: the link map names the member taken for a reference."""

from exlib import built_text, holds

SUBSYSTEM = "static_linking"
TITLE = "write the link map and find which archive member provides three"
STEP = "06_three_archives"
# The check reads this step alone: make -B rebuilds it, not the five before it.
BUILD = [STEP]
HEADING = "Archive member included to satisfy reference by file (symbol)"


def taken_for(text, symbol):
    """The member that GNU ld's map says was taken for ``symbol``, or None."""
    if HEADING not in text:
        return None
    block = text.split(HEADING, 1)[1].strip("\n").split("\n\n", 1)[0]
    # Each entry: "MEMBER   FILE (SYMBOL)", or the member alone on a line when it is long.
    member = None
    for line in block.splitlines():
        fields = line.split()
        if not fields:
            continue
        if not line.startswith(" "):
            member = fields[0]
        if line.rstrip().endswith(f"({symbol})"):
            return member
    return None


def check(work, repo):
    top = work / SUBSYSTEM / STEP
    answer = top / "provider.txt"
    text = built_text(work, f"{SUBSYSTEM}/{STEP}/chain.map") or ""
    provider = taken_for(text, "three")
    findings = [
        holds(text, "make writes chain.map", "make does not write chain.map beside chain"),
        holds(provider, "the map names the member taken for three",
              "chain.map names no archive member taken for three"),
    ]
    written = answer.read_text().strip() if answer.is_file() else ""
    findings.append(holds(written and written == provider,
                          f"provider.txt names {written}",
                          "provider.txt should name the member the map gives for three"
                          + (f" (it says: {written})" if written else " (no provider.txt yet)")))
    return findings
