"""widgets_bound_at_link: the widget library binds its own references at link time."""

import re
from pathlib import Path

from exlib import elf, holds, run, scratch_dir, shows, sources_unchanged

SUBSYSTEM = "dynamic_cost"
TITLE = "keep every name of the widget library, bind its own references in the link"
SOURCES = ("gen.sh", "src/widgets.h", "src/widgets_main.cpp")
LIB = "cxxnames/exported/libwidgets.so"
BUILD = [LIB, "cxxnames/widgets"]
# The library's own C++ names: functions, vtables (_ZTV) and type information (_ZTI,
# _ZTS) of demo::widgets. Built from 500 classes, it exports some 5,000 (the count
# differs a little between compilers).
OURS = re.compile(r"_Z\w*4demo7widgets")
AT_LEAST = 4500
# LD_DEBUG=bindings: "binding file F [0] to G [0]: normal symbol `NAME'".
BINDING = re.compile(r"binding file (\S+) \[\d+\] to (\S+) \[\d+\]: \S+ symbol `([^']+)'")


def filters(path):
    """(tag, library name) of each DT_FILTER and DT_AUXILIARY entry of a shared object:
    the libraries whose definitions the loader uses in place of its own."""
    from elftools.elf.dynamic import DynamicSection
    from elftools.elf.elffile import ELFFile
    found = []
    with open(path, "rb") as f:
        e = ELFFile(f)
        for section in e.iter_sections():
            if isinstance(section, DynamicSection):
                strings = e.get_section(section["sh_link"])
                for tag in section.iter_tags():
                    if tag.entry.d_tag in ("DT_FILTER", "DT_AUXILIARY"):
                        found.append((tag.entry.d_tag, strings.get_string(tag.entry.d_val)))
    return found


def check(work, repo):
    top = work / SUBSYSTEM / "cxxnames"
    findings = [sources_unchanged(work, repo, SUBSYSTEM, SOURCES, "the build")]
    lib = elf(work, f"{SUBSYSTEM}/{LIB}")
    if lib is None:
        return findings + [holds(False, "", f"{LIB} was not built")]
    ours = [n for n in lib.exports() if OURS.match(n)]
    findings.append(holds(len(ours) >= AT_LEAST,
                          f"exported/libwidgets.so still exports its {len(ours)} C++ names",
                          f"exported/libwidgets.so exports {len(ours)} of the library's "
                          f"C++ names, fewer than {AT_LEAST:,}: the names are to stay in "
                          "its interface (no version script, no hidden visibility here)"))
    # A filter's names are served by its filtee, whose own references the loader still
    # binds one by one: the link of the library itself is to bind them.
    filtees = filters(lib.path)
    findings.append(holds(not filtees,
                          "exported/libwidgets.so is the library itself (no filter)",
                          "exported/libwidgets.so is a filter ("
                          + ", ".join(f"{t} {v}" for t, v in filtees) + "): the loader "
                          "serves its names from the filtee, and still binds the filtee's "
                          "references one by one; bind them in the link of the library"))
    # The library's names are to come from the library: a program that defines them
    # itself (the library's object linked into it, and exported) serves its own copies,
    # and the library's references bind to those, whatever its link says.
    program = elf(work, f"{SUBSYSTEM}/cxxnames/widgets")
    if program is None:
        return findings + [holds(False, "", "cxxnames/widgets was not built")]
    copies = sorted({n for n, info in program.symbols.items()
                     if OURS.match(n) and info[3] != "SHN_UNDEF"}
                    | {n for n in program.exports() if OURS.match(n)})
    findings.append(holds(not copies,
                          "widgets defines none of the library's names: they come from "
                          "exported/libwidgets.so",
                          f"widgets itself defines {len(copies)} of the library's names "
                          f"({copies[0]} among them) and serves them before the library "
                          "does: link the program against exported/libwidgets.so alone, as "
                          "the suite does" if copies else ""))
    plain = run(["./widgets"], top, extra_env={"LD_LIBRARY_PATH": "exported"})
    findings.append(holds(plain.status == 0 and plain.out == "" and plain.err == "",
                          "LD_LIBRARY_PATH=exported ./widgets runs (status 0)",
                          "LD_LIBRARY_PATH=exported ./widgets does not work "
                          f"{shows(plain, 'cxxnames/')}"))
    # The loader's trace goes to a file (LD_DEBUG_OUTPUT, FILE.PID): several thousand
    # lines, more than a check keeps of a program's output.
    scratch = scratch_dir(work, "bindings")
    traced = run(["./widgets"], top, extra_env={"LD_LIBRARY_PATH": "exported",
                                                "LD_DEBUG": "libs,bindings",
                                                "LD_DEBUG_OUTPUT": scratch / "trace"})
    trace = "".join(p.read_text(errors="replace") for p in sorted(scratch.glob("trace*")))
    # LD_DEBUG=libs: "calling init: exported/libwidgets.so" for each object the loader
    # maps and starts, by the path it found.
    mapped = re.findall(r"calling init: (\S+)", trace)
    if not any(path.endswith("exported/libwidgets.so") for path in mapped):
        return findings + [holds(False, "", "the loader does not load exported/libwidgets.so "
                                            "at all (LD_DEBUG=libs starts: "
                                            + (", ".join(mapped) or "nothing") + "); "
                                            "widgets is to use the library")]
    # The widget library's modules: libwidgets.so and whatever of the copy it brings in
    # (a filtee, a library of its own code): every object the loader binds for that is a
    # file of the copy other than the program (no system library, no vDSO). A reference
    # of one of them bound to one of them is a lookup the link could have saved.
    inside = str(Path(work).resolve()) + "/"
    program_path = (top / "widgets").resolve()

    judged = {}

    def of_library(path):
        if path not in judged:
            found = (top / path).resolve()
            judged[path] = (str(found).startswith(inside) and found.is_file()
                            and found != program_path)
        return judged[path]
    own = [m.group(3) for m in BINDING.finditer(trace)
           if of_library(m.group(1)) and of_library(m.group(2))]
    loaded = any(m.group(1).endswith("exported/libwidgets.so")
                 for m in BINDING.finditer(trace))
    findings.append(holds(
        loaded and not own,
        "the loader binds no reference of exported/libwidgets.so to the library itself",
        (f"the loader still binds {len(own)} references of the widget library to the "
         f"library itself (LD_DEBUG=bindings), {own[0]} among them" if own else
         "LD_DEBUG=bindings shows no binding of exported/libwidgets.so at all "
         f"{shows(traced, 'cxxnames/')}")))
    return findings
