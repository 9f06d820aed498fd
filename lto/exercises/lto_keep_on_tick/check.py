"""lto_keep_on_tick: 04_effects/ticker links with LTO, on_tick kept for the assembly."""

from exlib import elf, holds, run, shows

SUBSYSTEM = "lto"
TITLE = "keep on_tick, which only assembly reaches, through an LTO link"
BUILD = ["04_effects/ticker"]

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
