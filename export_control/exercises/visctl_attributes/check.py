"""visctl_attributes: libvisctl.so's exports decided by visibility attributes, not a script."""

import subprocess

from exlib import ENV, Elf, elf, holds, run, scratch_dir, shows, short_paths, traced_links

SUBSYSTEM = "export_control"
TITLE = "libvisctl.so's exports from visibility attributes"
FUNCTIONS = ("first_function", "second_function", "third_function")
# The library, and exportprobe with the other library it opens; interposer/ is not read.
BUILD = ["script_visibility/libvisctl.so", "sharedLib/libshlib.so.1", "probe/exportprobe"]
# The build's links are traced: the check sees a version script the link is still given,
# which leaves no mark in a library whose object already hides the other names.
TRACE_LINKS = True
# Not exported, and local once linked: hidden, or internal (hidden, and never called from
# outside the module by a pointer, which lets the compiler assume more).
NOT_EXPORTED = ("STV_HIDDEN", "STV_INTERNAL")


def version_scripts(link):
    """The version scripts of a traced link: those given as such, and the linker scripts
    (by -T, or read as an input file) that hold a VERSION command."""
    import re
    from pathlib import Path
    found = list(link["version_scripts"])
    for path in link["linker_scripts"] + link["inputs"]:
        try:
            with open(path, "rb") as f:
                head = f.read(8)
                if head.startswith((b"\x7fELF", b"!<arch>")):
                    continue
            text = Path(path).read_text(errors="replace")
        except OSError:
            continue
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        if re.search(r"\bVERSION\s*\{", text) and path not in found:
            found.append(path)
    return found


def check(work, repo):
    top = work / SUBSYSTEM
    obj = elf(work, f"{SUBSYSTEM}/script_visibility/scriptVisibilityControl.o")
    lib = elf(work, f"{SUBSYSTEM}/script_visibility/libvisctl.so")
    if obj is None or lib is None:
        return [holds(False, "", "script_visibility/libvisctl.so or its object was not built")]
    findings = []
    # The object alone decides: linked into a library with nothing else (no version
    # script, no option), it exports what libvisctl.so exports.
    probe_dir = scratch_dir(work, "object-alone")
    done = subprocess.run(["gcc", "-m32", "-shared", "-o", str(probe_dir / "libprobe.so"),
                           str(obj.path)], capture_output=True, text=True, errors="replace",
                          env=ENV)
    alone = ([n for n in FUNCTIONS if n in Elf(probe_dir / "libprobe.so").exports()]
             if done.returncode == 0 else None)
    findings.append(holds(
        alone == ["first_function"],
        "the object decides the exports: linked alone, it exports first_function only",
        "the object does not decide the exports yet: linked into a library with no version "
        "script, it exports " + (", ".join(alone) or "none of the three" if alone is not None
                                  else "nothing (it does not link)") +
        "; the exports should come from the source's visibility"))
    hidden = [name for name in FUNCTIONS[1:]
              if obj.symbols.get(name, ("",) * 3)[2] in NOT_EXPORTED]
    findings.append(holds(len(hidden) == 2,
                          "second_function and third_function are hidden in the object file",
                          "in scriptVisibilityControl.o, these should be HIDDEN (or "
                          "INTERNAL): " + ", ".join(n for n in FUNCTIONS[1:]
                                                    if n not in hidden)))
    links = [link for link in traced_links(work, lib.path) if link["status"] == "0"]
    scripts = version_scripts(links[-1]) if links else []
    # What a version script leaves in the library: exports that differ from those of its
    # object linked alone (an anonymous script over an object that already hides the rest
    # leaves none, and the traced link shows it).
    alone_exports = (Elf(probe_dir / "libprobe.so").exports() if done.returncode == 0
                     else None)
    narrowed = alone_exports is not None and lib.exports() != alone_exports
    findings.append(holds(links and not scripts and not narrowed,
                          "libvisctl.so is linked without a version script",
                          "the check saw no link of libvisctl.so by gcc (link it with $(CC))"
                          if not links else
                          "libvisctl.so's link is still given a version script ("
                          + ", ".join(short_paths(p) for p in scripts) + "): link without "
                          "one, so that the source alone decides" if scripts else
                          "libvisctl.so exports " + (", ".join(lib.exports()) or "nothing")
                          + ", its object linked alone " + (", ".join(alone_exports or [])
                                                             or "nothing")
                          + ": its link still chooses the exports (a version script, "
                          "however given); link without one, so that the source alone "
                          "decides"))
    findings.append(holds(obj.symbols.get("first_function", ("",) * 3)[2] == "STV_DEFAULT",
                          "first_function keeps default visibility in the object file",
                          "first_function must keep default visibility, or nothing is exported"))
    exported = [name for name in FUNCTIONS if name in lib.exports()]
    findings.append(holds(exported == ["first_function"],
                          "the library exports first_function and neither of the two others",
                          f"the library should export first_function alone of the three "
                          f"(it exports: {', '.join(exported) or 'none of them'})"))
    local = [name for name in FUNCTIONS[1:] if lib.symbols.get(name, ("",))[0] == "STB_LOCAL"]
    findings.append(holds(len(local) == 2,
                          "second_function and third_function are local symbols of the library",
                          "second_function and third_function should stay in the library as "
                          "local symbols (nm: t)"))
    findings.append(holds(not lib.verdefs and not lib.tag("DT_SONAME"),
                          "no version definitions and no SONAME, as before",
                          f"the library should define no versions and have no SONAME "
                          f"(versions: {sorted(lib.verdefs)}, SONAME: {lib.tag('DT_SONAME')})"))
    probe = run(["./exportprobe"], top / "probe")
    text = probe.out.split("libvisctl.so", 1)[-1]
    good = (probe.status == 0 and "found:     first_function" in text
            and "not found: second_function" in text and "not found: third_function" in text)
    findings.append(holds(good, "exportprobe finds first_function and not the two others",
                          f"exportprobe does not see the same exports {shows(probe, 'probe/')}"))
    return findings
