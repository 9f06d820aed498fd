"""lto_keep_on_tick: 04_effects/ticker links with LTO, on_tick kept for the assembly."""

import re
from pathlib import Path

from exlib import (archive_members, elf, holds, run, scratch_dir, shows,
                   traced_links)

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


def gimple_symbols(path):
    """The symbols GCC's intermediate code (GIMPLE) in an object defines or uses, as
    `lto-dump -list` reads them from the .gnu.lto_ sections: an object compiled with -flto,
    which the link compiles again as part of the whole. An empty list for an object without
    such code, whatever its sections are named (a section added under a .gnu.lto_ name holds
    no GIMPLE that lto-dump can read)."""
    import subprocess
    from exlib import ENV
    try:
        done = subprocess.run(["lto-dump", "-list", str(path)], capture_output=True,
                              text=True, errors="replace", env=ENV, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return []
    if done.returncode != 0:
        return []
    lines = done.stdout.splitlines()[1:]         # after the line "Type Visibility Size Name"
    return [line.split()[-1] for line in lines if len(line.split()) >= 4]


def defined_globals(path):
    """The global and weak symbols an ELF object defines in its own symbol table."""
    from elftools.common.exceptions import ELFError
    from elftools.elf.elffile import ELFFile
    try:
        with open(path, "rb") as f:
            symtab = ELFFile(f).get_section_by_name(".symtab")
            if symtab is None:
                return set()
            return {s.name for s in symtab.iter_symbols()
                    if s.name and s["st_shndx"] != "SHN_UNDEF"
                    and s["st_info"]["bind"] in ("STB_GLOBAL", "STB_WEAK")}
    except (OSError, ELFError, ValueError, KeyError, AttributeError, AssertionError):
        return set()


def own_inputs(work, program):
    """The files of the copy that the last traced link of ``program`` read (objects and
    archives, whatever they are named; no shared library), as absolute paths (None where
    the check saw no such link)."""
    links = [link for link in traced_links(work, program) if link["status"] == "0"]
    if not links:
        return None
    top = str(Path(work).resolve()) + "/"
    seen = []
    for path in links[-1]["inputs"]:
        resolved = str(Path(path).resolve())
        if not resolved.startswith(top) or resolved in seen or not Path(resolved).is_file():
            continue
        with open(resolved, "rb") as f:
            head = f.read(18)
        if head.startswith(b"!<arch>\n") or (head[:4] == b"\x7fELF" and head[16] == 1):
            seen.append(resolved)                # an archive, or ET_REL: an object
    return seen


def plain_inputs(inputs, program_symbols, scratch):
    """The inputs the link took that carry no GIMPLE, named as paths (an archive's member
    as ARCHIVE(MEMBER)). An object given by name is always taken; an archive's member is
    taken where the program defines a symbol it defines."""
    plain = []
    for path in inputs:
        members = archive_members(path)
        if members is None:
            if not gimple_symbols(path):
                plain.append((path, ""))
            continue
        for index, (name, data) in enumerate(members):
            member = scratch / f"{index}.o"
            member.write_bytes(data)
            if gimple_symbols(member):
                continue
            if defined_globals(member) & program_symbols:
                plain.append((path, f"({name})"))
    return plain


def main_calls(path, target):
    """Whether main's code calls (or jumps to) the function ``target`` or a clone of it
    (scale.constprop.0), as objdump disassembles it."""
    import subprocess
    from exlib import ENV
    done = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "--disassemble=main",
                           str(path)], capture_output=True, text=True, errors="replace",
                          env=ENV)
    return re.search(r"\b(call|jmp)q?\s+[0-9a-f]+ <" + re.escape(target) + r"(\.[^>]*)?>",
                     done.stdout) is not None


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
    objects = own_inputs(work, work / SUBSYSTEM / "04_effects" / "ticker")
    lesson = str((work / SUBSYSTEM).resolve()) + "/"

    def shown(path):
        return path[len(lesson):] if path.startswith(lesson) else path

    symbols = program.symbols
    defined = {name for name, info in symbols.items() if info[3] != "SHN_UNDEF"}
    plain = plain_inputs(objects or [], defined, scratch_dir(work, "lto-members"))
    findings.append(holds(
        objects and not plain,
        "every object of the link carries GIMPLE (an LTO object): "
        + ", ".join(shown(p) for p in objects or []),
        "the check saw no link of 04_effects/ticker by gcc (link it with $(CC))"
        if not objects else
        "the link took objects compiled without -flto (no GIMPLE that lto-dump reads): "
        + ", ".join(shown(p) + member for p, member in plain) + "; on_tick is to be kept "
        "through LTO, not by compiling its file the ordinary way"))
    calls = main_calls(program.path, "scale")
    findings.append(holds("main" in defined and not calls,
                          "scale was inlined into main: the link still compiled the whole "
                          "program (LTO)",
                          "main still calls scale: it was not inlined, so the link did not "
                          "optimise across files; keep -flto (slim objects, linked through "
                          "the plugin)" if calls else
                          "ticker defines no main the check can read (stripped?)"))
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
