"""tlsie_default_model: libtlsie.so in a model that dlopen can always take."""

from exlib import (elf, holds, in_arch_dirs, relocation_types, run, shows,
                   sources_unchanged)

SUBSYSTEM = "thread_local"
TITLE = "let dlopen take libtlsie.so, by its build alone"
SOURCES = ("src/big.cpp", "src/tlsopen.cpp")
DF_STATIC_TLS = 0x10
# The two libraries and the program that opens them; the counter libraries are not read.
BUILD = in_arch_dirs("libtlsie.so", "tlsopen")


def check(work, repo):
    top = work / SUBSYSTEM
    findings = [sources_unchanged(work, repo, SUBSYSTEM, SOURCES, "the build")]
    for arch, tpoff in (("x86_64", "R_X86_64_TPOFF64"), ("i386", "R_386_TLS_TPOFF")):
        lib = elf(work, f"{SUBSYSTEM}/{arch}/libtlsie.so")
        if lib is None:
            findings.append(holds(False, "", f"{arch}/libtlsie.so was not built"))
            continue
        flags = (lib.tag("DT_FLAGS") or [0])[0]
        static = bool(flags & DF_STATIC_TLS)
        findings.append(holds(not static, f"{arch}/libtlsie.so no longer asks for static TLS",
                              f"{arch}/libtlsie.so still has FLAGS STATIC_TLS "
                              "(readelf -d): it is built in the initial-exec model"))
        types = {t for t, _ in relocation_types(work, f"{SUBSYSTEM}/{arch}/libtlsie.so")}
        findings.append(holds(tpoff not in types and any("DTP" in t for t in types),
                              f"{arch}/libtlsie.so reaches its array through a module and "
                              "an offset (DTPMOD/DTPOFF)",
                              f"{arch}/libtlsie.so's TLS relocations are "
                              f"{', '.join(sorted(t for t in types if 'TP' in t)) or 'none'}"))
        loaded = run(["./tlsopen", "./libtlsie.so"], top / arch)
        findings.append(holds(
            loaded.status == 0 and loaded.out ==
            "./libtlsie.so: loaded, 1048576 bytes of thread-local storage per thread\n",
            f"./tlsopen ./libtlsie.so loads it, with its 1 MiB, from {arch}/",
            f"./tlsopen ./libtlsie.so does not load it yet {shows(loaded, arch + '/')}"))
    return findings
