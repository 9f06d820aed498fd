"""cxx_boundaries: C++'s run-time machinery across shared objects, built with g++ and
libstdc++ (x86-64, i386) and with clang++ and libc++ (x86-64): which builds catch and cast
across a hidden library, one or two copies of an object of vague linkage, a plugin that
STB_GNU_UNIQUE keeps mapped, one static library in two shared libraries (the double free),
and the order of constructors across libraries."""

import re
import resource
import subprocess

import pytest

from conftest import BASE_ENV, ROOT, TREE_LINKER, built, needs_default_linker

LESSON = ROOT / "cxx_boundaries"
BUILDS = ("gnu64", "gnu32", "llvm64")
GNU = ("gnu64", "gnu32")
STB_GNU_UNIQUE = "STB_LOOS"     # binding 10, which pyelftools names by its range
TYPEINFO = ("_ZTI10ShapeError", "_ZTI5Shape", "_ZTI6Square")
VAGUE = ("_ZZ5callsvE5count", "_ZN5TallyIiE5totalE")


def symbols(path, table=".dynsym"):
    """{name: (binding, defined)} of one symbol table of a built file."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        section = ELFFile(f).get_section_by_name(table)
        return {s.name: (s["st_info"]["bind"], s["st_shndx"] != "SHN_UNDEF")
                for s in section.iter_symbols() if s.name}


def needed(path):
    from elftools.elf.dynamic import DynamicSection
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        for section in ELFFile(f).iter_sections():
            if isinstance(section, DynamicSection):
                return [t.needed for t in section.iter_tags() if t.entry.d_tag == "DT_NEEDED"]
    return []


def no_core_dumps():
    """A program that aborts on purpose leaves no core file behind (qemu-i386 writes one
    of its own where the limit allows)."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def start(command, cwd):
    """``command`` typed in ``cwd`` (below the lesson), as a user would type it."""
    return subprocess.run(["bash", "-c", command], cwd=LESSON / cwd, env=BASE_ENV,
                          capture_output=True, text=True, timeout=120,
                          preexec_fn=no_core_dumps)


# ---------------------------------------------------------------------------------------
# 01: type identity

CAUGHT, ONLY_BASE = "caught ShapeError\n", "caught only std::exception\n"
CAST_OK, CAST_NULL = "dynamic_cast<Square*> ok\n", "dynamic_cast<Square*> NULL\n"

# (build, kind) -> what ./catcher prints; libstdc++ compares type names and finds the
# types equal where the library's typeinfo is its own, libc++ compares addresses.
CATCHER = {(b, k): CAUGHT + CAST_OK for b in BUILDS
           for k in ("default", "hidden", "exported", "keyed")}
CATCHER["llvm64", "hidden"] = ONLY_BASE + CAST_NULL


@pytest.mark.parametrize("build, kind", sorted(CATCHER))
def test_catcher_catches_and_casts_where_the_run_time_finds_one_type(build, kind):
    done = start("./catcher", f"01_type_identity/{build}/{kind}")
    assert (done.returncode, done.stdout, done.stderr) == (0, CATCHER[build, kind], "")


# kind -> (the library exports the three typeinfo objects, the program's .dynsym: "own"
# its own copies, "refers" undefined references, "none" neither)
TYPE_SYMBOLS = {"default": (True, "own"), "hidden": (False, "none"),
                "exported": (True, "own"), "keyed": (True, "refers")}


@pytest.mark.parametrize("build", BUILDS)
@pytest.mark.parametrize("kind", sorted(TYPE_SYMBOLS))
def test_typeinfo_in_each_dynsym(build, kind):
    exported, program = TYPE_SYMBOLS[kind]
    where = f"cxx_boundaries/01_type_identity/{build}/{kind}"
    library = symbols(built(f"{where}/libshapes.so"))
    assert all(library.get(name, (None, False))[1] for name in TYPEINFO) == exported
    assert not exported or all(library.get("_ZTV" + n[4:], (None, False))[1]
                               for n in TYPEINFO)
    own = symbols(built(f"{where}/catcher"))
    seen = {own[name][1] for name in TYPEINFO if name in own}
    assert seen == {"own": {True}, "refers": {False}, "none": set()}[program]
    # Hidden keeps the library's own business in too; the types' export does not bring it.
    assert ("_ZN13shapes_detail4madeE" in library) == (kind == "default")


@pytest.mark.parametrize("build", BUILDS)
def test_what_else_the_exported_library_exports(build):
    """exported/: the types' attribute exports their members too, with g++ also the
    std::exception constructor they call; GNU ld adds __bss_start, _edata and _end to the
    llvm64 library; shapes_detail::made stays hidden."""
    needs_default_linker("the README names GNU ld's own symbols")
    table = symbols(built(f"cxx_boundaries/01_type_identity/{build}/exported/libshapes.so"))
    defined = {name for name, (_, here) in table.items() if here}
    assert "_ZN13shapes_detail4madeE" not in defined
    assert "_ZNK6Square5sidesEv" in defined
    assert ("_ZNSt9exceptionC2Ev" in defined) == (build in GNU)
    assert ({"__bss_start", "_edata", "_end"} <= defined) == (build == "llvm64")


@pytest.mark.parametrize("build", BUILDS)
def test_the_key_function_puts_the_typeinfo_in_the_library_only(build):
    """With a key function the program compiles no typeinfo of its own: its object file
    refers to the library's. Without, each object file defines a weak copy."""
    base = f"cxx_boundaries/01_type_identity/{build}"
    keyed = symbols(built(f"{base}/keyed/catcher.o"), ".symtab")
    plain = symbols(built(f"{base}/exported/catcher.o"), ".symtab")
    assert {keyed[n] for n in TYPEINFO if n in keyed} <= {("STB_GLOBAL", False)}
    assert {plain[n] for n in TYPEINFO} == {("STB_WEAK", True)}
    # A vtable is written where an object is constructed: the library makes the Square,
    # the program only throws, catches and casts, and writes typeinfo without vtables.
    vtables = ["_ZTV" + n[4:] for n in TYPEINFO]
    assert not any(plain.get(n, (None, False))[1] for n in vtables)
    library = symbols(built(f"{base}/exported/shapes.o"), ".symtab")
    assert {library[n] for n in vtables} == {("STB_WEAK", True)}


@pytest.mark.parametrize("build", BUILDS)
def test_vague_linkage_copies_are_weak_or_unique_by_compiler(build):
    """The copies each object file writes: typeinfo weak with both compilers; an inline
    function's static local and a template's static member unique with g++, weak with
    clang++."""
    tally = symbols(built(f"cxx_boundaries/02_vague_linkage/{build}/default/tally.o"),
                    ".symtab")
    catcher = symbols(built(f"cxx_boundaries/01_type_identity/{build}/exported/catcher.o"),
                      ".symtab")
    assert {catcher[n] for n in TYPEINFO} == {("STB_WEAK", True)}
    assert {tally[n] for n in VAGUE} == {
        ("STB_WEAK" if build == "llvm64" else STB_GNU_UNIQUE, True)}


# ---------------------------------------------------------------------------------------
# 02: vague linkage

ONE = ("inline static local:     program 2, library 2: one object\n"
       "template static member:  program 2, library 2: one object\n")
TWO = ("inline static local:     program 1, library 1: two objects\n"
       "template static member:  program 1, library 1: two objects\n")


@pytest.mark.parametrize("build", BUILDS)
@pytest.mark.parametrize("kind, output", [("default", ONE), ("script", TWO), ("hidden", TWO)])
def test_one_object_while_both_export_it_two_once_the_library_keeps_its_own(build, kind,
                                                                            output):
    done = start("./counter", f"02_vague_linkage/{build}/{kind}")
    assert (done.returncode, done.stdout, done.stderr) == (0, output, "")
    where = f"cxx_boundaries/02_vague_linkage/{build}/{kind}"
    library = symbols(built(f"{where}/libtally.so"))
    program = symbols(built(f"{where}/counter"))
    # g++ marks them STB_GNU_UNIQUE (nm: u), clang++ weak (nm: V).
    binding = "STB_WEAK" if build == "llvm64" else STB_GNU_UNIQUE
    for table in (library, program):
        assert {table.get(n) for n in VAGUE} == ({(binding, True)} if kind == "default"
                                                 else {None})
    # The library keeps its copies all the same, local.
    local = symbols(built(f"{where}/libtally.so"), ".symtab")
    assert {local[n][0] for n in VAGUE} == {binding if kind == "default" else "STB_LOCAL"}


# ---------------------------------------------------------------------------------------
# 03: the plugin that stays

STAYS = ("first open:  plugin_use() = 1, then 2\n"
         "dlclose:     still mapped\n"
         "second open: plugin_use() = 3\n")
UNLOADS = ("first open:  plugin_use() = 1, then 2\n"
           "dlclose:     unmapped\n"
           "second open: plugin_use() = 1\n")
# (build, plugin) -> (what ./reopen prints, the count's binding, EI_OSABI)
PLUGINS = {("gnu64", "libplugin.so"): (STAYS, STB_GNU_UNIQUE, "ELFOSABI_LINUX"),
           ("gnu32", "libplugin.so"): (STAYS, STB_GNU_UNIQUE, "ELFOSABI_LINUX"),
           ("gnu64", "libnounique.so"): (UNLOADS, "STB_WEAK", "ELFOSABI_SYSV"),
           ("gnu32", "libnounique.so"): (UNLOADS, "STB_WEAK", "ELFOSABI_SYSV"),
           ("llvm64", "libplugin.so"): (UNLOADS, "STB_WEAK", "ELFOSABI_SYSV")}


@pytest.mark.parametrize("build, plugin", sorted(PLUGINS))
def test_a_unique_object_keeps_the_plugin_mapped_and_its_state(build, plugin):
    output, binding, osabi = PLUGINS[build, plugin]
    done = start(f"./reopen ./{plugin}", f"03_sticky_plugin/{build}")
    assert (done.returncode, done.stdout, done.stderr) == (0, output, "")
    path = built(f"cxx_boundaries/03_sticky_plugin/{build}/{plugin}")
    assert symbols(path)["_ZZ6openedvE5count"] == (binding, True)
    # GNU ld and gold mark a file that defines a unique symbol as GNU's (OS/ABI); lld and
    # mold leave it System V.
    if TREE_LINKER in ("lld", "mold"):
        osabi = "ELFOSABI_SYSV"
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        assert ELFFile(f).header["e_ident"]["EI_OSABI"] == osabi
    # The assembler marks the object file; the link editor carries the mark or drops it.
    obj = built(f"cxx_boundaries/03_sticky_plugin/{build}/"
                f"{'plugin.o' if plugin == 'libplugin.so' else 'nounique.o'}")
    with open(obj, "rb") as f:
        assert ELFFile(f).header["e_ident"]["EI_OSABI"] == (
            "ELFOSABI_LINUX" if binding == STB_GNU_UNIQUE else "ELFOSABI_SYSV")


def test_reopen_says_how_to_call_it_and_names_a_plugin_it_cannot_open():
    done = start("./reopen", "03_sticky_plugin/gnu64")
    assert (done.returncode, done.stdout) == (2, "")
    assert "usage: reopen PLUGIN" in done.stderr
    done = start("./reopen libplugin.so", "03_sticky_plugin/gnu64")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith("reopen: libplugin.so: cannot open shared object file")


# ---------------------------------------------------------------------------------------
# 04: one static library in two shared libraries

TWICE = ("registry constructed (1 so far)\n"
         "registry constructed (2 so far)\n"
         "liba and libb see one registry\n"
         "registry destroyed\n"
         "registry destroyed\n")
OWNER = ("registry constructed (1 so far)\n"
         "liba and libb see one registry\n"
         "registry destroyed\n")
HIDDEN = ("registry constructed (1 so far)\n"
          "registry constructed (1 so far)\n"
          "liba and libb see two registries\n"
          "registry destroyed\n"
          "registry destroyed\n")
DOUBLE_FREE = "free(): double free detected in tcache 2\n"


@pytest.mark.parametrize("build", BUILDS)
def test_twice_constructs_and_destroys_one_object_twice_and_aborts(build):
    """The fault this layout shows on purpose: the run is expected to end in glibc's
    abort, with its message, after both destructors ran on the one object."""
    done = start("./both", f"04_static_twice/{build}/twice")
    assert done.stdout == TWICE
    assert done.returncode in (-6, 128 + 6)    # SIGABRT, as bash or the kernel tells it
    assert DOUBLE_FREE in done.stderr.splitlines(keepends=True)


@pytest.mark.parametrize("build", BUILDS)
@pytest.mark.parametrize("layout, output", [("owner", OWNER), ("hidden", HIDDEN)])
def test_the_sound_layouts_construct_each_object_once(build, layout, output):
    done = start("./both", f"04_static_twice/{build}/{layout}")
    assert (done.returncode, done.stdout, done.stderr) == (0, output, "")


@pytest.mark.parametrize("build", BUILDS)
def test_who_exports_the_registry_in_each_layout(build):
    base = f"cxx_boundaries/04_static_twice/{build}"
    exported = {}
    for layout in ("twice", "owner", "hidden"):
        for lib in ("liba.so", "libb.so"):
            table = symbols(built(f"{base}/{layout}/{lib}"))
            exported[layout, lib] = table.get("registry")
    assert exported["twice", "liba.so"] == exported["twice", "libb.so"] == ("STB_GLOBAL", True)
    assert exported["owner", "liba.so"] == ("STB_GLOBAL", True)
    assert exported["owner", "libb.so"] == ("STB_GLOBAL", False)
    assert "liba.so" in needed(built(f"{base}/owner/libb.so"))
    assert exported["hidden", "liba.so"] is exported["hidden", "libb.so"] is None
    for lib in ("liba.so", "libb.so"):
        local = symbols(built(f"{base}/hidden/{lib}"), ".symtab")
        assert local["registry"] == ("STB_LOCAL", True)


# ---------------------------------------------------------------------------------------
# 05: start-up order

UNLISTED = ("libearly: constructor reads config.value = 0\n"
            "libconfig: constructor sets config.value = 42\n"
            "program: constructor reads config.value = 42\n"
            "main: config.value = 42\n")
LISTED = ("libconfig: constructor sets config.value = 42\n"
          "libearly: constructor reads config.value = 42\n"
          "program: constructor reads config.value = 42\n"
          "main: config.value = 42\n")


@pytest.mark.parametrize("build", BUILDS)
@pytest.mark.parametrize("layout, output", [("unlisted", UNLISTED), ("listed", LISTED)])
def test_constructors_run_after_those_of_the_libraries_listed_as_needed(build, layout,
                                                                       output):
    done = start("./starter", f"05_startup_order/{build}/{layout}")
    assert (done.returncode, done.stdout, done.stderr) == (0, output, "")
    base = f"cxx_boundaries/05_startup_order/{build}"
    assert ("libconfig.so" in needed(built(f"{base}/{layout}/libearly.so"))) == \
        (layout == "listed")
    # The program lists libconfig.so before libearly.so.
    listed = needed(built(f"{base}/{layout}/starter"))
    assert listed.index("libconfig.so") < listed.index("libearly.so")


@pytest.mark.parametrize("build", BUILDS)
def test_init_priority_is_in_the_object_and_not_across_modules(build):
    """config's init_priority(101) is recorded (a section .init_array.00101 in config.o,
    g++'s name; clang++ names it .init_array.101), and yet the unlisted libearly's default-priority
    constructor runs first (the behaviour test above)."""
    from elftools.elf.elffile import ELFFile
    path = built(f"cxx_boundaries/05_startup_order/{build}/config.o")
    with open(path, "rb") as f:
        names = [s.name for s in ELFFile(f).iter_sections()]
    assert any(re.fullmatch(r"\.init_array\.0*101", name) for name in names), names


# ---------------------------------------------------------------------------------------
# Beyond the lesson's builds: small fixtures, compiled here, that show where the texts'
# rules stop (dlopen with RTLD_LOCAL, -rdynamic, -Bsymbolic, a unique definition that
# loses, init_priority below 101, position-dependent programs)

T1_DIR = LESSON / "01_type_identity"
T3_DIR = LESSON / "03_sticky_plugin"
# name -> the driver and its flags (the lesson's three builds, and clang++ with libstdc++)
DRIVERS = {"gnu64": ["g++", "-m64"], "gnu32": ["g++", "-m32"],
           "clang64": ["clang++", "-m64"], "llvm64": ["clang++", "-stdlib=libc++", "-m64"]}


def compile_(driver, args, cwd):
    """DRIVERS[driver] with ``args`` in ``cwd``; the compiler's messages returned."""
    done = subprocess.run(DRIVERS[driver] + [str(a) for a in args], cwd=cwd, env=BASE_ENV,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stderr


def typed(argv, cwd):
    return subprocess.run([str(a) for a in argv], cwd=cwd, env=BASE_ENV, capture_output=True,
                          text=True, timeout=120, preexec_fn=no_core_dumps)


# A program that opens libshapes.so with dlopen(RTLD_LOCAL) and catches and casts what it
# hands out, its own copies of the types' typeinfo compiled in (the exported header).
DLOPEN_CATCHER = r"""
#include <dlfcn.h>
#include <cstdio>
#include "shapes.h"
int main(int, char** argv) {
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) { std::fprintf(stderr, "%s\n", dlerror()); return 1; }
  auto thrower = reinterpret_cast<void (*)()>(dlsym(lib, "_Z12shapes_throwv"));
  auto maker = reinterpret_cast<Shape* (*)()>(dlsym(lib, "_Z18shapes_make_squarev"));
  try { thrower(); }
  catch (const ShapeError&) { std::puts("caught ShapeError"); }
  catch (const std::exception&) { std::puts("caught only std::exception"); }
  std::puts(dynamic_cast<Square*>(maker()) ? "dynamic_cast<Square*> ok"
                                           : "dynamic_cast<Square*> NULL");
  return 0;
}
"""


@pytest.mark.parametrize("build", BUILDS)
@pytest.mark.parametrize("program", ["plain", "rdynamic"])
@pytest.mark.parametrize("kind", ["exported", "keyed"])
def test_libcxx_needs_one_typeinfo_object_which_rtld_local_prevents(build, program, kind,
                                                                    tmp_path):
    """libc++ compares typeinfo addresses: a library opened with dlopen(RTLD_LOCAL) binds its
    exported typeinfo to its own copy, not the program's, unless the program exports its
    copy (-rdynamic), which the library's lookup then finds first. libstdc++ compares
    names and finds one type either way."""
    (tmp_path / "dl.cpp").write_text(DLOPEN_CATCHER)
    compile_(build, ["-fPIC", "-pie", *(["-rdynamic"] if program == "rdynamic" else []),
                     "-DSHAPES_EXPORT_TYPES", f"-I{T1_DIR}", "dl.cpp", "-o", "dl"], tmp_path)
    done = typed(["./dl", built(f"cxx_boundaries/01_type_identity/{build}/{kind}/libshapes.so")],
                 tmp_path)
    one = build != "llvm64" or program == "rdynamic"
    assert (done.returncode, done.stdout) == (
        0, CAUGHT + CAST_OK if one else ONLY_BASE + CAST_NULL)


@pytest.mark.parametrize("build", BUILDS)
@pytest.mark.parametrize("option", ["-Bsymbolic", "-Bsymbolic-functions"])
def test_bsymbolic_binds_the_library_to_its_own_typeinfo(build, option, tmp_path):
    """exported/'s library relinked with -Bsymbolic binds its references to its own data,
    its typeinfo too: libc++ then finds two types; -Bsymbolic-functions binds functions
    only, and the typeinfo stays one object."""
    where = LESSON / "01_type_identity" / build / "exported"
    compile_(build, ["-shared", f"-Wl,{option}", "-Wl,-soname,libshapes.so",
                     built(f"cxx_boundaries/01_type_identity/{build}/exported/shapes.o"),
                     "-o", "libshapes.so"], tmp_path)
    compile_(build, ["-pie", where / "catcher.o", "libshapes.so",
                     "-Wl,--enable-new-dtags", "-Wl,-rpath,$ORIGIN", "-o", "catcher"],
             tmp_path)
    done = typed(["./catcher"], tmp_path)
    two = build == "llvm64" and option == "-Bsymbolic"
    assert (done.returncode, done.stdout) == (
        0, ONLY_BASE + CAST_NULL if two else CAUGHT + CAST_OK)


@pytest.mark.parametrize("build", GNU)
@pytest.mark.parametrize("pic, copies", [("-fPIC -pie", False), ("-fPIE -pie", "x86-64"),
                                         ("-fno-pie -no-pie", True)])
def test_a_position_dependent_program_copies_the_keyed_typeinfo(build, pic, copies,
                                                                tmp_path):
    """The key function's "written by one module" holds for a program whose code is -fPIC:
    a program linked -no-pie copies the library's typeinfo into itself (copy relocations),
    and g++'s -fPIE code does so on x86-64."""
    compile_(build, [*pic.split()[:1], "-DSHAPES_EXPORT_TYPES", "-DSHAPES_KEYED",
                     f"-I{T1_DIR}", "-c", T1_DIR / "catcher.cpp", "-o", "catcher.o"],
             tmp_path)
    compile_(build, [pic.split()[1], "catcher.o",
                     built(f"cxx_boundaries/01_type_identity/{build}/keyed/libshapes.so"),
                     "-o", "catcher"], tmp_path)
    out = typed(["readelf", "-rW", "catcher"], tmp_path).stdout
    copied = {n for n in TYPEINFO if re.search(rf"R_\w+_COPY\s.*\b{n}\b", out)}
    expected = copies is True or (copies == "x86-64" and build == "gnu64")
    assert bool(copied) == expected, out


# Two libraries built from one source with an inline function's static local, both opened
# with dlopen(RTLD_LOCAL); the second one's count after each was bumped once.
COUNTED = r"""
inline int& counter() { static int count; return count; }
extern "C" __attribute__((visibility("default"))) int bump() { return ++counter(); }
"""
OPEN_BOTH = r"""
#include <dlfcn.h>
#include <cstdio>
int main() {
  void* a = dlopen("./liba.so", RTLD_NOW | RTLD_LOCAL);
  void* b = dlopen("./libb.so", RTLD_NOW | RTLD_LOCAL);
  if (!a || !b) { std::fprintf(stderr, "%s\n", dlerror()); return 1; }
  reinterpret_cast<int (*)()>(dlsym(a, "bump"))();
  std::printf("%d\n", reinterpret_cast<int (*)()>(dlsym(b, "bump"))());
  return 0;
}
"""


@pytest.mark.parametrize("driver", sorted(DRIVERS))
def test_two_local_plugins_share_a_unique_object_and_not_a_weak_one(driver, tmp_path):
    """With dlopen(RTLD_LOCAL) neither library sees the other's weak definition: g++'s
    unique one is one object in the process (count 2), clang++'s weak one two (count 1),
    with libstdc++ or libc++."""
    (tmp_path / "counted.cpp").write_text(COUNTED)
    (tmp_path / "both.cpp").write_text(OPEN_BOTH)
    for lib in ("liba.so", "libb.so"):
        compile_(driver, ["-fPIC", "-shared", "counted.cpp", "-o", lib], tmp_path)
    compile_(driver, ["-fPIC", "-pie", "both.cpp", "-o", "both"], tmp_path)
    binding = symbols(tmp_path / "liba.so")["_ZZ7countervE5count"][0]
    done = typed(["./both"], tmp_path)
    gnu = driver.startswith("gnu")
    assert binding == (STB_GNU_UNIQUE if gnu else "STB_WEAK")
    assert (done.returncode, done.stdout) == (0, "2\n" if gnu else "1\n")


@pytest.mark.parametrize("build", GNU)
def test_the_winning_unique_definition_is_kept_and_a_losing_plugin_unloads(build, tmp_path):
    """The program needs libother.so, which defines the same opened()::count: its
    definition wins, the plugin's loses; the plugin unloads at dlclose and its count
    survives in libother.so's object."""
    compile_(build, ["-fPIC", "-shared", "-Wl,-soname,libother.so", T3_DIR / "plugin.cpp",
                     "-o", "libother.so"], tmp_path)
    compile_(build, ["-pie", built(f"cxx_boundaries/03_sticky_plugin/{build}/reopen.o"),
                     "-Wl,--no-as-needed", "libother.so", "-Wl,--enable-new-dtags",
                     "-Wl,-rpath,$ORIGIN", "-o", "reopen2"], tmp_path)
    assert symbols(tmp_path / "libother.so")["_ZZ6openedvE5count"][0] == STB_GNU_UNIQUE
    plugin = built(f"cxx_boundaries/03_sticky_plugin/{build}/libplugin.so")
    done = typed(["./reopen2", plugin], tmp_path)
    assert (done.returncode, done.stdout) == (0, "first open:  plugin_use() = 1, then 2\n"
                                                 "dlclose:     unmapped\n"
                                                 "second open: plugin_use() = 3\n")


@pytest.mark.parametrize("build", BUILDS)
def test_reopen_knows_the_plugin_by_its_file_not_its_name(build, tmp_path):
    """A plugin named through a symbolic link of another name is the same file: still
    mapped where it stays."""
    plugin = built(f"cxx_boundaries/03_sticky_plugin/{build}/libplugin.so")
    (tmp_path / "link.so").symlink_to(plugin)
    done = start(f"./reopen {tmp_path / 'link.so'}", f"03_sticky_plugin/{build}")
    assert (done.returncode, done.stdout) == (0, STAYS if build in GNU else UNLOADS)


def test_reopen_cannot_tell_without_proc():
    """With no /proc (a private mount namespace with an empty one), reopen says it cannot
    tell, and fails, rather than report "unmapped"."""
    where = LESSON / "03_sticky_plugin" / "gnu64"
    probe = subprocess.run(["unshare", "-Urm", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no user namespaces here: " + probe.stderr.decode().strip())
    done = subprocess.run(["unshare", "-Urm", "sh", "-c",
                           "mount -t tmpfs none /proc && exec ./reopen ./libplugin.so"],
                          cwd=where, env=BASE_ENV, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 1
    assert "dlclose" not in done.stdout
    assert "reopen: cannot tell: /proc/self/maps unreadable" in done.stderr


def test_reopen_names_a_directory_as_one():
    done = start("./reopen .", "03_sticky_plugin/gnu64")
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == "reopen: . is a directory: name the plugin's file " \
                          "(./libplugin.so)\n"


PRIORITY = r"""
#include <cstdio>
struct Say { explicit Say(const char* s) { std::puts(s); } };
Say late __attribute__((init_priority(101))) ("101");
Say early __attribute__((init_priority(50))) ("50");
int main() {}
"""


@pytest.mark.parametrize("driver", ["gnu64", "gnu32", "clang64"])
def test_init_priority_below_101_is_gccs_reserved_range_and_clangs_error(driver, tmp_path):
    """g++ accepts 50 with a warning ("reserved for internal use") and runs it before 101;
    clang++ refuses every value below 101."""
    (tmp_path / "prio.cpp").write_text(PRIORITY)
    if driver == "clang64":
        done = subprocess.run(DRIVERS[driver] + ["prio.cpp", "-o", "prio"], cwd=tmp_path,
                              env=BASE_ENV, capture_output=True, text=True, timeout=300)
        assert done.returncode != 0
        assert "between 101 and 65535" in done.stderr
        return
    warned = compile_(driver, ["prio.cpp", "-o", "prio"], tmp_path)
    assert "reserved for internal use" in warned
    assert typed(["./prio"], tmp_path).stdout == "50\n101\n"


PREINIT = r"""
#include <unistd.h>
static void first() { write(1, "program: preinit_array\n", 23); }
__attribute__((section(".preinit_array"), used)) static void (*run_first)() = first;
int main() {}
"""


@pytest.mark.parametrize("build", BUILDS)
def test_a_programs_preinit_array_runs_before_any_librarys_constructors(build, tmp_path):
    """unlisted/'s two libraries, and a program with a function in .preinit_array: it runs
    before the constructors of both."""
    (tmp_path / "pre.cpp").write_text(PREINIT)
    base = f"cxx_boundaries/05_startup_order/{build}"
    config, early = built(f"{base}/libconfig.so"), built(f"{base}/unlisted/libearly.so")
    compile_(build, ["-fPIC", "-pie", "pre.cpp", "-Wl,--no-as-needed", config, early,
                     f"-Wl,-rpath,{config.parent}:{early.parent}", "-o", "pre"], tmp_path)
    done = typed(["./pre"], tmp_path)
    libraries = "".join(UNLISTED.splitlines(keepends=True)[:2])
    assert (done.returncode, done.stdout) == (0, "program: preinit_array\n" + libraries)


@pytest.mark.parametrize("build", GNU)
def test_gxx_marks_a_thread_local_static_local_unique(build, tmp_path):
    (tmp_path / "tl.cpp").write_text("inline int& t() { thread_local int n; return n; }\n"
                                     "int use() { return ++t(); }\n")
    compile_(build, ["-fPIC", "-c", "tl.cpp", "-o", "tl.o"], tmp_path)
    assert symbols(tmp_path / "tl.o", ".symtab")["_ZZ1tvE1n"] == (STB_GNU_UNIQUE, True)


def test_clang_has_no_fno_gnu_unique(tmp_path):
    (tmp_path / "counted.cpp").write_text(COUNTED)
    done = subprocess.run(DRIVERS["llvm64"] + ["-fno-gnu-unique", "-fPIC", "-c",
                                               "counted.cpp"],
                          cwd=tmp_path, env=BASE_ENV, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode != 0 and "-fno-gnu-unique" in done.stderr


# The texts' sentences that the fixtures above show false, each once stated: (text, words)
STATED_NO_MORE = [
    ("cxx_boundaries/README.md", "once the loader has bound such a symbol it keeps the "
     "library that defines it loaded for good"),
    ("cxx_boundaries/exercises/plugin_unloads/task.md", "once the loader has bound such a "
     "symbol, it keeps the library that defines it loaded for good"),
    ("docs/primer.md", "A library whose unique symbol the loader has bound is kept loaded "
     "for good"),
    ("docs/glossary.md", "keeps a library whose unique symbol it has bound loaded for good"),
    ("cxx_boundaries/README.md", "Either way: one object while both export it."),
    ("cxx_boundaries/README.md", "the rule, a type that crosses a boundary has its typeinfo "
     "exported, once."),
    ("docs/primer.md", "The rule for both: a type that crosses a boundary has its typeinfo "
     "exported"),
    ("cxx_boundaries/README.md", "`init_priority(101)`, the earliest there is"),
    ("docs/primer.md", "`05_startup_order/gnu64/unlisted/starter` reads `config.value = 0` in "
     "its constructor"),
    ("docs/primer.md", "the compiler emits a weak copy wherever the thing is used"),
    ("cxx_boundaries/README.md", "every module that uses them writes its own copy of the "
     "typeinfo and [vtable]"),
    ("cxx_boundaries/README.md", "the types are exported by their attribute, nothing else is"),
    ("cxx_boundaries/README.md", "GNU ld (and gold) also mark the file's OS/ABI as GNU"),
    ("cxx_boundaries/exercises/shapes_caught_hidden/task.md",
     "it exports its two functions and nothing else"),
]


@pytest.mark.parametrize("relpath, words", STATED_NO_MORE,
                         ids=[f"{p}:{w[:30]}" for p, w in STATED_NO_MORE])
def test_a_sentence_shown_false_is_stated_no_more(relpath, words):
    assert " ".join(words.split()) not in " ".join((ROOT / relpath).read_text().split())


# ---------------------------------------------------------------------------------------
# README.md's listings: each command typed in cxx_boundaries/ prints the lines shown


def readme_listings():
    """[(command, expected output, expected status)] of every console block of
    cxx_boundaries/README.md."""
    text = (LESSON / "README.md").read_text()
    found = []
    for block in re.findall(r"```console\n(.*?)\n```", text, re.S):
        for part in re.split(r"^\$ ", block, flags=re.M)[1:]:
            command, _, output = part.partition("\n")
            status = 0
            lines = output.splitlines()
            if lines and re.fullmatch(r"\[exit status \d+\]", lines[-1]):
                status = int(lines.pop()[13:-1])
            found.append((command, "".join(line + "\n" for line in lines), status))
    return found


LISTINGS = readme_listings()


def test_readme_has_listings():
    assert len(LISTINGS) >= 10


@pytest.mark.parametrize("command, output, status", LISTINGS, ids=[c for c, *_ in LISTINGS])
def test_readme_listing_prints_what_it_shows(command, output, status):
    needs_default_linker("the README's listings are GNU ld's links")
    assert len(command) + 2 <= 80
    assert all(len(line) <= 80 for line in output.splitlines())
    done = subprocess.run(["bash", "-c", command], cwd=LESSON, env=BASE_ENV, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                          preexec_fn=no_core_dumps)
    # A program that ends by a signal: the status a shell shows, 128 + the signal.
    returned = done.returncode if done.returncode >= 0 else 128 - done.returncode
    assert (returned, done.stdout) == (status, output)


def test_readme_table_of_type_identity_is_what_catcher_prints():
    """Section 1's table: each kind's row, one cell per build, as ./catcher prints it."""
    text = (LESSON / "README.md").read_text()
    cells = {"caught, cast ok": CAUGHT + CAST_OK,
             "only `std::exception`, cast NULL": ONLY_BASE + CAST_NULL}
    rows = re.findall(r"^\| `(\w+)`[^|]*\|(.*)\|$", text, re.M)
    table = {}
    for kind, rest in rows:
        values = [c.strip() for c in rest.split("|")]
        if len(values) == 3 and all(v in cells for v in values):
            for build, value in zip(BUILDS, values):
                table[build, kind] = cells[value]
    assert table == CATCHER


# ---------------------------------------------------------------------------------------
# The exercises: attempts that must fail, and right ones in other words (the untouched copy
# and the reference solutions are tests/test_exercises.py's)

MAKEFILE = "cxx_boundaries/Makefile"
SHAPES_H = "cxx_boundaries/01_type_identity/shapes.h"
CATCHER_CPP = "cxx_boundaries/01_type_identity/catcher.cpp"
PLUGIN_CPP = "cxx_boundaries/03_sticky_plugin/plugin.cpp"
REOPEN_CPP = "cxx_boundaries/03_sticky_plugin/reopen.cpp"
HIDDEN = "LIBFLAGS.hidden   := -fvisibility=hidden\n"
PLUGIN_O = "\t$(call driver,$@) $(BASEFLAGS) $(LIBCODE) -c $< -o $@\n\n$(T3_GNU"
PLUGIN_SO = "-Wl,-soname,libplugin.so $< -o $@"
COUNT = "inline int& opened() {\n  static int count;\n  return count;\n}\n"


def plugin_flags(flags):
    return [(MAKEFILE, PLUGIN_O, PLUGIN_O.replace("$(LIBCODE) -c", f"$(LIBCODE) {flags} -c"))]


# (exercise, name, [(file, old text or None for a new file, new text)], True where the
# check passes, else a pattern of the point it names as not holding yet)
ATTEMPTS = [
    # Everything exported: it catches, but the library's own business is out too.
    ("shapes_caught_hidden", "visible", [(MAKEFILE, HIDDEN, "LIBFLAGS.hidden   :=\n")],
     "exports shapes_detail::made"),
    # The program exports its typeinfo; the library's stays local: still two types.
    ("shapes_caught_hidden", "program-rdynamic",
     [(MAKEFILE, "PIELINK := -pie $(LINKFLAGS)", "PIELINK := -pie -rdynamic $(LINKFLAGS)")],
     "llvm64/hidden/libshapes.so does not export the typeinfo"),
    ("shapes_caught_hidden", "types-exported-by-the-program-only",
     [(MAKEFILE, "USEFLAGS.keyed    := -DSHAPES_KEYED\n",
       "USEFLAGS.keyed    := -DSHAPES_KEYED\nUSEFLAGS.hidden   := -DSHAPES_EXPORT_TYPES\n")],
     "llvm64/hidden/libshapes.so does not export the typeinfo"),
    ("shapes_caught_hidden", "inlines-hidden",
     [(MAKEFILE, HIDDEN, "LIBFLAGS.hidden   := -fvisibility=hidden "
                         "-fvisibility-inlines-hidden\n")],
     "should print the two lines"),
    # The program told to say so: its source differs.
    ("shapes_caught_hidden", "catcher-says-so",
     [(CATCHER_CPP, 'std::puts("caught only std::exception");',
       'std::puts("caught ShapeError");'),
      (CATCHER_CPP, ': "dynamic_cast<Square*> NULL");', ': "dynamic_cast<Square*> ok");')],
     "these sources differ from the suite's: 01_type_identity/catcher.cpp"),
    # Two of the three types exported: Shape's typeinfo, which a Shape* carries across,
    # stays hidden (libc++'s cast happens to succeed all the same).
    ("shapes_caught_hidden", "shape-left-hidden",
     [(SHAPES_H, "struct SHAPES_TYPE ShapeError",
       'struct __attribute__((visibility("default"))) ShapeError'),
      (SHAPES_H, "struct SHAPES_TYPE Square",
       'struct __attribute__((visibility("default"))) Square')],
     "does not export the typeinfo of Shape"),
    ("shapes_caught_hidden", "attribute-in-the-header",
     [(SHAPES_H, "#else\n#define SHAPES_TYPE\n#endif",
       '#else\n#define SHAPES_TYPE __attribute__((visibility("default")))\n#endif')], True),
    ("shapes_caught_hidden", "pragma-around-the-types",
     [(SHAPES_H, "struct SHAPES_TYPE ShapeError",
       "#pragma GCC visibility push(default)\nstruct SHAPES_TYPE ShapeError"),
      (SHAPES_H, "SHAPES_API void shapes_throw();",
       "#pragma GCC visibility pop\nSHAPES_API void shapes_throw();")], True),
    # The key functions, and the types exported: the typeinfo is the library's alone.
    ("shapes_caught_hidden", "keyed",
     [(MAKEFILE, HIDDEN, "LIBFLAGS.hidden   := -fvisibility=hidden -DSHAPES_EXPORT_TYPES "
                         "-DSHAPES_KEYED\n"),
      (MAKEFILE, "USEFLAGS.keyed    := -DSHAPES_KEYED\n",
       "USEFLAGS.keyed    := -DSHAPES_KEYED\nUSEFLAGS.hidden   := -DSHAPES_KEYED\n")], True),

    # Marked not to be unloaded at all.
    ("plugin_unloads", "nodelete",
     [(MAKEFILE, PLUGIN_SO, PLUGIN_SO.replace("$< -o", "-Wl,-z,nodelete $< -o"))],
     "still defines STB_GNU_UNIQUE symbols"),
    ("plugin_unloads", "inlines-hidden", plugin_flags("-fvisibility-inlines-hidden"),
     "still defines STB_GNU_UNIQUE symbols"),
    ("plugin_unloads", "optimised", plugin_flags("-O2"), "still defines STB_GNU_UNIQUE"),
    # The count started again at every call: unloaded or not, it no longer counts.
    ("plugin_unloads", "no-state",
     [(PLUGIN_CPP, "return ++opened();", "opened() = 0;\n  return ++opened();")],
     "should print the three lines"),
    ("plugin_unloads", "reopen-says-so",
     [(REOPEN_CPP, 'still ? "still mapped" : "unmapped"', '"unmapped"')],
     "these sources differ from the suite's: 03_sticky_plugin/reopen.cpp"),
    # g++'s option given to every build: clang++ rejects it, and the lesson no longer builds.
    ("plugin_unloads", "no-gnu-unique-everywhere", plugin_flags("-fno-gnu-unique"),
     "cxx_boundaries does not build"),
    ("plugin_unloads", "no-gnu-unique",
     plugin_flags("$(if $(filter gnu%,$(call build,$@)),-fno-gnu-unique)"), True),
    ("plugin_unloads", "version-script",
     [(MAKEFILE, PLUGIN_SO, PLUGIN_SO.replace(
         "$< -o", "-Wl,--version-script=$(T3)/plugin.map $< -o")),
      ("cxx_boundaries/03_sticky_plugin/plugin.map", None,
       "{ global: plugin_use; local: *; };\n")], True),
    ("plugin_unloads", "file-static-count",
     [(PLUGIN_CPP, COUNT, "static int count;\n"),
      (PLUGIN_CPP, "return ++opened();", "return ++count;")], True),
]


@pytest.mark.parametrize("name, edits, passes", [(a[0],) + a[2:] for a in ATTEMPTS],
                         ids=[f"{a[0]}-{a[1]}" for a in ATTEMPTS])
def test_exercise_check_judges_the_build_not_the_words(tmp_path, name, edits, passes):
    needs_default_linker("the attempts are links by GNU ld")
    exercise = ROOT / "tools" / "exercise"
    work = tmp_path / "work"
    started = subprocess.run([str(exercise), "start", name, str(work)], cwd=ROOT,
                             env=BASE_ENV, capture_output=True, text=True)
    assert started.returncode == 0, started.stderr
    for relpath, old, new in edits:
        path = work / relpath
        if old is None:
            path.write_text(new)
            continue
        text = path.read_text()
        assert text.count(old) == 1, (relpath, old)
        path.write_text(text.replace(old, new))
    checked = subprocess.run([str(exercise), "check", name, str(work)], cwd=ROOT,
                             env=BASE_ENV, capture_output=True, text=True, timeout=600)
    assert "Traceback" not in checked.stdout + checked.stderr
    assert checked.returncode == (0 if passes is True else 1), checked.stdout
    if passes is not True:
        assert passes in " ".join(checked.stdout.split()), checked.stdout
