"""The texts' rules, tested where they say they hold.

A sentence of the primer, the glossary, a lesson's README or the tour that generalises about
the tool chain (always, never, only, every, all, alone, cannot, "X's alone", "every link
editor", "on x86-64") is a claim. Each one is backed here or by the test its entry in
CLAIMS names, over the whole scope it names: i386 and x86-64 where it speaks of code, GNU
ld, gold, lld and mold where it speaks of linkers. A scanner reads the texts for such words
and fails on a sentence that is neither backed nor listed with the reason it is no rule of
the tool chain.

The first part holds the rules that were once stated wrongly: each test reads the tool
chain's behaviour from small fixtures built here, and the text that states the rule.
"""

import re
from concurrent.futures import ThreadPoolExecutor
import shutil
import subprocess
from pathlib import Path

import pytest
from elftools.elf.elffile import ELFFile

from conftest import BASE_ENV, ROOT, built, run

LINKERS = ["bfd", "gold", "lld", "mold"]
ARCHS = {"i386": "-m32", "x86_64": "-m64"}


def text_of(relpath):
    """A text with its line breaks and runs of blanks made single spaces, so that a sentence
    is found whatever the wrapping."""
    return " ".join((ROOT / relpath).read_text().split())


def tool(argv, cwd, check=False):
    return subprocess.run([str(a) for a in argv], cwd=cwd, env=BASE_ENV,
                          capture_output=True, text=True, timeout=120, check=check)


def linker_version(name):
    argv = {"bfd": ["ld.bfd", "--version"], "gold": ["ld.gold", "--version"],
            "lld": ["ld.lld", "--version"], "mold": ["mold", "--version"]}[name]
    return tool(argv, ROOT).stdout.splitlines()[0]


def relocs(path):
    """(type name, symbol name) of every relocation in an ELF file."""
    out = tool(["readelf", "-rW", path], ROOT, check=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"\s*[0-9a-f]+\s+[0-9a-f]+\s+(R_\S+)\s*(?:[0-9a-f]+\s+(\S+))?", line)
        if m:
            found.append((m[1], m[2] or ""))
    return found


def dynamic_tags(path):
    with open(path, "rb") as f:
        dyn = ELFFile(f).get_section_by_name(".dynamic")
        return [(t.entry.d_tag, t.entry.d_val) for t in dyn.iter_tags()] if dyn else []


# ---- The texts no longer state the false rules --------------------------------------------
# Each row: a file and a sentence it once held, which the tests below show to be false.
FALSE_SENTENCES = [
    # gold exports _edata, _end and __bss_start (test_what_each_linker_writes).
    ("docs/toolchain.md",
     "So a shared library exports none of them, with or without a version script"),
    ("docs/primer.md", "A position-independent program reads through its GOT and needs no copy"),
    ("call_binding/README.md", "A position-independent program reads the variable through its GOT"),
    ("docs/primer.md", "Text relocations are i386's alone"),
    ("docs/primer.md", "i386 code can always be patched in place"),
    ("docs/processors.md", "text relocations, which only i386 allows"),
    ("docs/tour/archs.sh", "only i386 keeps it"),
    ("docs/primer.md", "is recorded as NEEDED and its exports settle references wherever it stands"),
    ("docs/primer.md", "`nm` shows the alignment"),
    ("docs/glossary.md", "nm shows the alignment"),
    ("docs/primer.md", "chosen at compile time (`-ftls-model=`; `-fPIC` code gets global dynamic"),
    ("thread_local/README.md", "chosen at compile time with `-ftls-model`"),
    ("abi_releases/README.md", "a change of behaviour is no part of an ABI"),
    ("docs/primer.md", "every link editor refuses the program"),
    ("call_binding/README.md", "every linker refuses the link"),
    ("docs/primer.md", "makes it executable only when an object asks"),
    ("docs/primer.md", "`-z relro` puts the `.got` (addresses"),
    ("docs/primer.md", "`LD_BIND_NOW=1` or `-z now` makes the loader fill every slot before"),
    ("docs/primer.md", "`-z now` asks the loader to bind every call before `main`"),
    ("docs/glossary.md", "`FLAGS_1 NOW`: bind every call before `main`"),
    ("docs/primer.md", "of its own definitions only those that a shared library of its link"),
    ("docs/primer.md", "(chapter 4); GNU ld, gold, lld and mold alike, on i386 and x86-64."),
    ("docs/primer.md", "its stub puts the relocation's index in a register"),
    ("docs/primer.md", "or `-u NAME` (with GNU ld and gold)."),
    ("docs/glossary.md", "what C++ writes in every module that uses it, each copy a weak "
     "definition"),
    ("docs/primer.md", "keeps what the link editor wrote there, the address of the second"),
    ("docs/glossary.md", "the kernel's table of programs that start files it cannot run"),
    ("docs/primer.md", "`DT_RPATH` of the object that needs it (and of the program)"),
    # A RUNPATH also serves its file's dlopen calls; a RUNPATH on the object that asks turns
    # every RPATH off for its request (test_shipping's chains).
    ("shipping/README.md", "a RUNPATH is searched only for the NEEDED entries of the file"),
    ("shipping/README.md", "every object that led to the request is searched, for the whole "
     "chain:"),
    ("docs/glossary.md", "A RUNPATH serves the NEEDED entries of its own file only"),
    ("docs/primer.md", "is searched only for the NEEDED entries of its own file"),
    ("shipping/tour.sh", "An RPATH is searched for the whole chain"),
    ("shipping/tour.sh", "A RUNPATH serves the NEEDED entries of its own file only"),
    ("shipping/Makefile", "searches for the whole chain"),
    ("shipping/exercises/reach_own_runpath/task.md", "a RUNPATH serves only the NEEDED"),
    # gold (and lld for i386) do not link shipping's static-pie: GNU ld links it there.
    ("shipping/Makefile", "the build itself always succeeds"),
    # bash 5.2 writes "line 1: " on a terminal too.
    ("shipping/README.md", '"line 1: " too where stderr is no terminal'),
    # The static program opens the machine's libc.so.6, of whatever version.
    ("docs/primer.md", "with the shared `libc.so.6` of its glibc"),
    ("docs/primer.md", "count of the relocations it processed with a symbol, one lookup each"),
    ("overloads/tour.sh", "a constructor or destructor has two names for one body"),
]


@pytest.mark.parametrize("relpath, sentence", FALSE_SENTENCES,
                         ids=[f"{p}:{s[:30]}" for p, s in FALSE_SENTENCES])
def test_a_rule_shown_false_is_stated_no_more(relpath, sentence):
    assert " ".join(sentence.split()) not in text_of(relpath)


# ---- 1, 8: a copy of a protected variable; -fPIE on x86-64 -------------------------------

@pytest.fixture(scope="module")
def protected_libs():
    return {arch: built(f"call_binding/{arch}/protected/libcalls.so") for arch in ARCHS}


def each_linker(link):
    """link(linker) for the four linkers at once (each a few gcc processes)."""
    with ThreadPoolExecutor(len(LINKERS)) as pool:
        return dict(zip(LINKERS, pool.map(link, LINKERS)))


# (architecture, compile flags, link flags, links?)
COPY_PROTECTED = [
    ("x86_64", ["-fno-pie"], ["-no-pie"], False),
    ("i386", ["-fno-pie"], ["-no-pie"], False),
    ("x86_64", ["-fPIE"], ["-pie"], False),  # -fPIE code reads the variable directly too
    ("x86_64", ["-fPIE", "-mno-direct-extern-access"], ["-pie"], True),  # through the GOT
    ("i386", ["-fPIE"], ["-pie"], True),     # i386 -fPIE code reads through the GOT anyway
]


@pytest.mark.parametrize("arch, cflags, lflags, links", COPY_PROTECTED,
                         ids=[f"{a}{''.join(c)}" for a, c, _, _ in COPY_PROTECTED])
def test_every_linker_and_a_copy_of_a_protected_variable(arch, cflags, lflags, links,
                                                         tmp_path, protected_libs):
    obj = tmp_path / "cp.o"
    tool(["g++", ARCHS[arch], *cflags, "-c", ROOT / "call_binding/src/copyprotected.cpp",
          "-o", obj], tmp_path, check=True)

    def link(linker):
        out = tmp_path / f"cp_{linker}"
        done = tool(["g++", ARCHS[arch], *lflags, f"-fuse-ld={linker}", obj,
                     protected_libs[arch], "-o", out], tmp_path)
        return done, out.exists()

    for linker, (done, made) in each_linker(link).items():
        if links:
            assert done.returncode == 0, (linker, done.stderr)
        else:
            assert done.returncode != 0 and not made, (linker, done.stderr)
            assert re.search(r"protected|preempt", done.stderr), done.stderr


@pytest.mark.parametrize("arch, reloc", [("x86_64", "R_X86_64_PC32"),
                                         ("i386", "R_386_GOT32X")])
def test_pie_code_reads_another_modules_variable_as_the_texts_say(arch, reloc, tmp_path):
    obj = tmp_path / "cp.o"
    tool(["g++", ARCHS[arch], "-fPIE", "-c", ROOT / "call_binding/src/copyprotected.cpp",
          "-o", obj], tmp_path, check=True)
    assert (reloc, "shared_value") in relocs(obj)
    for relpath in ["docs/primer.md", "call_binding/README.md"]:
        assert f"`{reloc}" in text_of(relpath) and "-mno-direct-extern-access" in text_of(relpath)


def test_riscv_exception_is_named_where_the_refusal_is():
    assert "RISC-V's GNU ld only warns and makes the copy" in text_of("docs/primer.md")
    assert "RISC-V's GNU ld only warns" in text_of("call_binding/README.md")
    assert "only warns at `make copy-protected`" in text_of("docs/processors.md")


# ---- 2: text relocations ------------------------------------------------------------------

NOPIC = "extern int v; int get(void) { return v; }\nconst char *m(void) { return \"hi\"; }\n"


@pytest.mark.parametrize("linker", LINKERS)
def test_who_patches_code_compiled_without_pic(linker, tmp_path):
    (tmp_path / "np.c").write_text(NOPIC)
    kept = {}
    for name, flags in [("i386", ["-m32"]), ("x86_64", ["-m64"]),
                        ("x86_64 large", ["-m64", "-mcmodel=large"])]:
        obj, lib = tmp_path / "np.o", tmp_path / "libnp.so"
        lib.unlink(missing_ok=True)
        tool(["gcc", *flags, "-fno-pic", "-O2", "-c", "np.c", "-o", obj], tmp_path, check=True)
        done = tool(["gcc", *flags, "-shared", f"-fuse-ld={linker}", obj, "-o", lib], tmp_path)
        kept[name] = done.returncode == 0 and any(t == "DT_TEXTREL" for t, _ in
                                                    dynamic_tags(lib))
        if done.returncode:
            assert "fPIC" in done.stderr or "-fPIE" in done.stderr or "collect2" in done.stderr
    # The primer: GNU ld, gold and mold patch i386 code and x86-64 code with 64-bit
    # addresses, lld neither; the default x86-64 code model is refused by all four.
    patches = linker != "lld"
    assert kept == {"i386": patches, "x86_64": False, "x86_64 large": patches}


def test_msgstatic_is_patched_by_gnu_ld(tmp_path):
    done = tool(["gcc", "-m64", "-shared", ROOT / "path_binding/msgstatic.o", "-o",
                 tmp_path / "libm.so"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert "creating DT_TEXTREL in a shared object" in done.stderr
    assert "creating DT_TEXTREL in a shared object" in text_of("docs/primer.md")


# ---- 3: --as-needed and the order of a library -------------------------------------------

def test_gcc_passes_as_needed_and_gnu_ld_drops_a_library_named_too_early(tmp_path):
    assert "--as-needed" in tool(["gcc", "-dumpspecs"], tmp_path).stdout
    (tmp_path / "l.c").write_text("int libf(void) { return 1; }\n")
    (tmp_path / "m.c").write_text("int libf(void);\nint main(void) { return libf() - 1; }\n")
    for flag in ARCHS.values():
        tool(["gcc", flag, "-fPIC", "-shared", "l.c", "-o", "libqq.so"], tmp_path, check=True)
        tool(["gcc", flag, "-c", "m.c", "-o", "m.o"], tmp_path, check=True)
        links = each_linker(lambda linker: tool(["gcc", flag, f"-fuse-ld={linker}", "-o",
                                                 f"a-{linker}", "./libqq.so", "m.o"], tmp_path))
        for linker, done in links.items():
            if linker == "bfd":
                assert done.returncode and "undefined reference to `libf'" in done.stderr
            else:
                assert done.returncode == 0, (flag, linker, done.stderr)
        # After the object, the library is recorded.
        tool(["gcc", flag, "-o", "a", "m.o", "./libqq.so"], tmp_path, check=True)
        assert ("DT_NEEDED", "./libqq.so") in needed(tmp_path / "a")
    primer = text_of("docs/primer.md")
    assert "gcc -o a ./libqq.so m.o` fails with \"undefined reference to `libf'\"" in primer
    assert "gold, lld and mold link that command line" in primer


def needed(path):
    with open(path, "rb") as f:
        dyn = ELFFile(f).get_section_by_name(".dynamic")
        return [("DT_NEEDED", t.needed) for t in dyn.iter_tags() if t.entry.d_tag == "DT_NEEDED"]


# ---- 4: what nm shows of a common symbol ---------------------------------------------------

def test_nm_shows_a_common_symbols_size_and_readelf_its_alignment(tmp_path):
    (tmp_path / "c.c").write_text("char buf[100];\n")
    for flag, width in [("-m32", 8), ("-m64", 16)]:
        tool(["gcc", flag, "-fcommon", "-c", "c.c", "-o", "c.o"], tmp_path, check=True)
        assert tool(["nm", "c.o"], tmp_path).stdout.split() == [f"{100:0{width}x}", "C", "buf"]
        with open(tmp_path / "c.o", "rb") as f:
            sym = ELFFile(f).get_section_by_name(".symtab").get_symbol_by_name("buf")[0]
        assert (sym["st_shndx"], sym["st_size"], sym["st_value"]) == ("SHN_COMMON", 100, 32)
    assert "`0000000000000064 C buf` for `char buf[100]`" in text_of("docs/primer.md")
    assert "`readelf -s` shows the alignment" in text_of("docs/glossary.md")


# ---- 5: TLS models: the compiler's choice and the link editor's relaxation ----------------

TLS_LIB = "__thread int libv;\nstatic __thread int own;\nint bumpown(void) { return ++own; }\n"
TLS_PROG = ("extern __thread int libv;\n__thread int mine;\n"
            "int main(void) { libv = 1; mine = 2; return libv + mine - 3; }\n")


@pytest.mark.parametrize("arch, own_model", [("x86_64", "TLSLD"), ("i386", "TLS_GD")])
def test_the_compilers_tls_model_for_pic_code(arch, own_model, tmp_path):
    (tmp_path / "tl.c").write_text(TLS_LIB)
    tool(["gcc", ARCHS[arch], "-O2", "-fPIC", "-c", "tl.c", "-o", "tl.o"], tmp_path, check=True)
    kinds = dict((s, t) for t, s in relocs(tmp_path / "tl.o") if "TLS" in t)
    assert kinds["own"].endswith(own_model), kinds
    # Code for a program: initial exec for another module's variable.
    (tmp_path / "tp.c").write_text(TLS_PROG)
    tool(["gcc", ARCHS[arch], "-fPIE", "-c", "tp.c", "-o", "tp.o"], tmp_path, check=True)
    libv = [t for t, s in relocs(tmp_path / "tp.o") if s == "libv"]
    assert libv and all("IE" in t or "GOTTPOFF" in t for t in libv), libv


@pytest.mark.parametrize("arch", ARCHS)
def test_the_link_editor_relaxes_global_dynamic_in_a_program(arch, tmp_path):
    flag = ARCHS[arch]
    (tmp_path / "tl.c").write_text(TLS_LIB)
    (tmp_path / "tp.c").write_text(TLS_PROG)
    tool(["gcc", flag, "-O2", "-fPIC", "-shared", "tl.c", "-o", "libtl.so"], tmp_path, check=True)
    tool(["gcc", flag, "-fPIC", "-c", "tp.c", "-o", "tp.o"], tmp_path, check=True)
    assert {t for t, s in relocs(tmp_path / "tp.o") if s in ("libv", "mine")} \
        == {"R_X86_64_TLSGD" if arch == "x86_64" else "R_386_TLS_GD"}
    mold_relaxes = not linker_version("mold").startswith("mold 1.")
    for linker in LINKERS:
        prog = tmp_path / f"tp_{linker}"
        tool(["gcc", flag, f"-fuse-ld={linker}", "tp.o", "./libtl.so", "-o", prog], tmp_path,
             check=True)
        kinds = {t for t, s in relocs(prog) if s in ("libv", "mine")}
        calls = tool(["objdump", "-d", "--no-show-raw-insn", prog], tmp_path).stdout
        relaxed = not re.search(r"call.*tls_get_addr", calls)
        if linker == "mold" and not mold_relaxes:
            assert not relaxed and any("DTPMOD" in k for k in kinds), kinds
            continue
        if linker == "mold":
            continue  # a later mold: the text speaks of 1.10 only
        assert relaxed, linker
        # The library's variable by an offset from the thread pointer the loader fills
        # in (initial exec); the program's own by none at all (local exec).
        assert kinds and all("TPOFF" in k for k in kinds), (linker, kinds)
        assert not any(s == "mine" for t, s in relocs(prog) if "TPOFF" in t or "DTP" in t)
    for relpath in ["docs/primer.md", "thread_local/README.md"]:
        assert "mold 1.10" in text_of(relpath) and "GNU ld, gold and lld" in text_of(relpath)


# ---- 6: the room for initial-exec libraries opened later ---------------------------------

def ie_library(tmp_path, size):
    src = tmp_path / f"ie{size}.c"
    src.write_text(f'__thread char big[{size}] __attribute__((tls_model("initial-exec")));\n'
                   "int touch(void) { return big[0]; }\n")
    lib = tmp_path / f"libie{size}.so"
    tool(["gcc", "-fPIC", "-shared", src, "-o", lib], tmp_path, check=True)
    return lib


def opens(lib, tunables):
    done = run([built("thread_local/x86_64/tlsopen"), lib], cwd=lib.parent,
               extra_env={"GLIBC_TUNABLES": tunables} if tunables else None)
    return "cannot allocate memory in static TLS block" not in done.stderr


def test_namespaces_room_admits_initial_exec_libraries_too(tmp_path):
    small, large = ie_library(tmp_path, 1000), ie_library(tmp_path, 3000)
    assert opens(small, "glibc.rtld.optional_static_tls=0")
    assert not opens(small, "glibc.rtld.nns=1:glibc.rtld.optional_static_tls=0")
    assert not opens(large, "")
    assert opens(large, "glibc.rtld.nns=16")
    listed = tool(["/lib64/ld-linux-x86-64.so.2", "--list-tunables"], tmp_path).stdout
    assert re.search(r"glibc\.rtld\.nns: 0x4 ", listed)
    for relpath in ["docs/primer.md", "thread_local/README.md", "docs/glossary.md"]:
        assert "glibc.rtld.nns" in text_of(relpath)


# ---- 7: abidiff's blind spot --------------------------------------------------------------

def test_stage_four_adds_a_new_version_of_an_existing_name(elf):
    lib = built("symbol_versions/versioningDemos/03_abiFunctionSignatureChanged/"
                "sharedLib/libsimple.so")
    out = tool(["readelf", "-W", "--dyn-syms", lib], ROOT).stdout
    assert "first_function@@LIBSIMPLE_3.0" in out
    readme = text_of("abi_releases/README.md")
    assert "`first_function@@LIBSIMPLE_3.0` with a new signature" in readme
    assert "a blind spot of the tool" in readme


# ---- 9: -Bsymbolic splits a copied variable ------------------------------------------------

BSYM_LIB = ("int counter;\nvoid bump(void) { counter++; }\n"
            "int lib_counter(void) { return counter; }\n")
BSYM_PROG = ("#include <stdio.h>\nextern int counter;\nvoid bump(void);\nint lib_counter(void);\n"
             "int main(void) { bump(); bump();\n"
             "  printf(\"%d %d\\n\", counter, lib_counter()); return 0; }\n")


@pytest.mark.parametrize("arch", ARCHS)
def test_bsymbolic_data_with_a_copy_relocation_splits_the_variable(arch, tmp_path):
    flag = ARCHS[arch]
    (tmp_path / "l.c").write_text(BSYM_LIB)
    (tmp_path / "m.c").write_text(BSYM_PROG)
    seen = {}
    tool(["gcc", flag, "-fno-pie", "-c", "m.c", "-o", "m-no-pie.o"], tmp_path, check=True)
    tool(["gcc", flag, "-fPIE", "-c", "m.c", "-o", "m-pie.o"], tmp_path, check=True)
    for option in ["-Bsymbolic", "-Bsymbolic-functions"]:
        libdir = tmp_path / option
        libdir.mkdir()
        tool(["gcc", flag, "-fPIC", "-shared", f"-Wl,{option}", "l.c", "-o",
              libdir / "libbl.so"], tmp_path, check=True)
        for kind in ["-no-pie", "-pie"]:
            def link(linker):
                prog = libdir / f"m{kind}-{linker}"
                done = tool(["gcc", flag, kind, f"-fuse-ld={linker}", f"m{kind}.o",
                             libdir / "libbl.so", "-Wl,-rpath," + str(libdir), "-o", prog],
                            tmp_path)
                assert done.returncode == 0 and not done.stderr, done.stderr  # silently
                return prog
            for linker, prog in each_linker(link).items():
                # The program holds a copy exactly where it reads the variable directly.
                copied = any(t.endswith("_COPY") and s == "counter" for t, s in relocs(prog))
                seen[option, kind, linker] = copied and option == "-Bsymbolic"
                if linker == "bfd":  # what the split looks like, run once per kind
                    printed = run([prog], cwd=tmp_path).stdout.split()
                    assert printed == (["0", "2"] if seen[option, kind, linker] else ["2", "2"])
    split = {k for k, v in seen.items() if v}
    expect_split = {("-Bsymbolic", "-no-pie", ln) for ln in LINKERS}
    if arch == "x86_64":
        expect_split |= {("-Bsymbolic", "-pie", ln) for ln in LINKERS}
    assert split == expect_split
    for relpath in ["docs/primer.md", "call_binding/README.md"]:
        assert "the program sees 0 and the library 2" in text_of(relpath)


# ---- 10: from execve to main ---------------------------------------------------------------

@pytest.mark.parametrize("kind", ["-no-pie", "-pie", "-static", "-static-pie"])
def test_start_files_each_kind_of_program_gets(kind, tmp_path):
    (tmp_path / "m.c").write_text("int main(void) { return 0; }\n")
    line = [l for l in tool(["gcc", kind, "-###", "m.c"], tmp_path).stderr.splitlines()
            if "collect2" in l][0]
    files = re.findall(r"[A-Za-z]*crt[A-Za-z0-9]*\.o", line)
    row = re.search(rf"\| `{re.escape(kind)}` \| `([^|]*)` \|", (ROOT / "docs/primer.md").read_text())
    assert row, kind
    assert row[1].replace("` ... `", " ").split() == files


def test_primer_names_what_runs_before_main():
    primer = text_of("docs/primer.md")
    for word in ["`_start`", "`__libc_start_main`", "`DT_PREINIT_ARRAY`", "`crti.o`"]:
        assert word in primer


def test_relro_covers_what_the_primer_lists(tmp_path):
    out = tool(["readelf", "-lW", built("startup/x86_64/got_partial")], ROOT).stdout
    heads = [l.split()[0] for l in out.splitlines() if re.match(r"\s+[A-Z_]+\s+0x", l)]
    mapping = re.findall(r"^[ \t]+(\d\d)[ \t]*(.*)$", out.split("Section to Segment mapping")[1], re.M)
    relro = mapping[heads.index("GNU_RELRO")][1].split()
    assert relro == [".init_array", ".fini_array", ".dynamic", ".got"]
    assert "(`" + " ".join(relro) + "` in `readelf -lW got_partial`" in text_of("docs/primer.md")


def test_an_object_without_the_stack_note_as_the_primer_says(tmp_path):
    (tmp_path / "a.s").write_text(".text\n.globl main\nmain:\n\txor %eax,%eax\n\tret\n")
    tool(["as", "--64", "a.s", "-o", "a.o"], tmp_path, check=True)
    tool(["gcc", "-no-pie", "a.o", "-o", "a"], tmp_path, check=True)
    out = tool(["readelf", "-lW", "a"], tmp_path).stdout
    stack = [l for l in out.splitlines() if "GNU_STACK" in l][0]
    version = re.search(r"(\d+\.\d+)", linker_version("bfd"))[1]
    major, minor = map(int, version.split("."))
    executable = stack.rstrip().endswith("RWE") or " RWE " in stack
    # The texts name two releases: 2.40 (Debian 12) and 2.44 (Debian 13).
    if (major, minor) == (2, 40):
        assert executable, stack
    elif (major, minor) >= (2, 44):
        assert not executable, stack
    else:
        pytest.skip(f"binutils {version}: the texts speak of 2.40 and 2.44")
    assert "in binutils 2.40 (Debian 12), also for an object that has no `.note.GNU-stack`" \
        in text_of("docs/primer.md")


# ---- Code models and the key function, over both compilations and both processors --------

MODEL_DATA = ("char big[65537];\nchar edge[65536];\nint plain;\nstatic char own[65537];\n"
              "long get(void) { return big[1] + edge[1] + plain + own[1]; }\n"
              "char *own_at(void) { return own; }\n")     # own escapes: not folded to 0
# The width of the field each relocation fills: the small model's 32-bit offsets and
# addresses, the 64-bit ones of the medium and large models.
WIDTH = {"R_X86_64_PC32": 32, "R_X86_64_32": 32, "R_X86_64_32S": 32,
         "R_X86_64_GOTPCREL": 32, "R_X86_64_GOTPCRELX": 32, "R_X86_64_REX_GOTPCRELX": 32,
         "R_X86_64_64": 64, "R_X86_64_GOTOFF64": 64, "R_X86_64_GOT64": 64,
         "R_X86_64_PC64": 64}
THROUGH_GOT = {"R_X86_64_GOTPCREL", "R_X86_64_GOTPCRELX", "R_X86_64_REX_GOTPCRELX",
               "R_X86_64_GOT64"}


def reached(obj):
    """{variable: {(width, through the GOT?)}} and {variable: section} of an object of
    MODEL_DATA; the static `own` may be reached through its section's symbol."""
    with open(obj, "rb") as f:
        elf = ELFFile(f)
        symtab = elf.get_section_by_name(".symtab")
        where = {s.name: elf.get_section(s["st_shndx"]).name for s in symtab.iter_symbols()
                 if s.name in ("big", "edge", "plain", "own")}
    widths = {}
    for kind, name in relocs(obj):
        name = "own" if name in (".bss", ".lbss") else name
        if name in where:
            assert kind in WIDTH, (obj.name, kind, name)
            widths.setdefault(name, set()).add((WIDTH[kind], kind in THROUGH_GOT))
    return widths, where


@pytest.mark.parametrize("pic", ["-fno-pic", "-fPIE", "-fPIC"])
def test_code_models_reach_data_as_the_glossary_says(pic, tmp_path):
    """small: every variable by a 32-bit field; medium: an object larger than 64 KiB (not
    one of 64 KiB) in .lbss, reached by a 64-bit field, unless -fPIC code reads it through
    its GOT slot, 32 bits away; large: every variable by a 64-bit field. Where the large
    model places data differs between GCC releases, and the glossary does not say."""
    (tmp_path / "m.c").write_text(MODEL_DATA)
    reach = {}
    for model in ["small", "medium", "large"]:
        obj = tmp_path / f"{model}.o"
        tool(["gcc", "-m64", pic, f"-mcmodel={model}", "-O2", "-c", "m.c", "-o", obj],
             tmp_path, check=True)
        reach[model] = reached(obj)
    got = pic == "-fPIC"     # the globals may be defined by another module
    widths, where = reach["small"]
    assert widths == {"big": {(32, got)}, "edge": {(32, got)}, "plain": {(32, got)},
                      "own": {(32, False)}}
    assert set(where.values()) == {".bss"}
    widths, where = reach["medium"]
    assert widths == {"big": {(32 if got else 64, got)}, "edge": {(32, got)},
                      "plain": {(32, got)}, "own": {(64, False)}}
    assert where == {"big": ".lbss", "edge": ".bss", "plain": ".bss", "own": ".lbss"}
    widths, _ = reach["large"]
    assert widths == {"big": {(64, got)}, "edge": {(64, got)}, "plain": {(64, got)},
                      "own": {(64, False)}}


KEY_HEADER = ("struct S {\n  virtual ~S() {}\n  virtual int pure() const = 0;\n"
              "  virtual int inl() const { return 1; }\n  virtual int key() const;\n"
              "  virtual int later() const;\n};\n")
KEY_FILES = {
    "key.cpp": '#include "s.h"\nint S::key() const { return 2; }\n',
    "later.cpp": '#include "s.h"\nint S::later() const { return 3; }\n',
    "use.cpp": ('#include "s.h"\nstruct D : S { int pure() const override { return 0; } };\n'
                "int use() { D d; return d.key(); }\n"),
}


@pytest.mark.parametrize("arch", ARCHS)
def test_vtable_and_typeinfo_beside_the_key_function_alone(arch, tmp_path):
    """The key function is the first virtual function neither inline nor pure (key(), not
    later()): only its file defines the vtable and typeinfo; a file that builds an object
    refers to them; with -fno-rtti the vtable comes without the typeinfo."""
    (tmp_path / "s.h").write_text(KEY_HEADER)
    defined, undefined = {}, {}
    for name, source in [*KEY_FILES.items(), ("key-nortti.cpp", KEY_FILES["key.cpp"])]:
        (tmp_path / name).write_text(source)
        flags = ["-fno-rtti"] if "nortti" in name else []
        obj = tmp_path / name.replace(".cpp", ".o")
        tool(["g++", ARCHS[arch], *flags, "-O0", "-c", name, "-o", obj], tmp_path, check=True)
        with open(obj, "rb") as f:
            symbols = [(s.name, s["st_shndx"]) for s in
                       ELFFile(f).get_section_by_name(".symtab").iter_symbols()
                       if s.name in ("_ZTV1S", "_ZTI1S")]
        defined[obj.stem] = {n for n, ndx in symbols if ndx != "SHN_UNDEF"}
        undefined[obj.stem] = {n for n, ndx in symbols if ndx == "SHN_UNDEF"}
    assert defined == {"key": {"_ZTV1S", "_ZTI1S"}, "later": set(), "use": set(),
                       "key-nortti": {"_ZTV1S"}}
    assert "_ZTV1S" in undefined["use"]


# ---- Rules of the link editors and the loader that the texts state -----------------------

PLAIN_MAIN = "int main(void) { return 0; }\n"
DT_RPATH, DT_RUNPATH = "DT_RPATH", "DT_RUNPATH"


def dynsyms(path):
    """{name: defined?} of an ELF file's dynamic symbols."""
    with open(path, "rb") as f:
        table = ELFFile(f).get_section_by_name(".dynsym")
        return {s.name: s["st_shndx"] != "SHN_UNDEF" for s in table.iter_symbols() if s.name}


# (link option, the tag it writes)
RUN_PATH_OPTIONS = [("-Wl,--disable-new-dtags", DT_RPATH),
                    ("-Wl,--enable-new-dtags", DT_RUNPATH), (None, DT_RUNPATH)]


@pytest.mark.parametrize("arch", ARCHS)
def test_run_path_tags_and_rdynamic_with_every_linker(arch, tmp_path):
    """The glossary: --disable-new-dtags writes RPATH, --enable-new-dtags and -rpath alone
    RUNPATH, with each linker; -rdynamic puts every global definition of a program into
    .dynsym, and without it a program exports none of its own."""
    (tmp_path / "m.c").write_text("int plugin_api(int x) { return x; }\n"
                                  "int main(void) { return plugin_api(0); }\n")
    tool(["gcc", ARCHS[arch], "-no-pie", "-c", "m.c", "-o", "m.o"], tmp_path, check=True)

    def link(linker):
        made = {}
        for option, _ in RUN_PATH_OPTIONS:
            out = tmp_path / f"r{option}-{linker}"
            tool(["gcc", ARCHS[arch], "-no-pie", f"-fuse-ld={linker}", "m.o",
                  *([option] if option else []), "-Wl,-rpath,/nowhere", "-o", out],
                 tmp_path, check=True)
            made[option] = out
        for flags in ([], ["-rdynamic"]):
            out = tmp_path / f"e{''.join(flags)}-{linker}"
            tool(["gcc", ARCHS[arch], "-no-pie", f"-fuse-ld={linker}", *flags, "m.o", "-o", out],
                 tmp_path, check=True)
            made[tuple(flags)] = out
        return made

    for linker, made in each_linker(link).items():
        for option, tag in RUN_PATH_OPTIONS:
            tags = {t for t, _ in dynamic_tags(made[option])}
            assert tag in tags and ({DT_RPATH, DT_RUNPATH} - {tag}).isdisjoint(tags), \
                (linker, option, tags)
        own = {"main", "plugin_api"}
        assert own <= {n for n, d in dynsyms(made[("-rdynamic",)]).items() if d}, linker
        assert own.isdisjoint(dynsyms(made[()])), linker


def searches(lines, library):
    """The loader's LD_DEBUG=libs lines from "find library=LIBRARY" to the file it tries."""
    start = next(i for i, l in enumerate(lines) if f"find library={library}" in l)
    end = next(i for i in range(start, len(lines)) if "trying file=" in lines[i])
    return "\n".join(lines[start:end + 1])


@pytest.mark.parametrize("arch, loader", [("x86_64", "/lib64/ld-linux-x86-64.so.2"),
                                          ("i386", "/lib/ld-linux.so.2")])
def test_libc_is_found_through_the_cache(arch, loader, tmp_path):
    """A program's libc.so.6 comes from the loader's cache; the default directories are
    searched only for what the cache does not know (here: with the cache inhibited)."""
    (tmp_path / "m.c").write_text(PLAIN_MAIN)
    tool(["gcc", ARCHS[arch], "m.c", "-o", "m"], tmp_path, check=True)
    done = run(["./m"], cwd=tmp_path, extra_env={"LD_DEBUG": "libs"})
    found = searches(done.stderr.splitlines(), "libc.so.6")
    assert "search cache=/etc/ld.so.cache" in found and "search path=" not in found, found
    done = run([loader, "--inhibit-cache", "./m"], cwd=tmp_path, extra_env={"LD_DEBUG": "libs"})
    found = searches(done.stderr.splitlines(), "libc.so.6")
    assert "search path=" in found and "search cache" not in found, found
    assert done.returncode == 0


VERSIONED_LIB = "int f1(void) { return 1; }\nint f2(void) { return 2; }\n"
VERSIONED_USER = "int f1(void);\nint f2(void);\nint main(void) { return f1() + f2(); }\n"


@pytest.mark.parametrize("arch", ARCHS)
def test_the_loader_matches_versions_by_name_not_by_parent(arch, tmp_path):
    """A client linked against a library whose V2 names V1 as its parent, by any linker,
    runs against a library whose V2 names no parent: the loader reads the names alone."""
    flag = ARCHS[arch]
    (tmp_path / "l.c").write_text(VERSIONED_LIB)
    (tmp_path / "m.c").write_text(VERSIONED_USER)
    (tmp_path / "parent.map").write_text("V1 { global: f1; local: *; };\nV2 { global: f2; } V1;\n")
    (tmp_path / "none.map").write_text("V1 { global: f1; local: *; };\nV2 { global: f2; };\n")
    tool(["gcc", flag, "-c", "m.c", "-o", "m.o"], tmp_path, check=True)
    orphan = tmp_path / "orphan"
    orphan.mkdir()
    tool(["gcc", flag, "-fPIC", "-shared", "-Wl,-soname,libver.so", "-Wl,--version-script=none.map",
          "l.c", "-o", orphan / "libver.so"], tmp_path, check=True)
    assert "Parent" not in tool(["readelf", "-V", orphan / "libver.so"], tmp_path).stdout

    def link(linker):
        where = tmp_path / linker
        where.mkdir()
        tool(["gcc", flag, "-fPIC", "-shared", f"-fuse-ld={linker}", "-Wl,-soname,libver.so",
              "-Wl,--version-script=parent.map", "l.c", "-o", where / "libver.so"], tmp_path,
             check=True)
        tool(["gcc", flag, f"-fuse-ld={linker}", "m.o", where / "libver.so", "-o", where / "m"],
             tmp_path, check=True)
        return where

    for linker, where in each_linker(link).items():
        needs = tool(["readelf", "-V", where / "m"], tmp_path).stdout
        assert re.search(r"Name: V1 ", needs) and re.search(r"Name: V2 ", needs), needs
        # linkers.md, cause E: lld and mold write no parent.
        if linker in ("bfd", "gold") or as_measured(linker):
            has_parent = "Parent 1: V1" in tool(["readelf", "-V", where / "libver.so"],
                                                tmp_path).stdout
            assert has_parent == (linker in ("bfd", "gold")), linker
        for libdir in (where, orphan):
            done = run([where / "m"], cwd=tmp_path, extra_env={"LD_LIBRARY_PATH": libdir})
            assert done.returncode == 3 and not done.stderr, (linker, libdir, done.stderr)


MARKERS = {"_edata", "_end", "__bss_start"}
# The versions linkers.md measured its findings with (Debian 12): a finding about one linker
# is checked where that linker is the one measured.
MEASURED = {"bfd": "2.40", "gold": "1.16", "lld": "LLD 14.", "mold": "mold 1.10"}


def as_measured(linker):
    return MEASURED[linker] in linker_version(linker)
START_UP_IMPORTS = {"_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable",
                    "__cxa_finalize", "__gmon_start__"}


@pytest.mark.parametrize("arch", ARCHS)
def test_what_each_linker_writes(arch, tmp_path):
    """linkers.md's findings A, B and M and the -Bsymbolic tags, read from small fixtures:
    which weak start-up references a program imports, who exports the end markers, which
    tags -Bsymbolic writes, and that gold alone cannot link a static PIE."""
    flag = ARCHS[arch]
    (tmp_path / "l.c").write_text("int libf(void) { return 1; }\n")
    (tmp_path / "m.c").write_text("int libf(void);\nint main(void) { return libf() - 1; }\n")
    (tmp_path / "p.c").write_text(PLAIN_MAIN)
    tool(["gcc", flag, "-fPIC", "-c", "l.c", "-o", "l.o"], tmp_path, check=True)
    for source in ("m", "p"):
        tool(["gcc", flag, "-c", f"{source}.c", "-o", f"{source}.o"], tmp_path, check=True)
    tool(["gcc", flag, "-fPIE", "-c", "p.c", "-o", "ps.o"], tmp_path, check=True)

    def link(linker):
        d = tmp_path / linker
        d.mkdir()
        use = f"-fuse-ld={linker}"
        tool(["gcc", flag, use, "-shared", "l.o", "-o", d / "libl.so"], tmp_path, check=True)
        tool(["gcc", flag, use, "-shared", "-Wl,-Bsymbolic", "l.o", "-o", d / "libsym.so"],
             tmp_path, check=True)
        tool(["gcc", flag, use, "-no-pie", "m.o", d / "libl.so", "-o", d / "m"], tmp_path,
             check=True)
        tool(["gcc", flag, use, "-no-pie", "p.o", "-o", d / "p"], tmp_path, check=True)
        static_pie = tool(["gcc", flag, use, "-static-pie", "ps.o", "-o", d / "sp"], tmp_path)
        return d, static_pie

    made = each_linker(link)
    for linker, (d, static_pie) in made.items():
        plain = dynsyms(d / "p")
        weak_itm = {n for n in plain if n.startswith("_ITM_")}
        # A: GNU ld imports only the weak reference a relocation needs; gold and lld every one.
        if linker == "bfd":
            assert weak_itm == set() and "__gmon_start__" in plain, plain
        elif linker in ("gold", "lld") and as_measured(linker):
            assert weak_itm == {"_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable"}
        # B: gold exports the end markers from libraries and from programs linked against
        # one; GNU ld from neither.
        exported = MARKERS & ({n for n, d_ in dynsyms(d / "libl.so").items() if d_}
                              | {n for n, d_ in dynsyms(d / "m").items() if d_})
        if linker == "bfd":
            assert not exported, exported
        if linker == "gold" and as_measured(linker):
            assert exported == MARKERS, exported
        # The start-up imports of a library: the same four, whoever links it.
        undefined = {n for n, d_ in dynsyms(d / "libl.so").items() if not d_}
        assert undefined == START_UP_IMPORTS, (linker, undefined)
        # -Bsymbolic: GNU ld and gold write both tags, lld FLAGS only, mold neither.
        tags = dict(dynamic_tags(d / "libsym.so"))
        symbolic = ("DT_SYMBOLIC" in tags, bool(tags.get("DT_FLAGS", 0) & 0x2))
        expected = {"bfd": (True, True), "gold": (True, True), "lld": (False, True),
                    "mold": (False, False)}[linker]
        assert not as_measured(linker) or symbolic == expected, (linker, tags)
        # M: gold alone cannot link a static PIE.
        if linker == "gold":
            assert static_pie.returncode and "--no-dynamic-linker" in static_pie.stderr
        elif as_measured(linker):
            assert static_pie.returncode == 0, (linker, static_pie.stderr)


@pytest.mark.parametrize("arch, glibc_base", [("x86_64", "GLIBC_2.2.5"), ("i386", "GLIBC_2.1.3")])
def test_what_a_plain_link_gives_on_both_processors(arch, glibc_base, tmp_path):
    """The primer and toolchain.md: GNU ld makes four LOAD segments (R, R E, R, RW) for a
    program and a library; every program needs __libc_start_main at GLIBC_2.34, a library's
    __cxa_finalize has the processor's first glibc version."""
    flag = ARCHS[arch]
    (tmp_path / "p.c").write_text(PLAIN_MAIN)
    (tmp_path / "l.c").write_text("int libf(void) { return 1; }\n")
    tool(["gcc", flag, "p.c", "-o", "p"], tmp_path, check=True)
    tool(["gcc", flag, "-fPIC", "-shared", "-Wl,--no-as-needed", "l.c", "-o", "libl.so"],
         tmp_path, check=True)
    for path in ("p", "libl.so"):
        with open(tmp_path / path, "rb") as f:
            flags = [s["p_flags"] for s in ELFFile(f).iter_segments() if s["p_type"] == "PT_LOAD"]
        assert flags == [4, 5, 4, 6], (path, flags)
    versioned = tool(["readelf", "-W", "--dyn-syms", "p"], tmp_path).stdout
    assert "__libc_start_main@GLIBC_2.34" in versioned
    versioned = tool(["readelf", "-W", "--dyn-syms", "libl.so"], tmp_path).stdout
    assert f"__cxa_finalize@{glibc_base}" in versioned


# ---- Rules true one step beyond their example ----------------------------------------------

def final_lookups(program, cwd, bind_now=False):
    """The loader's "final number of relocations" (its symbol lookups) for one run."""
    env = {"LD_DEBUG": "statistics", **({"LD_BIND_NOW": "1"} if bind_now else {})}
    done = run([program], cwd=cwd, extra_env=env)
    return int(re.search(r"final number of relocations: (\d+)", done.stderr)[1])


HELLO = '#include <iostream>\nint main() { std::cout << "hello\\n"; }\n'


@pytest.mark.parametrize("arch", ARCHS)
def test_z_now_binds_the_object_that_carries_it(arch, tmp_path):
    """-z now on the program leaves libstdc++'s own PLT slots lazy (as many lookups as a
    lazy program makes by its exit); LD_BIND_NOW=1 binds every object's, some thousand more."""
    (tmp_path / "hello.cpp").write_text(HELLO)
    for how in ("lazy", "now"):
        tool(["g++", ARCHS[arch], "hello.cpp", f"-Wl,-z,{how}", "-o", how], tmp_path,
             check=True)
    assert any(t == "DT_FLAGS" and v & 8 for t, v in dynamic_tags(tmp_path / "now"))
    lazy, now = final_lookups("./lazy", tmp_path), final_lookups("./now", tmp_path)
    everything = final_lookups("./now", tmp_path, bind_now=True)
    assert now == lazy
    assert everything > now + 500
    # The primer's listing: -z now on got_full against LD_BIND_NOW=1 on the whole process.
    where = built(f"startup/{arch}/got_full").parent
    assert final_lookups("./got_full", where) < final_lookups("./got_full", where, True)
    primer, glossary = text_of("docs/primer.md"), text_of("docs/glossary.md")
    assert "`-z now` those of the object linked with it" in primer
    assert "bind every call of the object that carries it before `main`" in primer
    assert "bind every call of the object that carries it before `main`" in glossary
    assert "bind every slot of the program first" in text_of("startup/README.md")


PROGRAM_EXPORTS = ("int shared_name(void) { return 3; }\nint own_only(void) { return 4; }\n"
                   "int lib_calls(void);\n"
                   "int main(void) { return lib_calls() + shared_name() + own_only() - 9; }\n")
LIBRARY_DEFINES = "int shared_name(void) { return 1; }\nint lib_calls(void) { return 2; }\n"


@pytest.mark.parametrize("arch", ARCHS)
def test_a_program_exports_what_a_library_merely_defines(arch, tmp_path):
    (tmp_path / "l.c").write_text(LIBRARY_DEFINES)
    (tmp_path / "p.c").write_text(PROGRAM_EXPORTS)
    tool(["gcc", ARCHS[arch], "-fPIC", "-shared", "l.c", "-o", "libl.so"], tmp_path,
         check=True)
    # The library defines shared_name and refers to it nowhere.
    assert not [s for _, s in relocs(tmp_path / "libl.so") if s == "shared_name"]

    def link(linker):
        out = tmp_path / f"p_{linker}"
        tool(["gcc", ARCHS[arch], f"-fuse-ld={linker}", "p.c", "./libl.so", "-o", out],
             tmp_path, check=True)
        with open(out, "rb") as f:
            dynsym = ELFFile(f).get_section_by_name(".dynsym")
            return {s.name for s in dynsym.iter_symbols() if s["st_shndx"] != "SHN_UNDEF"}

    for linker, exported in each_linker(link).items():
        assert "shared_name" in exported and "own_only" not in exported, (linker, exported)
    assert "of its own definitions those that a shared library of its link refers to or " \
        "defines too" in text_of("docs/primer.md")


HOOK_PROGRAM = ("#include <stdio.h>\nvoid a_calls(void);\n"
                "void hook(void) { puts(\"hook\"); }\n"
                "int main(void) { a_calls(); return 0; }\n")


@pytest.mark.parametrize("arch", ARCHS)
def test_which_libraries_a_program_exports_for(arch, tmp_path):
    """main defines hook and links liba.so; liba.so needs libb.so, which calls hook. GNU
    ld reads libb.so through liba.so and exports hook; gold, lld and mold read liba.so
    alone, and libb.so then finds no hook at run time. -rdynamic or
    --export-dynamic-symbol exports it with all four."""
    (tmp_path / "b.c").write_text("void hook(void);\nvoid b_calls(void) { hook(); }\n")
    (tmp_path / "a.c").write_text("void b_calls(void);\nvoid a_calls(void) { b_calls(); }\n")
    (tmp_path / "m.c").write_text(HOOK_PROGRAM)
    flag, origin = ARCHS[arch], "-Wl,-rpath,$ORIGIN"
    tool(["gcc", flag, "-fPIC", "-shared", "b.c", "-o", "libb.so"], tmp_path, check=True)
    tool(["gcc", flag, "-fPIC", "-shared", "a.c", "-L.", "-lb", origin, "-o", "liba.so"],
         tmp_path, check=True)

    def link(linker):
        found = {}
        for how, extra in (("plain", []), ("rdynamic", ["-rdynamic"]),
                           ("named", ["-Wl,--export-dynamic-symbol=hook"])):
            out = f"p_{linker}_{how}"
            tool(["gcc", flag, f"-fuse-ld={linker}", *extra, "m.c", "-L.", "-la", origin,
                  "-o", out], tmp_path, check=True)
            with open(tmp_path / out, "rb") as f:
                dynsym = ELFFile(f).get_section_by_name(".dynsym")
                exported = any(s.name == "hook" and s["st_shndx"] != "SHN_UNDEF"
                               for s in dynsym.iter_symbols())
            found[how] = exported, run([f"./{out}"], cwd=tmp_path)
        return found

    for linker, found in each_linker(link).items():
        exported, done = found["plain"]
        if linker == "bfd":
            assert exported and done.returncode == 0 and done.stdout == "hook\n", done
        else:
            assert not exported, linker
            assert done.returncode != 0 and "libb.so: undefined symbol: hook" in done.stderr, \
                (linker, done)
        for how in ("rdynamic", "named"):
            exported, done = found[how]
            assert exported and done.stdout == "hook\n", (linker, how, done)
    primer = text_of("docs/primer.md")
    assert "GNU ld reads the libraries named on the link line and the libraries they need " \
        "in turn" in primer
    assert "gold, lld and mold read only the libraries named on the link line" in primer


@pytest.mark.parametrize("arch", ARCHS)
def test_vague_linkage_copies_are_weak_or_unique(arch, tmp_path):
    """g++ writes counter.h's inline function weak, and its static local and the template's
    static data member unique, on both processors."""
    out = tmp_path / "counter_a.o"
    tool(["g++", ARCHS[arch], "-fPIC", "-c", ROOT / "dynamic_cost/src/counter_a.cpp", "-o",
          out], tmp_path, check=True)
    with open(out, "rb") as f:
        # Binding 10: pyelftools names it STB_LOOS where the file's OS/ABI is System V.
        binding = {s.name: {"STB_LOOS": "STB_GNU_UNIQUE"}.get(s["st_info"]["bind"],
                                                              s["st_info"]["bind"])
                   for s in ELFFile(f).get_section_by_name(".symtab").iter_symbols()}
    assert binding["_Z7next_idv"] == "STB_WEAK"
    assert binding["_ZZ7next_idvE1n"] == binding["_ZN5TallyIiE1nE"] == "STB_GNU_UNIQUE"
    glossary = text_of("docs/glossary.md")
    assert "each copy a weak or unique definition" in glossary
    assert "With g++ on GNU systems the static locals of inline functions and templates' " \
        "static data members are unique" in glossary
    assert "A version script that keeps such a name local (`local: *`) gives the library a " \
        "copy of its own, silently" in glossary


def test_which_mold_keeps_a_name_that_undefined_names_from_lto(tmp_path):
    """The lesson's asm case: on_tick, defined in a slim LTO object, is reached only from
    top-level assembly, and -Wl,--undefined=on_tick is what keeps it. GNU ld keeps it;
    mold does as docs/toolchain.md says for its version, which the row names."""
    src = ROOT / "lto" / "src"
    for name in ("ticker", "tick", "scale"):
        tool(["g++", "-O2", "-fno-pie", "-flto", "-I", src, "-c", src / f"{name}.cpp", "-o",
              f"{name}.o"], tmp_path, check=True)

    def link(linker):
        out = f"t_{linker}"
        done = tool(["g++", "-O2", "-flto=1", "-no-pie", f"-fuse-ld={linker}",
                     "-Wl,--undefined=on_tick", "ticker.o", "tick.o", "scale.o", "-o", out],
                    tmp_path)
        return done, done.returncode == 0 and run([f"./{out}"], cwd=tmp_path).stdout

    notes = text_of("docs/toolchain.md")
    row = notes.split("| LTO (`lto/`): mold and `-u NAME`")[1].split(" | LTO: ")[0]
    version = re.search(r"mold (\d+\.\d+\.\d+)", linker_version("mold"))[1]
    assert f"mold {version}" in row, (version, row)
    ran = "scale(14) = 42\non_tick: reached through assembly\n"
    assert link("bfd")[1] == ran
    done, output = link("mold")
    if f"mold {version} does not tell" in row:
        assert done.returncode != 0 and "undefined symbol: on_tick" in done.stderr, done
    else:
        assert f"mold {version} tells it" in row and output == ran, done
    # Where the plugin lies: the link the row names for this GCC.
    target = Path("/usr/lib/bfd-plugins/liblto_plugin.so").readlink()
    assert f"| `{target}` |" in notes or f"| `{target}` (" in notes, target
    primer = text_of("docs/primer.md")
    assert "`-u NAME` (with GNU ld, gold and mold 2.37.1, Debian 13's; mold 1.10.1, " \
        "Debian 12's, does not pass it on" in primer
    assert "not measured yet" not in text_of("lto/README.md")


def plt_slots(path):
    """{name: (what its .got.plt slot holds at link time, .plt's address)}."""
    with open(path, "rb") as f:
        e = ELFFile(f)
        plt, got = e.get_section_by_name(".plt"), e.get_section_by_name(".got.plt")
        rel = e.get_section_by_name(".rela.plt") or e.get_section_by_name(".rel.plt")
        syms = e.get_section(rel["sh_link"])
        size = e.elfclass // 8
        found = {}
        for r in rel.iter_relocations():
            at = r["r_offset"] - got["sh_addr"]
            value = int.from_bytes(got.data()[at:at + size], "little")
            found[syms.get_symbol(r["r_info_sym"]).name] = (value, plt["sh_addr"])
        return found


@pytest.mark.parametrize("arch", ARCHS)
def test_what_a_lazy_slot_holds_before_its_first_call(arch, tmp_path):
    (tmp_path / "l.c").write_text("int libf(void) { return 1; }\n")
    (tmp_path / "p.c").write_text("int libf(void);\nint main(void) { return libf() - 1; }\n")
    tool(["gcc", ARCHS[arch], "-fPIC", "-shared", "l.c", "-o", "libl.so"], tmp_path,
         check=True)

    def link(linker):
        out = tmp_path / f"p_{linker}"
        tool(["gcc", ARCHS[arch], f"-fuse-ld={linker}", "-Wl,-z,lazy", "p.c", "./libl.so",
              "-o", out], tmp_path, check=True)
        value, plt = plt_slots(out)["libf"]
        listing = tool(["objdump", "-d", "--no-show-raw-insn", "-j", ".plt", out],
                       tmp_path).stdout
        at = re.search(rf"^\s*{value:x}:\s+(\w+)", listing, re.M)
        return value, plt, at and at[1]

    for linker, (value, plt, instruction) in each_linker(link).items():
        if linker == "mold":
            assert value == plt, linker            # PLT0 itself
        else:
            assert value != plt and instruction == "push", (linker, instruction)
    primer = text_of("docs/primer.md")
    assert "With GNU ld, gold and lld that is the address of the second instruction" in primer
    assert "mold writes PLT0's own address into every slot" in primer


@pytest.mark.parametrize("arch, register, step", [("x86_64", "%r11d", 1), ("i386", "%ecx", 8)])
def test_the_number_a_lazy_stub_hands_to_plt0(arch, register, step, tmp_path):
    """Each stub hands PLT0 the number of its slot's relocation: GNU ld, gold and lld push
    it, mold moves it into a register; an index on x86-64, a byte offset on i386."""
    (tmp_path / "l.c").write_text("int f1(void) { return 1; }\nint f2(void) { return 2; }\n"
                                  "int f3(void) { return 3; }\n")
    (tmp_path / "p.c").write_text("int f1(void); int f2(void); int f3(void);\n"
                                  "int main(void) { return f1() + f2() + f3() - 6; }\n")
    tool(["gcc", ARCHS[arch], "-fPIC", "-shared", "l.c", "-o", "libl.so"], tmp_path,
         check=True)

    def link(linker):
        out = tmp_path / f"p_{linker}"
        tool(["gcc", ARCHS[arch], f"-fuse-ld={linker}", "-Wl,-z,lazy", "p.c", "./libl.so",
              "-o", out], tmp_path, check=True)
        with open(out, "rb") as f:
            e = ELFFile(f)
            rel = e.get_section_by_name(".rela.plt") or e.get_section_by_name(".rel.plt")
            slots = [r["r_offset"] for r in rel.iter_relocations()]
        listing = tool(["objdump", "-d", "--no-show-raw-insn", "-j", ".plt", out],
                       tmp_path).stdout
        # Each stub: the number it hands over, then (in mold's stubs) the jump through
        # its slot; GNU ld, gold and lld jump through the slot before they push.
        handed = [int(n, 16) for n in re.findall(
            r"(?:push|mov)\s+\$0x([0-9a-f]+)" + ("" if linker != "mold"
                                                  else rf",{re.escape(register)}"),
            listing)]
        return len(slots), handed

    for linker, (count, handed) in each_linker(link).items():
        assert count >= 3 and handed == [i * step for i in range(count)], (linker, handed)
    primer = text_of("docs/primer.md")
    assert "its stub puts that number in a register (`%r11d` on x86-64, `%ecx` on i386)" \
        in primer
    assert "index in `.rela.plt` on x86-64 (0, 1, 2...) and its byte offset in `.rel.plt` " \
        "on i386 (0, 8, 16...: eight bytes a relocation), with all four linkers" in primer


def test_a_binfmt_misc_handler_is_tried_before_the_kernels_own_formats(tmp_path):
    """A handler registered for the name of an x86-64 program, which the kernel runs
    itself, starts it in place of the kernel: /bin/echo prints the program's path."""
    shutil.copy("/bin/true", tmp_path / "hello.tick")
    script = ('b=/proc/sys/fs/binfmt_misc; mount -t binfmt_misc binfmt_misc $b || exit 99; '
              'printf ":tickrule:E::tick::/bin/echo:\\n" > $b/register || exit 99; '
              'exec ./hello.tick')
    done = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "bash", "-c",
                           script], cwd=tmp_path, env=BASE_ENV, capture_output=True,
                          text=True, timeout=60)
    if done.returncode == 99:
        pytest.skip("this kernel has no binfmt_misc instance per user namespace")
    # /bin/true prints nothing; the handler, given the file's path, prints it.
    assert done.returncode == 0 and done.stdout.rstrip("\n").endswith("hello.tick"), done
    glossary = text_of("docs/glossary.md")
    assert "The kernel tries the table before its own formats" in glossary


CHAIN = {"a3.c": "int a3(void) { return 1; }\n",
         "a2.c": "int a3(void);\nint a2(void) { return a3() + 1; }\n",
         "a1.c": "int a2(void);\nint a1(void) { return a2() + 1; }\n",
         "m.c": "int a1(void);\nint main(void) { return a1() - 3; }\n"}


@pytest.mark.parametrize("arch", ARCHS)
def test_the_loader_searches_the_rpath_of_each_object_up_the_chain(arch, tmp_path):
    for name, text in CHAIN.items():
        (tmp_path / name).write_text(text)
    for d in ("d1", "d2", "d3"):
        (tmp_path / d).mkdir()
    rpath = "-Wl,--disable-new-dtags,-rpath,"
    flag = ARCHS[arch]
    for argv in (["a3.c", "-o", "d3/liba3.so"],
                 ["a2.c", "-Ld3", "-la3", "-o", "d2/liba2.so"],
                 ["a1.c", "-Ld2", "-la2", rpath + "$ORIGIN/../d3", "-o", "d1/liba1.so"]):
        tool(["gcc", flag, "-fPIC", "-shared", *argv], tmp_path, check=True)
    tool(["gcc", flag, "m.c", "-Ld1", "-la1", rpath + "$ORIGIN/d1:$ORIGIN/d2",
          "-Wl,-rpath-link,d2:d3", "-o", "prog"], tmp_path, check=True)
    done = run(["./prog"], cwd=tmp_path, extra_env={"LD_DEBUG": "libs"})
    assert done.returncode == 0, done.stderr
    # liba2.so, which needs liba3.so, has no run path: liba1.so's, which loaded it, serves.
    search = done.stderr.split("find library=liba3.so", 1)[1].split("find library=", 1)[0]
    assert re.findall(r"\(RPATH from file (\S+)\)", search) == [f"{tmp_path}/d1/liba1.so"]
    assert re.search(r"calling init: \S*/d3/liba3\.so$", done.stderr, re.M), done.stderr
    assert "then that of the object that loaded it, and so on up the chain" in \
        text_of("docs/primer.md")


TLS_GD_PROG = TLS_PROG


@pytest.mark.parametrize("arch", ARCHS)
def test_lld_and_tls_code_compiled_without_a_plt(arch, tmp_path):
    """-fno-plt global-dynamic code, relaxed in a program: GNU ld, gold and mold give a
    program that runs; lld gives one that runs except where docs/toolchain.md names its
    version, on i386, as the one that breaks it."""
    (tmp_path / "tl.c").write_text(TLS_LIB)
    (tmp_path / "tp.c").write_text(TLS_GD_PROG)
    flag = ARCHS[arch]
    tool(["gcc", flag, "-O2", "-fPIC", "-shared", "tl.c", "-o", "libtl.so"], tmp_path,
         check=True)
    tool(["gcc", flag, "-fPIC", "-fno-plt", "-c", "tp.c", "-o", "tp.o"], tmp_path,
         check=True)
    calls = tool(["objdump", "-d", "--no-show-raw-insn", "tp.o"], tmp_path).stdout
    assert re.search(r"call\s+\*", calls)       # through the GOT, no PLT

    def link_and_run(linker):
        tool(["gcc", flag, f"-fuse-ld={linker}", "tp.o", "./libtl.so", "-o", f"tp_{linker}"],
             tmp_path, check=True)
        return run([f"./tp_{linker}"], cwd=tmp_path).returncode

    status = each_linker(link_and_run)
    version = re.search(r"LLD (\d+\.\d+\.\d+)", linker_version("lld"))[1]
    notes = text_of("docs/toolchain.md")
    row = next(r for r in notes.split("| the link editor's relaxation")[1:])
    named = re.findall(r"lld (\d+\.\d+\.\d+) rewrites the sequence", row)
    for linker in ("bfd", "gold", "mold"):
        assert status[linker] == 0, linker
    if arch == "i386" and version in named:
        assert status["lld"] in (-11, 139), status    # SIGSEGV, as the notes say
    else:
        assert status["lld"] == 0, (version, status)
        if arch == "i386":
            assert version not in named
    assert "lld 14, Debian 12's, breaks the code it relaxes" in text_of("docs/primer.md")


# =============================================================================================
# Generalising sentences and the table that backs them
#
# A sentence with one of these words generalises; each must match a row of CLAIMS (backed by
# a test, or listed with the reason it is no rule of the tool chain). Inline code is left
# out of the search (`--whole-archive` is a flag, not a claim) but kept in the sentence that
# the rows' fragments are matched against.

GENERALISING = re.compile(r"\b(always|never|only|every|everywhere|all|alone|cannot|"
                          r"on x86-64)\b", re.I)
# Lessons being written by others are scanned once their README exists.
TEXT_GLOBS = ["README.md", "docs/*.md", "*/README.md", "*/tour.sh", "docs/tour/*.sh",
              "*/exercises/*/task.md"]


def text_files(root=ROOT):
    found = []
    for pattern in TEXT_GLOBS:
        for path in sorted(root.glob(pattern)):
            if path.name == "tour.sh" and not (path.parent / "README.md").exists() \
                    and path.parent.name != "tour":
                continue
            found.append(path.relative_to(root).as_posix())
    return found


def narration(shell_text):
    """The tour's words in a tour.sh: the quoted strings of its say and section steps."""
    words, inside = [], False
    for line in shell_text.splitlines():
        step = re.match(r"\s*(say|section)\b", line)
        if step or inside:
            words += re.findall(r'"((?:[^"\\]|\\.)*)"', line)
            inside = line.rstrip().endswith("\\") and (step or inside)
        else:
            inside = False
    return "\n\n".join(words)


def sentences(relpath, text):
    """The sentences of a text (a table row or a heading counts as one), whitespace made
    single spaces."""
    if relpath.endswith(".sh"):
        text = narration(text)
    text = re.sub(r"```.*?```", "\n\n", text, flags=re.S)
    pieces = re.split(r"(?<=[.!?])\s+(?=[A-Z(`*])|\n\s*\n|\n(?=\s*(?:[-|]|#+|\d+\.)\s)",
                      text)
    return [" ".join(p.split()) for p in pieces if p.strip()]


def generalising(sentence):
    return GENERALISING.search(re.sub(r"`[^`]*`", "", sentence))


def scan(root=ROOT, files=None):
    """(relpath, sentence) of every generalising sentence of the texts."""
    found = []
    for relpath in files or text_files(root):
        for s in sentences(relpath, (root / relpath).read_text()):
            if generalising(s):
                found.append((relpath, s))
    return found


def unlisted(found, table):
    return [(f, s) for f, s in found
            if not any(f == rf and frag in s for rf, frag, _ in table)]


# The table: (text, a fragment of the sentence, what backs it). What backs it is a test
# ("tests/test_x.py::test_name", which must exist), or "no rule: REASON" for a sentence that
# generalises about this suite or this text rather than about the tool chain. Every row is
# one or the other: a new generalising sentence needs a row of its own, sorted.

CLAIMS = [
    ('README.md',
     "built file, so each directory's `Makefile` echoes every command with every flag that gives",
     "no rule: what this suite's Makefiles do"),
    ('README.md',
     '(install), `make clean`; `make help` lists them all.',
     'tests/test_usage.py::test_help_lists_each_target_on_one_line'),
    ('README.md',
     "pictures, and a [glossary](docs/glossary.md) of every listing's columns.",
     'no rule: what the glossary covers'),
    ('README.md',
     'demonstrations, and it is also why such a program must **never be installed system-wide, nor run from',
     "no rule: advice about this suite's programs that load by relative path"),
    ('README.md',
     'Debian 12 or 13 on x86-64.',
     'no rule: the machines this suite is made for'),
    ('README.md',
     "run it too), installs Debian's packages only: g++ with multilib (i386) support,",
     "no rule: what this suite's make deps installs"),
    ('README.md',
     'installations) start i386 programs themselves; a 64-bit-only kernel (some virtual machines) cannot,',
     'tests/test_i386_emulation.py::test_a_private_binfmt_misc_makes_any_kernel_a_64_bit_only_one'),
    ('README.md',
     'links no library of its own: NEEDED `libc.so.6` alone | [1](docs/primer.md#1-the-parts-of-an-elf-file)',
     'tests/test_baseline.py::test_build_properties'),
    ('README.md',
     "through NEEDED, and one opened with `dlopen`; every module's segments | [5](docs/primer.md#5-needed-soname-and-the-loaders-search-order)",
     'tests/test_runtime_inspector.py::test_report_lists_every_module_with_its_program_headers'),
    ('README.md',
     'Every lesson builds on its own and is run',
     "no rule: how this suite's lessons are laid out"),
    ('README.md',
     'Every command can be typed again from the',
     'tests/test_tour.py::test_every_listing_retypes_to_the_same_lines'),
    ('README.md',
     'Every line fits 80 columns',
     'tests/test_tour.py::test_every_line_fits_80_columns'),
    ('README.md',
     'Colour only on a terminal, and never with `NO_COLOR`',
     'tests/test_tour.py::test_colour_on_a_terminal_unless_no_color_is_set'),
    ('README.md',
     'machine needs, and i386 programs on a 64-bit-only kernel.',
     "no rule: an entry of the README's index"),
    ('docs/arch-table.md',
     'address into the instruction, and makes it read-only again (DT_TEXTREL) | - | - | - |',
     'tests/test_path_binding.py::test_text_relocations_patch_the_static_part_only'),
    ('docs/arch-table.md',
     "defined by the library that it names; the same on every processor, only glibc's oldest version",
     'tests/test_symbol_versions.py::test_older_library_stops_at_load'),
    ('docs/exercises.md',
     'about, or the whole demonstration where it reads all of it (`show` prints the make command).',
     'no rule: what tools/exercise check does'),
    ('docs/exercises.md',
     'it prints is "ok" or "not yet", and it exits 0 only when every point holds.',
     'no rule: what tools/exercise check prints'),
    ('docs/exercises.md',
     "The suite's own tree is never changed.",
     'no rule: what tools/exercise leaves alone'),
    ('docs/exercises.md',
     'digits and `. _ - + , @`; no `=` or spaces); if it cannot copy everything, it removes what it',
     'no rule: what tools/exercise start accepts'),
    ('docs/exercises.md',
     '`TITLE`, `check(work, repo)` and, where it reads only part of the demonstration, `BUILD`:',
     'no rule: how this suite lays out its exercises'),
    ('docs/exercises.md',
     'A check may accept every documented spelling of what it asks',
     "no rule: what this suite's checks accept"),
    ('docs/exercises.md',
     'decides from what was built and what it does, never from the words of a command line, so',
     'tests/test_exercises.py::test_wrong_attempts_fail_and_right_ones_in_other_words_pass'),
    ('docs/exercises.md',
     'library\'s own message where the program printed one ("cannot allocate memory in static TLS block",',
     "no rule: what this suite's checks print"),
    ('docs/exercises.md',
     'The tests (`tests/test_exercises.py`) run every check on the untouched copy and on',
     "no rule: what this suite's exercise tests run"),
    ('docs/glossary.md',
     'Every entry says where in the suite you can',
     'tests/test_docs.py::test_every_glossary_entry_names_a_demonstration'),
    ('docs/glossary.md',
     'See: every demonstration; `readelf -h baseline64`',
     'no rule: where the suite shows the term'),
    ('docs/glossary.md',
     'file of type `DYN`, mapped by the loader into every process that uses it.',
     'no rule: the definition of the term'),
    ('docs/glossary.md',
     "See: `overloads/overloads_pie64` (every demonstration's own program is linked",
     'no rule: how this suite links its programs'),
    ('docs/glossary.md',
     'See: every library here but the non-PIC parts',
     "no rule: which of this suite's libraries are PIC"),
    ('docs/glossary.md',
     'on x86-64 only for code of the large',
     'tests/test_claims.py::test_who_patches_code_compiled_without_pic'),
    ('docs/glossary.md',
     'to, and copied variables; `-rdynamic` exports every global definition (for plugins that',
     'tests/test_claims.py::test_run_path_tags_and_rdynamic_with_every_linker'),
    ('docs/glossary.md',
     'RPATH, `--enable-new-dtags` RUNPATH, and `-rpath` alone RUNPATH here (GNU ld, gold, lld and',
     'tests/test_claims.py::test_run_path_tags_and_rdynamic_with_every_linker'),
    ('docs/glossary.md',
     '`search_cache/private-cache.sh`, and `libc.so.6` of every program (`LD_DEBUG=libs ./baseline64`:',
     'tests/test_claims.py::test_libc_is_found_through_the_cache'),
    ('docs/glossary.md',
     'exec* (an offset fixed by the link; programs only).',
     'tests/test_thread_local.py::test_program_reaches_its_own_variable_by_a_fixed_offset'),
    ('docs/glossary.md',
     "thread's control block and static TLS: `%fs` on x86-64, `%gs` on i386.",
     'tests/test_thread_local.py::test_each_model_leaves_its_relocations_flag_and_code'),
    ('docs/glossary.md',
     '**Static TLS block**: the TLS the loader sets up for every thread at start-up, for the program',
     'tests/test_thread_local.py::test_the_reserve_is_the_tunable_default'),
    ('docs/glossary.md',
     '`./tlsopen ./libtlsie.so` (`thread_local/x86_64`): "cannot allocate memory in static TLS block".',
     'tests/test_thread_local.py::test_dlopen_refuses_initial_exec_storage_beyond_the_reserve'),
    ('docs/glossary.md',
     "shared library's own uses of its exported names (all of them, or the functions only) to",
     'tests/test_call_binding.py::test_each_build_shows_what_it_binds_inside'),
    ('docs/glossary.md',
     'library keeps open to interposition; its uses of every other exported name are bound inside.',
     'tests/test_call_binding.py::test_each_build_shows_what_it_binds_inside'),
    ('docs/glossary.md',
     'entry), so that function pointers compare equal everywhere; with a protected function it makes',
     'tests/test_call_binding.py::test_each_build_shows_what_it_binds_inside'),
    ('docs/glossary.md',
     'libalpha.a` lists them); the link editor takes a member only to define a name still undefined where',
     'tests/test_static_linking.py::test_members_taken'),
    ('docs/glossary.md',
     'what needs it (GNU ld, gold; lld and mold search all archives).',
     'tests/test_static_linking.py::test_each_archive_once_fails_where_the_linker_reads_once'),
    ('docs/glossary.md',
     '- **`--whole-archive`**: every member of the archives that follow',
     'tests/test_static_linking.py::test_members_taken'),
    ('docs/glossary.md',
     'report of the members taken and why, and where every section went.',
     'tests/test_static_linking.py::test_map_names_each_member_and_why'),
    ('docs/glossary.md',
     "ld found the definition in a library that is only another library's NEEDED entry; name",
     'tests/test_link_errors.py::test_gnu_ld_names_the_fault'),
    ('docs/glossary.md',
     'partial and full**: a `GNU_RELRO` segment made read-only after relocation; partial leaves the',
     'tests/test_startup.py::test_which_slots_stay_writable'),
    ('docs/glossary.md',
     '**BIND_NOW**: `FLAGS BIND_NOW` / `FLAGS_1 NOW`: bind every call of the object that carries it',
     'tests/test_claims.py::test_z_now_binds_the_object_that_carries_it'),
    ('docs/glossary.md',
     'undone by `-z now` for the object linked with it, or by `LD_BIND_NOW=1` for every object',
     'tests/test_claims.py::test_z_now_binds_the_object_that_carries_it'),
    ('docs/glossary.md',
     'slot the loader fills for debuggers (programs only) | `baseline64` |',
     'tests/test_docs.py::test_glossary_tables_hold_for_the_files_they_name'),
    ('docs/glossary.md',
     '| TEXTREL | some relocation writes into read-only code | `path_binding/deploy/libmarbet.so`',
     'tests/test_docs.py::test_glossary_tables_hold_for_the_files_they_name'),
    ('docs/glossary.md',
     '| NULL | end of the table | every file; `baseline64` |',
     'tests/test_docs.py::test_glossary_tables_hold_for_the_files_they_name'),
    ('docs/glossary.md',
     'an older version, `@` in nm, which a new link never picks.',
     'tests/test_symbol_versions.py::test_client_version_bindings'),
    ('docs/glossary.md',
     'LIBSIMPLE_1.0;` in the version script; for people and tools only, the loader matches versions by name',
     'tests/test_claims.py::test_the_loader_matches_versions_by_name_not_by_parent'),
    ('docs/glossary.md',
     '| R / r | read-only data, global / local | `R _IO_stdin_used`,',
     "no rule: a row of the glossary's table of nm letters"),
    ('docs/glossary.md',
     'All of them can be seen in `readelf -lW',
     'tests/test_runtime_inspector.py::test_report_lists_every_module_with_its_program_headers'),
    ('docs/glossary.md',
     '| GNU_RELRO | 0x6474E552 | made read-only once the relocations are applied |',
     'tests/test_docs.py::test_glossary_tables_hold_for_the_files_they_name'),
    ('docs/glossary.md',
     '`search_cache/Project/sharedLib/westro.o` (PIC) only in the debug sections |',
     'tests/test_docs.py::test_glossary_tables_hold_for_the_files_they_name'),
    ('docs/glossary.md',
     'fit in 32 bits (non-PIC code; a shared object cannot hold it) | in code: `R_X86_64_32 .rodata.str1.1`',
     'tests/test_claims.py::test_who_patches_code_compiled_without_pic'),
    ('docs/glossary.md',
     'as a static `qemu-i386` starts the i386 `dupclient` on a 64-bit-only kernel (a kernel with 32-bit support and no i386 handler',
     'tests/test_claims.py::test_a_binfmt_misc_handler_is_tried_before_the_kernels_own_formats'),
    ('docs/linkers.md',
     'GNU ld (bfd) links every demonstration.',
     "no rule: this suite's build (GNU ld is its default linker)"),
    ('docs/linkers.md',
     'where `mk/common.mk` adds `-fuse-ld=NAME` to every Linux link: gcc then runs `ld.gold`,',
     "no rule: what this suite's linker trees do"),
    ('docs/linkers.md',
     "checkout's own build is not touched, and a tree is never linked by two linkers: the file `.linker`",
     "no rule: what this suite's linker trees do"),
    ('docs/linkers.md',
     "Windows program is linked by mingw's linker in every tree.",
     'no rule: how this suite links its Windows program'),
    ('docs/linkers.md',
     "produced: the demonstrations' own test modules, every `tests/test_*.py` but the tooling ones",
     'no rule: what tools/compare-linkers runs'),
    ('docs/linkers.md',
     'found, the causes, and the rows that hold with every linker.',
     'no rule: what tools/compare-linkers writes'),
    ('docs/linkers.md',
     "is 1 when a linker's checks could not run at all (pytest failed to start or collected",
     'no rule: the exit status of tools/compare-linkers'),
    ('docs/linkers.md',
     "1 min 54 s to 1 min 58 s of processor time in all (user and system, the four linkers'",
     'no rule: figures measured for this suite'),
    ('docs/linkers.md',
     'Of 105 checks, 76 hold with every linker; these 29 differ (the letters',
     'no rule: the figures of one comparison of this suite'),
    ('docs/linkers.md',
     'path_binding: text relocations patch the static part only | holds | F | F | H |',
     'no rule: a row of the committed comparison matrix'),
    ('docs/linkers.md',
     'path_binding: clients differ in first needed only | holds | holds | K | holds |',
     'no rule: a row of the committed comparison matrix'),
    ('docs/linkers.md',
     'Every linker built every deliverable.',
     'no rule: the result of one comparison of this suite'),
    ('docs/linkers.md',
     "GNU ld puts into a program's `.dynsym` only those a dynamic relocation needs (`__gmon_start__`,",
     'tests/test_claims.py::test_what_each_linker_writes'),
    ('docs/linkers.md',
     '`__bss_start`.** gold defines these markers in every output and, having default visibility,',
     'tests/test_claims.py::test_what_each_linker_writes'),
    ('docs/linkers.md',
     '- **C. gold writes a version definition with only the base entry.** A library gold links',
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/linkers.md',
     'The loader matches version names only, so binding is the same (`client_v2`',
     'tests/test_claims.py::test_the_loader_matches_versions_by_name_not_by_parent'),
    ('docs/linkers.md',
     'through that same GOT entry (`R_386_GLOB_DAT` only); gold and lld give it a lazy PLT slot',
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/linkers.md',
     "jumps through `%ebx` (`jmp *0x1028(%ebx)`), which only PIC code sets to the library's GOT.",
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/linkers.md',
     'No flag changes this; only `-fPIC` code, which the demonstration',
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/linkers.md',
     "and gcc passes `-dynamic-linker` for programs only (`gcc -###`). mold's library keeps",
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/linkers.md',
     'and gdb shows the fault at `rip 0x16d0`, with only the library and the stack mapped.',
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/linkers.md',
     '- The TLS models come out the same with all four: the same relocations, `STATIC_TLS`',
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/linkers.md',
     'Only the name objdump gives the PLT entry',
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/linkers.md',
     'older `SYMBOLIC` tag; lld writes `FLAGS SYMBOLIC` only; mold binds the uses inside without',
     'tests/test_claims.py::test_what_each_linker_writes'),
    ('docs/linkers.md',
     'default one: both uses interposed); mold binds every use inside, the listed `who` included',
     'tests/test_call_binding.py::test_each_build_shows_what_it_binds_inside'),
    ('docs/linkers.md',
     'Only GNU ld and lld leave the listed names',
     'tests/test_call_binding.py::test_each_build_shows_what_it_binds_inside'),
    ('docs/linkers.md',
     "library's own definition (a protected symbol is never taken from elsewhere); the behaviour",
     'tests/test_call_binding.py::test_a_program_may_not_copy_a_protected_variable'),
    ('docs/linkers.md',
     "`protected/libcalls.so' may break pointer equality`` (on x86-64 they do not).",
     'tests/test_call_binding.py::test_who_wins'),
    ('docs/linkers.md',
     '`make copy-protected` fails with every linker',
     'tests/test_claims.py::test_every_linker_and_a_copy_of_a_protected_variable'),
    ('docs/linkers.md',
     'tests/test_startup.py tests/test_abi_releases.py`; all hold with GNU ld), differ in these',
     'no rule: how the comparison of the start-up lessons was run'),
    ('docs/linkers.md',
     '- **M. gold cannot link a static PIE.** `gcc -static-pie',
     'tests/test_claims.py::test_what_each_linker_writes'),
    ('docs/linkers.md',
     'writes no `GLOB_DAT` into `i386/auxv_nopie`, only `JUMP_SLOT`s; the test takes either.',
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/linkers.md',
     'names (`_Z5greetB5cxx11v`, `_Z5greetv`), which every linker matches.',
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/linkers.md',
     "so `./static-pie` prints `hello` in every tree; every other file of the lesson is linked by the tree's linker",
     'tests/test_shipping.py::test_a_missing_interpreter_and_programs_without_one'),
    ('docs/machine.md',
     "`tools/install-deps`) installs, from Debian's packages only: g++ with multilib (i386) support,",
     "no rule: what this suite's make deps installs"),
    ('docs/machine.md',
     'Where the kernel cannot (a 64-bit-only kernel: some virtual',
     'tests/test_i386_emulation.py::test_install_deps_ends_with_one_static_handler'),
    ('docs/machine.md',
     'itself (see "Looking at i386 programs on a 64-bit-only kernel" below).',
     'tests/test_i386_emulation.py::test_ld_debug_shows_only_the_i386_loaders_search'),
    ('docs/machine.md',
     '## Looking at i386 programs on a 64-bit-only kernel',
     'no rule: the heading of a section'),
    ('docs/machine.md',
     '(`tools/i386-way` prints `emulated` there) runs every i386 program inside the user-mode emulator',
     'tests/test_i386_emulation.py::test_the_tool_names_the_way_a_running_i386_program_shows'),
    ('docs/machine.md',
     'line `/usr/bin/qemu-i386-static ./segwalk x`; only its name stays `segwalk`.',
     'tests/test_i386_emulation.py::test_the_tool_names_the_way_a_running_i386_program_shows'),
    ('docs/machine.md',
     'i386 program, its libraries and the loader, but every segment without `x` (`r--p` where the',
     'tests/test_addrmap.py::test_outside_view_is_the_report_shifted_by_the_emulators_guest_base'),
    ('docs/machine.md',
     '- **Fixed addresses.** The emulator places every i386 mapping itself, the same way on',
     'tests/test_startup.py::test_the_emulator_maps_a_pie_at_the_same_base_every_run'),
    ('docs/machine.md',
     'with randomisation on (2 here), moves them on every run.',
     'tests/test_startup.py::test_the_kernel_picks_a_new_pie_base_each_run'),
    ('docs/machine.md',
     'The same bases on one machine, not on every one: see "Your addresses and the picture\'s"',
     'tests/test_addrmap.py::test_library_bases_move_with_the_size_of_the_loader_cache'),
    ('docs/machine.md',
     'A kernel with 32-bit support maps a vDSO into every i386 process, listed as `linux-gate.so.1`.',
     'tests/test_runtime_inspector.py::test_report_lists_every_module_with_its_program_headers'),
    ('docs/primer.md',
     '(`make`), then keep a terminal open beside this page: every listing quoted here comes from this',
     'tests/test_docs.py::test_primer_listing_prints_what_it_quotes'),
    ('docs/primer.md',
     'The [glossary](glossary.md) explains every tag, column and letter of the listings;',
     'no rule: what the glossary and the exercises cover'),
    ('docs/primer.md',
     'bytes in the file), `.symtab` and `.strtab` (every symbol, for tools and debuggers), `.dynsym`',
     'no rule: a list of sections and what each holds'),
    ('docs/primer.md',
     'Four `LOAD` segments (read-only headers and tables; code; read-only',
     'tests/test_claims.py::test_what_a_plain_link_gives_on_both_processors'),
    ('docs/primer.md',
     'says `EXEC` for a program at a fixed address (every program of the demonstrations is linked',
     'no rule: how this suite links its programs'),
    ('docs/primer.md',
     'Every tag is in the [glossary](glossary.md#readelf--d-tags).',
     'tests/test_docs.py::test_every_glossary_entry_names_a_demonstration'),
    ('docs/primer.md',
     '**Where you see it.** Every demonstration; the process-side view',
     'tests/test_runtime_inspector.py::test_report_lists_every_module_with_its_program_headers'),
    ('docs/primer.md',
     "- **Binding**: `LOCAL` (only this file's code; a `static` function",
     'tests/test_overloads.py::test_own_functions_in_static_symbol_table'),
    ('docs/primer.md',
     'everything (`nm`, `readelf -s`), and `.dynsym`, only what the loader needs: the exports',
     'tests/test_export_control.py::test_shlib_locals_stay_in_static_table'),
    ('docs/primer.md',
     'letters will not.) `nm -D libshlib.so.1` shows only the `T`, `D` and `B` names and the',
     'tests/test_docs.py::test_primer_listing_prints_what_it_quotes'),
    ('docs/primer.md',
     'With GNU ld, gold and lld that is the address of the second instruction of the slot',
     'tests/test_claims.py::test_what_a_lazy_slot_holds_before_its_first_call'),
    ('docs/primer.md',
     'with `-rdynamic` (`-Wl,--export-dynamic`): then every global definition of the program enters',
     'tests/test_claims.py::test_run_path_tags_and_rdynamic_with_every_linker'),
    ('docs/primer.md',
     'name, so same-named functions in two libraries never collide).',
     'tests/test_static_namespaces.py::test_client'),
    ('docs/primer.md',
     'relocations**, in `.rel.dyn` and `.rel.plt`, on x86-64 `.rela.dyn` and `.rela.plt`).',
     'tests/test_search_cache.py::test_object_relocations_and_thunk'),
    ('docs/primer.md',
     'Position-independent code (`-fPIC`) never writes an absolute address into its',
     'tests/test_claims.py::test_who_patches_code_compiled_without_pic'),
    ('docs/primer.md',
     'in the segment that is read and executed but never written; the GOT with the data:',
     'tests/test_docs.py::test_primer_listing_prints_what_it_quotes'),
    ('docs/primer.md',
     '`GNU_RELRO` makes `.got` read-only again once the loader has filled it;',
     'tests/test_startup.py::test_which_slots_stay_writable'),
    ('docs/primer.md',
     'Every later call jumps through the slot to',
     'tests/test_duplicate_symbols.py::test_names_are_bound_lazily_at_their_first_call'),
    ('docs/primer.md',
     'through the PLT and the GOT, the first time and every later time](lazy-binding.svg)',
     'no rule: the caption of a picture'),
    ('docs/primer.md',
     '(`16273` is the process id, another one in every run.)',
     "no rule: a note on one listing's varying value"),
    ('docs/primer.md',
     '`LD_BIND_NOW=1` makes the loader fill the slots of every object of the process before `main`, `-z now` those',
     'tests/test_claims.py::test_z_now_binds_the_object_that_carries_it'),
    ('docs/primer.md',
     'It binds that object alone: the libraries\' own PLT slots stay lazy, unless `LD_BIND_NOW=1`',
     'tests/test_claims.py::test_z_now_binds_the_object_that_carries_it'),
    ('docs/primer.md',
     '`DT_RPATH` of the object that needs it, then that of the object that loaded it, and so on up the chain',
     'tests/test_claims.py::test_the_loader_searches_the_rpath_of_each_object_up_the_chain'),
    ('docs/primer.md',
     'In `path_binding/chain/`, `prog` needs `liba1.so`, which needs `liba2.so`',
     'tests/test_claims.py::test_the_loader_searches_the_rpath_of_each_object_up_the_chain'),
    ('docs/primer.md',
     'a function reached only through top-level `asm` inside an LTO object, and by no compiled code, is removed too',
     'tests/test_lto.py::test_an_assembly_object_of_its_own_keeps_on_tick'),
    ('docs/primer.md',
     'Callgrind counts user-mode instructions only: the kernel',
     'tests/test_dynamic_cost.py::test_instructions_and_times_move_by_different_amounts'),
    ('docs/primer.md',
     'are defined in every object that uses them; GCC marks them `STB_GNU_UNIQUE`',
     'tests/test_dynamic_cost.py::test_a_version_script_splits_a_vague_linkage_variable'),
    ('docs/primer.md',
     'Under `local: *` a library keeps its own copy, and nothing warns',
     'tests/test_dynamic_cost.py::test_a_version_script_splits_a_vague_linkage_variable'),
    ('docs/primer.md',
     "Every lookup follows the process's **lookup",
     'tests/test_duplicate_symbols.py::test_run_from_client_app'),
    ('docs/primer.md',
     'Only the link editor prefers a global definition',
     'tests/test_docs.py::test_first_definition_wins_weak_or_not'),
    ('docs/primer.md',
     "library's `shlib_function` serve, by the link alone).",
     'no rule: a pointer to an exercise'),
    ('docs/primer.md',
     'default, with the warnings "relocation in read-only section `.text\'" and "creating DT_TEXTREL',
     'tests/test_claims.py::test_who_patches_code_compiled_without_pic'),
    ('docs/primer.md',
     '- calls only: a call is a 32-bit distance to a PLT',
     'tests/test_path_binding.py::test_x86_64_code_that_only_calls_links_without_text_relocations'),
    ('docs/primer.md',
     'on the architecture. i386 `-fPIE` code reads every variable of unknown home through the',
     'tests/test_claims.py::test_pie_code_reads_another_modules_variable_as_the_texts_say'),
    ('docs/primer.md',
     'is the name given on the link line, path and all: `pathclient_rel` was linked with `../deploy/libmarbet.so`',
     'tests/test_path_binding.py::test_clients_differ_in_first_needed_only'),
    ('docs/primer.md',
     '(`libstdc++.so.6.0.30`); the **SONAME**, with the major version only, which programs record and the loader',
     'no rule: the names of one installed library'),
    ('docs/primer.md',
     "`DT_RUNPATH` of the object that needs it (for that object's own requests only: its NEEDED entries and its `dlopen` calls);",
     'tests/test_shipping.py::test_a_runpath_serves_its_own_files_dlopen_calls_not_those_of_what_it_loads'),
    ('docs/primer.md',
     'other `LD_` variables and takes `LD_PRELOAD` only from the standard directories (`man',
     "no rule: quotes the loader's manual and source on secure-execution mode"),
    ('docs/primer.md',
     'Every demonstration sits on the step where',
     "no rule: where this suite's demonstrations sit"),
    ('docs/primer.md',
     'capability" subdirectories (`tls`, `i686`, `sse2`) of every run-path directory before the directory',
     'tests/test_i386_emulation.py::test_ld_debug_shows_only_the_i386_loaders_search'),
    ('docs/primer.md',
     'On a 64-bit-only kernel, `make deps` registers a statically',
     'tests/test_i386_emulation.py::test_ld_debug_shows_only_the_i386_loaders_search'),
    ('docs/primer.md',
     'See [looking at i386 programs on a 64-bit-only kernel](machine.md#looking-at-i386-programs-on-a-64-bit-only-kernel).',
     "no rule: a pointer to a page, and glibc 2.37's change"),
    ('docs/primer.md',
     "Every program's `libc.so.6` is found in the",
     'tests/test_claims.py::test_libc_is_found_through_the_cache'),
    ('docs/primer.md',
     '`path_binding/clientApp/pathclient_rel` | starts only where `../deploy` is next door |',
     'tests/test_path_binding.py::test_working_directory_decides'),
    ('docs/primer.md',
     '(`LD_LIBRARY_PATH=../sharedLib ./cachedriver a`) | the only way before the cache is set up |',
     'tests/test_search_cache.py::test_driver_without_search_path_does_not_start'),
    ('docs/primer.md',
     '`search_cache/private-cache.sh`; `libc.so.6` of every program (`baseline/`) | a registered',
     'tests/test_search_cache.py::test_cache_finds_library_from_any_directory'),
    ('docs/primer.md',
     '`/lib64/ld-linux-x86-64.so.2 --inhibit-cache` | only what the cache does not know |',
     'tests/test_claims.py::test_libc_is_found_through_the_cache'),
    ('docs/primer.md',
     'the loader matches a needed version by its name alone and never looks at it (lld and mold',
     'tests/test_claims.py::test_the_loader_matches_versions_by_name_not_by_parent'),
    ('docs/primer.md',
     '`name@NODE` (one `@`): a kept older version, found only by programs that recorded it.',
     'tests/test_symbol_versions.py::test_later_stage_keeps_old_binding'),
    ('docs/primer.md',
     '`first_function@LIBSIMPLE_2.0`. glibc does the same for its own functions: every program here needs `GLIBC_2.34` for',
     'tests/test_claims.py::test_what_a_plain_link_gives_on_both_processors'),
    ('docs/primer.md',
     'versions, so `readelf -V libvisctl.so` shows only what it needs from libc).',
     'tests/test_export_control.py::test_visctl_build_properties'),
    ('docs/primer.md',
     'the loader adds the difference to when the DLL cannot have its preferred base:',
     'tests/test_windows_registration.py::test_image_base_relocations_and_loader_flags'),
    ('docs/primer.md',
     "![segwalk's process: every module's segments at their addresses](address-space.svg)",
     'no rule: the caption of a picture'),
    ('docs/primer.md',
     'picture is one run under the emulator of a 64-bit-only kernel: on a kernel with 32-bit support,',
     'tests/test_startup.py::test_the_kernel_picks_a_new_pie_base_each_run'),
    ('docs/primer.md',
     "`/proc/PID/maps` read from another shell shows every i386 address one page higher than segwalk's",
     'tests/test_addrmap.py::test_outside_view_is_the_report_shifted_by_the_emulators_guest_base'),
    ('docs/primer.md',
     'For every thread, the loader and the thread library',
     'tests/test_thread_local.py::test_each_thread_counts_in_its_own_copy'),
    ('docs/primer.md',
     'as it is (`tests/test_claims.py` holds each',
     'tests/test_claims.py::test_the_link_editor_relaxes_global_dynamic_in_a_program'),
    ('docs/primer.md',
     'Works in every case, including a library opened with',
     'tests/test_thread_local.py::test_a_late_library_s_block_is_allocated_when_each_thread_first_asks'),
    ('docs/primer.md',
     '(`TPOFF`) and adds the **thread pointer**: `%fs` on x86-64, `%gs` on i386.',
     'tests/test_thread_local.py::test_each_model_leaves_its_relocations_flag_and_code'),
    ('docs/primer.md',
     'at a fixed distance from the thread pointer in every thread, that is, in the **static TLS',
     'tests/test_thread_local.py::test_dlopen_refuses_initial_exec_storage_beyond_the_reserve'),
    ('docs/primer.md',
     'exec**: the offset is fixed by the link itself; only a program can do that, for its own',
     'tests/test_thread_local.py::test_program_reaches_its_own_variable_by_a_fixed_offset'),
    ('docs/primer.md',
     'Initial exec is right for a library that is always loaded at start-up (linked, or in `LD_PRELOAD`),',
     'no rule: advice on choosing a TLS model'),
    ('docs/primer.md',
     '**Where you see it.** `thread_local/` (every model on x86-64 and i386, `tlsthreads`,',
     'tests/test_thread_local.py::test_each_model_leaves_its_relocations_flag_and_code'),
    ('docs/primer.md',
     'interposable | `GLOB_DAT shared_value` only',
     'tests/test_call_binding.py::test_each_build_shows_what_it_binds_inside'),
    ('docs/primer.md',
     'interposable | bound inside | `JUMP_SLOT who` only',
     'tests/test_call_binding.py::test_each_build_shows_what_it_binds_inside'),
    ('docs/primer.md',
     '`-fno-semantic-interposition` only in `-fPIC` code',
     'tests/test_call_binding.py::test_no_semantic_interposition_changes_only_pic_code'),
    ('docs/primer.md',
     'library still go through the lookup in every build',
     'tests/test_call_binding.py::test_who_wins'),
    ('docs/primer.md',
     'On x86-64 and i386, GNU ld, gold, lld and mold',
     'tests/test_claims.py::test_every_linker_and_a_copy_of_a_protected_variable'),
    ('docs/primer.md',
     'Position independence is not enough on x86-64',
     'tests/test_claims.py::test_pie_code_reads_another_modules_variable_as_the_texts_say'),
    ('docs/primer.md',
     '`-Bsymbolic-functions` binds the functions only',
     'tests/test_claims.py::test_bsymbolic_data_with_a_copy_relocation_splits_the_variable'),
    ('docs/primer.md',
     'Every object has the global scope (the program,',
     'tests/test_call_binding.py::test_deepbind_puts_the_plugins_own_scope_first'),
    ('docs/primer.md',
     'interposition of one function and a hidden one that cannot be; `static_namespaces/` a library',
     'tests/test_export_control.py::test_preloaded_definition_takes_the_librarys_place'),
    ('docs/primer.md',
     '`deepbind_unexported` (a definition the loader cannot see does not interpose).',
     'no rule: a pointer to exercises'),
    ('docs/primer.md',
     '- an **object file** (`.o`) is always linked in, whole: its definitions are',
     'tests/test_static_linking.py::test_duplicate_is_an_error_once_the_member_is_taken'),
    ('docs/primer.md',
     'searched where it stands: a **member** is taken only if it defines a name on the undefined',
     'tests/test_static_linking.py::test_members_taken'),
    ('docs/primer.md',
     "link editor reaches it, and a library that is only another library's NEEDED entry is not",
     'tests/test_link_errors.py::test_gnu_ld_names_the_fault'),
    ('docs/primer.md',
     'GNU ld records a library as NEEDED only if',
     'tests/test_claims.py::test_gcc_passes_as_needed_and_gnu_ld_drops_a_library_named_too_early'),
    ('docs/primer.md',
     'or one is named twice. lld and mold remember every archive and search them all for every',
     'tests/test_static_linking.py::test_each_archive_once_fails_where_the_linker_reads_once'),
    ('docs/primer.md',
     '`-Wl,--whole-archive` takes every member (the member `unused.o` of `libalpha.a`,',
     'tests/test_static_linking.py::test_members_taken'),
    ('docs/primer.md',
     '"linked in" is the point: an archive member that is never taken is never seen, so a duplicate',
     'tests/test_static_linking.py::test_duplicate_is_an_error_once_the_member_is_taken'),
    ('docs/primer.md',
     'With `-ffunction-sections` every function has its own, and `-Wl,--gc-sections`',
     'tests/test_static_linking.py::test_unused_sections_dropped_and_identical_code_folded'),
    ('docs/primer.md',
     'addresses in a shared object (`03_recompile_fpic`: on x86-64 an error, on i386 a text relocation',
     'tests/test_claims.py::test_who_patches_code_compiled_without_pic'),
    ('docs/primer.md',
     'chain_by_order` (three archives, by their order alone), `tools/exercise show map_provider`',
     'no rule: a pointer to exercises'),
    ('docs/primer.md',
     '`auxv_static`: IRELATIVE only',
     'tests/test_readme_tables.py::test_startup_four_ways_table_is_what_the_files_hold'),
    ('docs/primer.md',
     'from a start file that gcc adds to every program',
     'tests/test_claims.py::test_start_files_each_kind_of_program_gets'),
    ('docs/primer.md',
     "program's initialisers (`DT_PREINIT_ARRAY`, programs only, then `DT_INIT_ARRAY`), calls `main`",
     'tests/test_startup.py::test_constructor_and_destructor_order'),
    ('docs/primer.md',
     'prints every step (`./order`)',
     'tests/test_readme_tables.py::test_startup_order_listing_is_what_order_prints'),
    ('docs/primer.md',
     'puts what the loader fills in before `main` and never again',
     'tests/test_claims.py::test_relro_covers_what_the_primer_lists'),
    ('docs/primer.md',
     '`-z now` asks the loader to bind every call of the object that carries it before `main`',
     'tests/test_claims.py::test_z_now_binds_the_object_that_carries_it'),
    ('docs/primer.md',
     'asks for a stack that cannot be executed',
     'tests/test_claims.py::test_an_object_without_the_stack_note_as_the_primer_says'),
    ('docs/primer.md',
     'system you support: its versions are defined by every newer one too.',
     'tests/test_abi_releases.py::test_a_debian13_build_is_refused_on_debian12_and_a_debian12_build_runs_on_both'),
    ('docs/primer.md',
     "The loader's work is the same everywhere: a `JUMP_SLOT` relocation per function,",
     'tests/test_archs.py::test_committed_table_is_what_the_compilers_make'),
    ('docs/primer.md',
     'the PC thunk (`call`, `add`) because its code cannot read its own address.',
     'tests/test_archs.py::test_committed_table_is_what_the_compilers_make'),
    ('docs/primer.md',
     'relocations and symbol versions are the same everywhere** (chapters 4 and 6).',
     'tests/test_archs.py::test_committed_table_is_what_the_compilers_make'),
    ('docs/primer.md',
     "Only glibc's oldest version name differs:",
     'tests/test_archs.py::test_committed_table_is_what_the_compilers_make'),
    ('docs/primer.md',
     'while lld refuses it, and every one of the four refuses',
     'tests/test_claims.py::test_who_patches_code_compiled_without_pic'),
    ('docs/primer.md',
     "tree's compiler, so what still differs is what only one processor has: i386's PC thunk,",
     "no rule: what this suite's processor checks read"),
    ('docs/processors.md',
     'A step that one processor cannot build is left out alone, with its reason',
     "no rule: what this suite's processor trees leave out"),
    ('docs/processors.md',
     "is linked by the host's lld, which links for every processor.",
     'no rule: how this suite links one step'),
    ('docs/processors.md',
     'only warns at `make copy-protected`',
     'tests/test_call_binding.py::test_a_program_may_not_copy_a_protected_variable'),
    ('docs/processors.md',
     "The checkout's own build never reads `ARCH`: with or without the trees",
     'tests/test_archs.py::test_checkout_build_ignores_the_switch'),
    ('docs/processors.md',
     "`tools/install-arch-deps ARCH`, run by `make ARCH=...` and never by `make deps`, fetches Debian's cross",
     'no rule: what tools/install-arch-deps does'),
    ('docs/processors.md',
     '`gcc-multilib`, which the i386 build needs, conflicts with every gcc cross compiler package (both would',
     'no rule: why this suite does not install cross compilers with dpkg'),
    ('docs/processors.md',
     "build and on each processor's tree and groups every difference by its reason (`tools/compare-archs`;",
     'no rule: what make compare-archs does'),
    ('docs/processors.md',
     "What differs is what one processor alone has: the host's ldconfig lists no AArch64",
     'tests/test_archs.py::test_comparison_reports_each_difference_with_its_reason'),
    ('docs/testing.md',
     'runs that test there, and reports caught or missed, then "caught N of M"; it exits with',
     'no rule: what tools/plant-faults does'),
    ('lto/exercises/lto_keep_on_tick/task.md',
     'and every object the link took must be an LTO object',
     'tests/test_lto.py::test_exercise_check_judges_the_program_not_the_words'),
    ('docs/testing.md',
     'building: first the tests marked `exclusive`, alone, then the rest side by side on every',
     "no rule: how make test runs this suite's tests"),
    ('docs/testing.md',
     "demonstration's tree in temporary directories, never the checkout.",
     "no rule: how this suite's tests are written"),
    ('docs/testing.md',
     'Further modules check the tour (`test_tour.py`: every command it prints, typed again in its',
     "no rule: what this suite's test modules check"),
    ('docs/testing.md',
     '`test_docs.py` also types again every listing',
     'tests/test_docs.py::test_primer_listing_prints_what_it_quotes'),
    ('docs/testing.md',
     'Side by side (`tests/conftest.py`), every test must hold whatever runs beside',
     "no rule: how this suite's tests are written"),
    ('docs/testing.md',
     'What is expensive and only read is made once per run for all workers:',
     "no rule: how this suite's tests share work"),
    ('docs/testing.md',
     'something shared is not counted as its own; what was never measured goes first).',
     'tests/test_robustness.py::test_the_longest_work_is_handed_out_first'),
    ('docs/testing.md',
     '- **Build.** `make` writes only the build outputs beside their sources.',
     'tests/test_build.py::test_second_make_does_nothing'),
    ('docs/testing.md',
     "(Debian 13's Wine 10 aborts when it is set at all).",
     'tests/test_windows_registration.py::test_winerun_wants_a_prefix_outside_the_checkout'),
    ('docs/testing.md',
     '`stop` ends every Wine process of the prefix, removes',
     'no rule: what tools/winerun stop does'),
    ('docs/testing.md',
     "directory; the run's one Wine prefix, shared by every test that runs Windows programs, is",
     "no rule: where this suite's tests write"),
    ('docs/testing.md',
     'group, pytest included; a SIGTERM sent to make alone is not passed on (GNU make 4.3): make',
     'tests/test_robustness.py::test_signal_ends_the_run_after_teardown'),
    ('docs/testing.md',
     'picture or nothing: text from the report that XML cannot hold (control characters, bytes that',
     'tests/test_addrmap.py::test_hostile_text_gives_a_well_formed_picture'),
    ('docs/testing.md',
     '`tools/compare-linkers` writes only below `.linkers/`; `make LINKER=...`',
     'tests/test_linkers.py::test_linker_value_is_refused_before_anything_runs'),
    ('docs/toolchain.md',
     "| the link editor's relaxation of global-dynamic TLS code in a program (primer, chapter 9), i386 code compiled with",
     'tests/test_claims.py::test_lld_and_tls_code_compiled_without_a_plt'),
    ('docs/toolchain.md',
     '| `__libc_start_main` (all programs) | `GLIBC_2.34` | `GLIBC_2.34`',
     'tests/test_claims.py::test_what_a_plain_link_gives_on_both_processors'),
    ('docs/toolchain.md',
     '| undefined dynamic symbols of every library | weak `_ITM_deregisterTMCloneTable`,',
     'tests/test_claims.py::test_what_a_plain_link_gives_on_both_processors'),
    ('docs/toolchain.md',
     '12: two `NOTE`s (the ABI tag moves to the read-only data and gets its own) |',
     'tests/test_runtime_inspector.py::test_build_properties'),
    ('docs/toolchain.md',
     '| a library with no version sections at all, for a client that needs versions of',
     'tests/test_symbol_versions.py::test_library_without_versions_binds_by_name'),
    ('docs/toolchain.md',
     'opened with `dlopen` (measured) | 1712 bytes on x86-64, 1708 on i386 | 1664 bytes on x86-64',
     'tests/test_thread_local.py::test_dlopen_refuses_initial_exec_storage_beyond_the_reserve'),
    ('docs/toolchain.md',
     '0x40000000, its interpreter at 0x3f7ca000, the same in every run; no vDSO | mapped at 0x400000,',
     'tests/test_startup.py::test_the_emulator_maps_a_pie_at_the_same_base_every_run'),
    ('docs/toolchain.md',
     '`__libc_start_main` the version `GLIBC_2.34`, on x86-64 and on i386 alike.',
     'tests/test_claims.py::test_what_a_plain_link_gives_on_both_processors'),
    ('docs/toolchain.md',
     '`libdl.so.2`), and keeps its NEEDED `libdl.so.2` only because it is linked with `-Wl,--no-as-needed`.',
     'tests/test_runtime_inspector.py::test_dynamic_symbols'),
    ('docs/toolchain.md',
     '`__cxa_finalize` (`GLIBC_2.1.3` on i386, `GLIBC_2.2.5` on x86-64) and `__gmon_start__` (`crti.o`) they',
     'tests/test_claims.py::test_what_a_plain_link_gives_on_both_processors'),
    ('docs/toolchain.md',
     '2.44 for shared objects (`ld -shared --verbose`) only PROVIDEs `_edata`, `_end` and `__bss_start`,',
     'tests/test_claims.py::test_what_each_linker_writes'),
    ('docs/toolchain.md',
     'link script assigns them: `nm baseline64` shows all three) but does not export them; in',
     'tests/test_claims.py::test_what_each_linker_writes'),
    ('docs/toolchain.md',
     'a loadable segment of its own, between a read-only one (headers, dynamic symbols, relocations)',
     'tests/test_claims.py::test_what_a_plain_link_gives_on_both_processors'),
    ('docs/toolchain.md',
     'would write one, but it records the build path of every object).',
     'tests/test_windows_registration.py::test_the_debug_entry_names_no_program_database_and_none_is_written'),
    ('abi_releases/README.md',
     'A program built on the older system needs only older versions, which the newer system',
     'tests/test_abi_releases.py::test_a_debian13_build_is_refused_on_debian12_and_a_debian12_build_runs_on_both'),
    ('abi_releases/README.md',
     'Each keeps every older version of `first_function`',
     'tests/test_claims.py::test_stage_four_adds_a_new_version_of_an_existing_name'),
    ('baseline/README.md',
     'It is the starting point against which every other demonstration adds one thing.',
     "no rule: the lesson's place in this suite"),
    ('call_binding/README.md',
     '(every cell is a test',
     'tests/test_readme_tables.py::test_call_binding_cells_are_what_the_programs_print'),
    ('call_binding/README.md',
     '`GLOB_DAT` for `shared_value` only',
     'tests/test_readme_tables.py::test_call_binding_what_the_file_shows'),
    ('call_binding/README.md',
     '`GLOB_DAT` only; `report` calls the local alias',
     'tests/test_readme_tables.py::test_call_binding_what_the_file_shows'),
    ('call_binding/README.md',
     '`JUMP_SLOT` for `who` only',
     'tests/test_readme_tables.py::test_call_binding_what_the_file_shows'),
    ('call_binding/README.md',
     'stops working, silently, for every use',
     'tests/test_call_binding.py::test_who_wins'),
    ('call_binding/README.md',
     'still go through the lookup in every build',
     'tests/test_call_binding.py::test_who_wins'),
    ('call_binding/README.md',
     'changes only `-fPIC` code',
     'tests/test_call_binding.py::test_no_semantic_interposition_changes_only_pic_code'),
    ('call_binding/README.md',
     'gold, lld and mold refuse the link on x86-64 and i386',
     'tests/test_claims.py::test_every_linker_and_a_copy_of_a_protected_variable'),
    ('call_binding/README.md',
     'A PIE is refused the same way on x86-64',
     'tests/test_claims.py::test_pie_code_reads_another_modules_variable_as_the_texts_say'),
    ('call_binding/README.md',
     'namespace: the `dlmopen` copy is `[1]`, and its only scope is itself.',
     'tests/test_call_binding.py::test_dlmopen_loads_a_second_copy_with_its_own_state'),
    ('duplicate_symbols/README.md',
     "first, and lazy binding looks `shlib_function` up only at its first call, `libfirst.so.1`'s",
     'tests/test_duplicate_symbols.py::test_names_are_bound_lazily_at_their_first_call'),
    ('duplicate_symbols/README.md',
     '`clientApp/dupclient`, the program does not start ("cannot open shared object file", status 127).',
     'tests/test_duplicate_symbols.py::test_rpath_is_searched_before_library_path'),
    ('dynamic_cost/README.md',
     '| `unique/` | `libcounta.so` and `libcountb.so` count through one header',
     'tests/test_dynamic_cost.py::test_a_version_script_splits_a_vague_linkage_variable'),
    ('dynamic_cost/README.md',
     '`tests/test_dynamic_cost.py` checks those on every run.',
     "no rule: what this lesson's tests check"),
    ('dynamic_cost/README.md',
     'three entries, at their first call; with `-z now` all 2,000 before `main`: about ten times',
     'tests/test_dynamic_cost.py::test_binding_programs_differ_in_bind_now_only'),
    ('dynamic_cost/README.md',
     '`default/`, `hidden/` (`-fvisibility=hidden`, only `run_chain` exported) and `symbolic/`',
     'tests/test_dynamic_cost.py::test_visibility_builds_remove_the_plt_calls'),
    ('dynamic_cost/README.md',
     '`scripted/` (version script `src/widgets.map`: only `make_widget` exported); `LD_LIBRARY_PATH=scripted',
     'tests/test_dynamic_cost.py::test_version_script_leaves_one_cxx_name_and_no_vtable_lookups'),
    ('export_control/README.md',
     '`shlibexports.h`, SONAME `libshlib.so.1`, NEEDED `libc.so.6` only) holds one symbol of each kind:',
     'tests/test_export_control.py::test_shlib_build_properties'),
    ('export_control/README.md',
     '`shlib_static_function`, `nshlibStaticVariable` | `.symtab` only, local |',
     'tests/test_export_control.py::test_shlib_locals_stay_in_static_table'),
    ('export_control/README.md',
     '`shlib_nonstatic_hidden_function` | `.symtab` only, local |',
     'tests/test_export_control.py::test_shlib_locals_stay_in_static_table'),
    ('export_control/README.md',
     '6(x+y)·`nShlibNonStaticVariable` from the exported one, all modulo 2^32: 45 for 1, 2 with the variable',
     'tests/test_export_control.py::test_shlib_values'),
    ('export_control/README.md',
     '`first_function`, `second_function` and `third_function`, all global in the source.',
     'tests/test_export_control.py::test_visctl_build_properties'),
    ('export_control/README.md',
     'one anonymous node, exports `first_function` alone and makes everything else local: no',
     'tests/test_export_control.py::test_linking_against_visctl'),
    ('export_control/README.md',
     "handle searches that library and its dependencies only, while the library's `R_386_JUMP_SLOT`",
     'tests/test_export_control.py::test_probe'),
    ('export_control/README.md',
     'The hidden function, reached by a direct call, cannot be replaced.',
     'tests/test_export_control.py::test_preloaded_definition_takes_the_librarys_place'),
    ('link_errors/README.md',
     "GNU ld still refuses, while lld binds the `dllimport` reference to the local definition and only warns",
     'tests/test_link_errors.py::test_lld_binds_a_dllimport_reference_to_a_local_definition'),
    ('link_errors/README.md',
     'Each case differs from its fix by the fix alone (`make -n broken` and `make -n -B`',
     "no rule: how this lesson's cases are built"),
    ('link_errors/README.md',
     'them (`main.o -L. -ll`). lld and mold remember every archive and link either order.',
     'tests/test_static_linking.py::test_each_archive_once_fails_where_the_linker_reads_once'),
    ('link_errors/README.md',
     '`main.o` calls `b`, from `libb.so`, but names only `liba.so` (which needs `libb.so`).',
     "no rule: what one case's files do"),
    ('link_errors/README.md',
     "A library reached only as another library's need is not searched",
     'tests/test_link_errors.py::test_gnu_ld_names_the_fault'),
    ('link_errors/README.md',
     'code holds the absolute address of a string; on x86-64 that is an `R_X86_64_32` relocation,',
     'tests/test_link_errors.py::test_every_linker_refuses_the_fault_of_the_new_cases'),
    ('link_errors/README.md',
     'Fix: `extern int counter;` in all files but one (`static_linking/03_weak_common`',
     'tests/test_link_errors.py::test_every_linker_links_every_fixed_version'),
    ('link_errors/README.md',
     'Fix: the section in the source (`RW` with every linker and tool chain).',
     'tests/test_link_errors.py::test_every_linker_links_every_fixed_version'),
    ('link_errors/README.md',
     "compiler writes `Shape`'s vtable and typeinfo only in the file that defines it, `shape.cpp`",
     'tests/test_link_errors.py::test_the_vtable_and_typeinfo_live_beside_the_key_function'),
    ('link_errors/README.md',
     'from the instruction (`R_X86_64_PC32`), which cannot span the table: "relocation truncated',
     'tests/test_link_errors.py::test_code_models_place_and_reach_the_table'),
    ('link_errors/README.md',
     'grep bss`) or `-mcmodel=large` (`app-large`: all data so).',
     'tests/test_link_errors.py::test_code_models_place_and_reach_the_table'),
    ('link_errors/README.md',
     'program, `-lsquare`, and in the `-L` directory only the x86-64 `lib64/libsquare.so`: GNU',
     'tests/test_link_errors.py::test_gnu_ld_says_what_it_skipped_and_what_it_misses'),
    ('link_errors/README.md',
     'driver\'s arguments; gold and mold link ELF files only, and the table marks them "n/a" there.',
     'tests/test_link_errors.py::test_mingw_gxx_runs_gnu_ld_whatever_fuse_ld_says'),
    ('link_errors/README.md',
     'below are made by `./linkers`, which runs every broken command with GNU ld, gold, lld',
     'no rule: what link_errors/linkers does'),
    ('link_errors/README.md',
     "that GNU ld names each case's fault and that every linker builds every fixed version.",
     "no rule: what this lesson's tables and test hold"),
    ('link_errors/README.md',
     'fails | `` ld.lld: error: relocation R_X86_64_32 cannot be used against local symbol; recompile',
     'tests/test_link_errors.py::test_readme_table_is_what_the_linkers_print'),
    ('link_errors/README.md',
     "greeting-nopic32.o: warning: relocation in read-only section `.text' ``<br>`` /usr/bin/ld:",
     'tests/test_link_errors.py::test_readme_table_is_what_the_linkers_print'),
    ('link_errors/README.md',
     'fails | `` ld.lld: error: relocation R_386_32 cannot be used against local symbol; recompile',
     'tests/test_link_errors.py::test_readme_table_is_what_the_linkers_print'),
    ('lto/README.md',
     'A function reached only through top-level assembly inside an LTO object, and by no compiled code, is removed',
     'tests/test_lto.py::test_an_assembly_object_of_its_own_keeps_on_tick'),
    ('lto/README.md',
     'reports to the plugin every symbol that a non-LTO object refers to, which LTO then keeps',
     'tests/test_lto.py::test_an_assembly_object_of_its_own_keeps_on_tick'),
    ('lto/README.md',
     '`ticker_s` is `ticker` with `tick` moved into `src/tickasm.S`, assembled without LTO',
     'tests/test_lto.py::test_an_assembly_object_of_its_own_keeps_on_tick'),
    ('lto/README.md',
     'GIMPLE, and an empty `.text`: no machine code at all.',
     'tests/test_lto.py::test_an_lto_object_carries_gimple_and_code_only_when_fat'),
    ('lto/README.md',
     'For an LTO member, `ar` can list the symbols only through the plugin.',
     'tests/test_lto.py::test_nm_reads_gimple_through_the_plugin_objdump_machine_code_only'),
    ('lto/README.md',
     '`ar` says what it cannot do, and writes an index that lists',
     'tests/test_lto.py::test_an_ar_without_the_plugin_says_so_and_indexes_the_marker_only'),
    ('lto/README.md',
     'Please make sure you added -flto not only for creating object files but also',
     'no rule: a message quoted from GCC'),
    ('lto/README.md',
     '`PWD=/proc/self/cwd`, which names it the same way in every directory: two build directories give',
     'tests/test_lto.py::test_lto_objects_and_what_they_make_do_not_depend_on_the_build_directory'),
    ('overloads/README.md',
     'is in the dynamic symbol table, which defines only `_ZSt4cout` (copied into the program',
     'tests/test_overloads.py::test_dynamic_symbols'),
    ('overloads/README.md',
     '`--as-needed` keeps out the `libm` that g++ adds to every link.',
     'tests/test_overloads.py::test_build_properties'),
    ('overloads/README.md',
     "initial contents from `libstdc++.so.6` into it; every reference, the library's own included,",
     'tests/test_overloads.py::test_x86_64_pie_and_its_copy_relocation'),
    ('overloads/README.md',
     'position-independent executable does not escape it everywhere.',
     'tests/test_claims.py::test_pie_code_reads_another_modules_variable_as_the_texts_say'),
    ('overloads/README.md',
     "On x86-64, GCC's `-fPIE` code still addresses",
     'tests/test_overloads.py::test_x86_64_pie_and_its_copy_relocation'),
    ('path_binding/README.md',
     'x86-64 in the large code model (`-mcmodel=large`): every address is a 64-bit immediate (`R_X86_64_64`),',
     'tests/test_path_binding.py::test_msgstatic_links_into_x86_64_shared_object'),
    ('path_binding/README.md',
     'What decides is the working directory alone: `pathclient_rel` starts wherever a',
     'tests/test_lesson_pages.py::test_typed_in_order_each_listing_prints_what_it_shows'),
    ('path_binding/README.md',
     'Each is linked with `--disable-new-dtags`: a RUNPATH serves only its own object',
     'tests/test_lesson_pages.py::test_typed_in_order_each_listing_prints_what_it_shows'),
    ('runtime_inspector/README.md',
     'On a 64-bit-only kernel before `make deps` registers',
     'tests/test_symptoms.py::test_before_make_deps_an_i386_program_is_refused'),
    ('docs/symptoms.md',
     '`cannot execute binary file: Exec format error` | `./segwalk` in',
     'tests/test_symptoms.py::test_before_make_deps_an_i386_program_is_refused'),
    ('docs/symptoms.md',
     "`` warning: relocation in read-only section `.text' `` | `make broken-i386`",
     'tests/test_symptoms.py::test_the_command_prints_the_message'),
    ('path_binding/README.md',
     'usual small code model goes into a shared object only as far as it calls: the Makefile also',
     'tests/test_path_binding.py::test_x86_64_code_that_only_calls_links_without_text_relocations'),
    ('runtime_inspector/README.md',
     '(`sharedLib2/export/sharedLib2Functions.h` gives only the type `PFUNC`).',
     'tests/test_runtime_inspector.py::test_dynamic_symbols'),
    ('runtime_inspector/README.md',
     'The report comes from `dl_iterate_phdr`: for every module, the program (empty name, base',
     'tests/test_runtime_inspector.py::test_report_lists_every_module_with_its_program_headers'),
    ('runtime_inspector/README.md',
     'Only exact values have a text; any other',
     'tests/test_runtime_inspector.py::test_report_names_unusual_types_and_flags'),
    ('runtime_inspector/README.md',
     'If `libdemo2.so` cannot be opened, segwalk prints `Failed loading',
     'tests/test_runtime_inspector.py::test_failures'),
    ('runtime_inspector/README.md',
     'used, so `../sharedLib1/libdemo1.so` is found only from `driverApp`; the program itself',
     'tests/test_addrmap.py::test_from_another_directory_the_map_says_what_it_could_not_read'),
    ('runtime_inspector/README.md',
     'with 32-bit support, randomisation moves them on every run (the picture was drawn from a report',
     'tests/test_startup.py::test_the_kernel_picks_a_new_pie_base_each_run'),
    ('runtime_inspector/README.md',
     'more libraries installed has a larger cache and every library lower by the difference, while',
     'tests/test_addrmap.py::test_library_bases_move_with_the_size_of_the_loader_cache'),
    ('runtime_inspector/README.md',
     "shows the host's mappings, and under the emulator every i386 address is higher than segwalk's",
     'tests/test_addrmap.py::test_outside_view_is_the_report_shifted_by_the_emulators_guest_base'),
    ('search_cache/README.md',
     'starts from any directory with no search path at all.',
     'tests/test_search_cache.py::test_cache_finds_library_from_any_directory'),
    ('search_cache/README.md',
     '`./private-cache.sh LIBDIR COMMAND...` does it for one command only, as root: in a private mount namespace',
     'tests/test_search_cache.py::test_interrupted_run_leaves_nothing'),
    ('self_exec/README.md',
     'It has no SONAME, needs only `libc.so.6`, and exports `main` and',
     'tests/test_self_exec.py::test_build_properties'),
    ('self_exec/README.md',
     'loader ignores its interpreter and entry point and only `printMessage` runs.',
     'tests/test_self_exec.py::test_used_as_library'),
    ('startup/README.md',
     'Every file is built twice from the sources',
     "no rule: how this lesson's files are built"),
    ('startup/README.md',
     'for one process); `auxv_nopie` is at 0x400000 every time, its interpreter not. i386 programs',
     'tests/test_startup.py::test_the_kernel_picks_a_new_pie_base_each_run'),
    ('startup/README.md',
     'On a 64-bit-only kernel the emulator, qemu-i386, is',
     'tests/test_startup.py::test_the_emulator_maps_a_pie_at_the_same_base_every_run'),
    ('startup/README.md',
     "IRELATIVE only (the C library's ifuncs)",
     'tests/test_readme_tables.py::test_startup_four_ways_table_is_what_the_files_hold'),
    ('startup/README.md',
     "`libc.so.6` runs them, after the loader has run every library's.",
     'tests/test_startup.py::test_ld_debug_shows_the_loader_calling_each_librarys_init'),
    ('startup/README.md',
     '`.got` with every PLT slot',
     'tests/test_readme_tables.py::test_startup_got_table_is_what_the_programs_print'),
    ('startup/README.md',
     'full RELRO makes the loader bind every slot of the program first (`FLAGS BIND_NOW`, `FLAGS_1 NOW`: the libraries',
     'tests/test_claims.py::test_z_now_binds_the_object_that_carries_it'),
    ('startup/README.md',
     'Every program has a GNU_STACK segment without',
     'tests/test_startup.py::test_an_object_that_asks_for_an_executable_stack'),
    ('static_linking/README.md',
     'An object is always linked in; an archive is searched where',
     'tests/test_static_linking.py::test_members_taken'),
    ('static_linking/README.md',
     '`-Wl,--trace` lists every file the link editor opened.',
     'tests/test_static_linking.py::test_map_names_each_member_and_why'),
    ('static_linking/README.md',
     'needs nothing from `libextra.a` and `extra.o` is never taken (`./app`: "origin() is main.o\'s").',
     'tests/test_static_linking.py::test_duplicate_is_an_error_once_the_member_is_taken'),
    ('static_linking/README.md',
     'strong `greeting` in the archive `libstrong.a` is never taken (`weak_archive`: "weak default").',
     'tests/test_static_linking.py::test_the_definition_that_serves'),
    ('static_linking/README.md',
     'of the exercises `chain_by_order` (the order alone, no group) and `map_provider` (the',
     "no rule: what the lesson's case and its exercises are"),
    ('static_linking/README.md',
     'value): lld and mold link `make once` (they search every archive for every undefined name, whatever',
     'tests/test_static_linking.py::test_each_archive_once_fails_where_the_linker_reads_once'),
    ('static_namespaces/README.md',
     'Their `staticlib.cpp` differ only in the two constants that `staticlib_first_function`',
     'tests/test_static_namespaces.py::test_object_properties'),
    ('static_namespaces/README.md',
     'Every function prints its own name with `puts`',
     'tests/test_static_namespaces.py::test_unexported_function_ignores_its_argument'),
    ('static_namespaces/README.md',
     '`RTLD_GLOBAL` (or `RTLD_LOCAL` after `-local`), and calls every function; it finds them through a RUNPATH',
     'tests/test_static_namespaces.py::test_client_build_properties'),
    ('static_namespaces/README.md',
     'The namespaced functions never collide (`purposefully_identical_function_name`',
     'tests/test_static_namespaces.py::test_client'),
    ('symbol_versions/README.md',
     'A program records, for every function it imports, the version node',
     'tests/test_symbol_versions.py::test_later_stage_keeps_old_binding'),
    ('symbol_versions/README.md',
     'bound by name, provided it has a version table at all (it has one as soon as it uses a versioned',
     'tests/test_symbol_versions.py::test_library_without_versions_binds_by_name'),
    ('thread_local/README.md',
     'on x86-64 only.',
     'no rule: what this lesson builds (descriptors in x86_64/ alone)'),
    ('thread_local/README.md',
     '(programs only) |',
     'tests/test_thread_local.py::test_each_model_leaves_its_relocations_flag_and_code'),
    ('thread_local/README.md',
     "and in the program's own `own_steps`; each sees only its own counts, and the main thread's",
     'tests/test_thread_local.py::test_each_thread_counts_in_its_own_copy'),
    ('thread_local/README.md',
     'out one block per thread for the program and every library loaded with it, and adds a',
     'tests/test_thread_local.py::test_the_reserve_is_the_tunable_default'),
    ('thread_local/README.md',
     'pointer; a library opened later with `dlopen` only fits if the reserve still has room.',
     'tests/test_thread_local.py::test_dlopen_refuses_initial_exec_storage_beyond_the_reserve'),
    ('thread_local/README.md',
     'that is `512` bytes, on x86-64 and i386',
     'tests/test_thread_local.py::test_the_reserve_is_the_tunable_default'),
    ('thread_local/README.md',
     'a block of up to 1712 bytes loads on x86-64',
     'tests/test_thread_local.py::test_the_reserve_is_the_tunable_default'),
    ('windows_registration/README.md',
     '`GetProcAddress` for `DllRegisterServer` (with only the library name) or `DllUnregisterServer`',
     'tests/test_windows_registration.py::test_run_in_its_directory'),
    ('windows_registration/README.md',
     'Started with no argument at all it prints the line `Usage: regdrive',
     'tests/test_windows_registration.py::test_run_in_its_directory'),
    ('windows_registration/README.md',
     'exports both entry points, `register_only.dll` only `DllRegisterServer`, and `failing_component.dll`',
     'tests/test_windows_registration.py::test_companion_exports_plain_names'),
    ('windows_registration/README.md',
     'which shows that `regdrive` frees the library on every path after loading it.',
     'tests/test_windows_registration.py::test_run_in_its_directory'),
    ('windows_registration/README.md',
     '32-bit support, and under qemu-i386 on a 64-bit-only one.',
     'no rule: how Wine runs on the two kinds of kernel'),
    ('windows_registration/README.md',
     '`QEMU_RESERVED_VA=0x7fff0000` under the emulator (otherwise every Wine process takes about a minute;',
     'tests/test_windows_registration.py::test_a_program_is_not_slowed_by_reserving_memory_the_emulator_lacks'),
    ('windows_registration/README.md',
     'prefix (`tools/winerun-boot-done.c`): otherwise every program started from Linux starts the',
     'tests/test_windows_registration.py::test_a_program_started_after_winerun_start_starts_no_wineboot'),
    ('windows_registration/README.md',
     "would otherwise start itself a second time before every program, a tenth of the program's time",
     'no rule: what tools/winerun sets and why'),
    ('windows_registration/README.md',
     'out: `wine` typed by hand runs without them, only slower.',
     'tests/test_windows_registration.py::test_wine_typed_by_hand_after_winerun_env'),
    ('abi_releases/tour.sh',
     '(exit status 4: a change); stages 3 and 4 keep every old version of first_function, so nothing',
     'tests/test_abi_releases.py::test_abidiff_reports_what_each_stage_changed'),
    ('baseline/tour.sh',
     "Before any library of its own, a program's only NEEDED entry is libc.so.6: no run path,",
     'tests/test_baseline.py::test_build_properties'),
    ('baseline/tour.sh',
     'Its dynamic symbols: only what it imports (U) and the weak references',
     'tests/test_baseline.py::test_build_properties'),
    ('baseline/tour.sh',
     'The only version it needs is that of the start-up',
     'tests/test_baseline.py::test_build_properties'),
    ('call_binding/tour.sh',
     'bind the call only',
     'tests/test_call_binding.py::test_each_build_shows_what_it_binds_inside'),
    ('duplicate_symbols/tour.sh',
     "into libsecond.so.1 first, but the loader looks every name up in NEEDED order, so libfirst.so.1's",
     'tests/test_duplicate_symbols.py::test_names_are_bound_lazily_at_their_first_call'),
    ('export_control/tour.sh',
     'anonymous node defines no version: readelf -V finds only the version libc.so.6 must supply.',
     'tests/test_export_control.py::test_visctl_build_properties'),
    ('link_errors/tour.sh',
     'lld and mold keep every archive in mind: the same order links.',
     'tests/test_static_linking.py::test_each_archive_once_fails_where_the_linker_reads_once'),
    ('link_errors/tour.sh',
     'compiled with -fno-pic: its 32-bit absolute address cannot reach a program that the kernel starts',
     'tests/test_link_errors.py::test_pie_needs_position_independent_code'),
    ('link_errors/tour.sh',
     'An i386 link that finds only the x86-64 library:',
     'tests/test_link_errors.py::test_gnu_ld_says_what_it_skipped_and_what_it_misses'),
    ('link_errors/tour.sh',
     "The four linkers' messages for every case: the table in link_errors/README.md",
     'tests/test_link_errors.py::test_readme_table_is_what_the_linkers_print'),
    ('lto/tour.sh',
     'Its own symbol table holds a marker only; nm lists scale through the plugin.',
     'tests/test_lto.py::test_nm_reads_gimple_through_the_plugin_objdump_machine_code_only'),
    ('lto/tour.sh',
     'finds no plugin says so and indexes the marker only; the link then cannot find scale (the',
     'tests/test_lto.py::test_an_ar_without_the_plugin_says_so_and_indexes_the_marker_only'),
    ('overloads/tour.sh',
     'parameter lists becomes two symbols that differ only in their mangled names; class members',
     'tests/test_overloads.py::test_two_names_one_body_only_without_a_virtual_base'),
    ('overloads/tour.sh',
     'of its own: no _ZZ...__FUNCTION__ constants, only an unnamed string.',
     'tests/test_overloads.py::test_read_only_strings'),
    ('overloads/tour.sh',
     "from libstdc++.so.6 into the program's .bss, and every user of cout, the library included,",
     'tests/test_overloads.py::test_dynamic_symbols'),
    ('path_binding/tour.sh',
     'static part for x86-64 in the large code model: every address is a 64-bit immediate, so it',
     'tests/test_path_binding.py::test_msgstatic_links_into_x86_64_shared_object'),
    ('path_binding/tour.sh',
     'two clients differ in their first NEEDED entry only; both carry the RUNPATH, and no RPATH.',
     'tests/test_path_binding.py::test_clients_differ_in_first_needed_only'),
    ('path_binding/tour.sh',
     'starts; LD_LIBRARY_PATH rescues the bare name only, since a path is never searched for.',
     'tests/test_path_binding.py::test_working_directory_decides'),
    ('runtime_inspector/tour.sh',
     'no trace in the dynamic symbols: the name is only a string for dlsym.',
     'tests/test_runtime_inspector.py::test_dynamic_symbols'),
    ('runtime_inspector/tour.sh',
     'With two arguments, dl_iterate_phdr walks every module: the program (name empty, base',
     'tests/test_runtime_inspector.py::test_report_lists_every_module_with_its_program_headers'),
    ('search_cache/tour.sh',
     "The loader's cache (needs root, so only the commands here): in a private mount",
     'tests/test_search_cache.py::test_cache_finds_library_from_any_directory'),
    ('self_exec/tour.sh',
     'ignores its interpreter and entry point, and only printMessage runs.',
     'tests/test_self_exec.py::test_used_as_library'),
    ('startup/tour.sh',
     'A 64-bit-only kernel starts i386 programs through',
     'tests/test_startup.py::test_the_emulator_maps_a_pie_at_the_same_base_every_run'),
    ('startup/tour.sh',
     'i386, on this kernel (64-bit only: binfmt_misc starts i386 programs through',
     'tests/test_startup.py::test_the_emulator_maps_a_pie_at_the_same_base_every_run'),
    ('startup/tour.sh',
     'Its only relocations need no symbol.',
     'tests/test_startup.py::test_what_each_file_holds'),
    ('static_linking/tour.sh',
     'searched where it stands, and a member is taken only for a name still undefined there.',
     'tests/test_static_linking.py::test_members_taken'),
    ('static_linking/tour.sh',
     '--whole-archive takes every member, unused.o too (nothing refers',
     'tests/test_static_linking.py::test_members_taken'),
    ('static_linking/tour.sh',
     'Nothing needs extra.o, so it is never taken, and no error arises:',
     'tests/test_static_linking.py::test_duplicate_is_an_error_once_the_member_is_taken'),
    ('static_linking/tour.sh',
     'the name, so the strong one in an archive is never taken.',
     'tests/test_static_linking.py::test_the_definition_that_serves'),
    ('static_linking/tour.sh',
     '--gc-sections drop what nothing reaches; --icf=all (lld here; GNU ld has none) folds identical',
     'tests/test_static_linking.py::test_unused_sections_dropped_and_identical_code_folded'),
    ('static_namespaces/tour.sh',
     "Alone, each library's summing function runs",
     'tests/test_static_namespaces.py::test_client'),
    ('static_namespaces/tour.sh',
     'The namespaced functions never collide: 343 and 8.',
     'tests/test_static_namespaces.py::test_client'),
    ('static_namespaces/tour.sh',
     'with no symbolic binding and libc.so.6 as the only NEEDED entry. binutils also sets DF_TEXTREL',
     'tests/test_static_namespaces.py::test_library_dynamic_section'),
    ('static_namespaces/tour.sh',
     'exported names of both, compared by comm (the names alone: nm -j): in the first column the names',
     'tests/test_static_namespaces.py::test_library_symbols'),
    ('static_namespaces/tour.sh',
     "file-local function is in the static symbol table only; helper_extras.o's functions are not",
     'tests/test_static_namespaces.py::test_object_properties'),
    ('symbol_versions/tour.sh',
     'A program records the version node of every function it imports; the loader binds',
     'tests/test_symbol_versions.py::test_later_stage_keeps_old_binding'),
    ('symbol_versions/tour.sh',
     'The library of the last stage keeps every older node: the old first_function',
     'tests/test_symbol_versions.py::test_stage_library_versions'),
    ('thread_local/tour.sh',
     'The same program with the library of every other model: the same copies.',
     'tests/test_thread_local.py::test_big_libraries_differ_in_model_only'),
    ('thread_local/tour.sh',
     'module and an offset (global dynamic), the module alone (local dynamic), an offset from the',
     'tests/test_thread_local.py::test_each_model_leaves_its_relocations_flag_and_code'),
    ('windows_registration/tour.sh',
     'the tour keeps its Wine prefix in $WINE_CACHE, so only the first run spends half a minute',
     'no rule: what tools/winerun and the tour do'),
    ('windows_registration/tour.sh',
     'A library name alone registers; the companion says when',
     'tests/test_windows_registration.py::test_run_in_its_directory'),
    ('windows_registration/tour.sh',
     'A name that cannot be loaded is echoed unchanged; with',
     'tests/test_windows_registration.py::test_run_in_its_directory'),
    ('docs/tour/archs.sh',
     'Every check of the suite on every processor',
     'no rule: names what make compare-archs runs'),
    ('docs/tour/linkers.sh',
     'GNU ld links every demonstration; mold and lld, given',
     "no rule: what this suite's linker comparison finds"),
    ('docs/tour/linkers.sh',
     'in a shared object too; mold makes PT_INTERP only when told which loader to name (-I,',
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/tour/linkers.sh',
     "kernel starts mold's library with no loader at all: nothing relocates it, and the first",
     "no rule: a finding of make compare-linkers about this suite's files"),
    ('docs/tour/linkers.sh',
     'The loader uses only the names.',
     'tests/test_claims.py::test_the_loader_matches_versions_by_name_not_by_parent'),
    ('docs/tour/linkers.sh',
     'Every difference, check by check: make compare-linkers',
     'no rule: a pointer to make compare-linkers'),
    ('abi_releases/exercises/greeter_both_abis/task.md',
     '`abi_releases/string_abi/new/libgreet.so` defines `greet[abi:cxx11]()` only, so a caller compiled with `-D_GLIBCXX_USE_CXX11_ABI=0`',
     'tests/test_abi_releases.py::test_mixing_the_abis_is_refused_by_the_linker'),
    ('baseline/exercises/baseline_pie/task.md',
     'first loadable segment starts at 0x400000 in every run.',
     'tests/test_baseline.py::test_build_properties'),
    ('call_binding/exercises/calls_protected_value/task.md',
     'from the source instead: give `shared_value` alone protected visibility in `src/calls.cpp`',
     "no rule: the exercise's task"),
    ('call_binding/exercises/calls_protected_value/task.md',
     'both programs, with and without the interposer, on x86-64 and i386.',
     "no rule: what the exercise's check does"),
    ('call_binding/exercises/deepbind_unexported/task.md',
     'deepbind_unexported: a definition the loader cannot see does not interpose',
     "no rule: the exercise's title"),
    ('call_binding/exercises/deepbind_unexported/task.md',
     'Change the link of `deepbind` only (no source changes) so that, started',
     "no rule: the exercise's task"),
    ('duplicate_symbols/exercises/dupclient_second_wins/task.md',
     "`libfirst.so.1`'s serves, because the loader looks every name up in the order of the NEEDED",
     'tests/test_duplicate_symbols.py::test_run_from_client_app'),
    ('duplicate_symbols/exercises/dupclient_second_wins/task.md',
     'instead, by changing the link of `dupclient` only (no source file changes).',
     "no rule: the exercise's task"),
    ('duplicate_symbols/exercises/dupclient_second_wins/task.md',
     'Every other function must still come from',
     "no rule: the exercise's task"),
    ('export_control/exercises/visctl_attributes/task.md',
     '`export_control/script_visibility/libvisctl.so` exports `first_function` alone because the version script `visctl.map`',
     'tests/test_export_control.py::test_visctl_build_properties'),
    ('export_control/exercises/visctl_attributes/task.md',
     'library, runs the probe, and links the object alone into a library of its own (no version',
     "no rule: what the exercise's check does"),
    ('link_errors/exercises/nopic_x86_64/task.md',
     '(with a text relocation), and refuses the same on x86-64:',
     'tests/test_link_errors.py::test_gnu_ld_names_the_fault'),
    ('link_errors/exercises/nopic_x86_64/task.md',
     'To make the link work, change only how the code addresses memory: read',
     "no rule: the exercise's task"),
    ('overloads/exercises/overloads_no_copy/task.md',
     'Linking with `-pie` alone, without `-fPIE`, is not enough: the',
     'tests/test_claims.py::test_who_patches_code_compiled_without_pic'),
    ('overloads/exercises/overloads_no_copy/task.md',
     'This holds on i386 only.',
     'tests/test_exercises.py::test_the_overloads_task_says_what_x86_64_does'),
    ('overloads/exercises/overloads_no_copy/task.md',
     "On x86-64, GCC's `-fPIE` code still reaches external",
     'tests/test_overloads.py::test_x86_64_pie_and_its_copy_relocation'),
    ('path_binding/exercises/pathclient_everywhere/task.md',
     'pathclient_everywhere: both path-bound clients start from every directory',
     "no rule: the exercise's title"),
    ('path_binding/exercises/pathclient_everywhere/task.md',
     'So `pathclient_rel` starts only from `clientApp/`, and `pathclient_bare`',
     'tests/test_path_binding.py::test_working_directory_decides'),
    ('path_binding/exercises/pathclient_everywhere/task.md',
     'Make both start from every directory, with no `LD_LIBRARY_PATH`,',
     "no rule: the exercise's task"),
    ('runtime_inspector/exercises/segwalk_origin/task.md',
     'anywhere but `driverApp/`, it does not start at all (try `cd .. && driverApp/segwalk`).',
     'tests/test_runtime_inspector.py::test_started_elsewhere_the_relative_rpath_finds_nothing'),
    ('runtime_inspector/exercises/segwalk_origin/task.md',
     'that it starts, and opens `libdemo2.so`, from every directory: `driverApp/`, `runtime_inspector/`',
     "no rule: the exercise's task"),
    ('search_cache/exercises/cachedriver_runpath/task.md',
     "path: it needs `libwestro.so.1` and finds it only through `LD_LIBRARY_PATH` or the loader's",
     'tests/test_search_cache.py::test_driver_without_search_path_does_not_start'),
    ('self_exec/exercises/selfexec_arguments/task.md',
     'So `./libselfexec.so a b` cannot tell how it was started.',
     'tests/test_self_exec.py::test_started_as_program'),
    ('self_exec/exercises/selfexec_arguments/task.md',
     "(the count, then every argument, the program's own path first),",
     "no rule: the exercise's task"),
    ('startup/exercises/startup_priorities/task.md',
     'with every other line where it was.',
     "no rule: the exercise's task"),
    ('startup/exercises/startup_priorities/task.md',
     'priority orders the constructors of one file, never those of two.',
     'tests/test_startup.py::test_priorities_are_sorted_by_the_linker'),
    ('static_linking/exercises/chain_by_order/task.md',
     'chain_by_order: link three archives by their order alone',
     "no rule: the exercise's title"),
    ('static_linking/exercises/chain_by_order/task.md',
     'A group costs the link editor a search of every archive until nothing new is taken,',
     "no rule: the exercise's advice on groups"),
    ('static_linking/exercises/chain_by_order/task.md',
     "The check rebuilds with every link traced (the linker's `-t`: each",
     "no rule: what the exercise's check does"),
    ('static_linking/exercises/map_provider/task.md',
     '`nm` lists what each member defines, but only the link editor knows which members',
     'tests/test_static_linking.py::test_map_names_each_member_and_why'),
    ('static_linking/exercises/map_provider/task.md',
     'the map names it (`ARCHIVE(MEMBER)`), as the only line of the new file `static_linking/06_three_archives/provider.txt`.',
     "no rule: the exercise's task"),
    ('symbol_versions/exercises/libsimple_4_0/task.md',
     '`libsimple/simple.cpp` for stage 4), and keep every older client working against the new',
     "no rule: the exercise's task"),
    ('symbol_versions/exercises/libsimple_4_0/task.md',
     'version definitions and dynamic symbols, and starts every client (`client_v1_0`, `client_v1_1`,',
     "no rule: what the exercise's check does"),
    ('thread_local/exercises/tls_descriptors_i386/task.md',
     'descriptors (`-mtls-dialect=gnu2`) for x86-64 only, in `x86_64/descriptors/`. i386 has',
     'tests/test_thread_local.py::test_each_model_leaves_its_relocations_flag_and_code'),
    ('thread_local/exercises/tlsie_default_model/task.md',
     './libtlsie.so` (from `thread_local/x86_64/`) fails: "cannot allocate memory in static TLS block".',
     'tests/test_thread_local.py::test_dlopen_refuses_initial_exec_storage_beyond_the_reserve'),
    ('thread_local/exercises/tlsie_default_model/task.md',
     '`libtlsie.so` (x86-64 and i386; the Makefile only, no source) so that both `tlsopen`',
     "no rule: the exercise's task"),
    ('docs/processors.md',
     'with binfmt_misc, with the flag F, as `make deps` registers `qemu-i386`',
     "no rule: what this suite's processor trees install"),
    ('windows_imports/README.md',
     "the helper writes the slot without making its page writable, so on Debian 13 the first",
     'tests/test_windows_imports.py::test_late_dll_is_a_delay_import_whose_slot_starts_in_the_program'),
    ('windows_imports/README.md',
     'exports by name (`greet_hello` @1, `greet_plain` @2), by ordinal only',
     'tests/test_windows_imports.py::test_greet_exports_by_name_by_ordinal_only_and_a_forwarder'),
    ('windows_imports/README.md',
     'its import library made by `dlltool` from the `.def` file alone',
     'tests/test_windows_imports.py::test_movable_dll_prefers_the_programs_base_and_can_be_moved'),
    ('windows_imports/README.md',
     'the program that uses them all, in one run',
     'tests/test_windows_imports.py::test_importer_runs'),
    ('windows_imports/README.md',
     'The three ways to an import library are all used here',
     'no rule: what this lesson builds'),
    ('windows_imports/README.md',
     'every image built here carries such a table',
     'tests/test_windows_imports.py::test_every_image_carries_a_base_relocation_table'),
    ('windows_imports/README.md',
     'A missing delay-loaded DLL is noticed only at the first call',
     'tests/test_windows_imports.py::test_a_missing_delay_loaded_dll_fails_at_the_first_call'),
    ('windows_imports/README.md',
     "i386 only: the suite's Wine prefix is 32-bit",
     'no rule: why this lesson builds i386 images'),
    ('windows_imports/tour.sh',
     'greet.dll exports two functions by name, one by ordinal 7 only',
     'tests/test_windows_imports.py::test_greet_exports_by_name_by_ordinal_only_and_a_forwarder'),
    ('windows_imports/tour.sh',
     "importer.exe's import table: each DLL by name",
     'tests/test_windows_imports.py::test_import_table_names_each_dll_and_each_function'),
    ('link_errors/exercises/pie_vendor_archive/task.md',
     'you cannot compile `greeting.c` again',
     "no rule: the exercise's task"),
    ('link_errors/exercises/pie_vendor_archive/task.md',
     "The message names what the archive's code cannot do",
     'tests/test_link_errors.py::test_pie_needs_position_independent_code'),
    ('link_errors/README.md',
     '| 12_skipping_incompatible | broken | GNU ld | fails |',
     'tests/test_link_errors.py::test_readme_table_is_what_the_linkers_print'),
    ('link_errors/README.md',
     '| 12_skipping_incompatible | broken | gold | fails |',
     'tests/test_link_errors.py::test_readme_table_is_what_the_linkers_print'),
    ('link_errors/README.md',
     '| (not run: links ELF files only) |',
     'tests/test_link_errors.py::test_readme_table_is_what_the_linkers_print'),
    ('dynamic_cost/exercises/widgets_bound_at_link/task.md',
     "# widgets_bound_at_link: every name kept, no lookup of the library's own",
     "no rule: the exercise's title"),
    ('dynamic_cost/exercises/widgets_bound_at_link/task.md',
     'exports all of its C++ names: some 5,000 functions, vtables and type information of 500 classes',
     'tests/test_dynamic_cost.py::test_version_script_leaves_one_cxx_name_and_no_vtable_lookups'),
    ('dynamic_cost/exercises/widgets_bound_at_link/task.md',
     'while the library keeps every name it exports and `./widgets` still works',
     "no rule: the exercise's task"),
    ('windows_imports/exercises/delay_greet/task.md',
     "read the slot and never call the stub that would bring the slot's first value",
     'tests/test_windows_imports.py::test_dllimport_reads_the_imp_pointer_and_a_plain_declaration_calls_a_stub'),
    ('docs/primer.md',
     '`tools/exercise show lto_keep_on_tick` (keep a function that only assembly calls',
     'no rule: a pointer to an exercise'),
    ('dynamic_cost/README.md',
     'x86-64 only.',
     'no rule: which programs this lesson measures'),
    ('dynamic_cost/README.md',
     'instructions to exit, from three (`nolibc`) up, the most for dynamic C++',
     'tests/test_dynamic_cost.py::test_ladder_climbs'),
    ('docs/glossary.md',
     'an export without a name is reached by ordinal only',
     'tests/test_windows_imports.py::test_greet_exports_by_name_by_ordinal_only_and_a_forwarder'),
    ('docs/glossary.md',
     '`large` reaches all data so.',
     'tests/test_claims.py::test_code_models_reach_data_as_the_glossary_says'),
    ('docs/primer.md',
     'the function is bound to that DLL, not searched for in every module',
     'tests/test_windows_imports.py::test_import_table_names_each_dll_and_each_function'),
    ('docs/primer.md',
     'exports by name, by ordinal only (`NONAME`), and forwarders',
     'tests/test_windows_imports.py::test_greet_exports_by_name_by_ordinal_only_and_a_forwarder'),
    ('docs/primer.md',
     'leaves empty the data-directory entry that tools read to list delay imports, and Wine runs the program all the same',
     'tests/test_windows_imports.py::test_late_dll_is_a_delay_import_whose_slot_starts_in_the_program'),
    ('docs/primer.md',
     '`dlltool --output-delaylib` leaves the slot of a function that the program only',
     'tests/test_windows_imports.py::test_exercise_wrong_attempts_fail'),
    ('docs/primer.md',
     '*can not be used when making a PIE object; recompile with -fPIE*: an object',
     'tests/test_link_errors.py::test_pie_is_loaded_above_4_gib_and_gcc_compiles_pie_code_by_default'),
    ('docs/primer.md',
     "the compiler writes a class's vtable and typeinfo only beside its **key function**",
     'tests/test_claims.py::test_vtable_and_typeinfo_beside_the_key_function_alone'),
    ('docs/primer.md',
     '*skipping incompatible libX.so when searching for -lX*, then *cannot find -lX*',
     'tests/test_link_errors.py::test_gnu_ld_says_what_it_skipped_and_what_it_misses'),
    ('docs/primer.md',
     'The key function, as `nm` shows it: the vtable and typeinfo are defined',
     'tests/test_link_errors.py::test_the_vtable_and_typeinfo_live_beside_the_key_function'),
    ('docs/primer.md',
     'counts the instructions a program executes, all but those of the last block',
     'tests/test_dynamic_cost.py::test_callgrind_leaves_out_the_block_that_ends_the_process'),
    ('docs/primer.md',
     'a dynamic PIE adds the loader, which then does nearly all the work',
     'tests/test_dynamic_cost.py::test_ladder_climbs'),
    ('docs/primer.md',
     'Lazy binding pays where a program calls few of the functions it can call',
     'tests/test_dynamic_cost.py::test_few_calls_of_many_functions_cost_less_lazily'),
    ('docs/primer.md',
     'Under a version script that exports the factory alone',
     'tests/test_dynamic_cost.py::test_version_script_lowers_the_cost_of_cxx_names'),
    ('docs/primer.md',
     '`make -C dynamic_cost measure` runs every case and writes',
     "no rule: what this lesson's measure target does"),
    ('docs/primer.md',
     "removes the C++ library's lookups of its own names while keeping every name exported",
     "no rule: the exercise's task"),
    ('docs/primer.md',
     "(the C++ library's own names bound at link time, every name still exported)",
     'no rule: a pointer to an exercise'),
    ('windows_imports/README.md',
     'with every import still working',
     "no rule: the exercise's task"),
    ('docs/glossary.md',
     'what C++ writes in every module that uses it, each copy a weak or unique definition',
     'tests/test_claims.py::test_vague_linkage_copies_are_weak_or_unique'),
    ('docs/glossary.md',
     'Across shared objects the copies are one object only where the loader binds them to one.',
     'tests/test_cxx_boundaries.py::test_one_object_while_both_export_it_two_once_the_library_keeps_its_own'),
    ('docs/primer.md',
     'C++ keeps some of its machinery in objects that every module may write its own copy of',
     'tests/test_cxx_boundaries.py::test_vague_linkage_copies_are_weak_or_unique_by_compiler'),
    ('docs/primer.md',
     'The rule for both, for libraries a program lists as NEEDED: a type that crosses a boundary',
     'tests/test_cxx_boundaries.py::test_libcxx_needs_one_typeinfo_object_which_rtld_local_prevents'),
    ('docs/primer.md',
     'Across shared objects, the copies are one object only where the loader binds them to one',
     'tests/test_cxx_boundaries.py::test_one_object_while_both_export_it_two_once_the_library_keeps_its_own'),
    ('docs/primer.md',
     'the loader keeps one definition of each such name for the whole process and binds every module to it',
     'tests/test_cxx_boundaries.py::test_one_object_while_both_export_it_two_once_the_library_keeps_its_own'),
    ('docs/primer.md',
     '`init_priority` orders constructors within one module only',
     'tests/test_cxx_boundaries.py::test_init_priority_is_in_the_object_and_not_across_modules'),
    ('docs/primer.md',
     '(catch across a hidden library with libc++, exporting only the types)',
     'no rule: a pointer to an exercise'),
    ('cxx_boundaries/README.md',
     'The libc++ cases are x86-64 only',
     "no rule: what this lesson builds (its Makefile's llvm64 build)"),
    ('cxx_boundaries/README.md',
     'Every output below is read back by `tests/test_cxx_boundaries.py`',
     'tests/test_cxx_boundaries.py::test_readme_listing_prints_what_it_shows'),
    ('cxx_boundaries/README.md',
     "The types' virtual functions are all inline, so every module that throws, catches or casts them writes its own copy of their typeinfo",
     'tests/test_cxx_boundaries.py::test_the_key_function_puts_the_typeinfo_in_the_library_only'),
    ('cxx_boundaries/README.md',
     'A library linked with `-Wl,-Bsymbolic` binds it to its own copy too (`-Bsymbolic-functions`, which binds functions only, keeps one).',
     'tests/test_cxx_boundaries.py::test_bsymbolic_binds_the_library_to_its_own_typeinfo'),
    ('cxx_boundaries/README.md',
     '| `default`: every symbol exported |',
     'tests/test_cxx_boundaries.py::test_readme_table_of_type_identity_is_what_catcher_prints'),
    ('cxx_boundaries/README.md',
     '| `hidden`: `-fvisibility=hidden` | caught, cast ok | caught, cast ok | only `std::exception`, cast NULL |',
     'tests/test_cxx_boundaries.py::test_readme_table_of_type_identity_is_what_catcher_prints'),
    ('cxx_boundaries/README.md',
     'The hidden library exports none of its typeinfo',
     'tests/test_cxx_boundaries.py::test_typeinfo_in_each_dynsym'),
    ('cxx_boundaries/README.md',
     'only the library writes the typeinfo, and the program refers to it (`U`)',
     'tests/test_cxx_boundaries.py::test_typeinfo_in_each_dynsym'),
    ('cxx_boundaries/README.md',
     'clang++ marks nothing unique, and its plugin unloads as it is',
     'tests/test_cxx_boundaries.py::test_a_unique_object_keeps_the_plugin_mapped_and_its_state'),
    ('cxx_boundaries/README.md',
     'The two sound layouts: the static library in one shared library only',
     'tests/test_cxx_boundaries.py::test_the_sound_layouts_construct_each_object_once'),
    ('cxx_boundaries/README.md',
     'it orders constructors within `libconfig.so` only',
     'tests/test_cxx_boundaries.py::test_init_priority_is_in_the_object_and_not_across_modules'),
    ('cxx_boundaries/README.md',
     "The same on every build (`gnu32`, `llvm64`): the order is the loader's",
     'tests/test_cxx_boundaries.py::test_constructors_run_after_those_of_the_libraries_listed_as_needed'),
    ('cxx_boundaries/tour.sh',
     'With a key function only the library writes the typeinfo',
     'tests/test_cxx_boundaries.py::test_typeinfo_in_each_dynsym'),
    ('cxx_boundaries/tour.sh',
     'The sound layouts: the static library in one shared library only',
     'tests/test_cxx_boundaries.py::test_the_sound_layouts_construct_each_object_once'),
    ('cxx_boundaries/exercises/shapes_caught_hidden/task.md',
     'caught only std::exception dynamic_cast<Square*> NULL',
     'tests/test_cxx_boundaries.py::test_catcher_catches_and_casts_where_the_run_time_finds_one_type'),
    ('docs/glossary.md',
     'A RUNPATH serves only the requests of its own file (its NEEDED entries and its `dlopen` calls), an RPATH those of every object loaded because of it,',
     'tests/test_shipping.py::test_a_runpath_serves_its_own_files_dlopen_calls_not_those_of_what_it_loads'),
    ('docs/glossary.md',
     'unless the object that asks has a RUNPATH (then no RPATH is searched for that request)',
     'tests/test_shipping.py::test_a_runpath_on_the_requesting_object_turns_every_rpath_off'),
    ('docs/glossary.md',
     'a missing one: `shipping/interp/x86_64/elsewhere` ("cannot execute: required file not found")',
     'tests/test_shipping.py::test_the_shells_say_not_found_for_a_file_that_exists'),
    ('docs/primer.md',
     'serves only the requests of its own file, its NEEDED entries and its `dlopen` calls; an RPATH (DT_RPATH, `--disable-new-dtags`) is searched for every object',
     'tests/test_shipping.py::test_a_runpath_serves_its_own_files_dlopen_calls_not_those_of_what_it_loads'),
    ('docs/primer.md',
     'unless the requesting object has a RUNPATH (then the loader searches no RPATH at all for its request)',
     'tests/test_shipping.py::test_a_runpath_on_the_requesting_object_turns_every_rpath_off'),
    ('docs/primer.md',
     'A wrapper script that sets `LD_LIBRARY_PATH` also works, but every process the program starts inherits the variable',
     'tests/test_shipping.py::test_the_wrappers_ld_library_path_reaches_the_child'),
    ('docs/primer.md',
     'A program records the version of every interface it uses (chapter 13): built on Debian 13 it needs `GLIBCXX_3.4.31`',
     'tests/test_shipping.py::test_the_cxx_runtime_across_releases'),
    ('docs/primer.md',
     '`-static-libstdc++ -static-libgcc` removes every GLIBCXX need, but the runtime taken in',
     'tests/test_shipping.py::test_the_cxx_runtime_across_releases'),
    ('docs/primer.md',
     'and the shell still says "cannot execute: required file not found" (bash 5.2) or "not found" (dash)',
     'tests/test_shipping.py::test_the_shells_say_not_found_for_a_file_that_exists'),
    ('docs/primer.md',
     "The link warns; the program then depends on the machine's glibc after all (Debian 12's static `whois`",
     'tests/test_shipping.py::test_the_static_program_loads_glibcs_module_and_shared_libc'),
    ('shipping/README.md',
     '`make` builds every case for i386 and x86-64 (`reach/i386/`, `reach/x86_64/`, ...)',
     "no rule: what this lesson's Makefile builds"),
    ('shipping/README.md',
     'a RUNPATH serves the requests of the file that holds it, its NEEDED entries and its `dlopen` calls, never those of the objects it loads',
     'tests/test_shipping.py::test_a_runpath_serves_its_own_files_dlopen_calls_not_those_of_what_it_loads'),
    ('shipping/README.md',
     'For each request the loader searches the RPATH of the object that asks and of every object that led to it, up to the program, but only where the object that asks has no RUNPATH of its own',
     'tests/test_shipping.py::test_a_runpath_on_the_requesting_object_turns_every_rpath_off'),
    ('shipping/README.md',
     "An RPATH, the program's or a middle library's, is also searched before `LD_LIBRARY_PATH`, so a user cannot put a fixed library in its place",
     'tests/test_shipping.py::test_an_rpath_on_a_middle_object_serves_what_it_leads_to_before_ld_library_path'),
    ('shipping/README.md',
     '`patchelf --set-rpath` writes DT_RUNPATH (DT_RPATH only with `--force-rpath`',
     'tests/test_shipping.py::test_patchelf_gives_the_prebuilt_program_a_runpath'),
    ('shipping/README.md',
     "every process the program starts inherits the variable: a child that is another program finds the bundle's libraries first",
     'tests/test_shipping.py::test_the_wrappers_ld_library_path_reaches_the_child'),
    ('shipping/README.md',
     'A set-user-ID program started by another user ignores `LD_LIBRARY_PATH`, and the `$ORIGIN` entries of its run paths outside the system directories',
     'tests/test_loader_choice.py::test_secure_execution_ignores_preloads_with_a_slash_library_path_and_origin'),
    ('shipping/README.md',
     "What it printed here, in part (x86-64 only: the root's compiler builds for x86-64):",
     'no rule: what across-releases builds'),
    ('shipping/README.md',
     '`static-runtime` needs no GLIBCXX version at all, but the C++ runtime it took in',
     'tests/test_shipping.py::test_the_cxx_runtime_across_releases'),
    ('shipping/README.md',
     "it takes the file only where the file's CRC is the one the section holds, and says \"CRC mismatch\" otherwise",
     'tests/test_shipping.py::test_gdb_finds_the_symbols_through_each_way_and_not_once_moved'),
    ('shipping/README.md',
     '`square.stripped` is the program without it or its symbol table (`strip`)',
     'tests/test_shipping.py::test_the_debug_files_and_the_build_id'),
    ('shipping/README.md',
     'The tests check this only on a machine configured that way.',
     'no rule: where a test of this lesson runs'),
    ('shipping/README.md',
     'Every run path here starts at `$ORIGIN`.',
     'tests/test_shipping.py::test_every_run_path_of_the_lesson_starts_at_origin'),
    ('shipping/README.md',
     'A run path such as `../lib` is resolved against the working directory of whoever starts the program',
     'tests/test_shipping.py::test_exercise_attempt'),
    ('shipping/tour.sh',
     "A RUNPATH serves the requests of its own file only (its NEEDED entries and dlopen calls): the program's names lib/b",
     'tests/test_shipping.py::test_a_runpath_serves_its_own_files_dlopen_calls_not_those_of_what_it_loads'),
    ('shipping/tour.sh',
     "The loader searched the program's RUNPATH for liba.so, and no run path at all for libb.so.",
     'tests/test_shipping.py::test_runpath_serves_its_own_file_only_rpath_the_chain'),
    ('shipping/tour.sh',
     "A wrapper script's LD_LIBRARY_PATH reaches every child process too",
     'tests/test_shipping.py::test_the_wrappers_ld_library_path_reaches_the_child'),
    ('shipping/exercises/bundle_anywhere/task.md',
     'the child process the program starts inherits `LD_LIBRARY_PATH`',
     'tests/test_shipping.py::test_the_wrappers_ld_library_path_reaches_the_child'),
    ('shipping/exercises/reach_own_runpath/task.md',
     'but a RUNPATH serves only the requests of the file that holds it (its NEEDED entries and its `dlopen` calls)',
     'tests/test_shipping.py::test_a_runpath_serves_its_own_files_dlopen_calls_not_those_of_what_it_loads'),
    ('docs/primer.md',
     'So the resolver runs when the reference is bound: at the first call through a lazily bound PLT slot',
     'tests/test_loader_choice.py::test_every_linker_gives_the_same_relocations_and_order_of_runs'),
    ('docs/primer.md',
     "A reference that the link resolves to the module's own IFUNC becomes an `IRELATIVE` relocation",
     'tests/test_loader_choice.py::test_checksum_is_an_ifunc_bound_by_symbol_from_outside_and_irelative_inside'),
    ('docs/primer.md',
     'The libraries it names are loaded after the program and before the libraries the program needs',
     'tests/test_loader_choice.py::test_a_preloaded_library_wins_the_name_for_every_module'),
    ('docs/primer.md',
     '`/etc/ld.so.preload` does the same for every dynamically linked program of the machine.',
     'tests/test_loader_choice.py::test_etc_ld_so_preload_in_a_namespace_of_its_own'),
    ('docs/toolchain.md',
     'relocations of a static program (`loader_choice/01_ifunc/*/ifunc_static`',
     'tests/test_loader_choice.py::test_checksum_is_an_ifunc_bound_by_symbol_from_outside_and_irelative_inside'),
    ('docs/toolchain.md',
     "the loader's older hwcap subdirectories",
     'tests/test_loader_choice.py::test_the_loader_picks_the_highest_level_this_processor_supports'),
    ('loader_choice/README.md',
     "symbol's resolver picks a body for this processor; the loader picks a build of a library",
     'no rule: the summary of the cases below, each backed there'),
    ('loader_choice/README.md',
     '[secure-execution mode](../docs/glossary.md#secure-execution-mode) |',
     "no rule: which of this lesson's cases are built for which processor"),
    ('loader_choice/README.md',
     'What a resolver may do follows: it runs in the middle of relocation, before any constructor',
     'tests/test_loader_choice.py::test_the_resolver_runs_when_the_reference_is_bound'),
    ('loader_choice/README.md',
     "the link writes an `IRELATIVE` relocation, which carries only the resolver's address",
     'tests/test_loader_choice.py::test_checksum_is_an_ifunc_bound_by_symbol_from_outside_and_irelative_inside'),
    ('loader_choice/README.md',
     'A static program (`-static`) has only those',
     'tests/test_loader_choice.py::test_every_linker_gives_the_same_relocations_and_order_of_runs'),
    ('loader_choice/README.md',
     '`--glibc-hwcaps-mask LIST` searches only the levels in LIST',
     'tests/test_loader_choice.py::test_the_mask_and_prepend_options_move_the_choice'),
    ('loader_choice/README.md',
     'A library in `LD_PRELOAD` is loaded after the program and before every library it needs',
     'tests/test_loader_choice.py::test_a_preloaded_library_wins_the_name_for_every_module'),
    ('loader_choice/README.md',
     '`/etc/ld.so.preload` does the same for every dynamically linked program of the machine',
     'tests/test_loader_choice.py::test_etc_ld_so_preload_in_a_namespace_of_its_own'),
    ('loader_choice/README.md',
     'i386: `g++ -m32 -fsanitize=address` links',
     'tests/test_loader_choice.py::test_an_i386_sanitized_program_links'),
    ('loader_choice/tour.sh',
     'Statically linked: no loader; the start-up code applies IRELATIVE relocations',
     'tests/test_loader_choice.py::test_checksum_is_an_ifunc_bound_by_symbol_from_outside_and_irelative_inside'),
    ('loader_choice/tour.sh',
     'The choice moved: only the levels named by --glibc-hwcaps-mask are searched.',
     'tests/test_loader_choice.py::test_the_mask_and_prepend_options_move_the_choice'),
    ('loader_choice/tour.sh',
     'LD_PRELOAD: a preloaded library comes before every library the program needs',
     'tests/test_loader_choice.py::test_a_preloaded_library_wins_the_name_for_every_module'),
    ('loader_choice/tour.sh',
     '-static-libasan links the run-time into the program',
     'tests/test_loader_choice.py::test_the_sanitizers_run_time_comes_first_or_the_program_stops'),
    ('docs/primer.md',
     '`tools/explain FILE` (or `make explain FILE=...`) tells what the chapters above tell',
     'tests/test_explain.py::test_lesson_programs'),
    ('docs/primer.md',
     "In that mode glibc's loader maps every library and binds every name, then exits before any constructor runs",
     'tests/test_explain.py::test_no_code_of_the_file_runs'),
    ('docs/primer.md',
     '`--why NAME` shows the lookup order for one name',
     'tests/test_explain.py::test_why_shows_lookup_order'),
    ('docs/primer.md',
     'A PE file gets its imports, delay-loaded DLLs, forwarders and base relocations',
     'tests/test_explain.py::test_pe_files'),
    ('docs/primer.md',
     'A system program (the listings leave lines out, `...`, as everywhere in this primer):',
     'tests/test_explain.py::test_primer_chapter_listings'),
    ('docs/testing.md',
     '- **Explaining a file** (`tools/explain`): it writes nothing and runs no code of the file it explains',
     'tests/test_explain.py::test_no_code_of_the_file_runs'),
    ('docs/testing.md',
     'A file it cannot explain (missing, a directory, a FIFO or device, unreadable, empty, not ELF or PE, truncated',
     'tests/test_explain.py::test_bad_input'),
    ('docs/primer.md',
     'An audit library is the exception: one that the file names (`DT_AUDIT`, `DT_DEPAUDIT`',
     'tests/test_explain.py::test_no_code_of_the_file_runs'),
    ('docs/symptoms.md',
     '| `undefined symbol: __start_handlers` | `make broken WITH=lld` in `link_errors/14_start_stop_gc`',
     'tests/test_symptoms.py::test_the_command_prints_the_message'),
    ('link_errors/README.md',
     '`used` keeps the entry from the compiler only.',
     'tests/test_link_errors.py::test_start_stop_symbols_keep_their_section_with_three_linkers_of_four'),
    ('link_errors/README.md',
     'Fix: `used, retain`, which marks the section `SHF_GNU_RETAIN`',
     'tests/test_link_errors.py::test_every_linker_links_every_fixed_version'),
    ('link_errors/tour.sh',
     'A section reached only through __start_handlers and __stop_handlers: under --gc-sections GNU ld, gold and mold keep it',
     'tests/test_link_errors.py::test_start_stop_symbols_keep_their_section_with_three_linkers_of_four'),
    ('link_errors/tour.sh',
     'Marked retain (flag R), the section stays with all four.',
     'tests/test_link_errors.py::test_every_linker_links_every_fixed_version'),
    ('docs/primer.md',
     'Which libraries count differs: GNU ld reads the libraries named on the link line and the libraries they need in turn',
     'tests/test_claims.py::test_which_libraries_a_program_exports_for'),
    ('docs/primer.md',
     "The number is the relocation's index in `.rela.plt` on x86-64 (0, 1, 2...) and its byte offset",
     'tests/test_claims.py::test_the_number_a_lazy_stub_hands_to_plt0'),
    ('docs/toolchain.md',
     '| LTO (`lto/`): mold and `-u NAME` (`--undefined`), a name defined only in a slim LTO object',
     'tests/test_claims.py::test_which_mold_keeps_a_name_that_undefined_names_from_lto'),
    ('link_errors/README.md',
     'on x86-64 gold, lld and mold refuse too, saying `-fPIC`.',
     'tests/test_link_errors.py::test_what_each_linker_does_with_code_without_pic_in_a_pie'),
    ('link_errors/README.md',
     'GNU ld warns "creating DT_TEXTREL in a PIE" and links, gold and mold link with a text relocation and say nothing',
     'tests/test_link_errors.py::test_what_each_linker_does_with_code_without_pic_in_a_pie'),
    ('link_errors/README.md',
     "On x86-64 GNU ld's output carries two warnings as well",
     'tests/test_link_errors.py::test_a_key_function_declared_and_defined_nowhere'),
    ('docs/testing.md',
     '`--from-results` reads only a finished run',
     'tests/test_robustness.py::test_compare_linkers_reports_only_one_finished_run'),
    ('docs/testing.md',
     '- **Results renamed into place.** The tools that write a result whole',
     'tests/test_robustness.py::test_a_result_is_never_renamed_over_what_is_not_a_regular_file'),
]


def test_every_generalising_sentence_is_backed_or_listed():
    missing = unlisted(scan(), CLAIMS)
    assert not missing, "generalising sentences with no row in CLAIMS (add a test that " \
        "backs each, or the reason it is no rule of the tool chain):\n" + \
        "\n".join(f"{f}: {s}" for f, s in missing)


def test_each_backed_row_names_a_sentence_that_is_there():
    found = scan()
    stale = [(f, frag) for f, frag, _ in CLAIMS
             if not any(f == ff and frag in s for ff, s in found)]
    assert not stale, stale


def test_each_row_names_a_test_that_exists_or_a_reason():
    for relpath, fragment, backing in CLAIMS:
        if backing.startswith("no rule: "):
            assert len(backing) > len("no rule: ") + 10, (relpath, fragment)
            continue
        module, _, name = backing.partition("::")
        assert re.fullmatch(r"tests/test_\w+\.py", module) and (ROOT / module).is_file() \
            and name, f"{relpath}: {fragment!r}: {backing!r} is neither a test nor a reason"
        assert re.search(rf"^def {re.escape(name)}\(", (ROOT / module).read_text(), re.M), \
            (relpath, fragment, backing)


# (text, the line added to a copy of it, the sentence the scanner must report)
ADDED = [
    ("docs/primer.md", "The loader always maps a library below the program.",
     "The loader always maps a library below the program."),
    ("call_binding/README.md", "Every linker exports the program's own definitions.",
     "Every linker exports the program's own definitions."),
    ("docs/tour/archs.sh", 'say "Only i386 has a PLT."', "Only i386 has a PLT."),
    ("static_linking/README.md", "| `x` | cannot be linked on x86-64 |",
     "| `x` | cannot be linked on x86-64 |"),
]


@pytest.mark.parametrize("relpath, line, reported", ADDED, ids=[p for p, _, _ in ADDED])
def test_a_generalising_sentence_added_without_a_check_is_found(relpath, line, reported,
                                                                  tmp_path):
    copy = tmp_path / relpath
    copy.parent.mkdir(parents=True)
    copy.write_text((ROOT / relpath).read_text() + "\n" + line + "\n")
    assert not unlisted(scan(ROOT, [relpath]), CLAIMS)
    assert unlisted(scan(tmp_path, [relpath]), CLAIMS) == [(relpath, reported)]


@pytest.mark.parametrize("sentence, claims", [
    ("Every demonstration builds with one command.", True),
    ("Build it with `-Wl,--whole-archive` and `make all`.", False),
    ("It is built with `-m64` (the `all` target).", False),
    ("On x86-64 the link editor refuses it.", True),
    ("Text relocations are i386's alone.", True),
])
def test_what_counts_as_generalising(sentence, claims):
    assert bool(generalising(sentence)) == claims
