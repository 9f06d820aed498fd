"""libsimple_4_0: a LIBSIMPLE_4.0 node in the stage-4 libsimple.so; old clients still run."""

import re

from exlib import elf, holds, run, shows

SUBSYSTEM = "symbol_versions"
TITLE = "add a LIBSIMPLE_4.0 node without breaking old clients"
STAGE4 = "versioningDemos/03_abiFunctionSignatureChanged"
KEPT = [("first_function", "LIBSIMPLE_1.0"), ("first_function", "LIBSIMPLE_2.0"),
        ("first_function", "LIBSIMPLE_3.0"), ("second_function", "LIBSIMPLE_1.0"),
        ("fourth_function", "LIBSIMPLE_1.1")]
# Each client, started from the stage-4 client directory, and what it prints and returns.
CLIENTS = [
    ("../../../introductoryDemo/00_original_version/firstDemoApp/client_v1_0",
     "first(1) + second(2) = 3", 3),
    ("../../../introductoryDemo/01_oneMinorVersionAhead/newerApp/client_v1_1",
     "first(1) + second(2) + fourth(4) = 7", 7),
    ("../../02_abiFunctionBehaviorChanged/ver2PeerApp/client_v2",
     "first(1) + second(2) + fourth(4) = 16", 16),
    ("./client_v3", "first(1) + second(2) + fourth(4) = 106", 106),
]


def mangling_hint(script, lib):
    """Where the script's LIBSIMPLE_4.0 node names a function that the library defines only
    under its C++ (mangled) name, say so: the script's plain name matches no symbol."""
    try:
        text = script.read_text(errors="replace")
    except OSError:
        return ""
    node = re.search(r"LIBSIMPLE_4\.0\s*\{(.*?)\}", re.sub(r"/\*.*?\*/", "", text, flags=re.S),
                     re.S)
    listed = re.findall(r"([A-Za-z_]\w*)\s*;", node.group(1)) if node else []
    defined = set(lib.symbols) | {s["name"] for s in lib.dynsyms if s["defined"]}
    for name in listed:
        mangled = sorted(n for n in defined if n.startswith(f"_Z{len(name)}{name}"))
        if mangled:
            return (f". The script names {name}, but the library defines {mangled[0]}: a C++ "
                    "function's symbol is its mangled name (name mangling); declare it "
                    'extern "C", as simple.h declares the others, or list it in the script '
                    'inside extern "C++" { ... }')
    return ""


def check(work, repo):
    top = work / SUBSYSTEM
    lib = elf(work, f"{SUBSYSTEM}/{STAGE4}/sharedLib/libsimple.so")
    if lib is None:
        return [holds(False, "", "the stage-4 libsimple.so was not built")]
    findings = [
        holds("LIBSIMPLE_4.0" in lib.verdefs, "the library defines the node LIBSIMPLE_4.0",
              "the library defines no node LIBSIMPLE_4.0 yet (readelf -V shows its nodes)"),
    ]
    if "LIBSIMPLE_4.0" in lib.verdefs:
        parents = lib.verdefs["LIBSIMPLE_4.0"]
        findings.append(holds(parents == ["LIBSIMPLE_3.0"],
                              "LIBSIMPLE_4.0 follows LIBSIMPLE_3.0 (Parent 1: LIBSIMPLE_3.0)",
                              f"LIBSIMPLE_4.0 should name LIBSIMPLE_3.0 as its parent "
                              f"(its parents: {parents or 'none'})"))
    new = [name for name, node, default in lib.versioned_exports()
           if node == "LIBSIMPLE_4.0" and default]
    findings.append(holds(new, f"new at LIBSIMPLE_4.0: {', '.join(new)} (@@LIBSIMPLE_4.0)",
                          "no function is exported at LIBSIMPLE_4.0 yet: a node needs at least "
                          "one name in it, defined in the stage-4 library"
                          + mangling_hint(top / STAGE4 / "sharedLib" / "libsimple.map", lib)))
    defined = {(name, node) for name, node, _default in lib.versioned_exports()}
    lost = [f"{name}@{node}" for name, node in KEPT if (name, node) not in defined]
    findings.append(holds(not lost, "every older version is still defined",
                          f"these versions disappeared, and old clients need them: {', '.join(lost)}"))
    cwd = top / STAGE4 / "ver3PeerApp"
    for program, line, status in CLIENTS:
        result = run([program], cwd)
        name = program.rsplit("/", 1)[-1]
        good = result.status == status and line in result.out
        findings.append(holds(good, f"{name} runs against the new library: {line}",
                              f"{name} against the new library: expected \"{line}\" and status "
                              f"{status}; {shows(result, 'ver3PeerApp')}"))
    return findings
