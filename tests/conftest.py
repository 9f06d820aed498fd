"""Shared helpers for the suite's tests.

- ``ROOT``: the top of the checkout; ``built(path)`` returns a built file below it.
- ``run(argv, cwd, ...)``: start a program as a user would, from a given working directory,
  with a given environment and standard input; i386 programs fall back to qemu-i386 where
  the kernel cannot start them itself.
- ``Elf(path)``: the properties of an ELF file that the demonstrations are about, read with
  pyelftools (never from a tool's listing).
- ``copy_tree`` / the ``tree`` fixture: a private copy of a demonstration's directory for
  tests that add, replace or remove a library.
- SIGTERM and SIGHUP end a run as Ctrl-C does, through every fixture's teardown.
- Running side by side (pytest-xdist, ``make test``): ``shared_once(config, name, make)``
  makes something once per run for every worker; the ``wine`` fixture is one Wine prefix
  and server for the whole run (its tests run on one worker), ``built_copy`` one build of
  the checkout elsewhere; tests that use an expensive fixture of their own module stay
  together on one worker; ``@pytest.mark.exclusive`` marks a test that must not run beside
  any other (``make test`` runs those alone, after the others; under ``pytest -n`` typed
  by hand, a lock keeps the other workers waiting while it runs); the longest work is
  handed out first.
- ``default_signals``: a ``preexec_fn`` that gives a child the signal dispositions of a
  terminal's shell, whatever the run itself inherited.
"""

import errno
import fcntl
import functools
import importlib.machinery
import importlib.util
import itertools
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import pytest
from elftools.elf.descriptions import describe_reloc_type
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import (GNUVerDefSection, GNUVerNeedSection,
                                      GNUVerSymSection)
from elftools.elf.relocation import RelocationSection
from elftools.elf.sections import SymbolTableSection

ROOT = Path(__file__).resolve().parent.parent

# A plain, predictable environment for every program the tests start: the C locale (tool
# output is read), and none of the loader variables of the calling shell.
BASE_ENV = {
    "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "LC_ALL": "C",
    "LANG": "C",
}


# ---------------------------------------------------------------------------------------
# Ending a test run cleanly
#
# SIGTERM (a CI time-out, `timeout`, `kill`) and SIGHUP (the terminal went away) would end
# the run at once, without any fixture's teardown: a Wine server and its prefix, or a copy
# of a tree outside pytest's directories, would stay behind. Both become the
# KeyboardInterrupt that Ctrl-C raises; pytest then stops, tears every fixture down and
# reports the run as interrupted. Further signals are ignored from then on, so that the
# teardown completes (`timeout` signals both make and its process group: pytest gets two).

_ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)
_previous_handlers = {}


def _interrupt(signum, frame):
    for sig in _ENDING_SIGNALS:
        signal.signal(sig, signal.SIG_IGN)
    raise KeyboardInterrupt(f"ended by {signal.Signals(signum).name}")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "exclusive: the test must not run beside any other test (it counts "
        "processes of the whole machine, or owns a namespace); `make test` runs these "
        "tests one by one after the others")
    for sig in _ENDING_SIGNALS:
        # A signal that the caller ignores (nohup) stays ignored.
        if signal.getsignal(sig) == signal.SIG_DFL:
            _previous_handlers[sig] = signal.signal(sig, _interrupt)


def pytest_unconfigure(config):
    while _previous_handlers:
        sig, handler = _previous_handlers.popitem()
        signal.signal(sig, handler)


def built(relpath):
    """A built deliverable of the checkout; fails clearly if the build did not make it. A
    tour running beside the tests moves a few of the checkout's files aside (NAME.away) for
    one step and puts them back: such a file is waited for, not reported missing."""
    path = ROOT / relpath
    away = path.with_name(path.name + ".away")
    deadline = time.monotonic() + 300
    while not path.exists() and away.exists() and time.monotonic() < deadline:
        time.sleep(0.2)
    assert path.exists(), f"{relpath} is not built (run `make`)"
    return path


# ---------------------------------------------------------------------------------------
# Running programs


def _is_i386(path):
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError:
        return False
    return head[:4] == b"\x7fELF" and head[4] == 1 and head[18:20] == b"\x03\x00"


def run(argv, cwd, env=None, input=None, timeout=60, extra_env=None):
    """Start ``argv`` in ``cwd`` and return the finished process (text output).

    ``argv[0]`` is resolved against ``cwd`` when it contains a slash, as a shell would.
    ``env`` replaces the base environment; ``extra_env`` is added to it. ``input`` is
    the standard input as text (None: end of input at once).
    """
    argv = [str(a) for a in argv]
    cwd = Path(cwd)
    environment = dict(BASE_ENV if env is None else env)
    if extra_env:
        environment.update({k: str(v) for k, v in extra_env.items()})
    kwargs = dict(cwd=cwd, env=environment, input=input if input is not None else "",
                  capture_output=True, text=True, timeout=timeout)
    try:
        return subprocess.run(argv, **kwargs)
    except OSError as exc:
        program = cwd / argv[0] if "/" in argv[0] else Path(argv[0])
        if exc.errno == errno.ENOEXEC and _is_i386(program) and shutil.which("qemu-i386"):
            return subprocess.run(["qemu-i386"] + argv, **kwargs)
        raise


def load_script(path, name):
    """A script of the suite that has no .py suffix (link_errors/linkers, an exercise's
    check), imported as the module ``name``: its functions and tables, for a test to call.
    tools/ is on the import path while it loads, for the scripts that import exlib."""
    loader = importlib.machinery.SourceFileLoader(name, str(path))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    tools = str(ROOT / "tools")
    sys.path.insert(0, tools)
    try:
        loader.exec_module(module)
    finally:
        sys.path.remove(tools)
    return module


def copy_tree(src, dst):
    """Copy a demonstration's directory (symbolic links kept as links)."""
    shutil.copytree(src, dst, symlinks=True)
    return Path(dst)


# ---------------------------------------------------------------------------------------
# Reading ELF files


@dataclass(frozen=True)
class Sym:
    name: str
    bind: str          # STB_GLOBAL, STB_WEAK, STB_LOCAL ...
    type: str          # STT_FUNC, STT_OBJECT ...
    visibility: str    # STV_DEFAULT, STV_HIDDEN ...
    shndx: object      # section index, or SHN_UNDEF / SHN_ABS ...
    value: int
    size: int
    version: str = None   # version name for dynamic symbols, None when unversioned
    hidden_version: bool = False  # "name@VER" (not the default "name@@VER")

    @property
    def defined(self):
        return self.shndx != "SHN_UNDEF"


@dataclass(frozen=True)
class Reloc:
    section: str
    offset: int
    type: str          # R_386_PC32, R_X86_64_64 ...
    symbol: str        # "" for relocations without a symbol


class Elf:
    """The loader-visible and linker-visible properties of one ELF file."""

    def __init__(self, path):
        self.path = Path(path)
        self._file = open(self.path, "rb")
        self.elf = ELFFile(self._file)

    def close(self):
        self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # Header ------------------------------------------------------------------------

    @property
    def elfclass(self):
        return self.elf.elfclass            # 32 or 64

    @property
    def machine(self):
        return self.elf["e_machine"]         # EM_386, EM_X86_64

    @property
    def type(self):
        return self.elf["e_type"]            # ET_EXEC, ET_DYN, ET_REL

    @property
    def entry(self):
        return self.elf["e_entry"]

    # Program headers ----------------------------------------------------------------

    def segments(self):
        return list(self.elf.iter_segments())

    def segment_types(self):
        return [s["p_type"] for s in self.elf.iter_segments()]

    @property
    def interp(self):
        for seg in self.elf.iter_segments():
            if seg["p_type"] == "PT_INTERP":
                return seg.get_interp_name()
        return None

    # Dynamic section ----------------------------------------------------------------

    def _dynamic(self):
        for sec in self.elf.iter_sections():
            if isinstance(sec, DynamicSection):
                return sec
        return None

    def dynamic_tags(self):
        """[(tag, value)] in file order; string tags give their text."""
        dyn = self._dynamic()
        if dyn is None:
            return []
        out = []
        for tag in dyn.iter_tags():
            name = tag.entry.d_tag
            if name == "DT_NULL":
                break
            for attr in ("needed", "soname", "rpath", "runpath"):
                if hasattr(tag, attr):
                    out.append((name, getattr(tag, attr)))
                    break
            else:
                out.append((name, tag.entry.d_val))
        return out

    def _tag_values(self, name):
        return [v for t, v in self.dynamic_tags() if t == name]

    def _one(self, name):
        values = self._tag_values(name)
        assert len(values) <= 1, f"{self.path}: {len(values)} {name} entries"
        return values[0] if values else None

    @property
    def needed(self):
        return self._tag_values("DT_NEEDED")

    @property
    def soname(self):
        return self._one("DT_SONAME")

    @property
    def rpath(self):
        return self._one("DT_RPATH")

    @property
    def runpath(self):
        return self._one("DT_RUNPATH")

    def has_tag(self, name):
        return any(t == name for t, _ in self.dynamic_tags())

    @property
    def textrel(self):
        """True when DT_TEXTREL or DF_TEXTREL in DT_FLAGS says the text is patched."""
        return self.has_tag("DT_TEXTREL") or bool((self._one("DT_FLAGS") or 0) & 0x4)

    @property
    def flags(self):
        return self._one("DT_FLAGS") or 0

    @property
    def flags_1(self):
        return self._one("DT_FLAGS_1") or 0

    @property
    def bind_now(self):
        return self.has_tag("DT_BIND_NOW") or bool(self.flags & 0x8) or bool(self.flags_1 & 0x1)

    # Symbols ------------------------------------------------------------------------

    def _versions_by_index(self):
        """Version index -> name, from both the needs and the definitions."""
        names = {}
        for sec in self.elf.iter_sections():
            if isinstance(sec, GNUVerNeedSection):
                for _, auxes in sec.iter_versions():
                    for aux in auxes:
                        names[aux.entry["vna_other"]] = aux.name
            elif isinstance(sec, GNUVerDefSection):
                for verdef, auxes in sec.iter_versions():
                    names[verdef.entry["vd_ndx"]] = next(iter(auxes)).name
        return names

    def _symbols(self, section_name, versioned):
        sec = self.elf.get_section_by_name(section_name)
        if not isinstance(sec, SymbolTableSection):
            return []
        versym = None
        if versioned:
            versym = next((s for s in self.elf.iter_sections()
                           if isinstance(s, GNUVerSymSection)), None)
        names = self._versions_by_index() if versym is not None else {}
        out = []
        for i, s in enumerate(sec.iter_symbols()):
            if i == 0:
                continue
            version, hidden = None, False
            if versym is not None:
                ndx = versym.get_symbol(i).entry["ndx"]
                if isinstance(ndx, int) and ndx not in (0, 1):
                    version = names.get(ndx & 0x7FFF)
                    hidden = bool(ndx & 0x8000)
            out.append(Sym(name=s.name, bind=s["st_info"]["bind"], type=s["st_info"]["type"],
                           visibility=s["st_other"]["visibility"], shndx=s["st_shndx"],
                           value=s["st_value"], size=s["st_size"], version=version,
                           hidden_version=hidden))
        return out

    def dynsyms(self):
        """Every .dynsym entry with its version."""
        return self._symbols(".dynsym", versioned=True)

    def symtab(self):
        """Every .symtab entry (empty when stripped)."""
        return self._symbols(".symtab", versioned=False)

    def exported(self):
        """{name: Sym} of the defined, non-local dynamic symbols."""
        return {s.name: s for s in self.dynsyms()
                if s.defined and s.bind != "STB_LOCAL" and s.type not in ("STT_SECTION",)}

    def imported(self):
        """{name: Sym} of the undefined dynamic symbols."""
        return {s.name: s for s in self.dynsyms() if not s.defined}

    def locals(self):
        """{name: Sym} of the named local symbols of .symtab (files and sections left out)."""
        return {s.name: s for s in self.symtab()
                if s.bind == "STB_LOCAL" and s.name and s.type not in ("STT_FILE", "STT_SECTION")}

    def symtab_by_name(self):
        return {s.name: s for s in self.symtab() if s.name}

    # Versions -----------------------------------------------------------------------

    def version_needs(self):
        """[(file, [(version, flags), ...])] in file order."""
        for sec in self.elf.iter_sections():
            if isinstance(sec, GNUVerNeedSection):
                return [(vn.name, [(a.name, a.entry["vna_flags"]) for a in auxes])
                        for vn, auxes in sec.iter_versions()]
        return []

    def version_defs(self):
        """[(name, flags, [parent names])] in file order, the base definition included."""
        for sec in self.elf.iter_sections():
            if isinstance(sec, GNUVerDefSection):
                out = []
                for vd, auxes in sec.iter_versions():
                    names = [a.name for a in auxes]
                    out.append((names[0], vd.entry["vd_flags"], names[1:]))
                return out
        return []

    # Sections, relocations, debug information ----------------------------------------

    def section_names(self):
        return [s.name for s in self.elf.iter_sections()]

    def section(self, name):
        return self.elf.get_section_by_name(name)

    def relocations(self, section=None):
        """Every relocation, or those of one relocation section (".rel.dyn", ".rel.text")."""
        out = []
        for sec in self.elf.iter_sections():
            if not isinstance(sec, RelocationSection):
                continue
            if section is not None and sec.name != section:
                continue
            symtab = self.elf.get_section(sec["sh_link"]) if sec["sh_link"] else None
            for rel in sec.iter_relocations():
                name = ""
                if rel["r_info_sym"] and isinstance(symtab, SymbolTableSection):
                    name = symtab.get_symbol(rel["r_info_sym"]).name
                out.append(Reloc(sec.name, rel["r_offset"],
                                 reloc_type_name(rel["r_info_type"], self.elf), name))
        return out

    def dwarf_versions(self):
        """The set of DWARF versions of the compilation units (empty without debug info)."""
        if not self.elf.has_dwarf_info():
            return set()
        # The version is in each unit's header, which no relocation touches (and pyelftools
        # cannot apply RISC-V's relocations to the debug sections of an object).
        return {cu.header["version"]
                for cu in self.elf.get_dwarf_info(relocate_dwarf_sections=False).iter_CUs()}

    def compile_units(self):
        """[(source name, [compiler options])] of every compilation unit, as the compiler
        recorded them in DW_AT_name and DW_AT_producer (empty without debug info)."""
        if not self.elf.has_dwarf_info():
            return []
        units = []
        for cu in self.elf.get_dwarf_info().iter_CUs():
            attrs = cu.get_top_DIE().attributes
            units.append((attrs["DW_AT_name"].value.decode(),
                          attrs["DW_AT_producer"].value.decode().split()))
        return units

    @property
    def stripped(self):
        return self.elf.get_section_by_name(".symtab") is None

    @property
    def build_id(self):
        sec = self.elf.get_section_by_name(".note.gnu.build-id")
        if sec is None:
            return None
        for note in sec.iter_notes():
            if note["n_type"] == "NT_GNU_BUILD_ID":
                return note["n_desc"]
        return None

    def segment_flags(self, p_type):
        """p_flags of the first segment of a type, or None."""
        for seg in self.elf.iter_segments():
            if seg["p_type"] == p_type:
                return seg["p_flags"]
        return None


# ---------------------------------------------------------------------------------------
# Fixtures


@pytest.fixture
def elf():
    """elf(path) opens a file as Elf and closes it after the test."""
    opened = []

    def open_elf(path):
        e = Elf(path)
        opened.append(e)
        return e

    yield open_elf
    for e in opened:
        e.close()


def check_common_build(e, elfclass, machine, program, dwarf=2):
    """The conventions every Linux deliverable shares: class and machine, GNU hash only,
    non-executable stack, RELRO, a build-id, lazy binding, a static symbol table; programs
    at a fixed address; DWARF version ``dwarf`` (None: no debug information at all).
    In another processor's tree, class and machine are that processor's."""
    elfclass, machine = ARCH_MACHINE.get(TREE_ARCH, (elfclass, machine))
    assert (e.elfclass, e.machine) == (elfclass, machine)
    if program:
        assert e.type == "ET_EXEC"
    names = e.section_names()
    assert ".gnu.hash" in names and ".hash" not in names
    assert e.segment_flags("PT_GNU_STACK") == 6          # RW, not executable
    assert e.segment_flags("PT_GNU_RELRO") is not None
    assert e.build_id
    assert not e.bind_now
    assert e.dwarf_versions() == ({dwarf} if dwarf else set())
    assert not e.stripped


# ---------------------------------------------------------------------------------------
# Another processor's tree (make ARCH=aarch64|riscv64): the file .arch at its top names the
# processor; every deliverable there is a 64-bit file of that processor, whether the
# checkout builds it for i386 or x86-64.

TREE_ARCH = (ROOT / ".arch").read_text().strip() if (ROOT / ".arch").is_file() else None


def program_loader(path):
    """The program interpreter a program names: ``path`` (i386's or x86-64's), or in a
    processor's tree that processor's loader."""
    return ARCH_FACTS[TREE_ARCH]["loader"] if TREE_ARCH else path


def skip_what_the_processor_tree_leaves_out(items):
    """In a processor's tree, the tests of a demonstration it does not build are skipped,
    each with the reason mk/arch.mk gives (called from pytest_collection_modifyitems)."""
    if not TREE_ARCH:
        return
    for item in items:
        module = Path(str(item.fspath)).stem
        why = step_left_out(module[5:] if module.startswith("test_") else module)
        if why:
            item.add_marker(pytest.mark.skip(reason=why))


# ---------------------------------------------------------------------------------------
# ARCH_STEPS: the lessons and the steps of a built lesson that a processor's tree leaves
# out (mk/arch.mk's ARCH_LEFT_OUT and ARCH_LEFT_OUT_STEPS.<arch>, each with its ARCH_WHY),
# and the marker files that make a copy of a lesson build as its tree does.

TREE_MARKERS = (".linker", ".arch", ".arch-toolchain")

# The linker of this tree: "" for the checkout's own build (GNU ld), else the name in the
# file .linker at the top of a linker's tree (make LINKER=gold|lld|mold).
TREE_LINKER = (ROOT / ".linker").read_text().strip() if (ROOT / ".linker").is_file() else ""


def needs_default_linker(why):
    """Skip in another linker's tree: what the test holds to is GNU ld's link (``why``
    says what, and where the others are described)."""
    if TREE_LINKER and TREE_LINKER != "bfd":
        pytest.skip(f"linked by {TREE_LINKER} in this tree: {why}")


def copy_tree_markers(dst):
    """Copy the files that name the tree's linker and processor (those there) to ``dst``,
    the top of a copy, so that make in the copy builds as this tree does."""
    for name in TREE_MARKERS:
        if (ROOT / name).is_file():
            shutil.copy(ROOT / name, Path(dst) / name)


@functools.lru_cache(maxsize=None)
def _left_out_steps():
    if not TREE_ARCH:
        return {}
    text = ("$(foreach s,$(ARCH_LEFT_OUT) $(ARCH_LEFT_OUT_STEPS." + TREE_ARCH + "),"
            "$(info $(s)=$(strip $(ARCH_WHY.$(s)))))\np: ;@:\n")
    out = subprocess.run(["make", "-s", "--no-print-directory", "-f", "mk/arch.mk", "-f", "-",
                          "p"], input=text, cwd=ROOT, env=BASE_ENV, capture_output=True,
                         text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def step_left_out(relpath):
    """Why this processor's tree does not build ``relpath``, a lesson or one of its steps
    (None: it is built)."""
    why = _left_out_steps().get(relpath)
    return f"not built for {TREE_ARCH}: {' '.join(why.split())}" if why else None


# ---------------------------------------------------------------------------------------
# Relocations by what they ask of the loader, per processor (ARCH_FACTS below).

DYNAMIC_KINDS = ("JUMP_SLOT", "GLOB_DAT", "COPY", "RELATIVE")


def reloc_kinds(e, arch):
    """{(kind, symbol)} of a file's relocations, a kind being one of DYNAMIC_KINDS (None
    for the other types); ``arch`` is the processor the checkout builds the file for."""
    facts = tree_facts(arch)
    kinds = {facts[kind]: kind for kind in DYNAMIC_KINDS}
    return {(kinds.get(r.type), r.symbol) for r in e.relocations()}


@functools.lru_cache(maxsize=None)
def tree_vdso_mapped():
    """Whether a program of this processor's tree is given a vDSO (the emulator's choice:
    qemu 7.2 gives an AArch64 or RISC-V program none)."""
    with tempfile.TemporaryDirectory(prefix="vdso-probe-") as tmp:
        (Path(tmp) / "probe.c").write_text(VDSO_PROBE)
        build_fixture(*target_compiler("gcc"), "probe.c", "-o", "probe", cwd=tmp)
        answer = run(["./probe"], cwd=tmp)
    assert answer.returncode == 0 and answer.stdout in ("vdso\n", "none\n"), answer
    return answer.stdout == "vdso\n"


# ---------------------------------------------------------------------------------------
# Building fixtures, and what the tool chain itself brings

# Fixture sources are compiled with every warning as an error: a source that leans on an
# implicit declaration or a dropped return value would compile on one compiler generation
# and be rejected by the next.
FIXTURE_WARNINGS = ["-Wall", "-Wextra", "-Werror"]


def build_fixture(compiler, *args, cwd=None):
    """Run ``compiler`` (gcc or g++) with ``args`` and the warnings above, in ``cwd``;
    fails with the compiler's messages."""
    argv = [compiler, *FIXTURE_WARNINGS, *map(str, args)]
    result = subprocess.run(argv, cwd=cwd, env=BASE_ENV, capture_output=True, text=True)
    assert result.returncode == 0, f"{' '.join(argv)}\n{result.stderr}"
    return result


@functools.lru_cache(maxsize=None)
def toolchain_imports(compiler, source, *flags):
    """What a program built from ``source`` by ``compiler`` with ``flags`` imports:
    ({symbol: (binding, version)}, {library: {versions needed}}).

    Built from a source that does nothing, this is what the compiler's start-up files and
    the C library put into every such program (and what a header such as <iostream> adds):
    values of the tool chain, not of a demonstration, and different from one generation to
    the next. A test takes them as its baseline and checks the demonstration's own imports
    on top of it exactly."""
    suffix = ".cpp" if compiler.endswith("++") else ".c"
    with tempfile.TemporaryDirectory(prefix="toolchain-probe-") as tmp:
        src = Path(tmp) / f"probe{suffix}"
        src.write_text(source)
        out = Path(tmp) / "probe"
        build_fixture(compiler, *flags, src, "-o", out)
        with Elf(out) as e:
            imports = {name: (s.bind, s.version) for name, s in e.imported().items()}
            needs = {lib: {v for v, _ in versions} for lib, versions in e.version_needs()}
    return imports, needs


def merge_needs(*tables):
    """{library: {versions}} of several tables together."""
    out = {}
    for table in tables:
        for lib, versions in table.items():
            out.setdefault(lib, set()).update(versions)
    return out


# Whether i386 processes get a virtual library mapped by the kernel or the emulator (the
# vDSO, which the loader lists as linux-gate.so.1): that depends on where they run (qemu 7.2
# maps none, qemu 10 does), so an i386 probe asks its own auxiliary vector.
VDSO_PROBE = r"""
#include <stdio.h>
#include <sys/auxv.h>
int main(void) { puts(getauxval(AT_SYSINFO_EHDR) ? "vdso" : "none"); return 0; }
"""


@functools.lru_cache(maxsize=None)
def i386_vdso_mapped():
    with tempfile.TemporaryDirectory(prefix="vdso-probe-") as tmp:
        (Path(tmp) / "probe.c").write_text(VDSO_PROBE)
        build_fixture("gcc", "-m32", "probe.c", "-o", "probe", cwd=tmp)
        answer = run(["./probe"], cwd=tmp)
    assert answer.returncode == 0 and answer.stdout in ("vdso\n", "none\n"), answer
    return answer.stdout == "vdso\n"


# ---------------------------------------------------------------------------------------
# How this machine starts an i386 program: the kernel itself (most kernels: 32-bit support
# is on), or binfmt_misc handing it to an emulator (a 64-bit-only kernel, after `make deps`
# registered a static qemu-i386). Expectations that differ between the two (addresses
# randomised by the kernel or fixed by the emulator) are taken from this, never from what
# happens to be installed.

I386_PROBE = r"""
#include <unistd.h>
int main(void) { char c; return read(0, &c, 1) < 0; }
"""

# The statically linked qemu-i386 that tools/install-deps registers: Debian 12's is
# qemu-i386-static of qemu-user-static (qemu-user's qemu-i386 is dynamically linked there),
# Debian 13's the qemu-i386 of qemu-user.
I386_EMULATORS = ["/usr/bin/qemu-i386-static", "/usr/bin/qemu-i386"]

# The binfmt_misc rule for i386 ELF files: ELF32, little-endian, version 1, type EXEC (2)
# or DYN (3), machine 3; the mask clears bit 0 of the type so that one rule matches both.
I386_MAGIC = r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
I386_MASK = r"\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"


def find_emulator(names, static):
    """The first of ``names`` that exists and is linked statically (or, with
    static=False, dynamically), or None."""
    for path in names:
        if Path(path).exists():
            with Elf(path) as e:
                if (e.interp is None) == static:
                    return path
    return None


def static_i386_emulator():
    return find_emulator(I386_EMULATORS, static=True)


@functools.lru_cache(maxsize=None)
def i386_way():
    """("native", None) where the kernel runs i386 programs itself, ("emulated", EMULATOR)
    where binfmt_misc starts them through EMULATOR, ("none", None) where they cannot
    start. Read from a running i386 probe: its /proc/PID/exe is the file the kernel
    executed, the emulator where a binfmt_misc handler (flag F) took the program."""
    with tempfile.TemporaryDirectory(prefix="i386-way-") as tmp:
        (Path(tmp) / "probe.c").write_text(I386_PROBE)
        build_fixture("gcc", "-m32", "probe.c", "-o", "probe", cwd=tmp)
        probe = Path(tmp) / "probe"
        try:
            proc = subprocess.Popen([str(probe)], stdin=subprocess.PIPE)
        except OSError:
            return ("none", None)
        try:
            exe = os.readlink(f"/proc/{proc.pid}/exe")
        finally:
            proc.stdin.close()
            proc.wait(timeout=60)
    if os.path.realpath(exe) == os.path.realpath(probe):
        return ("native", None)
    return ("emulated", exe)


def needs_i386_way(way):
    """Skip unless this machine starts i386 programs ``way`` ("native" or "emulated"),
    naming the kind of kernel the test needs."""
    found, emulator = i386_way()
    if found == way:
        return
    if way == "native":
        pytest.skip("needs a kernel that runs i386 programs itself (32-bit support, "
                    f"IA32 emulation); this one starts them through {emulator}")
    pytest.skip("needs i386 programs started through a binfmt_misc emulator; this "
                "kernel runs them itself (see the tests run in a private binfmt_misc)")


# A private binfmt_misc instance (a user namespace of its own, Linux 6.7 or later) in which
# only the static qemu-i386 is registered: i386 programs run there as on a 64-bit-only
# kernel, whatever this machine's kernel does with them. $EMULATOR, then the command.
EMULATED_SCRIPT = r"""
b=/proc/sys/fs/binfmt_misc
mount -t binfmt_misc binfmt_misc $b || exit 99
printf ':qemu-i386:M::%s:%s:%s:F\n' "$MAGIC" "$MASK" "$EMULATOR" > $b/register || exit 99
cd "$WORKDIR" && exec "$@"
"""


def run_emulated(argv, cwd, extra_env=None, timeout=120):
    """``argv`` started from ``cwd`` as a 64-bit-only kernel would start it: through the
    static qemu-i386, in a binfmt_misc instance of its own. Skips where the kernel has no
    binfmt_misc per user namespace or no static emulator is installed."""
    emulator = static_i386_emulator()
    if emulator is None:
        pytest.skip("no statically linked qemu-i386 is installed (make deps installs it)")
    env = dict(BASE_ENV, EMULATOR=emulator, WORKDIR=str(cwd), MAGIC=I386_MAGIC,
               MASK=I386_MASK)
    # The caller's variables (LD_DEBUG, say) reach the program alone, through env(1).
    assigned = [f"{k}={v}" for k, v in (extra_env or {}).items()]
    done = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "bash", "-c",
                           EMULATED_SCRIPT, "emulated", "env"] + assigned
                          + [str(a) for a in argv],
                          env=env, capture_output=True, text=True, timeout=timeout)
    if done.returncode == 99:
        pytest.skip("this kernel has no binfmt_misc instance per user namespace "
                    "(Linux 6.7 or later has one)")
    return done


# ---------------------------------------------------------------------------------------
# Steps that need another system: say at the end of the run when they did not run


def pytest_terminal_summary(terminalreporter):
    """A skipped cross-release test is named with its reason at the end of every run, so
    that `make test` on Debian 12 says plainly that the Debian 13 step did not run and how
    to run it."""
    for report in terminalreporter.stats.get("skipped", []):
        if "cross-release" not in str(report.longrepr):
            continue
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else report.longrepr
        terminalreporter.write_line(f"NOT RUN: {str(reason).removeprefix('Skipped: ')}")


# Running side by side
#
# `make test` runs the tests with pytest-xdist: several worker processes, each its own
# pytest session, and a controller that hands them the tests. What is expensive and only
# read (a Wine prefix, a built copy of the checkout) is made once for all of them, in the
# directory that the workers' temporary directories share, under a file lock: whichever
# worker needs it first makes it, the others wait for it and then use it.


def default_signals():
    """``preexec_fn`` for a child that is to be ended by a signal as a user would end it:
    SIGINT, SIGHUP, SIGTERM and SIGQUIT back to their default action. A run started in the
    background by a non-interactive shell ignores SIGINT, one under nohup ignores SIGHUP,
    and ignored signals stay ignored across exec."""
    for sig in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)


def shared_dir(config):
    """The directory of this run that every worker shares (pytest's base temporary
    directory; a worker's own is below it)."""
    base = config._tmp_path_factory.getbasetemp()
    return base.parent if hasattr(config, "workerinput") else base


def shared_once(config, name, make, *, beside_the_test=False):
    """The directory ``name`` of the shared directory, made once per run by ``make(path)``
    (it gets an empty directory). A failure is kept: the workers that come later fail with
    the same message at once instead of making it again. The time a test waits for another
    worker to make it is not the test's own, unless the test goes on meanwhile: a caller in
    a thread beside its test says so (beside_the_test)."""
    global _waited
    top = shared_dir(config)
    path, done, failed = top / name, top / f"{name}.done", top / f"{name}.failed"
    with open(top / f"{name}.lock", "w") as lock:
        asked = time.monotonic()
        fcntl.flock(lock, fcntl.LOCK_EX)
        if done.exists():
            # Made by another worker: the time spent waiting for it is not this test's.
            if not beside_the_test:
                _waited += time.monotonic() - asked
            return path
        if failed.exists():
            pytest.fail(f"making the shared {name} failed earlier in this run:\n"
                        + failed.read_text(), pytrace=False)
        shutil.rmtree(path, ignore_errors=True)
        path.mkdir()
        try:
            make(path)
        except (KeyboardInterrupt, SystemExit):
            raise
        except BaseException as exc:
            failed.write_text(f"{type(exc).__name__}: {exc}")
            raise
        done.write_text("")
    return path


def made_once_per_run(fixture_function):
    """Marks a session fixture of a test module that makes what it returns with
    shared_once: whichever worker asks first makes it, so the module's tests need not run
    on one worker (put it under @pytest.fixture)."""
    fixture_function.made_once_per_run = True
    return fixture_function


def _needs_its_module(item):
    """Whether a test uses a fixture that is made once for several tests of its own test
    module: such tests run on one worker, which makes that fixture once. (Fixtures of the
    conftest that are made once per run are shared between workers by shared_once.)"""
    info = getattr(item, "_fixtureinfo", None)
    if info is None:
        return False
    for defs in info.name2fixturedefs.values():
        fixturedef = defs[-1]
        if fixturedef.scope in ("class", "module", "package"):
            return True
        if (fixturedef.scope == "session" and fixturedef.baseid.endswith(".py")
                and not getattr(fixturedef.func, "made_once_per_run", False)):
            return True
    return False


# The order in which the workers get the work: longest first, so that no worker starts a
# long piece of work while the others have nothing left to do. A piece is a group (its
# tests run on one worker) or a test of its own; its length is what it took in the last
# run side by side, kept in pytest's cache (.pytest_cache); pieces not measured yet come
# first. The controller measures, the workers read.
DURATIONS_KEY = "linkdemo/durations"
# The order of a run with nothing measured yet: tools/test-durations writes it from the
# last run's times.
DURATIONS_SEED = Path(__file__).resolve().parent / "durations.json"


def _piece(nodeid):
    """The piece of work of a test id as pytest-xdist's loadgroup reports it: the group
    after "@" (outside a parameter's brackets), or the test itself."""
    if nodeid.rfind("@") > nodeid.rfind("]"):
        return "@" + nodeid.rsplit("@", 1)[1]
    return nodeid


def _side_by_side(config):
    # pytest-xdist sets its workers' "dist" to "no" (they run what the controller sends):
    # a worker is part of a run side by side.
    return config.getoption("dist", "no") != "no" or hasattr(config, "workerinput")


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(config, items):
    # Runs before pytest-xdist reads the groups (--dist loadgroup); every worker collects
    # the same tests in the same order and reads the same cache, so they all agree.
    skip_what_the_processor_tree_leaves_out(items)
    for item in items:
        if item.get_closest_marker("xdist_group") is not None:
            pass
        elif "wine" in getattr(item, "fixturenames", ()):
            # Wine programs run one at a time on one worker: each keeps a processor busy
            # (an emulated one on a 64-bit-only kernel) and they share one server.
            item.add_marker(pytest.mark.xdist_group("wine"))
        elif _needs_its_module(item):
            item.add_marker(pytest.mark.xdist_group(item.nodeid.split("::", 1)[0]))
    if not _side_by_side(config):
        return
    cache = getattr(config, "cache", None)
    measured = cache.get(DURATIONS_KEY, {}) if cache is not None else {}
    unmeasured = float("inf")
    if not measured and DURATIONS_SEED.is_file():
        # Nothing measured here yet (a fresh clone, CI): the times of a run kept with the
        # tests; what they do not list took under a second then, or is new.
        measured = json.loads(DURATIONS_SEED.read_text())
        unmeasured = 0.5

    def piece(item):
        mark = item.get_closest_marker("xdist_group")
        if mark is None:
            return item.nodeid
        return "@" + (mark.args[0] if mark.args else mark.kwargs.get("name", "default"))

    # Not measured yet: the groups first, then the tests of their own, as collected.
    items.sort(key=lambda item: (-measured.get(piece(item), unmeasured),
                                 not piece(item).startswith("@")))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    """On a worker: a test marked exclusive runs while no other worker runs a test, and
    the others wait for it (`make test` runs these tests after the others anyway; this
    holds when the workers are asked for by hand, `pytest -n N`). A lock that every test
    holds shared and an exclusive test holds alone; a gate in front of it lets no test
    start while an exclusive one waits, so that the exclusive one is not put off forever."""
    config = item.config
    if not hasattr(config, "workerinput"):
        yield
        return
    top = shared_dir(config)
    mode = fcntl.LOCK_EX if item.get_closest_marker("exclusive") else fcntl.LOCK_SH
    with open(top / "exclusive.gate", "a") as gate, open(top / "exclusive.lock", "a") as lock:
        fcntl.flock(gate, fcntl.LOCK_EX)
        try:
            fcntl.flock(lock, mode)
        finally:
            fcntl.flock(gate, fcntl.LOCK_UN)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


_measured = {}


# Seconds this test process spent waiting for another to make something shared_once
# makes: taken off the test's time, so that a short test that happened to wait for the
# whole tour is not handed out first in the next run (and made to wait again).
_waited = 0.0


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    global _waited
    report = (yield).get_result()
    if _waited:
        report.user_properties.append(("waited", _waited))
        _waited = 0.0


def pytest_runtest_logreport(report):
    # In the controller of a run side by side: the time of every phase of every test.
    waited = sum(v for k, v in getattr(report, "user_properties", ()) if k == "waited")
    _measured[_piece(report.nodeid)] = _measured.get(_piece(report.nodeid), 0) + \
        max(report.duration - waited, 0)


def _keep_durations(config):
    cache = getattr(config, "cache", None)
    if cache is None or not _measured or not _side_by_side(config):
        return
    durations = cache.get(DURATIONS_KEY, {})
    durations.update({piece: round(seconds, 2) for piece, seconds in _measured.items()})
    cache.set(DURATIONS_KEY, durations)


# ---------------------------------------------------------------------------------------
# One Wine prefix and server for the run


def session_processes(sid):
    """The process IDs of the session ``sid`` that still run. Zombies are left out: one
    whose parent died waits for process 1 to collect it, which on some machines takes
    seconds, and it holds nothing but its process ID."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # Fields after the command name: state, ppid, pgrp, session ...
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(int(entry))
    return found


def end_session(sid):
    """Kill every process of the session ``sid``: winerun, `timeout` (which moves itself to
    a process group of its own) and the Wine programs under it."""
    for _ in range(200):
        left = session_processes(sid)
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)


class WineSession:
    """One Wine prefix and its wineserver, run through tools/winerun. The prefix is below
    ``base``; the server's socket directory is /tmp/wine-XXXXXX, named in the prefix,
    although the caller's TMPDIR (``base``) names another place: Wine never sees TMPDIR.
    Every call's output goes to files in ``base`` named PID-N-KIND.out and .err (KIND:
    boot, settle, run, shell or stop), so that calls from several workers never share one."""

    WINERUN = ROOT / "tools" / "winerun"

    def __init__(self, base):
        self.base = Path(base)
        self.env = dict(BASE_ENV, HOME=str(self.base), TMPDIR=str(self.base),
                        WINEPREFIX=str(self.base / "prefix"))
        # How long the server stays after the last program (tools/winerun): a run that
        # wants it gone soon after it was killed sets a short time.
        if os.environ.get("WINERUN_PERSIST"):
            self.env["WINERUN_PERSIST"] = os.environ["WINERUN_PERSIST"]
        self._count = itertools.count(1)

    def socket_dir(self):
        return Path("/tmp") / (self.base / "prefix" / "wineserver").read_text()

    def _call(self, kind, argv, cwd, timeout):
        """Run argv in a session of its own, its output going to files: nothing that Wine
        leaves in the background can hold a pipe of ours open."""
        stem = self.base / f"{os.getpid()}-{next(self._count)}-{kind}"
        out, err = stem.with_suffix(".out"), stem.with_suffix(".err")
        with open(out, "wb") as fout, open(err, "wb") as ferr:
            proc = subprocess.Popen([str(a) for a in argv], cwd=cwd, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=fout, stderr=ferr,
                                    start_new_session=True)
            try:
                status = proc.wait(timeout=timeout)
            except BaseException:
                # A time-out, or the run interrupted (Ctrl-C, SIGTERM, SIGHUP).
                end_session(proc.pid)
                proc.wait()
                raise
        return status, out.read_bytes(), err.read_bytes()

    def boot(self):
        # Deadlines as generous as tools/winerun's own (a boot may be tried twice on a busy
        # machine); each call ends as soon as winerun does.
        status, out, err = self._call("boot", [self.WINERUN, "boot"], self.base,
                                      timeout=1500)
        assert status == 0, (out + err).decode(errors="replace")
        assert self.socket_dir().is_dir()
        assert not list(self.base.glob("wine-*"))

    def settle(self):
        """Ends the server, which writes the registry to the prefix: from then on the
        prefix on disk is complete (and may be copied). The next program starts a server
        again (tools/winerun)."""
        status, out, err = self._call("settle", [self.WINERUN, "stop"], self.base,
                                      timeout=400)
        assert status == 0, (out + err).decode(errors="replace")

    def copy_prefix(self, template):
        """A prefix copied from a complete one (see settle) instead of a boot (winerun boot
        with WINERUN_PREFIX_FROM): it gets a server and a socket directory of its own."""
        self.env["WINERUN_PREFIX_FROM"] = str(template)
        try:
            self.boot()
        finally:
            del self.env["WINERUN_PREFIX_FROM"]
        assert (self.base / "prefix" / "drive_c/windows/system32/kernel32.dll").is_file()

    def stop(self):
        try:
            socket_dir = self.socket_dir()
        except OSError:
            socket_dir = None
        try:
            status, out, err = self._call("stop", [self.WINERUN, "stop"], self.base,
                                          timeout=400)
        finally:
            shutil.rmtree(self.base / "prefix", ignore_errors=True)
        assert status == 0, (out + err).decode(errors="replace")
        assert socket_dir is None or not socket_dir.exists()

    def run(self, argv, cwd):
        """Start a Windows program as `wine PROGRAM ARGS...` in cwd; status and output."""
        return self._call("run", [self.WINERUN, "run", *argv], cwd, timeout=90)

    def run_shell(self, script, cwd):
        """Run a bash script in cwd with the session's environment; status and output."""
        return self._call("shell", ["bash", "-c", script], cwd, timeout=90)


def make_wine_session(base):
    """Makes the run's Wine session in ``base`` (see the wine fixture)."""
    session = WineSession(base)
    template = os.environ.get("WINE_PREFIX_TEMPLATE")
    if template:
        session.copy_prefix(Path(template))
    else:
        session.boot()
        session.settle()


def wine_session_base(config, *, beside_the_test=False):
    """The base directory of the run's Wine session, made first where no worker has made
    it yet (shared_once)."""
    return shared_once(config, "wine", make_wine_session, beside_the_test=beside_the_test)


@pytest.fixture(scope="session")
def wine(request):
    """The run's Wine session: booted by the first test that needs it, on whichever worker
    (or beside the whole tour, whose Windows section copies its prefix: test_tour.py);
    stopped and removed when the whole run ends (pytest_sessionfinish below). With
    WINE_PREFIX_TEMPLATE naming a complete prefix, that prefix is copied instead of booting
    a new one (a test that runs these tests inside its own run starts from the outer run's
    prefix)."""
    return WineSession(wine_session_base(request.config))


@pytest.hookimpl(trylast=True)
def checkout_status():
    """What git sees changed in the checkout (tracked files changed, files it does not
    ignore added), or None outside a git checkout."""
    done = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain",
                           "--untracked-files=all"], capture_output=True, text=True)
    return done.stdout if done.returncode == 0 else None


def pytest_sessionstart(session):
    if not hasattr(session.config, "workerinput"):
        session.config._checkout_status = checkout_status()


def _check_checkout_unchanged(session):
    """A test run leaves the checkout as it found it: a file a test wrote into it (a
    stray output of a command started with the checkout as its working directory) fails
    the run, named."""
    before = getattr(session.config, "_checkout_status", None)
    after = checkout_status()
    if before is None or after is None or before == after:
        return
    old, new = set(before.splitlines()), set(after.splitlines())
    changed = sorted(new - old) + sorted(f"{line} (no longer)" for line in old - new)
    writer = session.config.get_terminal_writer()
    writer.line("\nthe test run changed the checkout (git status):", red=True)
    for line in changed:
        writer.line(f"  {line}", red=True)
    if session.exitstatus == 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_sessionfinish(session):
    # The controller (or a run without workers) ends, after its workers have ended
    # (pytest-xdist waits for them in its own pytest_sessionfinish): the run's Wine session
    # goes, whatever became of the tests.
    config = session.config
    if hasattr(config, "workerinput"):
        return
    _keep_durations(config)
    _check_checkout_unchanged(session)
    if config._tmp_path_factory._basetemp is None:
        return
    base = shared_dir(config) / "wine"
    if not (base / "prefix").exists():
        return
    try:
        WineSession(base).stop()
    except BaseException as exc:        # reported, and the run fails
        config.get_terminal_writer().line(f"\nstopping the run's Wine session failed: {exc}",
                                          red=True)
        if session.exitstatus == 0:
            session.exitstatus = pytest.ExitCode.TESTS_FAILED


# ---------------------------------------------------------------------------------------
# One built copy of the checkout in another place


@pytest.fixture(scope="session")
def built_copy(request):
    """The checkout's tracked files (as they are in the working tree), copied to a path that
    holds a space and a quote, made a git repository of its own and built with `make -j2`:
    made once per run, for every test that reads a build made elsewhere. Tests read it and
    never change it (copy it where a change is needed)."""
    if not (ROOT / ".git").exists():
        pytest.skip("needs a git checkout to list the sources")

    def make(path):
        top = path / "My Projects" / "Bob's suite"
        for name in tracked_files():
            target = top / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, target, follow_symlinks=False)
        subprocess.run(["git", "init", "-q"], cwd=top, check=True)
        result = subprocess.run(["make", "-j2", "all"], cwd=top, env=BASE_ENV,
                                capture_output=True, text=True, timeout=600)
        assert result.returncode == 0, result.stdout + result.stderr

    return shared_once(request.config, "built-copy", make) / "My Projects" / "Bob's suite"


def tracked_files():
    """The checkout's tracked files, relative to ROOT."""
    out = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], capture_output=True,
                         check=True).stdout
    return [name for name in out.decode().split("\0") if name]


# ---------------------------------------------------------------------------------------
# A lesson's tree built once per run (docs/testing.md: "A new lesson's tests")


def built_lesson(config, name, lesson, change=None, make_args=()):
    """The top of a copy of ``lesson`` (with mk/ and the files that name the tree's linker
    and processor), changed by ``change(top)`` where given and built there by make with
    ``make_args``: made once per run as ``name`` in the directory the test processes share,
    by whichever asks first, and only read afterwards. The copy keeps the checkout's
    built files and their times, so make rebuilds only what the change touches. A test that
    changes files copies it first: ``copy_tree(top, tmp_path / "top")``."""

    def make(top):
        for part in ("mk", lesson):
            copy_tree(ROOT / part, top / part)
        copy_tree_markers(top)
        if change is not None:
            change(top)
        done = subprocess.run(["make", "-C", str(top / lesson), *make_args], env=BASE_ENV,
                              capture_output=True, text=True, timeout=1200)
        assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]

    return shared_once(config, name, make)


# ---------------------------------------------------------------------------------------
# ARCH_FACTS: what a check reads that belongs to the processor, for the four processors a
# file here is built for. A test takes the values for the processor of the file it reads
# (facts_of(elf), by its e_machine), or of the files the tree builds (tree_facts(), for a
# fixture the test makes itself). On i386 and x86-64 they are the values the checks have
# always asserted; the AArch64 and RISC-V ones were read with readelf -rsW --dyn-syms and
# readelf -V (binutils 2.40) from the files that `make ARCH=aarch64` and `make ARCH=riscv64`
# build with Debian 12's cross tool chains (GCC 12.2, glibc 2.36):
#   export_control/sharedLib/shlib.o and libshlib.so.1   relocations of code and of a library
#   search_cache/Project/{sharedLib/westro.o,driverApp/cachedriver.o}   object relocations
#   baseline64, dupclient, client_v1_0, overloads          a program's start-up symbols
#   overloads/main_pie64.o and overloads_pie64            how -fPIE code reaches a variable
#   libvisctl.so, libwestro.so.1                          a library's start-up symbols

# What the C library's start-up files put into a program ({name: (binding, version)}
# imported; program_exports: names exported), what a program takes over from the weak
# references of the libraries it links, what they put into a shared library, and which of
# those a program and a library call through their own PLT (program_plt, library_plt);
# whether the link editor keeps section symbols (local, STT_SECTION) in a library's .dynsym
# (AArch64's and RISC-V's GNU ld do, x86's leave them out); how an exception table (LSDA)
# of GCC's code gives its call sites: uleb128 (0x01), or 4-byte numbers (0x03) where the
# link editor may still relax code and the assembler cannot say how far apart two labels
# will be ({GCC major: encoding} where the tool chain decides). i386 and x86-64 share these.
X86_START_UP = dict(
    program_imports={"__libc_start_main": ("STB_GLOBAL", "GLIBC_2.34"),
                     "__gmon_start__": ("STB_WEAK", None)},
    imports_from_libraries={},
    library_imports={"__cxa_finalize", "__gmon_start__", "_ITM_registerTMCloneTable",
                     "_ITM_deregisterTMCloneTable"},
    library_plt=set(),
    init_fini=True,
    dynsym_sections=False,
    lsda_call_sites=0x01,
)

ARCH_FACTS = {
    "i386": dict(
        elfclass=32, machine="EM_386", loader="/lib/ld-linux.so.2",
        # Relocation sections: REL (the addend is in the patched field) or RELA.
        rel_dyn=".rel.dyn", rel_plt=".rel.plt", rel_text=".rel.text",
        # Dynamic relocations by what they ask of the loader.
        JUMP_SLOT="R_386_JUMP_SLOT", GLOB_DAT="R_386_GLOB_DAT", COPY="R_386_COPY",
        RELATIVE="R_386_RELATIVE",
        # In an object: a call to a function that may be another module's (through the
        # PLT), a reference to such a variable (through the GOT), a call to a hidden
        # function, and the reference to a file-local variable (and what it names: the
        # section holding it, or the variable itself); a call at a fixed address.
        plt_call={"R_386_PLT32"}, got_ref={"R_386_GOT32X"}, hidden_call={"R_386_PC32"},
        local_data={"R_386_GOTOFF"}, local_data_names_section=True,
        fixed_call=["R_386_PC32"],
        # The assembler resolves a call to a static function in the same section itself
        # (no relocation is left); RISC-V keeps one, which its link editor may relax.
        local_call_resolved=True,
        # -fPIE code reading another module's variable: the object's relocations, the
        # program's dynamic relocation, and whether the program holds a copy of it.
        pie_data=None,
        # The oldest symbol version of the processor's glibc, and the versions of the C
        # library's functions the checks read.
        glibc_base="GLIBC_2.0",
        glibc={"printf": "GLIBC_2.0", "__cxa_finalize": "GLIBC_2.1.3",
               "__cxa_atexit": "GLIBC_2.1.3"},
        **X86_START_UP,
        program_exports={"_IO_stdin_used"},
        program_plt={"__libc_start_main"},
        # The helper that gives position-independent code its own address (None: the
        # processor addresses relative to the program counter directly).
        pc_thunk="__x86.get_pc_thunk.ax",
    ),
    "x86_64": dict(
        elfclass=64, machine="EM_X86_64", loader="/lib64/ld-linux-x86-64.so.2",
        rel_dyn=".rela.dyn", rel_plt=".rela.plt", rel_text=".rela.text",
        JUMP_SLOT="R_X86_64_JUMP_SLOT", GLOB_DAT="R_X86_64_GLOB_DAT", COPY="R_X86_64_COPY",
        RELATIVE="R_X86_64_RELATIVE",
        plt_call={"R_X86_64_PLT32"}, got_ref={"R_X86_64_REX_GOTPCRELX"},
        hidden_call={"R_X86_64_PLT32"}, local_data={"R_X86_64_PC32"},
        local_data_names_section=True, fixed_call=["R_X86_64_PLT32"],
        local_call_resolved=True,
        # GCC's x86-64 -fPIE code trusts the program to hold the variable: a copy.
        pie_data=({"R_X86_64_PC32"}, "R_X86_64_COPY", True),
        glibc_base="GLIBC_2.2.5",
        glibc={"printf": "GLIBC_2.2.5", "__cxa_finalize": "GLIBC_2.2.5",
               "__cxa_atexit": "GLIBC_2.2.5"},
        **X86_START_UP,
        program_exports=set(),
        # x86-64's start code calls __libc_start_main through its GOT slot, not the PLT.
        program_plt=set(),
        pc_thunk=None,
    ),
    "aarch64": dict(
        elfclass=64, machine="EM_AARCH64", loader="/lib/ld-linux-aarch64.so.1",
        rel_dyn=".rela.dyn", rel_plt=".rela.plt", rel_text=".rela.text",
        JUMP_SLOT="R_AARCH64_JUMP_SLOT", GLOB_DAT="R_AARCH64_GLOB_DAT",
        COPY="R_AARCH64_COPY", RELATIVE="R_AARCH64_RELATIVE",
        # adrp and ldr: the GOT slot's page, then the slot within it.
        plt_call={"R_AARCH64_CALL26"},
        got_ref={"R_AARCH64_ADR_GOT_PAGE", "R_AARCH64_LD64_GOT_LO12_NC"},
        hidden_call={"R_AARCH64_CALL26"},
        local_data={"R_AARCH64_ADR_PREL_PG_HI21", "R_AARCH64_ADD_ABS_LO12_NC"},
        local_data_names_section=True, fixed_call=["R_AARCH64_CALL26"],
        local_call_resolved=True,
        # AArch64's -fPIE code reads another module's variable through the GOT: no copy.
        pie_data=({"R_AARCH64_ADR_GOT_PAGE", "R_AARCH64_LD64_GOT_LO12_NC"},
                  "R_AARCH64_GLOB_DAT", False),
        glibc_base="GLIBC_2.17",
        glibc={"printf": "GLIBC_2.17", "__cxa_finalize": "GLIBC_2.17",
               "__cxa_atexit": "GLIBC_2.17"},
        # crt1.o's start calls abort; crtbegin.o's transactional-memory hooks are weak.
        program_imports={"__libc_start_main": ("STB_GLOBAL", "GLIBC_2.34"),
                         "__gmon_start__": ("STB_WEAK", None),
                         "abort": ("STB_GLOBAL", "GLIBC_2.17"),
                         "_ITM_registerTMCloneTable": ("STB_WEAK", None),
                         "_ITM_deregisterTMCloneTable": ("STB_WEAK", None)},
        program_exports=set(),
        program_plt={"__libc_start_main", "abort", "__gmon_start__"},
        imports_from_libraries={},
        library_imports={"__cxa_finalize", "__gmon_start__", "_ITM_registerTMCloneTable",
                         "_ITM_deregisterTMCloneTable"},
        # crti.o and crtbeginS.o call these (when they are there) through the PLT.
        library_plt={"__cxa_finalize", "__gmon_start__"},
        init_fini=True,
        dynsym_sections=True,
        lsda_call_sites=0x01,
        pc_thunk=None,
    ),
    "riscv64": dict(
        elfclass=64, machine="EM_RISCV", loader="/lib/ld-linux-riscv64-lp64d.so.1",
        rel_dyn=".rela.dyn", rel_plt=".rela.plt", rel_text=".rela.text",
        # RISC-V fills a GOT slot with its plain 64-bit type: it has no GLOB_DAT.
        JUMP_SLOT="R_RISCV_JUMP_SLOT", GLOB_DAT="R_RISCV_64", COPY="R_RISCV_COPY",
        RELATIVE="R_RISCV_RELATIVE",
        # auipc and a load or add: the high part names the symbol, the low part
        # (R_RISCV_PCREL_LO12_I) names the label of that auipc.
        plt_call={"R_RISCV_CALL_PLT"}, got_ref={"R_RISCV_GOT_HI20"},
        hidden_call={"R_RISCV_CALL_PLT"}, local_data={"R_RISCV_PCREL_HI20"},
        local_data_names_section=False, fixed_call=["R_RISCV_CALL_PLT", "R_RISCV_RELAX"],
        local_call_resolved=False,
        pie_data=({"R_RISCV_GOT_HI20"}, "R_RISCV_64", False),
        glibc_base="GLIBC_2.27",
        glibc={"printf": "GLIBC_2.27", "__cxa_finalize": "GLIBC_2.27",
               "__cxa_atexit": "GLIBC_2.27"},
        # No __gmon_start__ (crti.o has no profiling hook) and no _init or _fini:
        # constructors run from .init_array only. __global_pointer$ is exported for the
        # gp register.
        program_imports={"__libc_start_main": ("STB_GLOBAL", "GLIBC_2.34")},
        program_exports={"__global_pointer$"},
        program_plt={"__libc_start_main"},
        # A program that links a library takes over the library's weak hooks.
        imports_from_libraries={"_ITM_registerTMCloneTable": ("STB_WEAK", None),
                                "_ITM_deregisterTMCloneTable": ("STB_WEAK", None)},
        library_imports={"__cxa_finalize", "_ITM_registerTMCloneTable",
                         "_ITM_deregisterTMCloneTable"},
        library_plt=set(),
        init_fini=False,
        dynsym_sections=True,
        # GCC 12 with binutils 2.40 (Debian 12) writes 4-byte numbers; GCC 14 with binutils
        # 2.44 (Debian 13) uleb128, which the link editor fixes up after relaxing
        # (R_RISCV_SET_ULEB128 and R_RISCV_SUB_ULEB128 in .gcc_except_table).
        lsda_call_sites={12: 0x03, 14: 0x01},
        pc_thunk=None,
    ),
}
ARCH_OF_MACHINE = {facts["machine"]: arch for arch, facts in ARCH_FACTS.items()}
ARCH_MACHINE = {arch: (facts["elfclass"], facts["machine"]) for arch, facts in ARCH_FACTS.items()}


def facts_of(e):
    """ARCH_FACTS of the processor an Elf file is built for."""
    return ARCH_FACTS[ARCH_OF_MACHINE[e.machine]]


def tree_facts(arch):
    """ARCH_FACTS of the processor that this tree builds ``arch``'s files for ("i386" or
    "x86_64" in the checkout; in a processor's tree, that processor for both)."""
    return ARCH_FACTS[TREE_ARCH or arch]


def glibc_needs(versions):
    """[(version, 0)] of libc.so.6's versions, oldest first (the order the link editor
    writes them in for the programs here)."""
    def number(v):
        return tuple(int(p) for p in v.removeprefix("GLIBC_").split("."))
    return [(v, 0) for v in sorted(set(versions), key=number)]


# pyelftools 0.29 names no RISC-V relocation type ("unrecognized: <hex>"), misnames
# AArch64's dynamic ones past RELATIVE (1032, IRELATIVE, as TLS_DTPMOD32) and lacks i386's
# GOT32X: the names readelf (binutils 2.40) gives those numbers in the files here.
RELOC_NAMES = {
    "EM_AARCH64": {0: "R_AARCH64_NONE", 1024: "R_AARCH64_COPY", 1025: "R_AARCH64_GLOB_DAT",
                   1026: "R_AARCH64_JUMP_SLOT", 1027: "R_AARCH64_RELATIVE",
                   1028: "R_AARCH64_TLS_DTPMOD", 1029: "R_AARCH64_TLS_DTPREL",
                   1030: "R_AARCH64_TLS_TPREL", 1031: "R_AARCH64_TLSDESC",
                   1032: "R_AARCH64_IRELATIVE"},
    "EM_RISCV": {0: "R_RISCV_NONE", 1: "R_RISCV_32", 2: "R_RISCV_64", 3: "R_RISCV_RELATIVE",
                 4: "R_RISCV_COPY", 5: "R_RISCV_JUMP_SLOT", 6: "R_RISCV_TLS_DTPMOD32",
                 7: "R_RISCV_TLS_DTPMOD64", 8: "R_RISCV_TLS_DTPREL32",
                 9: "R_RISCV_TLS_DTPREL64", 10: "R_RISCV_TLS_TPREL32",
                 11: "R_RISCV_TLS_TPREL64", 16: "R_RISCV_BRANCH", 19: "R_RISCV_CALL_PLT",
                 20: "R_RISCV_GOT_HI20", 23: "R_RISCV_PCREL_HI20", 24: "R_RISCV_PCREL_LO12_I",
                 26: "R_RISCV_HI20", 27: "R_RISCV_LO12_I", 51: "R_RISCV_RELAX",
                 58: "R_RISCV_IRELATIVE"},
    "EM_386": {43: "R_386_GOT32X"},
}


def reloc_type_name(number, elffile):
    """The name of relocation type ``number`` in ``elffile`` (pyelftools' own, but for the
    types RELOC_NAMES gives)."""
    names = RELOC_NAMES.get(elffile["e_machine"], {})
    return names.get(number) or describe_reloc_type(number, elffile)


@functools.lru_cache(maxsize=None)
def _tree_compiler(variable):
    # The shell splits the variable's words as a recipe would (its paths are quoted for
    # the shell); printf hands them over one by one.
    text = f"p: ;@printf '%s\\0' $({variable})\n"
    out = subprocess.run(["make", "-s", "--no-print-directory", "-f", "mk/common.mk", "-f",
                          "-", "p"], input=text, cwd=ROOT, env=BASE_ENV, capture_output=True,
                         text=True, check=True).stdout
    return tuple(out.split("\0")[:-1])


def target_compiler(name, *flags):
    """The argv that starts ``name`` ("gcc" or "g++") for the files this tree builds:
    ``name`` with ``flags`` (-m32, -m64) in the checkout; in a processor's tree its cross
    compiler with the tree's sysroot, which takes neither -m32 nor -m64."""
    if not TREE_ARCH:
        return [name, *flags]
    return list(_tree_compiler({"gcc": "CC", "g++": "CXX"}[name]))
