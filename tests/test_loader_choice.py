"""loader_choice: code chosen at load time: an IFUNC resolver run when the loader binds a
reference (lazily or at start), IRELATIVE relocations, glibc-hwcaps levels, LD_PRELOAD and
secure-execution mode, and a sanitizer's run-time first in the lookup order."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import BASE_ENV, ROOT, Elf, built, load_script, run

DIR = "loader_choice"
LESSON = ROOT / DIR
ARCHES = ["x86_64", "i386"]
M = {"x86_64": "-m64", "i386": "-m32"}
LINKERS = ["bfd", "gold", "lld", "mold"]
# pyelftools names type 10 (STT_GNU_IFUNC) by the range it opens, STT_LOOS.
IFUNC = "STT_LOOS"
INTERP = {"x86_64": "/lib64/ld-linux-x86-64.so.2", "i386": "/lib/ld-linux.so.2"}


def ifunc_dir(arch):
    return LESSON / "01_ifunc" / arch


def symbols(path, name):
    """[(table, type, section index, value)] of every symbol ``name`` in the file."""
    from elftools.elf.elffile import ELFFile
    from elftools.elf.sections import SymbolTableSection
    found = []
    with open(path, "rb") as f:
        for section in ELFFile(f).iter_sections():
            if isinstance(section, SymbolTableSection):
                for sym in section.get_symbol_by_name(name) or []:
                    found.append((section.name, sym["st_info"]["type"], sym["st_shndx"],
                                  sym["st_value"]))
    return found


def relocations(path):
    """[(type name without the processor's prefix, symbol name, addend)] of the file's
    dynamic relocations; the addend of a REL entry (i386) is read from the word it patches."""
    from elftools.elf.descriptions import describe_reloc_type
    from elftools.elf.elffile import ELFFile
    from elftools.elf.relocation import RelocationSection
    found = []
    with open(path, "rb") as f:
        e = ELFFile(f)
        for section in e.iter_sections():
            if not isinstance(section, RelocationSection) or not section["sh_flags"] & 2:
                continue
            table = e.get_section(section["sh_link"])
            for reloc in section.iter_relocations():
                kind = re.sub(r"^R_(X86_64|386)_", "", describe_reloc_type(reloc["r_info_type"], e))
                name = table.get_symbol(reloc["r_info_sym"]).name if reloc["r_info_sym"] else ""
                if reloc.is_RELA():
                    addend = reloc["r_addend"]
                else:
                    addend = None
                    for seg in e.iter_segments():
                        start = seg["p_vaddr"]
                        if seg["p_type"] == "PT_LOAD" and start <= reloc["r_offset"] < start + seg["p_filesz"]:
                            at = seg["p_offset"] + reloc["r_offset"] - start
                            f.seek(at)
                            addend = int.from_bytes(f.read(4), "little")
                found.append((kind, name, addend))
    return found


def avx2(arch, tmp_path):
    """Whether a program of this processor sees AVX2 here (under qemu-i386, the emulated
    processor's features): a probe built with the same compiler answers."""
    probe = tmp_path / f"avx2-{arch}"
    source = tmp_path / "avx2.c"
    source.write_text('#include <stdio.h>\nint main(void) { __builtin_cpu_init();'
                      ' puts(__builtin_cpu_supports("avx2") ? "avx2" : "plain"); return 0; }\n')
    subprocess.run(["gcc", M[arch], str(source), "-o", str(probe)], check=True, env=BASE_ENV)
    return run([probe], tmp_path).stdout.strip()


def resolver_runs(out):
    """(runs seen by libpick's constructor, runs before the first call, the body chosen)."""
    numbers = [int(n) for n in re.findall(r"run (\d+) time", out)]
    body = re.search(r"by the (\w+) body", out)
    return numbers[0], numbers[1], body.group(1) if body else None


# ---- 1. IFUNC ------------------------------------------------------------------------------

@pytest.mark.parametrize("arch", ARCHES)
def test_checksum_is_an_ifunc_bound_by_symbol_from_outside_and_irelative_inside(arch):
    d = ifunc_dir(arch)
    exported = [s for s in symbols(built(f"{DIR}/01_ifunc/{arch}/libpick.so"), "checksum")
                if s[0] == ".dynsym"]
    assert [(t, s != "SHN_UNDEF") for _n, t, s, _v in exported] == [(IFUNC, True)]
    # The program's reference is an ordinary symbolic relocation, no IRELATIVE.
    lazy = relocations(d / "ifunc_lazy")
    assert ("JUMP_SLOT", "checksum") in [(k, n) for k, n, _a in lazy]
    assert not [r for r in lazy if r[0] == "IRELATIVE"]
    # Static: IRELATIVE relocations name no symbol; exactly one has checksum's resolver as
    # its addend, the others are the C library's own.
    static = d / "ifunc_static"
    resolver = [v for _n, t, s, v in symbols(static, "resolve_checksum") if t == "STT_FUNC"]
    irelative = [r for r in relocations(static) if r[0] == "IRELATIVE"]
    assert irelative and all(name == "" for _k, name, _a in irelative)
    assert [a for _k, _n, a in irelative].count(resolver[0]) == 1
    assert len(irelative) > 1
    # target_clones: scale is an IFUNC of the program, bound by one IRELATIVE relocation.
    clones = d / "clones"
    scale = [(t, v) for _n, t, _s, v in symbols(clones, "scale")]
    assert scale and scale[0][0] == IFUNC
    for body in ("scale.avx2", "scale.default"):
        assert [t for _n, t, _s, _v in symbols(clones, body)] == ["STT_FUNC"], body
    assert [(k, a) for k, _n, a in relocations(clones) if k == "IRELATIVE"] == \
        [("IRELATIVE", scale[0][1])]


PROGRAMS = [  # program, extra environment, (constructor saw, main saw)
    ("ifunc_lazy", {}, (0, 0)),
    ("ifunc_lazy", {"LD_BIND_NOW": "1"}, (1, 1)),
    ("ifunc_now", {}, (1, 1)),
    ("ifunc_static", {}, (1, 1)),
]


@pytest.mark.parametrize("arch", ARCHES)
def test_the_resolver_runs_when_the_reference_is_bound(arch, tmp_path):
    expected_body = avx2(arch, tmp_path)
    for program, env, (at_constructor, at_main) in PROGRAMS:
        done = run([f"./{program}"], ifunc_dir(arch), extra_env=env)
        assert done.returncode == 0, (program, done.stderr)
        assert resolver_runs(done.stdout) == (at_constructor, at_main, expected_body), \
            (program, env, done.stdout)
        assert done.stdout.endswith("after the call: the resolver has run 1 time(s)\n")
    done = run(["./clones"], ifunc_dir(arch))
    assert done.stdout == "scale(14) = 42\n"


@pytest.mark.parametrize("linker", LINKERS)
def test_every_linker_gives_the_same_relocations_and_order_of_runs(linker, tmp_path):
    """The README: GNU ld, gold, lld and mold, on both processors; and two steps beyond the
    example: -fno-plt binds at start in a lazily bound program, -z now on the library does
    not bind the program's slot."""
    for arch in ARCHES:
        d = ifunc_dir(arch)
        out = tmp_path / arch
        out.mkdir()
        link = ["g++", M[arch], f"-fuse-ld={linker}", "-Wl,-rpath,$ORIGIN"]
        subprocess.run([*link, "-shared", str(d / "pick.o"), "-o", str(out / "libpick.so")],
                       check=True, env=BASE_ENV)
        # The file's OS/ABI, which decides how readelf names the type: GNU ld and gold
        # mark a file with an IFUNC as GNU (3), lld and mold leave it System V (0).
        with open(out / "libpick.so", "rb") as f:
            assert f.read(8)[7] == (3 if linker in ("bfd", "gold") else 0), (linker, arch)
        cases = {
            "lazy": (link + ["-no-pie", "-Wl,-z,lazy", d / "main.o", f"-L{out}", "-lpick"], 0),
            "now": (link + ["-no-pie", "-Wl,-z,now", d / "main.o", f"-L{out}", "-lpick"], 1),
            "static": (link + ["-static", d / "main.o", d / "pick.o"], 1),
        }
        for name, (argv, expected) in cases.items():
            subprocess.run([*map(str, argv), "-o", str(out / name)], check=True, env=BASE_ENV,
                           capture_output=True)
            done = run([f"./{name}"], out)
            assert resolver_runs(done.stdout)[:2] == (expected, expected), (arch, name)
        subprocess.run([*link, "-no-pie", str(d / "clones.o"), "-o", str(out / "clones")],
                       check=True, env=BASE_ENV)
        assert [k for k, _n, _a in relocations(out / "clones") if k == "IRELATIVE"] == ["IRELATIVE"], arch
        if linker != "bfd":
            continue
        # -fno-plt: a GLOB_DAT relocation, bound at start although the program is lazy.
        subprocess.run(["g++", M[arch], "-fno-pie", "-fno-plt", "-c", str(LESSON / "01_ifunc/main.cpp"),
                        "-o", str(out / "noplt.o")], check=True, env=BASE_ENV)
        subprocess.run([*link, "-no-pie", "-Wl,-z,lazy", str(out / "noplt.o"), f"-L{out}",
                        "-lpick", "-o", str(out / "noplt")], check=True, env=BASE_ENV)
        assert ("GLOB_DAT", "checksum") in [(k, n) for k, n, _a in relocations(out / "noplt")]
        assert resolver_runs(run(["./noplt"], out).stdout)[:2] == (1, 1), arch
        # BIND_NOW on the library binds the library's slots, not the program's.
        subprocess.run(["g++", M[arch], "-shared", "-Wl,-z,now", str(d / "pick.o"),
                        "-o", str(out / "libpick.so")], check=True, env=BASE_ENV)
        assert resolver_runs(run(["./lazy"], out).stdout)[:2] == (0, 0), arch
        # A static position-independent program has RELATIVE relocations beside IRELATIVE.
        subprocess.run(["g++", M[arch], "-fPIE", "-c", str(LESSON / "01_ifunc/main.cpp"),
                        "-o", str(out / "pie.o")], check=True, env=BASE_ENV)
        subprocess.run(["g++", M[arch], "-static-pie", str(out / "pie.o"), str(d / "pick.o"),
                        "-o", str(out / "staticpie")], check=True, env=BASE_ENV)
        kinds = {k for k, _n, _a in relocations(out / "staticpie")}
        assert {"IRELATIVE", "RELATIVE"} <= kinds, (arch, kinds)
        assert {"IRELATIVE"} == {k for k, _n, _a in relocations(d / "ifunc_static")}, arch


# ---- 2. glibc-hwcaps ------------------------------------------------------------------------

def supported_levels():
    """The x86-64 levels this machine's loader searches, highest first (ld.so --help)."""
    out = subprocess.run([INTERP["x86_64"], "--help"], capture_output=True, text=True,
                         env=BASE_ENV).stdout
    return re.findall(r"^\s+(x86-64-v\d) \(supported, searched\)", out, re.M)


def hwpick(*loader_options, cwd=LESSON / "02_hwcaps"):
    argv = [INTERP["x86_64"], *loader_options, "./hwpick"] if loader_options else ["./hwpick"]
    done = run(argv, cwd)
    assert done.returncode == 0, done.stderr
    return done.stdout.removeprefix("libhw.so built for ").strip()


def test_the_loader_picks_the_highest_level_this_processor_supports():
    levels = supported_levels()
    assert hwpick() == (levels[0] if levels else "x86-64 (baseline)")
    libs = run(["./hwpick"], LESSON / "02_hwcaps", extra_env={"LD_DEBUG": "libs"}).stderr
    search = re.search(r"search path=([^\t\n]*)\s+\(RUNPATH from file \./hwpick\)", libs)
    path = search.group(1).split(":")
    first = path[:len(levels)]
    assert [p.rsplit("/", 1)[1] for p in first] == levels
    assert all("/lib/glibc-hwcaps/" in p for p in first)
    # The directory itself last; glibc 2.36's older subdirectories, where there are any,
    # between them.
    assert path[-1].endswith("/02_hwcaps/lib")
    assert all(re.search(r"/lib/(tls|x86_64)(/|$)", p) for p in path[len(levels):-1])


def test_the_mask_and_prepend_options_move_the_choice(tmp_path):
    for level in supported_levels():
        assert hwpick("--glibc-hwcaps-mask", level) == level
    assert hwpick("--glibc-hwcaps-mask", "") == "x86-64 (baseline)"
    assert hwpick("--glibc-hwcaps-mask", "no-such-level") == "x86-64 (baseline)"
    # A subdirectory of any name, searched first when prepended.
    copy = tmp_path / "02_hwcaps"
    shutil.copytree(LESSON / "02_hwcaps", copy, symlinks=True)
    mine = copy / "lib/glibc-hwcaps/mine"
    mine.mkdir()
    subprocess.run(["g++", "-fPIC", "-shared", '-DLEVEL="mine"', str(copy / "hw.cpp"),
                    "-o", str(mine / "libhw.so")], check=True, env=BASE_ENV)
    assert hwpick("--glibc-hwcaps-prepend", "mine", cwd=copy) == "mine"
    assert hwpick(cwd=copy) != "mine"


def test_i386_has_no_glibc_hwcaps_levels():
    done = run([INTERP["i386"], "--help"], LESSON)
    assert "No subdirectories of glibc-hwcaps directories are searched." in done.stdout


# ---- 3. LD_PRELOAD -------------------------------------------------------------------------

@pytest.mark.parametrize("arch", ARCHES)
def test_a_preloaded_library_wins_the_name_for_every_module(arch):
    d = LESSON / "03_preload" / arch
    plain = run(["./greeter"], d, extra_env={"LD_LIBRARY_PATH": "."})
    assert plain.stdout == "greet: from libgreet.so\n"
    env = {"LD_LIBRARY_PATH": ".", "LD_PRELOAD": "./libloud.so"}
    assert run(["./greeter"], d, extra_env=env).stdout == "[libloud.so] greet: from libgreet.so\n"
    assert run(["./hello"], d, extra_env={"LD_PRELOAD": "./libloud.so"}).stdout == \
        "[libloud.so] hello: from the program\n"
    if arch == "x86_64":
        bindings = run(["./greeter"], d, extra_env={**env, "LD_DEBUG": "bindings"}).stderr
        assert re.search(r"binding file \./libgreet\.so \[0\] to \./libloud\.so \[0\]: "
                         r"normal symbol `puts'", bindings)


def test_etc_ld_so_preload_in_a_namespace_of_its_own(tmp_path):
    d = LESSON / "03_preload/x86_64"
    etc = tmp_path / "etc-copy"
    etc.mkdir()
    shutil.copy("/etc/ld.so.cache", etc)
    (etc / "ld.so.preload").write_text(f"{d}/libloud.so\n")
    done = run(["unshare", "--mount", "--map-root-user", "sh", "-c",
                f"mount --bind '{etc}' /etc && ./hello"], d)
    if done.returncode != 0 and "unshare" in done.stderr:
        pytest.skip(f"no mount namespace here: {done.stderr.strip()}")
    assert done.stdout == "[libloud.so] hello: from the program\n"
    assert run(["./hello"], d).stdout == "hello: from the program\n"
    # Not every program: one of the other class skips the library with a message, a static
    # one has no loader to read the file.
    for cwd, argv in ((LESSON / "03_preload/i386", "./hello"), (ifunc_dir("x86_64"), "./ifunc_static")):
        other = run(["unshare", "--mount", "--map-root-user", "sh", "-c",
                     f"mount --bind '{etc}' /etc && {argv}"], cwd)
        assert other.returncode == 0 and "[libloud.so]" not in other.stdout, argv
        if argv == "./hello":
            assert "wrong ELF class" in other.stderr
    assert not os.path.exists("/etc/ld.so.preload") or "libloud" not in open("/etc/ld.so.preload").read()


def test_secure_execution_ignores_preloads_with_a_slash_library_path_and_origin(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("a set-user-ID copy owned by nobody needs root")
    secure = tmp_path / "secure"
    secure.mkdir()
    os.chmod(tmp_path, 0o755)
    os.chmod(secure, 0o755)
    for f in ("03_preload/x86_64/hello", "03_preload/x86_64/greeter", "03_preload/x86_64/libgreet.so",
              "03_preload/x86_64/libloud.so", "01_ifunc/x86_64/ifunc_lazy",
              "01_ifunc/x86_64/libpick.so"):
        shutil.copy(LESSON / f, secure)
    for program in ("hello", "greeter", "ifunc_lazy"):
        shutil.chown(secure / program, user="nobody")
        os.chmod(secure / program, 0o4755)
    probe = run(["./hello"], secure, extra_env={"LD_PRELOAD": str(secure / "libloud.so")})
    # Every program of the list starts as its owner: without secure-execution mode (a file
    # system mounted nosuid) the preload would win, and the point cannot be shown.
    if "[libloud.so]" in probe.stdout:
        pytest.skip(f"{tmp_path} ignores set-user-ID bits here (nosuid)")
    assert probe.returncode == 0 and probe.stdout == "hello: from the program\n"
    assert probe.stderr == ""      # ignored silently
    greeter = run(["./greeter"], secure, extra_env={"LD_LIBRARY_PATH": "."})
    assert greeter.returncode == 127
    assert "libgreet.so: cannot open shared object file" in greeter.stderr
    origin = run(["./ifunc_lazy"], secure)
    assert "libpick.so: cannot open shared object file" in origin.stderr
    # The same files, not set-user-ID: all three work.
    for program in ("hello", "greeter", "ifunc_lazy"):
        os.chmod(secure / program, 0o755)
    assert run(["./hello"], secure, extra_env={"LD_PRELOAD": str(secure / "libloud.so")}).stdout \
        == "[libloud.so] hello: from the program\n"
    assert run(["./greeter"], secure, extra_env={"LD_LIBRARY_PATH": "."}).returncode == 0
    assert run(["./ifunc_lazy"], secure).returncode == 0


def test_make_secure_wants_root():
    if os.geteuid() == 0:
        pytest.skip("run as root here: the refusal is for other users")
    done = subprocess.run(["make", "-s", "secure"], cwd=LESSON, capture_output=True, text=True)
    assert done.returncode != 0 and "run it as root" in done.stderr


# ---- 4. Sanitizers -------------------------------------------------------------------------

ASAN_FIRST = "ASan runtime does not come first in initial library list"
SAN = LESSON / "04_sanitizers"
LOUD = {"LD_PRELOAD": "../03_preload/x86_64/libloud.so"}


def test_the_sanitizers_run_time_comes_first_or_the_program_stops():
    app = Elf(built(f"{DIR}/04_sanitizers/asan_app"))
    assert app.needed[0] == "libasan.so.8"
    stopped = run(["./asan_app"], SAN, extra_env=LOUD)
    assert stopped.returncode == 1 and ASAN_FIRST in stopped.stderr
    assert run(["./asan_app"], SAN).stdout == "ran to the end: 1234567\n"
    # The check is of the load order, not of who defines what: a preload that defines none
    # of the run-time's names stops the program too; one after the run-time does not; the
    # check can be switched off.
    other = run(["./asan_app"], SAN, extra_env={"LD_PRELOAD": "../03_preload/x86_64/libgreet.so"})
    assert other.returncode == 1 and ASAN_FIRST in other.stderr
    after = run(["./asan_app"], SAN,
                extra_env={"LD_PRELOAD": "libasan.so.8:../03_preload/x86_64/libloud.so"})
    assert after.returncode == 0, after.stderr
    off = run(["./asan_app"], SAN, extra_env={**LOUD, "ASAN_OPTIONS": "verify_asan_link_order=0"})
    assert off.returncode == 0 and off.stdout == "ran to the end: 1234567\n"
    # -static-libasan: no libasan NEEDED, the interceptors exported by the program itself.
    static = Elf(built(f"{DIR}/04_sanitizers/asan_static"))
    assert not [n for n in static.needed if n.startswith("libasan")]
    exported = {s.name for s in static.dynsyms() if s.defined}
    assert {"malloc", "free", "strcpy"} <= exported
    started = run(["./asan_static"], SAN, extra_env=LOUD)
    assert started.returncode == 0 and started.stdout == "ran to the end: 1234567\n"
    caught = run(["./asan_static", "overflow"], SAN, extra_env=LOUD)
    assert caught.returncode != 0
    assert "ERROR: AddressSanitizer: heap-buffer-overflow" in caught.stderr
    # A library built with the sanitizer in a program built without.
    assert "libasan.so.8" in Elf(built(f"{DIR}/04_sanitizers/libsan.so")).needed
    assert "libasan.so.8" not in Elf(built(f"{DIR}/04_sanitizers/plain_app")).needed
    plain = run(["./plain_app"], SAN)
    assert plain.returncode == 1 and ASAN_FIRST in plain.stderr
    fixed = run(["./plain_app"], SAN, extra_env={"LD_PRELOAD": "libasan.so.8"})
    assert fixed.returncode == 0 and fixed.stdout == "fill returned 97\n"
    overflow = run(["./plain_app", "5"], SAN, extra_env={"LD_PRELOAD": "libasan.so.8"})
    assert "ERROR: AddressSanitizer: heap-buffer-overflow" in overflow.stderr


def test_an_i386_sanitized_program_links(tmp_path):
    subprocess.run(["g++", "-m32", "-fsanitize=address", str(SAN / "asan_main.cpp"),
                    "-o", str(tmp_path / "asan32")], check=True, env=BASE_ENV,
                   capture_output=True)
    assert "libasan.so.8" in Elf(tmp_path / "asan32").needed


# ---- Exercises -----------------------------------------------------------------------------

TOOL = ROOT / "tools" / "exercise"
MAKEFILE = f"{DIR}/Makefile"
LAZY_LINK = ("$$(CXX) $$(M_$(1)) $$(PROGLINK) $$< $$(ORIGIN) -L01_ifunc/$(1) -lpick -o $$@")
PICK_LINK = "$$(CXX) $$(M_$(1)) $$(LIBLINK) -Wl,-soname,libpick.so $$< -o $$@"
ASAN_LINK = "$(CXX) $(X86_64) $(BASEFLAGS) -fsanitize=address $(PROGCODE) $(PROGLINK) $< -o $@"


def steps(*changes):
    def change(work):
        for one in changes:
            one(work)
    return change


def write(relpath, text):
    def change(work):
        (work / relpath).write_text(text)
    return change


def edit(relpath, old, new):
    def change(work):
        path = work / relpath
        text = path.read_text()
        assert old in text, (relpath, old)
        path.write_text(text.replace(old, new, 1))
    return change


ATTEMPTS = {  # exercise: [(label, change, pattern of what does not hold, or None: passes)]
    "ifunc_before_main": [
        ("-z now on the program", edit(MAKEFILE, LAZY_LINK, LAZY_LINK.replace(
            "$$(PROGLINK)", "$$(PROGLINK) -Wl,-z,now")), None),
        ("-Xlinker -z -Xlinker now", edit(MAKEFILE, LAZY_LINK, LAZY_LINK.replace(
            "$$(PROGLINK)", "$$(PROGLINK) -Xlinker -z -Xlinker now")), None),
        ("calls through the GOT (-fno-plt)", edit(
            MAKEFILE, "01_ifunc/$(1)/main.o: 01_ifunc/main.cpp 01_ifunc/pick.h\n\t@mkdir -p $$(@D)\n"
            "\t$$(CXX) $$(M_$(1)) $$(BASEFLAGS) $$(PROGCODE)",
            "01_ifunc/$(1)/main.o: 01_ifunc/main.cpp 01_ifunc/pick.h\n\t@mkdir -p $$(@D)\n"
            "\t$$(CXX) $$(M_$(1)) $$(BASEFLAGS) $$(PROGCODE) -fno-plt"), None),
        ("-z now on the library", edit(MAKEFILE, PICK_LINK, PICK_LINK.replace(
            "$$(LIBLINK)", "$$(LIBLINK) -Wl,-z,now")), r"should say the resolver ran once before main"),
        ("libpick's object linked into the program", edit(MAKEFILE, LAZY_LINK, LAZY_LINK.replace(
            "$$< $$(ORIGIN)", "$$< 01_ifunc/$(1)/pick.o -Wl,-z,now $$(ORIGIN)")),
         r"should need libpick\.so and call its checksum \(it defines a checksum of its own\)"),
        ("checksum called from a constructor of the program", edit(
            f"{DIR}/01_ifunc/main.cpp", "int main()",
            "__attribute__((constructor)) static void early()\n{\n    unsigned char b = 0;\n"
            "    checksum(&b, 1);\n}\n\nint main()"), r"these sources differ from the suite's"),
        # The first call made early, from the program's .preinit_array: the slot is still
        # bound lazily.
        ("checksum called from .preinit_array", steps(
            write(f"{DIR}/01_ifunc/early.cpp",
                  '#include "pick.h"\nstatic void early() { unsigned char b = 0; '
                  'checksum(&b, 1); }\n__attribute__((section(".preinit_array"), used)) '
                  'static void (*entry)() = early;\n'),
            edit(MAKEFILE, LAZY_LINK, LAZY_LINK.replace(
                "$$< $$(ORIGIN)", "$$< 01_ifunc/early.cpp $$(ORIGIN)"))),
         r"bound lazily, at the first call"),
        # A constructor of the library that calls checksum, linked before pick.o.
        ("checksum called by a constructor in libpick.so", steps(
            write(f"{DIR}/01_ifunc/early.cpp",
                  '#include "pick.h"\n__attribute__((constructor)) static void early() '
                  '{ unsigned char b = 0; checksum(&b, 1); }\n'),
            edit(MAKEFILE, PICK_LINK, PICK_LINK.replace("$$<", "-fPIC 01_ifunc/early.cpp $$<"))),
         r"bound lazily, at the first call"),
        ("LD_BIND_NOW exported by the Makefile", edit(
            MAKEFILE, "include ../mk/common.mk", "include ../mk/common.mk\nexport LD_BIND_NOW = 1"),
         r"should say the resolver ran once before main"),
    ],
    "asan_beside_preload": [
        ("-static-libasan", edit(MAKEFILE, ASAN_LINK, ASAN_LINK.replace(
            "-fsanitize=address", "-fsanitize=address -static-libasan")), None),
        ("the sanitizer left out", edit(MAKEFILE, ASAN_LINK, ASAN_LINK.replace(
            " -fsanitize=address", "")), r"overflow should stop with AddressSanitizer's"),
        ("libloud.so a NEEDED library of the program", steps(
            edit(MAKEFILE, "04_sanitizers/asan_app: 04_sanitizers/asan_main.cpp",
                 "04_sanitizers/asan_app: 04_sanitizers/asan_main.cpp 03_preload/x86_64/libloud.so"),
            edit(MAKEFILE, ASAN_LINK, ASAN_LINK.replace(
                "$< -o $@", "$< -Wl,--no-as-needed -Wl,-rpath,'$$ORIGIN/../03_preload/x86_64' "
                "-L03_preload/x86_64 -lloud -o $@"))),
         r"should print 'ran to the end: 1234567'"),
        ("the check told not to verify the order, in the source", edit(
            f"{DIR}/04_sanitizers/asan_main.cpp", "int main(",
            'extern "C" const char *__asan_default_options() '
            '{ return "verify_asan_link_order=0"; }\n\nint main('), r"these sources differ from the suite's"),
        # The order check switched off by an object of its own: libasan.so.8 stays first
        # among the NEEDED entries, and the program provides no interceptor.
        ("the order check switched off by an added object", steps(
            write(f"{DIR}/04_sanitizers/options.cpp",
                  'extern "C" const char *__asan_default_options() '
                  '{ return "verify_asan_link_order=0"; }\n'),
            edit(MAKEFILE, ASAN_LINK, ASAN_LINK.replace("$< -o $@", "$< 04_sanitizers/options.cpp -o $@"))),
         r"it needs libasan\.so\.8"),
        # The run-time linked in, its names kept out of the dynamic symbol table.
        ("-static-libasan with --exclude-libs,ALL", edit(MAKEFILE, ASAN_LINK, ASAN_LINK.replace(
            "-fsanitize=address", "-fsanitize=address -static-libasan -Wl,--exclude-libs,ALL")),
         r"it does not export malloc, free, strcpy"),
        ("-static-libasan through -Xlinker and the archive", edit(MAKEFILE, ASAN_LINK, ASAN_LINK.replace(
            "-fsanitize=address", "-fsanitize=address -static-libasan -Xlinker --as-needed")), None),
        ("linked statically whole", edit(MAKEFILE, ASAN_LINK, ASAN_LINK.replace(
            "$(PROGLINK)", "$(PROGLINK) -static")), r"does not build"),
    ],
}
CASES = [(name, i) for name in sorted(ATTEMPTS) for i in range(len(ATTEMPTS[name]))]


@pytest.mark.parametrize("name, index", CASES, ids=[f"{n}-{i}" for n, i in CASES])
def test_exercise_attempts(name, index, tmp_path):
    label, change, pattern = ATTEMPTS[name][index]
    work = tmp_path / "work"
    started = subprocess.run([str(TOOL), "start", name, str(work)], capture_output=True,
                             text=True, env=BASE_ENV, timeout=300)
    assert started.returncode == 0, started.stderr
    change(work)
    done = subprocess.run([str(TOOL), "check", name, str(work)], capture_output=True,
                          text=True, env=BASE_ENV, timeout=300)
    assert "Traceback" not in done.stdout + done.stderr
    if pattern is None:
        assert done.returncode == 0 and "Everything holds" in done.stdout, (label, done.stdout)
    else:
        assert done.returncode == 1 and "Everything holds" not in done.stdout, (label, done.stdout)
        assert re.search(pattern, " ".join(done.stdout.split())), (label, pattern, done.stdout)
