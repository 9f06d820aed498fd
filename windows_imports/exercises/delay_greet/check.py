"""delay_greet: importer.exe delay-loads greet.dll, with every import working."""

import os
import re
import shutil
import struct

from exlib import holds, run, shows, written_by_this_build

SUBSYSTEM = "windows_imports"
TITLE = "load greet.dll at the first call"
# The program, and the DLLs it loads when run under Wine.
BUILD = ["importer.exe", "greet.dll", "farewell.dll", "late.dll", "movable.dll"]

# What greet.dll gives importer.exe: names, and the ordinal imported without one.
GREET_IMPORTS = ["greet_hello", "greet_plain", 7, "greet_wave"]

EXPECTED = """\
importer: greet_hello, called through its IAT slot
greet.dll: greet_hello
importer: greet_plain, called through a jump stub
greet.dll: greet_plain
importer: greet_secret, imported by ordinal 7, returns 7
importer: greet_wave, which greet.dll forwards to farewell.dll
farewell.dll: farewell_wave
importer: greet_hello's IAT slot holds what GetProcAddress finds: yes
importer: greet_wave's IAT slot points into farewell.dll: yes
importer: movable.dll, linked for 0x00400000, loaded there: no
importer: movable.dll, its pointer: reached through a relocated pointer
importer: late.dll loaded before the first call: no
importer: late_hello's IAT slot points into importer.exe: yes
late.dll: loaded
late.dll: late_hello
importer: late.dll loaded after the first call: yes
importer: late_hello's IAT slot points into late.dll: yes
"""


def delay_imports(pe):
    """{DLL name (lower case): (imports, [the IAT slots' values in the file])}, from the
    delay-import descriptors found by their contents (GNU ld leaves the data-directory
    entry for them empty): attribute 1 (RVAs), a DLL name, a module-handle slot, an IAT
    and a name table inside the image."""
    found = {}
    for section in pe.sections:
        data = section.get_data()
        for offset in range(0, len(data) - 31, 4):
            attrs, name, hmod, iat, names = struct.unpack_from("<5I", data, offset)
            if attrs != 1 or not all(pe.get_section_by_rva(r) for r in (name, hmod, iat,
                                                                         names)):
                continue
            dll = pe.get_string_at_rva(name, 64)
            if not dll.lower().endswith(b".dll"):
                continue
            imports, values, i = [], [], 0
            while i < 64 and (entry := pe.get_dword_at_rva(names + 4 * i)):
                if entry & 0x80000000:
                    imports.append(entry & 0xFFFF)
                else:
                    name_bytes = pe.get_string_at_rva(entry + 2, 256)
                    imports.append(name_bytes.decode(errors="replace"))
                values.append(pe.get_dword_at_rva(iat + 4 * i))
                i += 1
            found[dll.decode(errors="replace").lower()] = (imports, values)
    return found


def check(work, repo):
    import pefile

    path = written_by_this_build(work, f"{SUBSYSTEM}/importer.exe")
    if path is None:
        return [holds(False, "", "importer.exe was not built")]
    try:
        pe = pefile.PE(str(path))
    except pefile.PEFormatError as exc:
        return [holds(False, "", f"importer.exe cannot be read as a PE file ({exc})")]
    findings = []
    table = [entry.dll.decode(errors="replace").lower()
             for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    findings.append(holds("greet.dll" not in table,
                          "greet.dll is not in importer.exe's import table",
                          "importer.exe's import table still names greet.dll: the loader "
                          "loads it at start-up"))
    delayed = delay_imports(pe)
    imports, values = delayed.get("greet.dll", ([], []))
    findings.append(holds(imports == GREET_IMPORTS,
                          "a delay-import descriptor for greet.dll lists greet_hello, "
                          "greet_plain, ordinal 7 and greet_wave",
                          "importer.exe should delay-load greet_hello, greet_plain, "
                          "ordinal 7 and greet_wave from greet.dll; its delay imports: "
                          + (", ".join(f"{dll}: {items}" for dll, (items, _) in
                                       sorted(delayed.items())) or "none")))
    base, size = pe.OPTIONAL_HEADER.ImageBase, pe.OPTIONAL_HEADER.SizeOfImage
    empty = [name if isinstance(name, str) else f"ordinal {name}"
             for name, value in zip(imports, values)
             if not base <= value < base + size]
    if not imports:
        findings.append(holds(False, "",
                              "importer.exe has no delay slots for greet.dll yet"))
    else:
        findings.append(holds(not empty,
                              "each of greet.dll's delay slots starts at a thunk in the "
                              "program",
                              "greet.dll's delay slots of " + ", ".join(empty) + " hold no "
                              "address in importer.exe (0 in the file): the first call "
                              "through them jumps there, not to the delay-load helper"))
    findings.append(holds("late.dll" in delayed and "movable.dll" in table,
                          "late.dll is still delay-loaded and movable.dll imported",
                          "late.dll should stay delay-loaded and movable.dll imported"))
    prefix = os.environ.get("WINEPREFIX", "")
    # A prefix that tools/winerun boot made (its test: the system DLLs are there).
    system_dll = os.path.join(prefix, "drive_c", "windows", "system32", "kernel32.dll")
    # Without Wine the file is all the check reads: it says so, and does not pass, for
    # what importer.exe prints is a point of the task.
    why = ("Wine is not installed (`make deps` installs it)" if not shutil.which("wine") else
           "WINEPREFIX is not set" if not prefix else
           f"WINEPREFIX ({prefix}) names no prefix that tools/winerun boot made"
           if not os.path.isfile(system_dll) else "")
    if why:
        findings.append(holds(False, "",
                              f"importer.exe was not run: {why}. Start the README's session "
                              "(export WINEPREFIX=/tmp/imports-wine/prefix; "
                              "tools/winerun boot) and check again in that shell"))
    else:
        env = {"WINEPREFIX": prefix}
        if os.environ.get("HOME"):
            env["HOME"] = os.environ["HOME"]
        # Through bash: the tool is the suite's, not a file of the copy's build.
        result = run(["bash", str(repo / "tools" / "winerun"), "run", "importer.exe"],
                     work / SUBSYSTEM, extra_env=env)
        out = result.out.replace("\r\n", "\n")
        result.out = out
        # Wine ends a program that an exception kills with the exception's code (its exit
        # status is the code's low 8 bits: 5 for an access violation, 29 for an illegal
        # instruction) and says so: "wine: Unhandled page fault on execute access to
        # 00000000 at address 00000000 (thread 0024), starting debugger...".
        crash = re.search(r"wine: Unhandled ([^\n]*?)(?:, starting debugger\.*)?\s*$",
                          result.err, re.M)
        findings.append(holds(
            result.status == 0 and out == EXPECTED,
            "under Wine, importer.exe prints the lines it printed before",
            f"under Wine, importer.exe crashed (Wine: unhandled {crash.group(1)}) after "
            f"{len(out.splitlines())} of the {len(EXPECTED.splitlines())} lines; the "
            "last: \"" + (out.splitlines() or ["(none)"])[-1] + "\"" if crash else
            "under Wine, importer.exe should print the lines it printed "
            f"before; {shows(result, 'windows_imports/')}"))
    return findings
