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
    small, large = ie_library(tmp_path, 1200), ie_library(tmp_path, 3000)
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
# generalises about this suite or this text rather than about the tool chain. PENDING marks
# the sentences that were in the texts when the scanner came and have not been sorted yet:
# the list may only shrink; a new generalising sentence needs a row of its own.
PENDING = "pending: not yet sorted into a check or a reason"

CLAIMS = [
    ('README.md',
     "built file, so each directory's `Makefile` echoes every command with every flag that gives",
     PENDING),
    ('README.md',
     '(install), `make clean`; `make help` lists them all.',
     PENDING),
    ('README.md',
     "pictures, and a [glossary](docs/glossary.md) of every listing's columns.",
     PENDING),
    ('README.md',
     'demonstrations, and it is also why such a program must **never be installed system-wide, nor run from',
     PENDING),
    ('README.md',
     'Debian 12 or 13 on x86-64.',
     PENDING),
    ('README.md',
     "`make test`, as root) installs Debian's packages only: g++ with multilib (i386) support,",
     PENDING),
    ('README.md',
     'installations) start i386 programs themselves; a 64-bit-only kernel (some virtual machines) cannot,',
     PENDING),
    ('README.md',
     'links no library of its own: NEEDED `libc.so.6` alone | [1](docs/primer.md#1-the-parts-of-an-elf-file)',
     PENDING),
    ('README.md',
     "through NEEDED, and one opened with `dlopen`; every module's segments | [5](docs/primer.md#5-needed-soname-and-the-loaders-search-order)",
     PENDING),
    ('README.md',
     'Every lesson builds on its own and is run',
     PENDING),
    ('README.md',
     'Every command can be typed again from the',
     PENDING),
    ('README.md',
     'Every line fits 80 columns',
     'tests/test_tour.py::test_every_line_fits_80_columns'),
    ('README.md',
     'Colour only on a terminal, and never with `NO_COLOR`',
     PENDING),
    ('README.md',
     'machine needs, and i386 programs on a 64-bit-only kernel.',
     PENDING),
    ('docs/arch-table.md',
     "from the library into the program's own .bss; every user then shares the program's copy",
     PENDING),
    ('docs/arch-table.md',
     'address into the instruction, and makes it read-only again (DT_TEXTREL) | - | - | - |',
     PENDING),
    ('docs/arch-table.md',
     "defined by the library that it names; the same on every processor, only glibc's oldest version",
     PENDING),
    ('docs/exercises.md',
     'about, or the whole demonstration where it reads all of it (`show` prints the make command).',
     PENDING),
    ('docs/exercises.md',
     'it prints is "ok" or "not yet", and it exits 0 only when every point holds.',
     PENDING),
    ('docs/exercises.md',
     "The suite's own tree is never changed.",
     PENDING),
    ('docs/exercises.md',
     'digits and `. _ - + , @`; no `=` or spaces); if it cannot copy everything, it removes what it',
     PENDING),
    ('docs/exercises.md',
     '`TITLE`, `check(work, repo)` and, where it reads only part of the demonstration, `BUILD`:',
     PENDING),
    ('docs/exercises.md',
     'A check may accept every documented spelling of what it asks',
     PENDING),
    ('docs/exercises.md',
     'decides from what was built and what it does, never from the words of a command line, so',
     PENDING),
    ('docs/exercises.md',
     'library\'s own message where the program printed one ("cannot allocate memory in static TLS block",',
     PENDING),
    ('docs/exercises.md',
     'The tests (`tests/test_exercises.py`) run every check on the untouched copy and on',
     PENDING),
    ('docs/glossary.md',
     'Every entry says where in the suite you can',
     'tests/test_docs.py::test_every_glossary_entry_names_a_demonstration'),
    ('docs/glossary.md',
     'See: every demonstration; `readelf -h baseline64`',
     PENDING),
    ('docs/glossary.md',
     'file of type `DYN`, mapped by the loader into every process that uses it.',
     PENDING),
    ('docs/glossary.md',
     "See: `overloads/overloads_pie64` (every demonstration's own program is linked",
     PENDING),
    ('docs/glossary.md',
     'See: every library here but the non-PIC parts',
     PENDING),
    ('docs/glossary.md',
     '- **`LD_PRELOAD`**: libraries loaded before all others, so they come first in the lookup',
     PENDING),
    ('docs/glossary.md',
     'on x86-64 only for code of the large',
     'tests/test_claims.py::test_who_patches_code_compiled_without_pic'),
    ('docs/glossary.md',
     'to, and copied variables; `-rdynamic` exports every global definition (for plugins that',
     PENDING),
    ('docs/glossary.md',
     'RPATH, `--enable-new-dtags` RUNPATH, and `-rpath` alone RUNPATH here (GNU ld, gold, lld and',
     PENDING),
    ('docs/glossary.md',
     '`search_cache/private-cache.sh`, and `libc.so.6` of every program (`LD_DEBUG=libs ./baseline64`:',
     PENDING),
    ('docs/glossary.md',
     'exec* (an offset fixed by the link; programs only).',
     PENDING),
    ('docs/glossary.md',
     "thread's control block and static TLS: `%fs` on x86-64, `%gs` on i386.",
     PENDING),
    ('docs/glossary.md',
     '**Static TLS block**: the TLS the loader sets up for every thread at start-up, for the program',
     PENDING),
    ('docs/glossary.md',
     '`./tlsopen ./libtlsie.so` (`thread_local/x86_64`): "cannot allocate memory in static TLS block".',
     PENDING),
    ('docs/glossary.md',
     "shared library's own uses of its exported names (all of them, or the functions only) to",
     PENDING),
    ('docs/glossary.md',
     'library keeps open to interposition; its uses of every other exported name are bound inside.',
     PENDING),
    ('docs/glossary.md',
     'entry), so that function pointers compare equal everywhere; with a protected function it makes',
     PENDING),
    ('docs/glossary.md',
     'libalpha.a` lists them); the link editor takes a member only to define a name still undefined where',
     PENDING),
    ('docs/glossary.md',
     'what needs it (GNU ld, gold; lld and mold search all archives).',
     PENDING),
    ('docs/glossary.md',
     '- **`--whole-archive`**: every member of the archives that follow',
     PENDING),
    ('docs/glossary.md',
     'report of the members taken and why, and where every section went.',
     PENDING),
    ('docs/glossary.md',
     "ld found the definition in a library that is only another library's NEEDED entry; name",
     PENDING),
    ('docs/glossary.md',
     'partial and full**: a `GNU_RELRO` segment made read-only after relocation; partial leaves the',
     PENDING),
    ('docs/glossary.md',
     '**BIND_NOW**: `FLAGS BIND_NOW` / `FLAGS_1 NOW`: bind every call before `main`.',
     PENDING),
    ('docs/glossary.md',
     '`[abi:cxx11]`): two `std::string`s, and two names for every function that takes or returns one.',
     PENDING),
    ('docs/glossary.md',
     'slot the loader fills for debuggers (programs only) | `baseline64` |',
     PENDING),
    ('docs/glossary.md',
     '| TEXTREL | some relocation writes into read-only code | `path_binding/deploy/libmarbet.so`',
     PENDING),
    ('docs/glossary.md',
     '| NULL | end of the table | every file; `baseline64` |',
     PENDING),
    ('docs/glossary.md',
     'an older version, `@` in nm, which a new link never picks.',
     PENDING),
    ('docs/glossary.md',
     '- **Rev**: format revision, always 1.',
     PENDING),
    ('docs/glossary.md',
     'LIBSIMPLE_1.0;` in the version script; for people and tools only, the loader matches versions by name',
     PENDING),
    ('docs/glossary.md',
     '| R / r | read-only data, global / local | `R _IO_stdin_used`,',
     PENDING),
    ('docs/glossary.md',
     'All of them can be seen in `readelf -lW',
     PENDING),
    ('docs/glossary.md',
     '| GNU_RELRO | 0x6474E552 | made read-only once the relocations are applied |',
     PENDING),
    ('docs/glossary.md',
     '`search_cache/Project/sharedLib/westro.o` (PIC) only in the debug sections |',
     PENDING),
    ('docs/glossary.md',
     'fit in 32 bits (non-PIC code; a shared object cannot hold it) | in code: `R_X86_64_32 .rodata.str1.1`',
     PENDING),
    ('docs/glossary.md',
     "kernel's table of programs that start files it cannot run itself; here a static `qemu-aarch64`",
     PENDING),
    ('docs/linkers.md',
     'GNU ld (bfd) links every demonstration.',
     PENDING),
    ('docs/linkers.md',
     'where `mk/common.mk` adds `-fuse-ld=NAME` to every Linux link: gcc then runs `ld.gold`,',
     PENDING),
    ('docs/linkers.md',
     "checkout's own build is not touched, and a tree is never linked by two linkers: the file `.linker`",
     PENDING),
    ('docs/linkers.md',
     "Windows program is linked by mingw's linker in every tree.",
     PENDING),
    ('docs/linkers.md',
     "produced: the demonstrations' own test modules, every `tests/test_*.py` but the tooling ones",
     PENDING),
    ('docs/linkers.md',
     'found, the causes, and the rows that hold with every linker.',
     PENDING),
    ('docs/linkers.md',
     "is 1 when a linker's checks could not run at all (pytest failed to start or collected",
     PENDING),
    ('docs/linkers.md',
     "1 min 54 s to 1 min 58 s of processor time in all (user and system, the four linkers'",
     PENDING),
    ('docs/linkers.md',
     'Of 105 checks, 76 hold with every linker; these 29 differ (the letters',
     PENDING),
    ('docs/linkers.md',
     'path_binding: text relocations patch the static part only | holds | F | F | H |',
     PENDING),
    ('docs/linkers.md',
     'path_binding: clients differ in first needed only | holds | holds | K | holds |',
     PENDING),
    ('docs/linkers.md',
     'Every linker built every deliverable.',
     PENDING),
    ('docs/linkers.md',
     "GNU ld puts into a program's `.dynsym` only those a dynamic relocation needs (`__gmon_start__`,",
     PENDING),
    ('docs/linkers.md',
     '`__bss_start`.** gold defines these markers in every output and, having default visibility,',
     PENDING),
    ('docs/linkers.md',
     '- **C. gold writes a version definition with only the base entry.** A library gold links',
     PENDING),
    ('docs/linkers.md',
     'The loader matches version names only, so binding is the same (`client_v2`',
     PENDING),
    ('docs/linkers.md',
     'through that same GOT entry (`R_386_GLOB_DAT` only); gold and lld give it a lazy PLT slot',
     PENDING),
    ('docs/linkers.md',
     "jumps through `%ebx` (`jmp *0x1028(%ebx)`), which only PIC code sets to the library's GOT.",
     PENDING),
    ('docs/linkers.md',
     'No flag changes this; only `-fPIC` code, which the demonstration',
     PENDING),
    ('docs/linkers.md',
     "and gcc passes `-dynamic-linker` for programs only (`gcc -###`). mold's library keeps",
     PENDING),
    ('docs/linkers.md',
     'and gdb shows the fault at `rip 0x16d0`, with only the library and the stack mapped.',
     PENDING),
    ('docs/linkers.md',
     '- The TLS models come out the same with all four: the same relocations, `STATIC_TLS`',
     PENDING),
    ('docs/linkers.md',
     'Only the name objdump gives the PLT entry',
     PENDING),
    ('docs/linkers.md',
     'older `SYMBOLIC` tag; lld writes `FLAGS SYMBOLIC` only; mold binds the uses inside without',
     PENDING),
    ('docs/linkers.md',
     'default one: both uses interposed); mold binds every use inside, the listed `who` included',
     PENDING),
    ('docs/linkers.md',
     'Only GNU ld and lld leave the listed names',
     PENDING),
    ('docs/linkers.md',
     "library's own definition (a protected symbol is never taken from elsewhere); the behaviour",
     PENDING),
    ('docs/linkers.md',
     "`protected/libcalls.so' may break pointer equality`` (on x86-64 they do not).",
     PENDING),
    ('docs/linkers.md',
     '`make copy-protected` fails with every linker',
     'tests/test_claims.py::test_every_linker_and_a_copy_of_a_protected_variable'),
    ('docs/linkers.md',
     'tests/test_startup.py tests/test_abi_releases.py`; all hold with GNU ld), differ in these',
     PENDING),
    ('docs/linkers.md',
     '- **M. gold cannot link a static PIE.** `gcc -static-pie',
     PENDING),
    ('docs/linkers.md',
     'writes no `GLOB_DAT` into `i386/auxv_nopie`, only `JUMP_SLOT`s; the test takes either.',
     PENDING),
    ('docs/linkers.md',
     'names (`_Z5greetB5cxx11v`, `_Z5greetv`), which every linker matches.',
     PENDING),
    ('docs/machine.md',
     "`tools/install-deps`) installs, from Debian's packages only: g++ with multilib (i386) support,",
     PENDING),
    ('docs/machine.md',
     'Where the kernel cannot (a 64-bit-only kernel: some virtual',
     PENDING),
    ('docs/machine.md',
     'itself (see "Looking at i386 programs on a 64-bit-only kernel" below).',
     PENDING),
    ('docs/machine.md',
     '## Looking at i386 programs on a 64-bit-only kernel',
     PENDING),
    ('docs/machine.md',
     '(`tools/i386-way` prints `emulated` there) runs every i386 program inside the user-mode emulator',
     PENDING),
    ('docs/machine.md',
     'line `/usr/bin/qemu-i386-static ./segwalk x`; only its name stays `segwalk`.',
     PENDING),
    ('docs/machine.md',
     'i386 program, its libraries and the loader, but every segment without `x` (`r--p` where the',
     PENDING),
    ('docs/machine.md',
     '- **Fixed addresses.** The emulator places every i386 mapping itself, the same way on',
     PENDING),
    ('docs/machine.md',
     'with randomisation on (2 here), moves them on every run.',
     PENDING),
    ('docs/machine.md',
     'The same bases on one machine, not on every one: see "Your addresses and the picture\'s"',
     PENDING),
    ('docs/machine.md',
     'A kernel with 32-bit support maps a vDSO into every i386 process, listed as `linux-gate.so.1`.',
     PENDING),
    ('docs/primer.md',
     '(`make`), then keep a terminal open beside this page: every listing quoted here comes from this',
     PENDING),
    ('docs/primer.md',
     'The [glossary](glossary.md) explains every tag, column and letter of the listings;',
     PENDING),
    ('docs/primer.md',
     'bytes in the file), `.symtab` and `.strtab` (every symbol, for tools and debuggers), `.dynsym`',
     PENDING),
    ('docs/primer.md',
     'Four `LOAD` segments (read-only headers and tables; code; read-only',
     PENDING),
    ('docs/primer.md',
     'says `EXEC` for a program at a fixed address (every program of the demonstrations is linked',
     PENDING),
    ('docs/primer.md',
     'Every tag is in the [glossary](glossary.md#readelf--d-tags).',
     PENDING),
    ('docs/primer.md',
     '**Where you see it.** Every demonstration; the process-side view',
     PENDING),
    ('docs/primer.md',
     "- **Binding**: `LOCAL` (only this file's code; a `static` function",
     PENDING),
    ('docs/primer.md',
     'everything (`nm`, `readelf -s`), and `.dynsym`, only what the loader needs: the exports',
     PENDING),
    ('docs/primer.md',
     'letters will not.) `nm -D libshlib.so.1` shows only the `T`, `D` and `B` names and the',
     PENDING),
    ('docs/primer.md',
     'holds what it imports, and of its own definitions only those that a shared library of its',
     PENDING),
    ('docs/primer.md',
     'with `-rdynamic` (`-Wl,--export-dynamic`): then every global definition of the program enters',
     PENDING),
    ('docs/primer.md',
     'name, so same-named functions in two libraries never collide).',
     PENDING),
    ('docs/primer.md',
     'relocations**, in `.rel.dyn` and `.rel.plt`, on x86-64 `.rela.dyn` and `.rela.plt`).',
     PENDING),
    ('docs/primer.md',
     'Position-independent code (`-fPIC`) never writes an absolute address into its',
     PENDING),
    ('docs/primer.md',
     'in the segment that is read and executed but never written; the GOT with the data:',
     PENDING),
    ('docs/primer.md',
     '`GNU_RELRO` makes `.got` read-only again once the loader has filled it;',
     PENDING),
    ('docs/primer.md',
     'Every later call jumps through the slot to',
     PENDING),
    ('docs/primer.md',
     'through the PLT and the GOT, the first time and every later time](lazy-binding.svg)',
     PENDING),
    ('docs/primer.md',
     '(`16273` is the process id, another one in every run.)',
     PENDING),
    ('docs/primer.md',
     '`LD_BIND_NOW=1` or `-z now` makes the loader fill every slot before `main`.',
     PENDING),
    ('docs/primer.md',
     "Every lookup follows the process's **lookup",
     PENDING),
    ('docs/primer.md',
     'Only the link editor prefers a global definition',
     PENDING),
    ('docs/primer.md',
     "library's `shlib_function` serve, by the link alone).",
     PENDING),
    ('docs/primer.md',
     'default, with the warnings "relocation in read-only section `.text\'" and "creating DT_TEXTREL',
     PENDING),
    ('docs/primer.md',
     '- calls only: a call is a 32-bit distance to a PLT',
     PENDING),
    ('docs/primer.md',
     'on the architecture. i386 `-fPIE` code reads every variable of unknown home through the',
     PENDING),
    ('docs/primer.md',
     'is the name given on the link line, path and all: `pathclient_rel` was linked with `../deploy/libmarbet.so`',
     PENDING),
    ('docs/primer.md',
     '(`libstdc++.so.6.0.30`); the **SONAME**, with the major version only, which programs record and the loader',
     PENDING),
    ('docs/primer.md',
     "`DT_RUNPATH` of the object that needs it (only for that object's own NEEDED entries);",
     PENDING),
    ('docs/primer.md',
     'other `LD_` variables and takes `LD_PRELOAD` only from the standard directories (`man',
     PENDING),
    ('docs/primer.md',
     'Every demonstration sits on the step where',
     PENDING),
    ('docs/primer.md',
     'capability" subdirectories (`tls`, `i686`, `sse2`) of every run-path directory before the directory',
     PENDING),
    ('docs/primer.md',
     'On a 64-bit-only kernel, `make deps` registers a statically',
     PENDING),
    ('docs/primer.md',
     'See [looking at i386 programs on a 64-bit-only kernel](machine.md#looking-at-i386-programs-on-a-64-bit-only-kernel).',
     PENDING),
    ('docs/primer.md',
     "Every program's `libc.so.6` is found in the",
     PENDING),
    ('docs/primer.md',
     '`path_binding/clientApp/pathclient_rel` | starts only where `../deploy` is next door |',
     PENDING),
    ('docs/primer.md',
     '(`LD_LIBRARY_PATH=../sharedLib ./cachedriver a`) | the only way before the cache is set up |',
     PENDING),
    ('docs/primer.md',
     '`search_cache/private-cache.sh`; `libc.so.6` of every program (`baseline/`) | a registered',
     PENDING),
    ('docs/primer.md',
     '`/lib64/ld-linux-x86-64.so.2 --inhibit-cache` | only what the cache does not know |',
     PENDING),
    ('docs/primer.md',
     'the loader matches a needed version by its name alone and never looks at it (lld and mold',
     PENDING),
    ('docs/primer.md',
     '`name@NODE` (one `@`): a kept older version, found only by programs that recorded it.',
     PENDING),
    ('docs/primer.md',
     '`first_function@LIBSIMPLE_2.0`. glibc does the same for its own functions: every program here needs `GLIBC_2.34` for',
     PENDING),
    ('docs/primer.md',
     'versions, so `readelf -V libvisctl.so` shows only what it needs from libc).',
     PENDING),
    ('docs/primer.md',
     'the loader adds the difference to when the DLL cannot have its preferred base:',
     PENDING),
    ('docs/primer.md',
     "![segwalk's process: every module's segments at their addresses](address-space.svg)",
     PENDING),
    ('docs/primer.md',
     'picture is one run under the emulator of a 64-bit-only kernel: on a kernel with 32-bit support,',
     PENDING),
    ('docs/primer.md',
     "`/proc/PID/maps` read from another shell shows every i386 address one page higher than segwalk's",
     PENDING),
    ('docs/primer.md',
     'For every thread, the loader and the thread library',
     PENDING),
    ('docs/primer.md',
     'as it is (`tests/test_claims.py` holds each',
     'tests/test_claims.py::test_the_link_editor_relaxes_global_dynamic_in_a_program'),
    ('docs/primer.md',
     'Works in every case, including a library opened with',
     PENDING),
    ('docs/primer.md',
     '(`TPOFF`) and adds the **thread pointer**: `%fs` on x86-64, `%gs` on i386.',
     PENDING),
    ('docs/primer.md',
     'at a fixed distance from the thread pointer in every thread, that is, in the **static TLS',
     PENDING),
    ('docs/primer.md',
     'exec**: the offset is fixed by the link itself; only a program can do that, for its own',
     PENDING),
    ('docs/primer.md',
     'Initial exec is right for a library that is always loaded at start-up (linked, or in `LD_PRELOAD`),',
     PENDING),
    ('docs/primer.md',
     '**Where you see it.** `thread_local/` (every model on x86-64 and i386, `tlsthreads`,',
     PENDING),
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
     PENDING),
    ('docs/primer.md',
     'interposition of one function and a hidden one that cannot be; `static_namespaces/` a library',
     PENDING),
    ('docs/primer.md',
     '`deepbind_unexported` (a definition the loader cannot see does not interpose).',
     PENDING),
    ('docs/primer.md',
     '- an **object file** (`.o`) is always linked in, whole: its definitions are',
     PENDING),
    ('docs/primer.md',
     'searched where it stands: a **member** is taken only if it defines a name on the undefined',
     PENDING),
    ('docs/primer.md',
     "link editor reaches it, and a library that is only another library's NEEDED entry is not",
     PENDING),
    ('docs/primer.md',
     'GNU ld records a library as NEEDED only if',
     'tests/test_claims.py::test_gcc_passes_as_needed_and_gnu_ld_drops_a_library_named_too_early'),
    ('docs/primer.md',
     'or one is named twice. lld and mold remember every archive and search them all for every',
     PENDING),
    ('docs/primer.md',
     '`-Wl,--whole-archive` takes every member (the member `unused.o` of `libalpha.a`,',
     PENDING),
    ('docs/primer.md',
     '"linked in" is the point: an archive member that is never taken is never seen, so a duplicate',
     PENDING),
    ('docs/primer.md',
     'With `-ffunction-sections` every function has its own, and `-Wl,--gc-sections`',
     PENDING),
    ('docs/primer.md',
     'addresses in a shared object (`03_recompile_fpic`: on x86-64 an error, on i386 a text relocation',
     PENDING),
    ('docs/primer.md',
     'chain_by_order` (three archives, by their order alone), `tools/exercise show map_provider`',
     PENDING),
    ('docs/primer.md',
     '`auxv_static`: IRELATIVE only',
     'tests/test_readme_tables.py::test_startup_four_ways_table_is_what_the_files_hold'),
    ('docs/primer.md',
     'from a start file that gcc adds to every program',
     'tests/test_claims.py::test_start_files_each_kind_of_program_gets'),
    ('docs/primer.md',
     "program's initialisers (`DT_PREINIT_ARRAY`, programs only, then `DT_INIT_ARRAY`), calls `main`",
     PENDING),
    ('docs/primer.md',
     'prints every step (`./order`)',
     'tests/test_readme_tables.py::test_startup_order_listing_is_what_order_prints'),
    ('docs/primer.md',
     'puts what the loader fills in before `main` and never again',
     'tests/test_claims.py::test_relro_covers_what_the_primer_lists'),
    ('docs/primer.md',
     '`-z now` asks the loader to bind every call before `main` (`BIND_NOW`), and',
     PENDING),
    ('docs/primer.md',
     'asks for a stack that cannot be executed',
     'tests/test_claims.py::test_an_object_without_the_stack_note_as_the_primer_says'),
    ('docs/primer.md',
     'system you support: its versions are defined by every newer one too.',
     PENDING),
    ('docs/primer.md',
     "The loader's work is the same everywhere: a `JUMP_SLOT` relocation per function,",
     PENDING),
    ('docs/primer.md',
     'the PC thunk (`call`, `add`) because its code cannot read its own address.',
     PENDING),
    ('docs/primer.md',
     'relocations and symbol versions are the same everywhere** (chapters 4 and 6).',
     PENDING),
    ('docs/primer.md',
     "Only glibc's oldest version name differs:",
     PENDING),
    ('docs/primer.md',
     'while lld refuses it, and every one of the four refuses',
     'tests/test_claims.py::test_who_patches_code_compiled_without_pic'),
    ('docs/primer.md',
     "tree's compiler, so what still differs is what only one processor has: i386's PC thunk,",
     PENDING),
    ('docs/processors.md',
     'A step that one processor cannot build is left out alone, with its reason',
     PENDING),
    ('docs/processors.md',
     "is linked by the host's lld, which links for every processor.",
     PENDING),
    ('docs/processors.md',
     'only warns at `make copy-protected`',
     'tests/test_call_binding.py::test_a_program_may_not_copy_a_protected_variable'),
    ('docs/processors.md',
     "The checkout's own build never reads `ARCH`: with or without the trees",
     PENDING),
    ('docs/processors.md',
     "`tools/install-arch-deps ARCH`, run by `make ARCH=...` and never by `make deps`, fetches Debian's cross",
     PENDING),
    ('docs/processors.md',
     '`gcc-multilib`, which the i386 build needs, conflicts with every gcc cross compiler package (both would',
     PENDING),
    ('docs/processors.md',
     "build and on each processor's tree and groups every difference by its reason (`tools/compare-archs`;",
     PENDING),
    ('docs/processors.md',
     "What differs is what one processor alone has: the host's ldconfig lists no AArch64",
     PENDING),
    ('docs/testing.md',
     'building: first the tests marked `exclusive`, alone, then the rest side by side on every',
     PENDING),
    ('docs/testing.md',
     "demonstration's tree in temporary directories, never the checkout.",
     PENDING),
    ('docs/testing.md',
     'Further modules check the tour (`test_tour.py`: every command it prints, typed again in its',
     PENDING),
    ('docs/testing.md',
     '`test_docs.py` also types again every listing',
     'tests/test_docs.py::test_primer_listing_prints_what_it_quotes'),
    ('docs/testing.md',
     'Side by side (`tests/conftest.py`), every test must hold whatever runs beside',
     PENDING),
    ('docs/testing.md',
     'What is expensive and only read is made once per run for all workers:',
     PENDING),
    ('docs/testing.md',
     'something shared is not counted as its own; what was never measured goes first).',
     PENDING),
    ('docs/testing.md',
     '- **Build.** `make` writes only the build outputs beside their sources.',
     PENDING),
    ('docs/testing.md',
     "(Debian 13's Wine 10 aborts when it is set at all).",
     PENDING),
    ('docs/testing.md',
     '`stop` ends every Wine process of the prefix, removes',
     PENDING),
    ('docs/testing.md',
     "directory; the run's one Wine prefix, shared by every test that runs Windows programs, is",
     PENDING),
    ('docs/testing.md',
     'group, pytest included; a SIGTERM sent to make alone is not passed on (GNU make 4.3): make',
     PENDING),
    ('docs/testing.md',
     'picture or nothing: text from the report that XML cannot hold (control characters, bytes that',
     PENDING),
    ('docs/testing.md',
     '`tools/compare-linkers` writes only below `.linkers/`; `make LINKER=...`',
     PENDING),
    ('docs/toolchain.md',
     '| `__libc_start_main` (all programs) | `GLIBC_2.34` | `GLIBC_2.34`',
     PENDING),
    ('docs/toolchain.md',
     '| undefined dynamic symbols of every library | weak `_ITM_deregisterTMCloneTable`,',
     PENDING),
    ('docs/toolchain.md',
     '12: two `NOTE`s (the ABI tag moves to the read-only data and gets its own) |',
     PENDING),
    ('docs/toolchain.md',
     '| a library with no version sections at all, for a client that needs versions of',
     PENDING),
    ('docs/toolchain.md',
     'opened with `dlopen` (measured) | 1712 bytes on x86-64, 1708 on i386 | 1664 bytes on x86-64',
     PENDING),
    ('docs/toolchain.md',
     '0x40000000, its interpreter at 0x3f7ca000, the same in every run; no vDSO | mapped at 0x400000,',
     PENDING),
    ('docs/toolchain.md',
     '`__libc_start_main` the version `GLIBC_2.34`, on x86-64 and on i386 alike.',
     PENDING),
    ('docs/toolchain.md',
     '`libdl.so.2`), and keeps its NEEDED `libdl.so.2` only because it is linked with `-Wl,--no-as-needed`.',
     PENDING),
    ('docs/toolchain.md',
     '`__cxa_finalize` (`GLIBC_2.1.3` on i386, `GLIBC_2.2.5` on x86-64) and `__gmon_start__` (`crti.o`) they',
     PENDING),
    ('docs/toolchain.md',
     '2.44 for shared objects (`ld -shared --verbose`) only PROVIDEs `_edata`, `_end` and `__bss_start`,',
     PENDING),
    ('docs/toolchain.md',
     'link script assigns them: `nm baseline64` shows all three) but does not export them; in',
     PENDING),
    ('docs/toolchain.md',
     'a loadable segment of its own, between a read-only one (headers, dynamic symbols, relocations)',
     PENDING),
    ('docs/toolchain.md',
     'would write one, but it records the build path of every object).',
     PENDING),
    ('abi_releases/README.md',
     'A program built on the older system needs only older versions, which the newer system',
     PENDING),
    ('abi_releases/README.md',
     'leaves out: `make -C abi_releases abidiff`, the only step that uses it, installs it when',
     PENDING),
    ('abi_releases/README.md',
     'Each keeps every older version of `first_function`',
     'tests/test_claims.py::test_stage_four_adds_a_new_version_of_an_existing_name'),
    ('baseline/README.md',
     'It is the starting point against which every other demonstration adds one thing.',
     PENDING),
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
     PENDING),
    ('duplicate_symbols/README.md',
     "first, and lazy binding looks `shlib_function` up only at its first call, `libfirst.so.1`'s",
     PENDING),
    ('duplicate_symbols/README.md',
     '`clientApp/dupclient`, the program does not start ("cannot open shared object file", status 127).',
     PENDING),
    ('dynamic_cost/README.md',
     'x86-64 only: valgrind runs i386 programs on a kernel',
     PENDING),
    ('dynamic_cost/README.md',
     "(`PATH`, `LC_ALL`, `LANG`): glibc's start-up reads every environment variable, some 500 instructions",
     PENDING),
    ('dynamic_cost/README.md',
     '`tests/test_dynamic_cost.py` checks those on every run.',
     PENDING),
    ('dynamic_cost/README.md',
     'three to about two million; in dynamic C++ nearly all of them in the loader, most of those',
     PENDING),
    ('dynamic_cost/README.md',
     'three entries, at their first call; with `-z now` all 2,000 before `main`: about ten times',
     PENDING),
    ('dynamic_cost/README.md',
     '`default/`, `hidden/` (`-fvisibility=hidden`, only `run_chain` exported) and `symbolic/`',
     PENDING),
    ('dynamic_cost/README.md',
     '`scripted/` (version script `src/widgets.map`: only `make_widget` exported); `LD_LIBRARY_PATH=scripted',
     PENDING),
    ('dynamic_cost/README.md',
     'LINKER=gold` the lesson builds `relr/pointers_rela` only.',
     PENDING),
    ('export_control/README.md',
     '`shlibexports.h`, SONAME `libshlib.so.1`, NEEDED `libc.so.6` only) holds one symbol of each kind:',
     PENDING),
    ('export_control/README.md',
     '`shlib_static_function`, `nshlibStaticVariable` | `.symtab` only, local |',
     PENDING),
    ('export_control/README.md',
     '`shlib_nonstatic_hidden_function` | `.symtab` only, local |',
     PENDING),
    ('export_control/README.md',
     '6(x+y)·`nShlibNonStaticVariable` from the exported one, all modulo 2^32: 45 for 1, 2 with the variable',
     PENDING),
    ('export_control/README.md',
     '`first_function`, `second_function` and `third_function`, all global in the source.',
     PENDING),
    ('export_control/README.md',
     'one anonymous node, exports `first_function` alone and makes everything else local: no',
     PENDING),
    ('export_control/README.md',
     "handle searches that library and its dependencies only, while the library's `R_386_JUMP_SLOT`",
     PENDING),
    ('export_control/README.md',
     'The hidden function, reached by a direct call, cannot be replaced.',
     PENDING),
    ('link_errors/README.md',
     'Each case differs from its fix by the fix alone (`make -n broken` and `make -n -B`',
     PENDING),
    ('link_errors/README.md',
     'them (`main.o -L. -ll`). lld and mold remember every archive and link either order.',
     PENDING),
    ('link_errors/README.md',
     '`main.o` calls `b`, from `libb.so`, but names only `liba.so` (which needs `libb.so`).',
     PENDING),
    ('link_errors/README.md',
     "A library reached only as another library's need is not searched",
     PENDING),
    ('link_errors/README.md',
     'code holds the absolute address of a string; on x86-64 that is an `R_X86_64_32` relocation,',
     PENDING),
    ('link_errors/README.md',
     'Fix: `extern int counter;` in all files but one (`static_linking/03_weak_common`',
     PENDING),
    ('link_errors/README.md',
     'Fix: the section in the source (`RW` with every linker and tool chain).',
     PENDING),
    ('link_errors/README.md',
     "compiler writes `Shape`'s vtable and typeinfo only in the file that defines it, `shape.cpp`",
     PENDING),
    ('link_errors/README.md',
     'from the instruction (`R_X86_64_PC32`), which cannot span the table: "relocation truncated',
     PENDING),
    ('link_errors/README.md',
     'grep bss`) or `-mcmodel=large` (`app-large`: all data so).',
     PENDING),
    ('link_errors/README.md',
     'program, `-lsquare`, and in the `-L` directory only the x86-64 `lib64/libsquare.so`: GNU',
     PENDING),
    ('link_errors/README.md',
     'driver\'s arguments; gold and mold link ELF files only, and the table marks them "n/a" there.',
     PENDING),
    ('link_errors/README.md',
     'below are made by `tools/link-errors`, which runs every broken command with GNU ld, gold, lld',
     PENDING),
    ('link_errors/README.md',
     "that GNU ld names each case's fault and that every linker builds every fixed version.",
     PENDING),
    ('link_errors/README.md',
     'fails | `` ld.lld: error: relocation R_X86_64_32 cannot be used against local symbol; recompile',
     PENDING),
    ('link_errors/README.md',
     "greeting-nopic32.o: warning: relocation in read-only section `.text' ``<br>`` /usr/bin/ld:",
     PENDING),
    ('link_errors/README.md',
     'fails | `` ld.lld: error: relocation R_386_32 cannot be used against local symbol; recompile',
     PENDING),
    ('lto/README.md',
     "loads GCC's plugin (`liblto_plugin.so`), hands it every LTO object, and links the machine code",
     PENDING),
    ('lto/README.md',
     'Every command below is typed in `lto/`.',
     PENDING),
    ('lto/README.md',
     'and `inline_plain`; `ticker_*`, whose `on_tick` only assembly reaches; `parts_auto` |',
     PENDING),
    ('lto/README.md',
     '12), and the tests compare them on that compiler only.',
     PENDING),
    ('lto/README.md',
     'GIMPLE, and an empty `.text`: no machine code at all.',
     PENDING),
    ('lto/README.md',
     'For an LTO member, `ar` can list the symbols only through the plugin.',
     PENDING),
    ('lto/README.md',
     '`ar` says what it cannot do, and writes an index that lists',
     PENDING),
    ('lto/README.md',
     '(`app_nolto`) links, and is optimised across files all the same: gcc hands the linker the',
     PENDING),
    ('lto/README.md',
     '`tools/lto-linkers` runs every case with each linker and runs what',
     PENDING),
    ('lto/README.md',
     'Please make sure you added -flto not only for creating object files but also',
     PENDING),
    ('lto/README.md',
     'A function that only assembly refers to is removed: the',
     PENDING),
    ('lto/README.md',
     'exported functions are its interface: LTO keeps every one, used or not.',
     PENDING),
    ('lto/README.md',
     '| `libshapes_default.so` | `-flto` | all four | kept, exported |',
     PENDING),
    ('lto/README.md',
     '`PWD=/proc/self/cwd`, which names it the same way in every directory: two build directories give',
     PENDING),
    ('lto/README.md',
     'LINKER=lld`), `make` builds the objects and archives only; in one linked by mold, `ticker_undefined`',
     PENDING),
    ('overloads/README.md',
     'is in the dynamic symbol table, which defines only `_ZSt4cout` (copied into the program',
     PENDING),
    ('overloads/README.md',
     '`--as-needed` keeps out the `libm` that g++ adds to every link.',
     PENDING),
    ('overloads/README.md',
     "initial contents from `libstdc++.so.6` into it; every reference, the library's own included,",
     PENDING),
    ('overloads/README.md',
     'position-independent executable does not escape it everywhere.',
     PENDING),
    ('overloads/README.md',
     "On x86-64, GCC's `-fPIE` code still addresses",
     PENDING),
    ('path_binding/README.md',
     'x86-64 in the large code model (`-mcmodel=large`): every address is a 64-bit immediate (`R_X86_64_64`),',
     PENDING),
    ('path_binding/README.md',
     'any other directory | does not start | starts only with `LD_LIBRARY_PATH` naming a deploy',
     PENDING),
    ('path_binding/README.md',
     'usual small code model goes into a shared object only as far as it calls: the Makefile also',
     PENDING),
    ('runtime_inspector/README.md',
     '(`sharedLib2/export/sharedLib2Functions.h` gives only the type `PFUNC`).',
     PENDING),
    ('runtime_inspector/README.md',
     'The report comes from `dl_iterate_phdr`: for every module, the program (empty name, base',
     PENDING),
    ('runtime_inspector/README.md',
     'Only exact values have a text; any other',
     PENDING),
    ('runtime_inspector/README.md',
     'If `libdemo2.so` cannot be opened, segwalk prints `Failed loading',
     PENDING),
    ('runtime_inspector/README.md',
     'used, so `../sharedLib1/libdemo1.so` is found only from `driverApp`; the program itself',
     PENDING),
    ('runtime_inspector/README.md',
     'with 32-bit support, randomisation moves them on every run (the picture was drawn from a report',
     PENDING),
    ('runtime_inspector/README.md',
     'more libraries installed has a larger cache and every library lower by the difference, while',
     PENDING),
    ('runtime_inspector/README.md',
     "shows the host's mappings, and under the emulator every i386 address is higher than segwalk's",
     PENDING),
    ('search_cache/README.md',
     'starts from any directory with no search path at all.',
     PENDING),
    ('search_cache/README.md',
     '`search_cache/private-cache.sh LIBDIR COMMAND...` does it for one command only, as root: in a private mount namespace',
     PENDING),
    ('self_exec/README.md',
     'It has no SONAME, needs only `libc.so.6`, and exports `main` and',
     PENDING),
    ('self_exec/README.md',
     'loader ignores its interpreter and entry point and only `printMessage` runs.',
     PENDING),
    ('self_exec/README.md',
     'in a file (fully buffered there) the line was never written.',
     PENDING),
    ('startup/README.md',
     'Every file is built twice from the sources',
     PENDING),
    ('startup/README.md',
     'for one process); `auxv_nopie` is at 0x400000 every time, its interpreter not. i386 programs',
     PENDING),
    ('startup/README.md',
     'On a 64-bit-only kernel the emulator, qemu-i386, is',
     PENDING),
    ('startup/README.md',
     "IRELATIVE only (the C library's ifuncs)",
     'tests/test_readme_tables.py::test_startup_four_ways_table_is_what_the_files_hold'),
    ('startup/README.md',
     "`libc.so.6` runs them, after the loader has run every library's.",
     PENDING),
    ('startup/README.md',
     '`.got` with every PLT slot',
     'tests/test_readme_tables.py::test_startup_got_table_is_what_the_programs_print'),
    ('startup/README.md',
     '(`FLAGS BIND_NOW`, `FLAGS_1 NOW`) and then protects all of it; `-fno-plt` calls through the',
     PENDING),
    ('startup/README.md',
     'Every program has a GNU_STACK segment without',
     PENDING),
    ('static_linking/README.md',
     'An object is always linked in; an archive is searched where',
     PENDING),
    ('static_linking/README.md',
     '`-Wl,--trace` lists every file the link editor opened.',
     PENDING),
    ('static_linking/README.md',
     'needs nothing from `libextra.a` and `extra.o` is never taken (`./app`: "origin() is main.o\'s").',
     PENDING),
    ('static_linking/README.md',
     'strong `greeting` in the archive `libstrong.a` is never taken (`weak_archive`: "weak default").',
     PENDING),
    ('static_linking/README.md',
     'of the exercises `chain_by_order` (the order alone, no group) and `map_provider` (the',
     PENDING),
    ('static_linking/README.md',
     'value): lld and mold link `make once` (they search every archive for every undefined name, whatever',
     PENDING),
    ('static_namespaces/README.md',
     'Their `staticlib.cpp` differ only in the two constants that `staticlib_first_function`',
     PENDING),
    ('static_namespaces/README.md',
     'Every function prints its own name with `puts`',
     PENDING),
    ('static_namespaces/README.md',
     '`RTLD_GLOBAL` (or `RTLD_LOCAL` after `-local`), and calls every function; it finds them through a RUNPATH',
     PENDING),
    ('static_namespaces/README.md',
     'The namespaced functions never collide (`purposefully_identical_function_name`',
     PENDING),
    ('symbol_versions/README.md',
     'A program records, for every function it imports, the version node',
     PENDING),
    ('symbol_versions/README.md',
     'bound by name, provided it has a version table at all (it has one as soon as it uses a versioned',
     PENDING),
    ('thread_local/README.md',
     'on x86-64 only.',
     'no rule: what this lesson builds (descriptors in x86_64/ alone)'),
    ('thread_local/README.md',
     '(programs only) |',
     'tests/test_thread_local.py::test_each_model_leaves_its_relocations_flag_and_code'),
    ('thread_local/README.md',
     "and in the program's own `own_steps`; each sees only its own counts, and the main thread's",
     PENDING),
    ('thread_local/README.md',
     'out one block per thread for the program and every library loaded with it, and adds a',
     PENDING),
    ('thread_local/README.md',
     'pointer; a library opened later with `dlopen` only fits if the reserve still has room.',
     PENDING),
    ('thread_local/README.md',
     'that is `512` bytes, on x86-64 and i386',
     'tests/test_thread_local.py::test_the_reserve_is_the_tunable_default'),
    ('thread_local/README.md',
     'a block of up to 1712 bytes loads on x86-64',
     'tests/test_thread_local.py::test_the_reserve_is_the_tunable_default'),
    ('windows_registration/README.md',
     '`GetProcAddress` for `DllRegisterServer` (with only the library name) or `DllUnregisterServer`',
     PENDING),
    ('windows_registration/README.md',
     'Started with no argument at all it prints the line `Usage: regdrive',
     PENDING),
    ('windows_registration/README.md',
     'exports both entry points, `register_only.dll` only `DllRegisterServer`, and `failing_component.dll`',
     PENDING),
    ('windows_registration/README.md',
     'which shows that `regdrive` frees the library on every path after loading it.',
     PENDING),
    ('windows_registration/README.md',
     '32-bit support, and under qemu-i386 on a 64-bit-only one.',
     PENDING),
    ('windows_registration/README.md',
     '`QEMU_RESERVED_VA=0x7fff0000` under the emulator (otherwise every Wine process takes about a minute;',
     PENDING),
    ('windows_registration/README.md',
     'prefix (`tools/winerun-boot-done.c`): otherwise every program started from Linux starts the',
     PENDING),
    ('windows_registration/README.md',
     "would otherwise start itself a second time before every program, a tenth of the program's time",
     PENDING),
    ('windows_registration/README.md',
     'out: `wine` typed by hand runs without them, only slower.',
     PENDING),
    ('abi_releases/tour.sh',
     '(exit status 4: a change); stages 3 and 4 keep every old version of first_function, so nothing',
     PENDING),
    ('baseline/tour.sh',
     "Before any library of its own, a program's only NEEDED entry is libc.so.6: no run path,",
     PENDING),
    ('baseline/tour.sh',
     'Its dynamic symbols: only what it imports (U) and the weak references',
     PENDING),
    ('baseline/tour.sh',
     'The only version it needs is that of the start-up',
     PENDING),
    ('call_binding/tour.sh',
     'bind the call only',
     'tests/test_call_binding.py::test_each_build_shows_what_it_binds_inside'),
    ('duplicate_symbols/tour.sh',
     "into libsecond.so.1 first, but the loader looks every name up in NEEDED order, so libfirst.so.1's",
     PENDING),
    ('export_control/tour.sh',
     'anonymous node defines no version: readelf -V finds only the version libc.so.6 must supply.',
     PENDING),
    ('link_errors/tour.sh',
     'lld and mold keep every archive in mind: the same order links.',
     PENDING),
    ('link_errors/tour.sh',
     'compiled with -fno-pic: its 32-bit absolute address cannot reach a program that the kernel starts',
     PENDING),
    ('link_errors/tour.sh',
     'An i386 link that finds only the x86-64 library:',
     PENDING),
    ('link_errors/tour.sh',
     "greet's address from __imp___Z5greetv, a slot that only the DLL's import library defines.",
     PENDING),
    ('link_errors/tour.sh',
     "The four linkers' messages for every case: the table in link_errors/README.md",
     PENDING),
    ('lto/tour.sh',
     'Its own symbol table holds a marker only; nm lists scale through the plugin.',
     PENDING),
    ('lto/tour.sh',
     'finds no plugin says so and indexes the marker only; the link then cannot find scale (the',
     PENDING),
    ('lto/tour.sh',
     'on_tick is reached only through assembly: LTO removes it, and',
     PENDING),
    ('overloads/tour.sh',
     'parameter lists becomes two symbols that differ only in their mangled names; class members',
     PENDING),
    ('overloads/tour.sh',
     'of its own: no _ZZ...__FUNCTION__ constants, only an unnamed string.',
     PENDING),
    ('overloads/tour.sh',
     "from libstdc++.so.6 into the program's .bss, and every user of cout, the library included,",
     PENDING),
    ('path_binding/tour.sh',
     'static part for x86-64 in the large code model: every address is a 64-bit immediate, so it',
     PENDING),
    ('path_binding/tour.sh',
     'two clients differ in their first NEEDED entry only; both carry the RUNPATH, and no RPATH.',
     PENDING),
    ('path_binding/tour.sh',
     'starts; LD_LIBRARY_PATH rescues the bare name only, since a path is never searched for.',
     PENDING),
    ('runtime_inspector/tour.sh',
     'no trace in the dynamic symbols: the name is only a string for dlsym.',
     PENDING),
    ('runtime_inspector/tour.sh',
     'With two arguments, dl_iterate_phdr walks every module: the program (name empty, base',
     PENDING),
    ('search_cache/tour.sh',
     "The loader's cache (needs root, so only the commands here): in a private mount",
     PENDING),
    ('self_exec/tour.sh',
     'ignores its interpreter and entry point, and only printMessage runs.',
     PENDING),
    ('startup/tour.sh',
     'A 64-bit-only kernel starts i386 programs through',
     PENDING),
    ('startup/tour.sh',
     'i386, on this kernel (64-bit only: binfmt_misc starts i386 programs through',
     PENDING),
    ('startup/tour.sh',
     'Its only relocations need no symbol.',
     PENDING),
    ('static_linking/tour.sh',
     'searched where it stands, and a member is taken only for a name still undefined there.',
     PENDING),
    ('static_linking/tour.sh',
     '--whole-archive takes every member, unused.o too (nothing refers',
     PENDING),
    ('static_linking/tour.sh',
     'Nothing needs extra.o, so it is never taken, and no error arises:',
     PENDING),
    ('static_linking/tour.sh',
     'the name, so the strong one in an archive is never taken.',
     PENDING),
    ('static_linking/tour.sh',
     '--gc-sections drop what nothing reaches; --icf=all (lld here; GNU ld has none) folds identical',
     PENDING),
    ('static_namespaces/tour.sh',
     "Alone, each library's summing function runs",
     PENDING),
    ('static_namespaces/tour.sh',
     'The namespaced functions never collide: 343 and 8.',
     PENDING),
    ('static_namespaces/tour.sh',
     'with no symbolic binding and libc.so.6 as the only NEEDED entry. binutils also sets DF_TEXTREL',
     PENDING),
    ('static_namespaces/tour.sh',
     'exported names of both, compared by comm (the names alone: nm -j): in the first column the names',
     PENDING),
    ('static_namespaces/tour.sh',
     "file-local function is in the static symbol table only; helper_extras.o's functions are not",
     PENDING),
    ('symbol_versions/tour.sh',
     'A program records the version node of every function it imports; the loader binds',
     PENDING),
    ('symbol_versions/tour.sh',
     'The library of the last stage keeps every older node: the old first_function',
     PENDING),
    ('thread_local/tour.sh',
     'The same program with the library of every other model: the same copies.',
     PENDING),
    ('thread_local/tour.sh',
     'module and an offset (global dynamic), the module alone (local dynamic), an offset from the',
     PENDING),
    ('windows_registration/tour.sh',
     'the tour keeps its Wine prefix in $wr_cache, so only the first run spends half a minute',
     PENDING),
    ('windows_registration/tour.sh',
     'A library name alone registers; the companion says when',
     PENDING),
    ('windows_registration/tour.sh',
     'A name that cannot be loaded is echoed unchanged; with',
     PENDING),
    ('docs/tour/archs.sh',
     'Every check of the suite on every processor',
     'no rule: names what make compare-archs runs'),
    ('docs/tour/linkers.sh',
     'GNU ld links every demonstration; mold and lld, given',
     PENDING),
    ('docs/tour/linkers.sh',
     'in a shared object too; mold makes PT_INTERP only when told which loader to name (-I,',
     PENDING),
    ('docs/tour/linkers.sh',
     "kernel starts mold's library with no loader at all: nothing relocates it, and the first",
     PENDING),
    ('docs/tour/linkers.sh',
     'The loader uses only the names.',
     PENDING),
    ('docs/tour/linkers.sh',
     'Every difference, check by check: make compare-linkers',
     PENDING),
    ('abi_releases/exercises/greeter_both_abis/task.md',
     '`abi_releases/string_abi/new/libgreet.so` defines `greet[abi:cxx11]()` only, so a caller compiled with `-D_GLIBCXX_USE_CXX11_ABI=0`',
     PENDING),
    ('baseline/exercises/baseline_pie/task.md',
     'first loadable segment starts at 0x400000 in every run.',
     PENDING),
    ('call_binding/exercises/calls_protected_value/task.md',
     'from the source instead: give `shared_value` alone protected visibility in `src/calls.cpp`',
     PENDING),
    ('call_binding/exercises/calls_protected_value/task.md',
     'both programs, with and without the interposer, on x86-64 and i386.',
     PENDING),
    ('call_binding/exercises/deepbind_unexported/task.md',
     'deepbind_unexported: a definition the loader cannot see does not interpose',
     PENDING),
    ('call_binding/exercises/deepbind_unexported/task.md',
     'Change the link of `deepbind` only (no source changes) so that, started',
     PENDING),
    ('duplicate_symbols/exercises/dupclient_second_wins/task.md',
     "`libfirst.so.1`'s serves, because the loader looks every name up in the order of the NEEDED",
     PENDING),
    ('duplicate_symbols/exercises/dupclient_second_wins/task.md',
     'instead, by changing the link of `dupclient` only (no source file changes).',
     PENDING),
    ('duplicate_symbols/exercises/dupclient_second_wins/task.md',
     'Every other function must still come from',
     PENDING),
    ('export_control/exercises/visctl_attributes/task.md',
     '`export_control/script_visibility/libvisctl.so` exports `first_function` alone because the version script `visctl.map`',
     PENDING),
    ('export_control/exercises/visctl_attributes/task.md',
     'library, runs the probe, and links the object alone into a library of its own (no version',
     PENDING),
    ('link_errors/exercises/nopic_x86_64/task.md',
     '(with a text relocation), and refuses the same on x86-64:',
     PENDING),
    ('link_errors/exercises/nopic_x86_64/task.md',
     'To make the link work, change only how the code addresses memory: read',
     PENDING),
    ('lto/exercises/lto_keep_on_tick/task.md',
     '# lto_keep_on_tick: a function that only assembly reaches, kept through LTO',
     PENDING),
    ('overloads/exercises/overloads_no_copy/task.md',
     'Linking with `-pie` alone, without `-fPIE`, is not enough: the',
     PENDING),
    ('overloads/exercises/overloads_no_copy/task.md',
     'This holds on i386 only.',
     PENDING),
    ('overloads/exercises/overloads_no_copy/task.md',
     "On x86-64, GCC's `-fPIE` code still reaches external",
     PENDING),
    ('path_binding/exercises/pathclient_everywhere/task.md',
     'pathclient_everywhere: both path-bound clients start from every directory',
     PENDING),
    ('path_binding/exercises/pathclient_everywhere/task.md',
     'So `pathclient_rel` starts only from `clientApp/`, and `pathclient_bare`',
     PENDING),
    ('path_binding/exercises/pathclient_everywhere/task.md',
     'Make both start from every directory, with no `LD_LIBRARY_PATH`,',
     PENDING),
    ('runtime_inspector/exercises/segwalk_origin/task.md',
     'anywhere but `driverApp/`, it does not start at all (try `cd .. && driverApp/segwalk`).',
     PENDING),
    ('runtime_inspector/exercises/segwalk_origin/task.md',
     'that it starts, and opens `libdemo2.so`, from every directory: `driverApp/`, `runtime_inspector/`',
     PENDING),
    ('search_cache/exercises/cachedriver_runpath/task.md',
     "path: it needs `libwestro.so.1` and finds it only through `LD_LIBRARY_PATH` or the loader's",
     PENDING),
    ('self_exec/exercises/selfexec_arguments/task.md',
     'So `./libselfexec.so a b` cannot tell how it was started.',
     PENDING),
    ('self_exec/exercises/selfexec_arguments/task.md',
     "(the count, then every argument, the program's own path first),",
     PENDING),
    ('startup/exercises/startup_priorities/task.md',
     'with every other line where it was.',
     PENDING),
    ('startup/exercises/startup_priorities/task.md',
     'priority orders the constructors of one file, never those of two.',
     PENDING),
    ('static_linking/exercises/chain_by_order/task.md',
     'chain_by_order: link three archives by their order alone',
     PENDING),
    ('static_linking/exercises/chain_by_order/task.md',
     'A group costs the link editor a search of every archive until nothing new is taken,',
     PENDING),
    ('static_linking/exercises/chain_by_order/task.md',
     "The check rebuilds with every link traced (the linker's `-t`: each",
     PENDING),
    ('static_linking/exercises/map_provider/task.md',
     '`nm` lists what each member defines, but only the link editor knows which members',
     PENDING),
    ('static_linking/exercises/map_provider/task.md',
     'the map names it (`ARCHIVE(MEMBER)`), as the only line of the new file `static_linking/06_three_archives/provider.txt`.',
     PENDING),
    ('symbol_versions/exercises/libsimple_4_0/task.md',
     '`libsimple/simple.cpp` for stage 4), and keep every older client working against the new',
     PENDING),
    ('symbol_versions/exercises/libsimple_4_0/task.md',
     'version definitions and dynamic symbols, and starts every client (`client_v1_0`, `client_v1_1`,',
     PENDING),
    ('thread_local/exercises/tls_descriptors_i386/task.md',
     'descriptors (`-mtls-dialect=gnu2`) for x86-64 only, in `x86_64/descriptors/`. i386 has',
     PENDING),
    ('thread_local/exercises/tlsie_default_model/task.md',
     './libtlsie.so` (from `thread_local/x86_64/`) fails: "cannot allocate memory in static TLS block".',
     PENDING),
    ('thread_local/exercises/tlsie_default_model/task.md',
     '`libtlsie.so` (x86-64 and i386; the Makefile only, no source) so that both `tlsopen`',
     PENDING),
]


def test_every_generalising_sentence_is_backed_or_listed():
    missing = unlisted(scan(), CLAIMS)
    assert not missing, "generalising sentences with no row in CLAIMS (add a test that " \
        "backs each, or the reason it is no rule of the tool chain):\n" + \
        "\n".join(f"{f}: {s}" for f, s in missing)


def test_each_backed_row_names_a_sentence_that_is_there():
    found = scan()
    stale = [(f, frag) for f, frag, backing in CLAIMS if backing != PENDING
             and not any(f == ff and frag in s for ff, s in found)]
    assert not stale, stale


def test_each_row_names_a_test_that_exists_or_a_reason():
    for relpath, fragment, backing in CLAIMS:
        if backing == PENDING:
            continue
        if backing.startswith("no rule: "):
            assert len(backing) > len("no rule: ") + 10, (relpath, fragment)
            continue
        module, _, name = backing.partition("::")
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
