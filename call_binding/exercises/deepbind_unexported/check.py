"""deepbind_unexported: the program's helper_name() kept out of its dynamic symbols."""

from exlib import elf, holds, run, shows, sources_unchanged

SUBSYSTEM = "call_binding"
TITLE = "let the plug-in reach libhelper.so's helper_name() without RTLD_DEEPBIND"
# deepbind and the two libraries it opens from scopes/; the other builds of call_binding
# are not read.
BUILD = ["scopes/deepbind", "scopes/libplugin.so", "scopes/libhelper.so"]
SOURCES = ("src/deepbind.cpp", "src/plugin.cpp", "src/helper.cpp")


def check(work, repo):
    top = work / SUBSYSTEM
    findings = [sources_unchanged(work, repo, SUBSYSTEM, SOURCES, "the link")]
    program = elf(work, f"{SUBSYSTEM}/scopes/deepbind")
    if program is None:
        return findings + [holds(False, "", "scopes/deepbind was not built")]
    findings.append(holds("helper_name" not in program.exports(),
                          "deepbind no longer exports helper_name",
                          "deepbind still exports helper_name (nm -D deepbind)"))
    findings.append(holds("helper_name" in program.symbols,
                          "deepbind still defines its own helper_name",
                          "deepbind has no symbol table (stripped: `nm deepbind` finds no "
                          "symbols), so nothing shows it still defines helper_name; keep "
                          "the symbol table (no -s, no strip)" if not program.symbols else
                          "deepbind no longer defines helper_name at all (nm deepbind)"))
    plain = run(["./deepbind"], top / "scopes")
    want = "default: the plug-in's call to helper_name() ran libhelper.so's\n"
    findings.append(holds(plain.status == 0 and plain.out == want,
                          "./deepbind: the plug-in's call runs libhelper.so's",
                          f"./deepbind should print: {want.strip()} "
                          f"{shows(plain, 'scopes/', want)}"))
    deep = run(["./deepbind", "deep"], top / "scopes")
    findings.append(holds(deep.status == 0 and "ran libhelper.so's" in deep.out,
                          "./deepbind deep still runs libhelper.so's",
                          f"./deepbind deep fails {shows(deep, 'scopes/')}"))
    return findings
