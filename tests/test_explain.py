"""tools/explain: what the loader does with a program, in the lessons' words. The facts
it tells of the lessons' programs agree with the lessons; fixtures built here show what
no lesson has; no code of the explained file runs; bad input gets one line."""

import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import ROOT, build_fixture, built, run

EXPLAIN = ROOT / "tools" / "explain"


def explain(*args, cwd, extra_env=None):
    return run([EXPLAIN, *map(str, args)], cwd=cwd, extra_env=extra_env, timeout=180)


def flat(text):
    """The explanation with its lines joined: a fact wraps at 80 columns."""
    return " ".join(text.split())


def within_80_columns(text):
    """Every line fits 80 columns (a C++ name too long for one is cut with "..."), but
    for a path too long for any line, which stands whole on a line of its own."""
    return all(len(line) <= 80 or re.fullmatch(r" *(- |\d+\. )?/\S+[,:;]?", line)
               for line in text.splitlines())


def explained(*args, cwd, extra_env=None):
    result = explain(*args, cwd=cwd, extra_env=extra_env)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert within_80_columns(result.stdout)
    assert "\033[" not in result.stdout       # not a terminal: no colour
    return flat(result.stdout)


# ---------------------------------------------------------------------------------------
# The lessons' programs: the fact each lesson shows, as the explanation tells it.
# (directory, arguments, environment, facts)

LESSONS = [
    ("path_binding/clientApp", ["./pathclient_rel"], {},
     ["1. ../deploy/libmarbet.so, NEEDED by the program: a path in NEEDED, opened as it "
      "stands, no search; relative, so resolved against the working directory, not the "
      "program's: never run such a program from a directory you do not trust (README: "
      "Warning) (path_binding/, primer 5)",
      f"started from {ROOT}/path_binding/clientApp (relative paths are resolved against "
      "it)"]),
    ("path_binding/clientApp", ["./pathclient_bare"], {},
     ["libmarbet.so, NEEDED by the program: in ../deploy, through the RUNPATH of the "
      "program; a relative directory, resolved against the working directory "
      "(path_binding/, primer 5)"]),
    ("runtime_inspector/driverApp", ["./segwalk"], {},
     ["libdemo1.so, NEEDED by the program: in ../sharedLib1, through the RPATH of the "
      "program; a relative directory"]),
    ("self_exec/clientApp", ["./selfexec_client"], {},
     [f"libselfexec.so, NEEDED by the program: in {ROOT}/self_exec/clientApp/../sharedLib, "
      "through the RUNPATH of the program ($ORIGIN: the directory of that file) "
      "(static_namespaces/, primer 5)"]),
    ("thread_local/i386", ["./tlsthreads"], {},
     ["through the RUNPATH of the program ($ORIGIN: the directory of that file)",
      "thread-local, initial exec: tls_counter (thread_local/, primer 9)",
      "its own thread-local block: 4 bytes, reached at offsets fixed by the link "
      "(local exec)"]),
    ("duplicate_symbols/clientApp", ["./dupclient"], {},
     ["shlib_function: defined in libfirst.so.1, libsecond.so.1; the program gets "
      "libfirst.so.1's: first in the lookup order (the program, then load order) "
      "(duplicate_symbols/, primer 3)"]),
    ("duplicate_symbols/clientApp", ["--why", "shlib_function", "./dupclient"], {},
     ["2. libfirst.so.1: defines shlib_function GLOBAL 3. libsecond.so.1: defines "
      "shlib_function GLOBAL", "the program binds shlib_function to libfirst.so.1"]),
    ("overloads", ["./overloads"], {},
     ["1 copy relocation: the program holds its own copy of _ZSt4cout (std::cout), and "
      "the library's references bind to that copy (overloads/, primer 4)",
      "_ZSt4cout (std::cout): defined in the program, libstdc++.so.6; the program holds "
      "a copy of it (COPY relocation), filled from libstdc++.so.6's at start"]),
    ("symbol_versions/introductoryDemo/01_oneMinorVersionAhead/newerApp",
     ["./client_v1_1"], {},
     ["from libsimple.so, version LIBSIMPLE_1.1: fourth_function",
      "the versions it needs, as the loader checks them at start (symbol_versions/, "
      "primer 6): of libsimple.so: LIBSIMPLE_1.1, LIBSIMPLE_1.0"]),
    ("startup/x86_64", ["./got_full"], {},
     ["BIND_NOW: its PLT slots are bound at start", "modules linked with BIND_NOW (-z "
      "now): the program (startup/, primer 12)", "full RELRO: after relocation the GOT, "
      "PLT slots included, is made read-only (startup/, primer 12)"]),
    ("startup/i386", ["./got_partial"], {},
     ["lazy binding: its PLT slots are bound at the first call", "partial RELRO"]),
    ("startup/x86_64", ["./auxv_static"], {},
     ["a statically linked x86-64 program: no loader, no library", "IRELATIVE "
      "relocations: an IFUNC resolver chooses the function at start (startup/, "
      "primer 12)"]),
    ("call_binding/x86_64", ["--all", "./callmain"], {"LD_PRELOAD": "./libinterpose.so"},
     ["who: defined in libinterpose.so, libcalls.so; libcalls.so gets libinterpose.so's: "
      "preloaded (LD_PRELOAD): ahead of every NEEDED library (export_control/, primer 2)"]),
    ("call_binding/x86_64", ["--all", "./callmain"],
     {"LD_PRELOAD": "libm.so.6:./libinterpose.so"},
     ["2. ./libinterpose.so, preloaded (LD_PRELOAD): a path, opened as it stands",
      "who: defined in libinterpose.so, libcalls.so; libcalls.so gets libinterpose.so's: "
      "preloaded (LD_PRELOAD)"]),
    ("call_binding/x86_64", ["--all", "./callown"], {"LD_LIBRARY_PATH": "protected"},
     ["who: defined in the program, libcalls.so; libcalls.so asks the loader nothing for "
      "it: protected in it"]),
    ("call_binding/i386", ["--all", "./callown"], {"LD_LIBRARY_PATH": "symbolic"},
     ["who: defined in the program, libcalls.so; libcalls.so asks the loader nothing for "
      "it: linked with -Bsymbolic"]),
]

# The TLS model of each build of thread_local's library, as its README's table gives it.
TLS_MODELS = [
    (arch, model, fact)
    for arch in ("i386", "x86_64")
    for model, fact in (("global_dynamic", "thread-local, global dynamic: tls_counter"),
                        ("local_dynamic", "thread-local, local dynamic: its own block"),
                        ("initial_exec", "thread-local, initial exec: tls_counter"),
                        ("descriptors", "thread-local, TLS descriptors (gnu2): "
                                        "tls_counter"))
    if not (arch == "i386" and model == "descriptors")
]


@pytest.mark.parametrize("directory,args,env,facts", LESSONS,
                         ids=[f"{d.split('/')[0]}-{a[-1][2:]}-{i}"
                              for i, (d, a, _, _) in enumerate(LESSONS)])
def test_lesson_programs(directory, args, env, facts):
    built(f"{directory}/{args[-1][2:]}")
    text = explained(*args, cwd=ROOT / directory, extra_env=env)
    for fact in facts:
        assert fact in text


def test_the_working_directory_decides_relative_paths():
    """Started from the top of the checkout, path_binding's programs miss their library,
    and the explanation says where it lies and why it was not found there; --from names
    the directory the lesson starts them from."""
    top = built("path_binding/clientApp/pathclient_bare").parent
    text = explained(top / "pathclient_bare", cwd=ROOT)
    assert ("RUNPATH of the program: ../deploy:./deploy (path_binding/, primer 5)") in text
    assert (f"{ROOT}/path_binding/deploy holds libmarbet.so but was not searched: the "
            "RUNPATH entry ../deploy of the program is relative, so the loader resolves it "
            f"against the working directory ({ROOT}), not against the directory of the "
            f"program: start it from {top}, or write $ORIGIN/../deploy") in text
    text = explained(top / "pathclient_rel", cwd=ROOT)
    assert ("NOT FOUND: ../deploy/libmarbet.so, NEEDED by the program; the program would "
            "not start. A path in NEEDED is opened as it stands, no search: "
            f"{ROOT.parent}/deploy/libmarbet.so does not exist. It is relative, resolved "
            f"against the working directory, not the program's: from {top} it would be "
            "found (path_binding/, primer 5)") in text
    for program in ("pathclient_bare", "pathclient_rel"):
        text = explained("--from", top, top / program, cwd=ROOT)
        assert "NOT FOUND" not in text and f"started from {top} " in text


@pytest.mark.parametrize("arch,model,fact", TLS_MODELS)
def test_tls_models(arch, model, fact):
    library = built(f"thread_local/{arch}/{model}/libtlscounter.so")
    text = explained(library, cwd=library.parent)
    assert f"{fact} (thread_local/, primer 9)" in text
    assert ("STATIC_TLS" in text) == (model == "initial_exec")


def test_relr_count_matches_the_same_program_linked_with_rela():
    """pointers_relr packs in RELR the relative relocations that pointers_rela lists."""
    from elftools.elf.elffile import ELFFile
    top = built("dynamic_cost/relr/pointers_rela").parent
    with open(top / "pointers_rela", "rb") as f:
        rela = sum(1 for r in ELFFile(f).get_section_by_name(".rela.dyn").iter_relocations()
                   if r["r_info_type"] == 8)        # R_X86_64_RELATIVE
    assert rela > 50000
    assert f"- {rela} relative relocations" in explained("./pointers_rela", cwd=top)
    text = explained("./pointers_relr", cwd=top)
    assert (f"- {rela} relative relocations (the load address added; no lookup) "
            f"(dynamic_cost/, primer 16) - {rela} of them packed in RELR (.relr.dyn)"
            ) in text
    assert "of libc.so.6: GLIBC_ABI_DT_RELR" in text


# Files whose relocations, hash table or exports the explanation reads: (file, facts).
FILE_FACTS = [
    ("static_namespaces/shlib_linkedWithNewerVersion/libkelvo.so.1",
     ["TEXTREL: the loader writes into the code"]),
    ("path_binding/libcallsonly64.so", []),
    ("dynamic_cost/hash/sysv/libtarget.so",
     ["hash table: SysV (dynamic_cost/, primer 16)"]),
    ("dynamic_cost/hash/gnu/libtarget.so", ["hash table: GNU (dynamic_cost/, primer 16)"]),
    ("export_control/sharedLib/libshlib.so.1", []),
]


@pytest.mark.parametrize("path,facts", FILE_FACTS, ids=[p for p, _ in FILE_FACTS])
def test_file_facts(path, facts, elf):
    library = built(path)
    text = explained(library, cwd=library.parent)
    for fact in facts:
        assert fact in text
    e = elf(library)
    assert ("TEXTREL" in text) == e.textrel
    assert f"exports {len(e.exported())} name" in text


def without_section_headers(path, copy):
    """A copy of the ELF file ``path`` with e_shoff, e_shnum and e_shstrndx zeroed."""
    data = bytearray(path.read_bytes())
    if data[4] == 2:
        data[0x28:0x30], data[0x3C:0x40] = bytes(8), bytes(4)
    else:
        data[0x20:0x24], data[0x30:0x34] = bytes(4), bytes(4)
    copy.write_bytes(bytes(data))
    return copy


@pytest.mark.parametrize("path", ["duplicate_symbols/clientApp/dupclient",
                                  "overloads/overloads",
                                  "thread_local/x86_64/local_dynamic/libtlscounter.so",
                                  "dynamic_cost/relr/pointers_relr"])
def test_a_file_without_section_headers(path, tmp_path):
    """The loader reads the dynamic segment, not the sections: the counts of a file
    whose section headers are gone are those of the file itself."""
    original = built(path)
    copy = without_section_headers(original, tmp_path / original.name)
    tail = lambda text: text.split("Relocations and binding", 1)[1]
    assert tail(explained(copy, cwd=original.parent)) == \
        tail(explained(original, cwd=original.parent))


# Windows files: (file, facts), as windows_imports/README.md tells them.
PE_FACTS = [
    ("windows_imports/importer.exe",
     ["a Windows program for i386 (PE32)",
      "greet.dll (a file of that name lies beside it: the program's directory is searched "
      "first) (windows_imports/, primer 7.1) by name or ordinal: greet_hello, greet_plain, "
      "ordinal 7, greet_wave",
      "delay-loaded: late.dll, loaded at the first call of one of its names",
      "names: late_hello", "DYNAMIC_BASE", "Wine: not run"]),
    ("windows_imports/greet.dll",
     ["a Windows DLL for i386 (PE32)",
      "forwarder: greet_wave -> farewell.farewell_wave"]),
]


@pytest.mark.parametrize("path,facts", PE_FACTS, ids=[p for p, _ in PE_FACTS])
def test_pe_files(path, facts):
    import pefile
    pe_path = built(path)
    text = explained(pe_path.name, cwd=pe_path.parent)
    for fact in facts:
        assert fact in text
    pe = pefile.PE(str(pe_path))
    count = sum(1 for b in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
                for e in b.entries if e.type != 0)
    assert f"{count} base relocations" in text


def test_search_cache_not_found_then_found_through_the_cache(tmp_path):
    """Without the cache entry, every place tried is named; with the lesson's private
    cache, the library comes from the cache."""
    driver_dir = built("search_cache/Project/driverApp/cachedriver").parent
    text = explained("./cachedriver", cwd=driver_dir)
    assert ("NOT FOUND: libwestro.so.1, NEEDED by the program; the program would not "
            "start.") in text
    assert "the loader cache /etc/ld.so.cache: it has no libwestro.so.1" in text
    assert "the default directories: /lib/i386-linux-gnu:/usr/lib/i386-linux-gnu:" in text
    text = explained("./cachedriver", cwd=driver_dir,
                     extra_env={"LD_LIBRARY_PATH": "../sharedLib"})
    assert ("libwestro.so.1, NEEDED by the program: in ../sharedLib, through "
            "LD_LIBRARY_PATH") in text
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"],
                                           capture_output=True).returncode != 0:
        pytest.skip("the private cache needs root and unshare -m")
    lib = driver_dir.parent / "sharedLib"
    result = run([ROOT / "search_cache/private-cache.sh", lib, EXPLAIN, "./cachedriver"],
                 cwd=driver_dir, timeout=180)
    assert result.returncode == 0, result.stderr
    assert (f"libwestro.so.1, NEEDED by the program: {lib}/libwestro.so.1, through the "
            "loader cache /etc/ld.so.cache (ldconfig) (search_cache/, primer 5)"
            ) in flat(result.stdout)


# ---------------------------------------------------------------------------------------
# Fixtures for what no lesson has, built for i386 and x86-64

FIXTURE_SOURCES = {
    "c2.c": "int c2(void) { return 2; }\n",
    "b.c": "int c2(void);\nint b(void) { return c2(); }\n",
    "p.c": "int b(void);\nint main(void) { return b(); }\n",
    "v.c": "int f(void) { return 1; }\nint g(void) { return 2; }\n",
    "v1.map": "V_1 { global: f; local: *; };\n",
    "v2.map": "V_1 { global: f; local: *; };\nV_2 { global: g; } V_1;\n",
    "vm.c": "int f(void);\nint g(void);\nint main(void) { return f() + g(); }\n",
    "twice.c": "int twice(void) { return NUMBER; }\n",
    "tm.c": "int twice(void);\nint main(void) { return twice(); }\n",
    "e.c": "int main(void) { return 0; }\n",
    "sf.c": "int f(void) { return 1; }\nint g(void) { return f(); }\n",
    "sfm.c": "int f(void) { return 2; }\nint g(void);\nint main(void) { return g() + f(); }\n",
    "tls.c": "static __thread int a;\n__attribute__((visibility(\"hidden\"))) __thread int b;"
             "\nint get(void) { return ++a + ++b; }\n",
}


@pytest.fixture(scope="module", params=["-m32", "-m64"])
def fixtures(request, tmp_path_factory):
    """Programs and libraries in a directory of their own, for one processor:
    prog_rpath, prog_runpath (RPATH or RUNPATH d1:d2; libb.so in d1 needs libc2.so in
    d2), prog_rpath_own (RPATH r1:d2; r1/libb.so has a RUNPATH of its own), vprog (needs version V_2 of libv.so, finds v1/libv.so that has V_1 only), and
    tprog (twice() defined by libone.so and libtwo.so, in that NEEDED order)."""
    m = request.param
    top = tmp_path_factory.mktemp(f"explain{m}")
    for name, text in FIXTURE_SOURCES.items():
        (top / name).write_text(text)
    for d in ("d1", "d2", "v1", "v2", "r1"):
        (top / d).mkdir()
    cc = lambda *args: build_fixture("gcc", m, *args, cwd=top)
    cc("-shared", "-fPIC", "c2.c", "-o", "d2/libc2.so", "-Wl,-soname,libc2.so")
    cc("-shared", "-fPIC", "b.c", "-o", "d1/libb.so", "-Ld2", "-lc2")
    for name, tags in (("prog_rpath", "--disable-new-dtags"),
                       ("prog_runpath", "--enable-new-dtags")):
        cc("p.c", "-o", name, "-Ld1", "-lb", f"-Wl,{tags},-rpath,{top}/d1:{top}/d2",
           "-Wl,-rpath-link,d2")
    # r1/libb.so has a RUNPATH of its own: the program's RPATH then serves it no more.
    cc("-shared", "-fPIC", "b.c", "-o", "r1/libb.so", "-Ld2", "-lc2",
       f"-Wl,--enable-new-dtags,-rpath,{top}/d3")
    cc("p.c", "-o", "prog_rpath_own", "-Lr1", "-lb",
       f"-Wl,--disable-new-dtags,-rpath,{top}/r1:{top}/d2", "-Wl,-rpath-link,d2")
    cc("-shared", "-fPIC", "v.c", "-o", "v1/libv.so", "-Wl,--version-script=v1.map")
    cc("-shared", "-fPIC", "v.c", "-o", "v2/libv.so", "-Wl,--version-script=v2.map")
    cc("vm.c", "-o", "vprog", "-Lv2", "-lv", "-Wl,-rpath,$ORIGIN/v1")
    cc("-shared", "-fPIC", "-DNUMBER=1", "twice.c", "-o", "libone.so")
    cc("-shared", "-fPIC", "-DNUMBER=2", "twice.c", "-o", "libtwo.so")
    # libw.so of the other processor in w/, where the RUNPATH leads; this one's in wlink/.
    (top / "w").mkdir()
    (top / "wlink").mkdir()
    (top / "w.c").write_text("int w(void) { return 3; }\n")
    (top / "wm.c").write_text("int w(void);\nint main(void) { return w(); }\n")
    other = "-m64" if m == "-m32" else "-m32"
    build_fixture("gcc", other, "-shared", "-fPIC", "w.c", "-o", "w/libw.so", cwd=top)
    cc("-shared", "-fPIC", "w.c", "-o", "wlink/libw.so")
    cc("wm.c", "-o", "wprog", "-Lwlink", "-lw", "-Wl,-rpath,$ORIGIN/w")
    cc("e.c", "-o", "estack", "-Wl,-z,execstack")
    # libc.so.6 named before libb.so: the loader comes third, libc2.so after it.
    cc("p.c", "-o", "prog_order", "-Wl,--no-as-needed", "-lc", "-Ld1", "-lb",
       f"-Wl,--disable-new-dtags,-rpath,{top}/d1:{top}/d2", "-Wl,-rpath-link,d2")
    # A library with an entry point and no SONAME, no interpreter: still a library.
    cc("-nostdlib", "-shared", "-fPIC", "c2.c", "-o", "libentry.so", "-Wl,-e,c2")
    # f() in the program and in libsf.so, whose own call of f() the link bound.
    cc("-shared", "-fPIC", "sf.c", "-o", "libsf.so", "-Wl,-Bsymbolic-functions")
    cc("sfm.c", "-o", "sfprog", "-L.", "-lsf", "-Wl,-rpath,$ORIGIN")
    for model in ("global", "local"):
        cc("-shared", "-fPIC", "-O2", f"-ftls-model={model}-dynamic", "tls.c", "-o",
           f"libtls{model}.so")
    cc("e.c", "-o", "nointerp", "-Wl,--dynamic-linker=/lib/ld-musl-none.so.1")
    cc("tm.c", "-o", "tprog", "-L.", "-Wl,--no-as-needed", "-lone", "-ltwo",
       "-Wl,-rpath,$ORIGIN")
    return top


FIXTURE_FACTS = [
    ("prog_rpath",
     ["libc2.so, NEEDED by libb.so: in {top}/d2, through the RPATH of the program, which "
      "led to the request: the loader also searches the RPATH of each object in the chain "
      "above libb.so (primer 5)"]),
    ("prog_runpath",
     ["NOT FOUND: libc2.so, NEEDED by libb.so; the program would not start.",
      "the default directories: /lib/",
      "{top}/d2 holds libc2.so but was not searched: it is in the RUNPATH of the program, "
      "and a RUNPATH serves only the NEEDED entries of its own file, not those of libb.so "
      "(primer 5)"]),
    ("prog_rpath_own",
     ["NOT FOUND: libc2.so, NEEDED by libb.so",
      "{top}/d2 holds libc2.so but was not searched: it is in the RPATH of the program, "
      "but libb.so has a RUNPATH, and for a request made by an object that has a RUNPATH "
      "the loader searches no RPATH at all (man ld.so) (primer 5)"]),
    ("vprog",
     ["libv.so, NEEDED by the program: in {top}/v1, through the RUNPATH of the program "
      "($ORIGIN",
      "MISSING VERSION: {top}/vprog: {top}/v1/libv.so: version `V_2' not found (required "
      "by {top}/vprog); the program does not start (abi_releases/, primer 13)",
      "of libv.so: V_2, V_1"]),
    ("wprog",
     ["NOT FOUND: libw.so, NEEDED by the program",
      "{top}/w/libw.so exists but was passed over: an ELF{other} file for"]),
    ("estack",
     ["executable stack (GNU_STACK RWE): code on the stack can run (startup/, primer 12)"]),
    ("libtlsglobal.so",
     ["thread-local, global dynamic: its own variables, not exported (thread_local/"]),
    ("libtlslocal.so", ["thread-local, local dynamic: its own block (thread_local/"]),
    ("sfprog",
     ["f: defined in the program, libsf.so; libsf.so asks the loader nothing for it (no "
      "relocation names it): its own calls, if any, were bound to its own definition when "
      "it was linked (-Bsymbolic-functions or -Bsymbolic) (call_binding/, primer 10)"]),
    ("libentry.so", ["shared library (search_cache/, primer 5)", "no SONAME"]),
    ("nointerp",
     ["the interpreter it names, /lib/ld-musl-none.so.1, does not exist: the kernel would "
      "refuse to start it (the shell says \"cannot execute: required file not found\"); "
      "the facts below come from the system's loader /lib"]),
    ("tprog",
     ["twice: defined in libone.so, libtwo.so; the program gets libone.so's: first in "
      "the lookup order"]),
]


@pytest.mark.parametrize("program,facts", FIXTURE_FACTS, ids=[p for p, _ in FIXTURE_FACTS])
def test_fixtures(fixtures, program, facts):
    text = explained(f"./{program}", cwd=fixtures)
    for fact in facts:
        other = 64 if "m32" in fixtures.name else 32
        assert fact.format(top=fixtures, other=other) in text


def loader_order(program, cwd):
    """The files the loader lists in trace mode, in its order (ldd's listing)."""
    with open(Path(cwd, program), "rb") as f:
        wide = f.read(5)[4] == 2
    loader = "/lib64/ld-linux-x86-64.so.2" if wide else "/lib/ld-linux.so.2"
    listing = run([loader, program], cwd=cwd,
                  extra_env={"LD_TRACE_LOADED_OBJECTS": "1"}).stdout
    return [os.path.basename(line.split()[0]) for line in listing.splitlines()
            if line.strip() and not line.strip().startswith("linux-")]


@pytest.mark.parametrize("program", ["prog_order", "/usr/bin/gdb"])
def test_load_order_is_the_loaders(fixtures, program):
    """The libraries in the order the loader lists them, the loader itself where it
    lists itself (as ldd shows it), not last."""
    if program.startswith("/") and not os.path.exists(program):
        pytest.skip(f"{program} is not installed")
    cwd = "/" if program.startswith("/") else fixtures
    program = program if program.startswith("/") else f"./{program}"
    text = explain(program, cwd=cwd).stdout
    assert within_80_columns(text)       # gdb: C++ names of 150 characters
    numbered = [os.path.basename(m.group(1)) for m in
                re.finditer(r"^  \d+\. (\S+?)[,:]", text, re.M)]
    order = loader_order(program, cwd)
    assert numbered == order
    if program == "./prog_order":
        assert order[2].startswith("ld-linux") and order[3] == "libc2.so"


def test_why_shows_lookup_order(fixtures):
    text = explained("--why", "twice", "./tprog", cwd=fixtures)
    assert ("1. the program: does not define it 2. libone.so: defines twice GLOBAL "
            "3. libtwo.so: defines twice GLOBAL") in text
    assert "the program binds twice to libone.so" in text


# ---------------------------------------------------------------------------------------
# No code of the explained file runs: not its constructors, not its IFUNC resolvers, not
# the interpreter it names.

MARK_SOURCE = r"""
#include <fcntl.h>
#include <unistd.h>
static void mark(const char *what) {
  int fd = open("MARK", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) { write(fd, what, 6); close(fd); }
}
__attribute__((constructor)) static void ctor(void) { mark(WHO "ctor\n"); }
static int real(void) { return 42; }
static int (*resolve(void))(void) { mark(WHO "ifun\n"); return real; }
int CHOSEN(void) __attribute__((ifunc("resolve")));
"""

# An audit library: the loader runs its constructor and la_version even to trace.
AUDIT_SOURCE = MARK_SOURCE.split("__attribute__")[0] + r"""
__attribute__((constructor)) static void ctor(void) { mark("Actor\n"); }
unsigned la_version(unsigned v) { mark("Avers\n"); return v; }
"""

# An interpreter that leaves a mark and exits, through system calls alone.
DECOY = {
    "-m64": r"""
static long sys(long n, long a, long b, long c) {
  long r;
  __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return r;
}
void _start(void) {
  long fd = sys(2, (long)"MARK", 02101, 0644);
  sys(1, fd, (long)"interp\n", 7);
  sys(60, 0, 0, 0);
}
""",
    "-m32": r"""
static long sys(long n, long a, long b, long c) {
  long r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c) : "memory");
  return r;
}
void _start(void) {
  long fd = sys(5, (long)"MARK", 02101, 0644);
  sys(4, fd, (long)"interp\n", 7);
  sys(1, 0, 0, 0);
}
""",
}


@pytest.mark.parametrize("m", ["-m32", "-m64"])
def test_no_code_of_the_file_runs(tmp_path, m):
    (tmp_path / "lib.c").write_text('#define WHO "L"\n#define CHOSEN chosen_l\n'
                                    + MARK_SOURCE
                                    + "int use(void) { return chosen_l(); }\n")
    (tmp_path / "prog.c").write_text('#define WHO "P"\n#define CHOSEN chosen_p\n'
                                     + MARK_SOURCE + "int use(void);\n"
                                     "int main(void) { return use() + chosen_p(); }\n")
    (tmp_path / "decoy.c").write_text(DECOY[m])
    cc = lambda *args: build_fixture("gcc", m, *args, cwd=tmp_path)
    cc("-nostdlib", "-static", "-fno-pie", "-no-pie", "-fno-stack-protector", "-O1",
       "decoy.c", "-o", "decoy")
    cc("-shared", "-fPIC", "lib.c", "-o", "libmark.so")
    cc("prog.c", "-o", "marked", "-L.", "-lmark", "-Wl,-rpath,$ORIGIN",
       f"-Wl,--dynamic-linker={tmp_path}/decoy")
    mark = tmp_path / "MARK"
    # The marks work: the decoy leaves one when started, and the program, started by
    # the system's loader, leaves its constructors' and resolvers'.
    run(["./decoy"], cwd=tmp_path)
    assert mark.read_text() == "interp\n"
    mark.unlink()
    loader = "/lib/ld-linux.so.2" if m == "-m32" else "/lib64/ld-linux-x86-64.so.2"
    run([loader, "./marked"], cwd=tmp_path)
    assert set(mark.read_text().split()) == {"Lctor", "Lifun", "Pctor", "Pifun"}
    mark.unlink()
    for args in (["./marked"], ["--all", "./marked"], ["--why", "chosen_l", "./marked"],
                 ["./libmark.so"]):
        explained(*args, cwd=tmp_path)
        assert not mark.exists(), (args, mark.read_text())
    text = explained("./marked", cwd=tmp_path)
    assert f"names the interpreter {tmp_path}/decoy" in text
    assert ("the interpreter it names is not the system's loader: the facts below come "
            f"from the system's loader {loader}, not from {tmp_path}/decoy") in text
    assert "IRELATIVE relocation" in text
    assert not mark.exists()
    # A preloaded library's constructor and resolver do not run in the trace mode the
    # tool starts the loader in, so LD_PRELOAD is passed on to it. (The tool's own
    # interpreter, started with LD_PRELOAD set, would run them itself: measured here.)
    run([loader, "./marked"], cwd=tmp_path,
        extra_env={"LD_PRELOAD": "./libmark.so", "LD_TRACE_LOADED_OBJECTS": "1",
                   "LD_BIND_NOW": "1", "LD_WARN": "1"})
    assert not mark.exists()
    assert not mark.exists()
    # An audit library named by the program (DT_AUDIT, DT_DEPAUDIT) or by the library
    # explained runs even in trace mode: the loader is not started for such a file.
    (tmp_path / "audit.c").write_text(AUDIT_SOURCE)
    cc("-shared", "-fPIC", "audit.c", "-o", "libaudit.so")
    for option, name in (("--audit", "audited"), ("--depaudit", "depaudited")):
        cc("prog.c", "-o", name, "-L.", "-lmark", "-Wl,-rpath,$ORIGIN",
           f"-Wl,{option}={tmp_path}/libaudit.so")
    cc("-shared", "-fPIC", "lib.c", "-o", "libaudited.so",
       f"-Wl,--audit={tmp_path}/libaudit.so")
    run([loader, "./audited"], cwd=tmp_path, extra_env={"LD_TRACE_LOADED_OBJECTS": "1"})
    assert set(mark.read_text().split()) == {"Actor", "Avers"}
    mark.unlink()
    for name, tag in (("audited", "DT_AUDIT"), ("depaudited", "DT_DEPAUDIT"),
                      ("libaudited.so", "DT_AUDIT")):
        text = explained(f"./{name}", cwd=tmp_path)
        assert not mark.exists(), (name, mark.read_text())
        assert (f"names an audit library ({tag} {tmp_path}/libaudit.so), which the "
                "loader would run even to trace it: the libraries were not looked up"
                ) in text


# ---------------------------------------------------------------------------------------
# Bad input: one line, a non-zero status, no traceback


def bad_inputs(tmp_path):
    """{row: (path, what the line says)}"""
    real = built("duplicate_symbols/clientApp/dupclient").read_bytes()
    rows = {}
    (tmp_path / "empty").write_bytes(b"")
    rows["empty"] = ("empty", "an empty file")
    (tmp_path / "text").write_text("hello\n")
    rows["text"] = ("text", "neither an ELF file nor a PE file")
    (tmp_path / "script").write_text("#!/bin/sh\necho hi\n")
    rows["script"] = ("script", "a script for /bin/sh")
    rows["missing"] = ("no-such-file", "no such file")
    (tmp_path / "dir").mkdir()
    rows["directory"] = ("dir", "a directory")
    for n in (16, 100, 4000, len(real) // 2):
        (tmp_path / f"cut{n}").write_bytes(real[:n])
        rows[f"truncated{n}"] = (f"cut{n}", "truncated")
    sparc = bytearray(real)
    sparc[18:20] = (2).to_bytes(2, "little")
    (tmp_path / "sparc").write_bytes(bytes(sparc))
    rows["another processor"] = ("sparc", "an ELF file for SPARC")
    (tmp_path / "obj.c").write_text("int x;\n")
    build_fixture("gcc", "-c", "obj.c", "-o", "obj.o", cwd=tmp_path)
    rows["object file"] = ("obj.o", "an object file, not linked yet")
    (tmp_path / "mz").write_bytes(b"MZ" + b"\0" * 100)
    rows["MZ not PE"] = ("mz", "not a readable PE file")
    pe = ROOT / "windows_imports" / "importer.exe"
    if pe.exists():
        # Headers whole, sections and import directory cut off: not "imports nothing".
        (tmp_path / "cut.exe").write_bytes(pe.read_bytes()[:3000])
        rows["truncated PE"] = ("cut.exe", "a truncated PE file (3000 bytes;")
    os.mkfifo(tmp_path / "fifo")
    rows["FIFO"] = ("fifo", "a FIFO (named pipe), not a program or library")
    subprocess.run(["objcopy", "--only-keep-debug", built(
        "duplicate_symbols/clientApp/dupclient"), tmp_path / "dbg"], check=True)
    rows["debug file"] = ("dbg", "a separate debug-information file")
    return rows


ROWS = ["empty", "text", "script", "missing", "directory", "truncated16", "truncated100",
        "truncated4000", "truncated-half", "another processor", "object file", "MZ not PE",
        "truncated PE", "FIFO", "debug file"]


@pytest.mark.parametrize("row", ROWS)
def test_bad_input(tmp_path, row):
    rows = bad_inputs(tmp_path)
    if row == "truncated-half":
        row = [r for r in rows if r.startswith("truncated") and r != "truncated PE"][-1]
    if row not in rows:
        pytest.skip("windows_imports is not built")
    path, says = rows[row]
    result = explain(path, cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout == ""
    assert len(result.stderr.splitlines()) == 1, result.stderr
    assert result.stderr.startswith(f"explain: {path}: ")
    assert says in result.stderr


@pytest.mark.parametrize("stdout,says", [
    ("/dev/full", "explain: cannot write the explanation (No space left on device)\n"),
    (None, "explain: standard output is closed: nothing written\n")])
def test_output_that_cannot_be_written(stdout, says):
    program = built("duplicate_symbols/clientApp/dupclient")
    command = f"{EXPLAIN} {program} " + (f">{stdout}" if stdout else ">&-")
    result = run(["sh", "-c", command], cwd=ROOT)
    assert (result.returncode, result.stderr) == (1, says)


def test_unreadable_file(tmp_path):
    """Not readable by the user who runs it (as root, the test runs it as nobody)."""
    with tempfile.TemporaryDirectory(prefix="explain-") as top:
        os.chmod(top, 0o755)     # reachable by nobody; pytest's directories are not
        target = Path(top) / "secret"
        shutil.copy(built("duplicate_symbols/clientApp/dupclient"), target)
        target.chmod(0)
        argv = [EXPLAIN, target]
        if os.geteuid() == 0:
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        result = run(argv, cwd="/")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f"explain: {target}: cannot read it (Permission denied)\n"


@pytest.mark.parametrize("name", ['a";touch MARK;"', "$(touch MARK)", "`touch MARK`"])
def test_make_explain_passes_the_name_as_it_stands(tmp_path, name):
    """make explain hands FILE to the tool as one word: no shell text in it runs, and
    the file of that very name is the one explained (or said to be missing)."""
    target = tmp_path / name
    result = run(["make", "-s", "--no-print-directory", "explain", f"FILE={target}",
                  "ARGS=--why main"], cwd=ROOT)
    assert not (ROOT / "MARK").exists() and not (tmp_path / "MARK").exists()
    assert result.stderr.startswith(f"explain: {target}: no such file\n")
    shutil.copy(built("duplicate_symbols/clientApp/dupclient"), target)
    result = run(["make", "-s", "--no-print-directory", "explain", f"FILE={target}",
                  "ARGS=--why main"], cwd=ROOT)
    assert result.returncode == 0, result.stderr
    assert f"What it is: {target}" in flat(result.stdout)
    assert "Why: the lookup of main" in result.stdout


# The word each fact's lesson must show: a learner who follows the pointer finds it.
POINTER_WORDS = {
    "program": "program", "pie": "PIE", "interp": "interpreter",
    "interp_missing": "required file not found", "static": "static", "library": "SONAME",
    "self_exec": "interpreter", "soname": "SONAME", "no_soname": "SONAME", "path": "NEEDED",
    "rpath": "RPATH", "ld_library_path": "LD_LIBRARY_PATH", "runpath": "RUNPATH",
    "origin": "$ORIGIN", "cache": "ld.so.cache", "preload": "LD_PRELOAD",
    "loader": "ld-linux", "bindings": "binding", "versions": "version",
    "missing_version": "not found", "undefined": "symbol lookup error",
    "first_wins": "first", "protected": "protected", "symbolic": "Bsymbolic",
    "copy": "COPY", "relative": "RELATIVE", "symbolic_reloc": "GLOB_DAT",
    "textrel": "TEXTREL", "irelative": "IRELATIVE", "tls": "thread", "lazy": "lazy",
    "bind_now": "BIND_NOW", "relr": "RELR", "hash": "GNU_HASH", "exports": "export",
    "relro": "RELRO", "stack": "GNU_STACK", "processors": "AArch64",
    "pe_imports": "import", "pe_load": "DLL", "wrong_class": "wrong ELF class",
}


def test_every_pointer_leads_to_a_lesson_that_shows_the_fact():
    source = EXPLAIN.read_text()
    table = source[source.index("LESSON = {"):source.index("\n}\n", source.index(
        "LESSON = {")) + 3]
    namespace = {}
    exec(table, namespace)
    chapters = {m.group(1) for m in re.finditer(r"^##+ (\d+(?:\.\d+)?)\.? ",
                                                (ROOT / "docs/primer.md").read_text(),
                                                re.M)}
    for key, (lesson, chapter) in namespace["LESSON"].items():
        assert chapter in chapters, (key, chapter)
        if lesson is None:
            continue
        page = ROOT / lesson if lesson.endswith(".md") else ROOT / lesson / "README.md"
        assert POINTER_WORDS[key].lower() in page.read_text().lower(), (key, lesson)


def test_wrong_command_line():
    result = explain("--frobnicate", "x", cwd=ROOT)
    assert result.returncode == 2 and "usage: tools/explain" in result.stderr


# ---------------------------------------------------------------------------------------
# A large system program, within a few seconds; colour only on a terminal


def test_large_system_program():
    start = time.monotonic()
    text = explained("/usr/bin/python3", cwd="/")
    elapsed = time.monotonic() - start
    assert "libc.so.6, NEEDED by the program: /lib/x86_64-linux-gnu/libc.so.6, through " \
           "the loader cache /etc/ld.so.cache (ldconfig)" in text
    assert "copy relocation" in text
    assert elapsed < 30, elapsed      # a few seconds unloaded; generous under load


def test_colour_only_on_a_terminal_and_never_with_no_color():
    script = ["script", "-qec", f"{EXPLAIN} /usr/bin/python3", "/dev/null"]
    if not shutil.which("script"):
        pytest.skip("needs script(1) for a terminal")
    coloured = run(script, cwd="/")
    assert "\033[1m" in coloured.stdout
    plain = run(script, cwd="/", extra_env={"NO_COLOR": "1"})
    assert "\033[" not in plain.stdout


# ---------------------------------------------------------------------------------------
# The primer's chapter on the tool: its listings, typed again (with the primer's rule for
# "..." and notes, from tests/test_docs.py), from the top of the checkout.


def chapter_listings():
    text = (ROOT / "docs" / "primer.md").read_text()
    chapter = text.split("\n## 17. Explain your own program\n", 1)[1].split("\n## ", 1)[0]
    found = []
    for block in re.findall(r"^```\n(.*?)^```$", chapter, re.M | re.S):
        steps = []
        for line in block.splitlines():
            if line.startswith("$ "):
                steps.append((line[2:], []))
            elif steps:
                steps[-1][1].append(line)
        found.append(steps)
    return found


def test_primer_chapter_listings():
    import test_docs
    if test_docs.this_toolchain() != test_docs.QUOTED_TOOLCHAIN:
        pytest.skip(f"the primer quotes {test_docs.QUOTED_TOOLCHAIN}")
    listings = chapter_listings()
    assert len(listings) == 2 and all(listings)
    for steps in listings:
        test_docs.type_again(steps, ROOT)
