"""lto_keep_on_tick: 04_effects/ticker links with LTO, on_tick kept for the assembly."""

from pathlib import Path

from exlib import elf, holds, run, shows, traced_links

SUBSYSTEM = "lto"
TITLE = "keep on_tick, which only assembly reaches, through an LTO link"
BUILD = ["04_effects/ticker"]
# The build's links are traced: the check reads which objects the link of ticker took.
TRACE_LINKS = True

EXPECTED = "scale(14) = 42\non_tick: reached through assembly\n"


def jump_from(path, source, target):
    """Whether the code at symbol ``source`` starts with a jump to symbol ``target`` (x86-64
    `jmp`: 0xe9 and a 32-bit displacement, or 0xeb and an 8-bit one where the assembler
    knew the target was near)."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        e = ELFFile(f)
        symtab = e.get_section_by_name(".symtab")
        if symtab is None:
            return False
        found = [symtab.get_symbol_by_name(name) for name in (source, target)]
        if not all(found):
            return False
        start, goal = (symbols[0]["st_value"] for symbols in found)
        for section in e.iter_sections():
            base, size = section["sh_addr"], section["sh_size"]
            if section["sh_type"] != "SHT_PROGBITS" or not base <= start < base + size:
                continue
            code = section.data()[start - base:start - base + 5]
            if len(code) == 5 and code[0] == 0xE9:
                return start + 5 + int.from_bytes(code[1:], "little", signed=True) == goal
            if len(code) >= 2 and code[0] == 0xEB:
                return start + 2 + int.from_bytes(code[1:2], "little", signed=True) == goal
    return False


def lto_object(path):
    """Whether an object file carries GCC's intermediate code (.gnu.lto_ sections): an
    object compiled with -flto, which the link compiles again as part of the whole."""
    from elftools.common.exceptions import ELFError
    from elftools.elf.elffile import ELFFile
    try:
        with open(path, "rb") as f:
            return any(s.name.startswith(".gnu.lto_") for s in ELFFile(f).iter_sections())
    except (OSError, ELFError):
        return False


def own_objects(work, program):
    """The object files of the copy that the last traced link of ``program`` took, as
    paths from the lesson's directory (None where the check saw no such link)."""
    links = [link for link in traced_links(work, program) if link["status"] == "0"]
    if not links:
        return None
    top = str(Path(work).resolve()) + "/"
    seen = []
    for path in links[-1]["inputs"]:
        resolved = str(Path(path).resolve())
        if resolved.startswith(top) and resolved.endswith(".o") and resolved not in seen:
            seen.append(resolved)
    return seen


def check(work, repo):
    program = elf(work, f"{SUBSYSTEM}/04_effects/ticker")
    if program is None:
        return [holds(False, "", "04_effects/ticker was not built: the link fails (make's "
                      "message above says why)")]
    findings = []
    result = run(["./ticker"], work / SUBSYSTEM / "04_effects")
    findings.append(holds(result.status == 0 and result.out == EXPECTED,
                          "./ticker prints both lines from 04_effects/",
                          f"./ticker should print the two lines of the task; "
                          f"{shows(result, '04_effects/', EXPECTED)}"))
    objects = own_objects(work, work / SUBSYSTEM / "04_effects" / "ticker")
    lesson = str((work / SUBSYSTEM).resolve()) + "/"
    shown = [p[len(lesson):] if p.startswith(lesson) else p for p in objects or []]
    plain = [name for path, name in zip(objects or [], shown) if not lto_object(path)]
    findings.append(holds(
        objects and not plain,
        "every object of the link is an LTO object (.gnu.lto_ sections): "
        + ", ".join(shown),
        "the check saw no link of 04_effects/ticker by gcc (link it with $(CC))"
        if not objects else
        "the link took objects compiled without -flto (no .gnu.lto_ sections): "
        + ", ".join(plain) + "; on_tick is to be kept through LTO, not by compiling "
        "its file the ordinary way"))
    symbols = program.symbols
    findings.append(holds("scale" not in symbols,
                          "scale was inlined into main: the link still compiled the whole "
                          "program (LTO)",
                          "ticker defines scale: it was not inlined, so the link did not "
                          "optimise across files; keep -flto (slim objects, linked through "
                          "the plugin)"))
    kinds = {name: symbols[name][1] if name in symbols and symbols[name][3] != "SHN_UNDEF"
             else "not defined" for name in ("tick", "on_tick")}
    findings.append(holds(set(kinds.values()) == {"STT_FUNC"},
                          "ticker defines tick and on_tick as functions",
                          "ticker should define both tick (the assembly) and on_tick "
                          f"(tick: {kinds['tick']}, on_tick: {kinds['on_tick']})"))
    findings.append(holds(jump_from(program.path, "tick", "on_tick"),
                          "tick still jumps to on_tick",
                          "tick should still be the assembly jump to on_tick"))
    return findings
