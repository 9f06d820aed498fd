"""tlsie_default_model: libtlsie.so in a model that dlopen can always take."""

from exlib import (elf, holds, in_arch_dirs, relocation_types, run, shows,
                   sources_unchanged)

SUBSYSTEM = "thread_local"
TITLE = "let dlopen take libtlsie.so, by its build alone"
SOURCES = ("src/big.cpp", "src/tlsopen.cpp")
DF_STATIC_TLS = 0x10
# The two libraries and the program that opens them; the counter libraries are not read.
BUILD = in_arch_dirs("libtlsie.so", "tlsopen")


def tls_size(path):
    """The memory size of the file's TLS segment (0 where it has none)."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        return sum(s["p_memsz"] for s in ELFFile(f).iter_segments() if s["p_type"] == "PT_TLS")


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
        # A dynamic model reaches the array through the module's block: a module id and an
        # offset (DTPMOD/DTPOFF, global or local dynamic), or a TLS descriptor (TLSDESC on
        # x86-64, TLS_DESC on i386, -mtls-dialect=gnu2), which the loader may also point at
        # the static block when there is room.
        dynamic = sorted(t for t in types if "DTP" in t or "TLSDESC" in t or "TLS_DESC" in t)
        listed = ", ".join(sorted(t for t in types if "TP" in t or "TLS" in t)) or "none"
        why = (f" ({tpoff}: a fixed offset from the thread pointer, the initial-exec model)"
               if tpoff in types else "")
        findings.append(holds(tpoff not in types and dynamic,
                              f"{arch}/libtlsie.so reaches its array through its module's "
                              f"block ({', '.join(dynamic)})",
                              f"{arch}/libtlsie.so's TLS relocations are {listed}{why}"))
        size = tls_size(lib.path)
        findings.append(holds(size >= 1 << 20, f"{arch}/libtlsie.so keeps its 1 MiB of TLS",
                              f"{arch}/libtlsie.so's TLS segment holds {size} bytes, not "
                              "1 MiB (the array is to stay as it is)"))
        loaded = run(["./tlsopen", "./libtlsie.so"], top / arch)
        findings.append(holds(
            loaded.status == 0 and loaded.out ==
            "./libtlsie.so: loaded, 1048576 bytes of thread-local storage per thread\n",
            f"./tlsopen ./libtlsie.so loads it, with its 1 MiB, from {arch}/",
            f"./tlsopen ./libtlsie.so does not load it yet {shows(loaded, arch + '/')}"))
    return findings
