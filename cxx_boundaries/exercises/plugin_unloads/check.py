"""plugin_unloads: libplugin.so (g++, x86-64) defines no unique symbol and unloads."""

from exlib import elf, holds, run, shows, sources_unchanged

SUBSYSTEM = "cxx_boundaries"
TITLE = "make the g++ plugin unload at dlclose"
# The llvm64 plugin too: the task keeps the lesson buildable, and clang++ rejects g++-only
# options (-fno-gnu-unique) given to every build.
BUILD = ["03_sticky_plugin/gnu64/libplugin.so", "03_sticky_plugin/gnu64/reopen",
         "03_sticky_plugin/llvm64/libplugin.so"]
SOURCES = ("03_sticky_plugin/reopen.cpp",)

EXPECTED = ("first open:  plugin_use() = 1, then 2\n"
            "dlclose:     unmapped\n"
            "second open: plugin_use() = 1\n")
UNIQUE = "STB_LOOS"     # binding 10, STB_GNU_UNIQUE


def check(work, repo):
    findings = [sources_unchanged(work, repo, SUBSYSTEM, SOURCES, "the plugin")]
    plugin = elf(work, f"{SUBSYSTEM}/03_sticky_plugin/gnu64/libplugin.so")
    if plugin is None:
        return findings + [holds(False, "", "03_sticky_plugin/gnu64/libplugin.so was not "
                                 "built (make's message above says why)")]
    unique = sorted({s["name"] for s in plugin.dynsyms if s["bind"] == UNIQUE}
                    | {name for name, info in plugin.symbols.items() if info[0] == UNIQUE})
    findings.append(holds(not unique, "libplugin.so defines no STB_GNU_UNIQUE symbol",
                          "libplugin.so still defines STB_GNU_UNIQUE symbols (nm: u): "
                          + ", ".join(unique)))
    findings.append(holds("plugin_use" in plugin.exports(), "libplugin.so exports plugin_use",
                          "libplugin.so no longer exports plugin_use (nm -D libplugin.so)"))
    if elf(work, f"{SUBSYSTEM}/03_sticky_plugin/llvm64/libplugin.so") is None:
        findings.append(holds(False, "", "03_sticky_plugin/llvm64/libplugin.so was not built: "
                              "the clang++ build must still build"))
    if elf(work, f"{SUBSYSTEM}/03_sticky_plugin/gnu64/reopen") is None:
        return findings + [holds(False, "", "03_sticky_plugin/gnu64/reopen was not built")]
    result = run(["./reopen", "./libplugin.so"], work / SUBSYSTEM / "03_sticky_plugin" / "gnu64")
    findings.append(holds(result.status == 0 and result.out == EXPECTED,
                          "./reopen ./libplugin.so: unmapped at dlclose, counting from 1 again",
                          "./reopen ./libplugin.so should print the three lines of the task; "
                          f"{shows(result, '03_sticky_plugin/gnu64/', EXPECTED)}"))
    return findings
