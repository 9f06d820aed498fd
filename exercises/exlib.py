"""Helpers for the exercises' checks: start programs, read ELF files, report findings.

A check is a function ``check(work, repo)`` in ``exercises/NAME/check.py``; ``work`` is the
learner's copy (the directory given to ``tools/exercise start``), ``repo`` the top of the
suite. It returns a list of ``Finding``: a sentence that holds or does not hold yet.
"""

import errno
import os
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerDefSection, GNUVerNeedSection, GNUVerSymSection
from elftools.elf.relocation import RelocationSection
from elftools.elf.sections import SymbolTableSection

ENV = {
    "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "LC_ALL": "C",
    "LANG": "C",
}


@dataclass
class Finding:
    ok: bool
    text: str


def holds(condition, good, bad):
    """One finding: ``good`` if the condition holds, else ``bad``."""
    return Finding(bool(condition), good if condition else bad)


@dataclass
class Run:
    status: int
    out: str
    err: str


def _is_i386(path):
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError:
        return False
    return head[:4] == b"\x7fELF" and head[4] == 1 and head[18:20] == b"\x03\x00"


def run(argv, cwd, extra_env=None, timeout=30):
    """Start a program from ``cwd`` as a shell would; ``argv[0]`` with a slash is relative
    to ``cwd``. i386 programs fall back to qemu-i386 where the kernel cannot start them."""
    argv = [str(a) for a in argv]
    env = dict(ENV)
    env.update(extra_env or {})
    kwargs = dict(cwd=str(cwd), env=env, stdin=subprocess.DEVNULL, capture_output=True,
                  text=True, timeout=timeout)
    try:
        done = subprocess.run(argv, **kwargs)
    except OSError as exc:
        program = Path(cwd) / argv[0] if "/" in argv[0] else Path(argv[0])
        if exc.errno == errno.ENOEXEC and _is_i386(program) and shutil.which("qemu-i386"):
            done = subprocess.run(["qemu-i386"] + argv, **kwargs)
        elif exc.errno in (errno.ENOENT, errno.EACCES, errno.ENOEXEC):
            return Run(-1, "", f"cannot start {argv[0]}: {exc.strerror}")
        else:
            raise
    return Run(done.returncode, done.stdout, done.stderr)


def shows(result, cwd_label):
    """A short account of a run for a finding that does not hold."""
    lines = (result.out + result.err).strip().splitlines()
    tail = lines[-1] if lines else "(no output)"
    return f"from {cwd_label}: exit status {result.status}, last line: {tail}"


class Elf:
    """The dynamic properties of one built file."""

    def __init__(self, path):
        self.path = Path(path)
        with open(self.path, "rb") as f:
            elf = ELFFile(f)
            self.type = elf.header["e_type"]
            self.segments = [s["p_type"] for s in elf.iter_segments()]
            self.tags = []
            for section in elf.iter_sections():
                if isinstance(section, DynamicSection):
                    for tag in section.iter_tags():
                        name = tag.entry.d_tag
                        if name == "DT_NEEDED":
                            self.tags.append((name, tag.needed))
                        elif name == "DT_RPATH":
                            self.tags.append((name, tag.rpath))
                        elif name == "DT_RUNPATH":
                            self.tags.append((name, tag.runpath))
                        elif name == "DT_SONAME":
                            self.tags.append((name, tag.soname))
                        else:
                            self.tags.append((name, tag.entry.d_val))
            self.relocated = []   # symbol names of the dynamic relocations
            self.copied = []      # symbol names of the copy relocations (type 5 on i386 and x86-64)
            for section in elf.iter_sections():
                if isinstance(section, RelocationSection) and section["sh_flags"] & 2:
                    symbols = elf.get_section(section["sh_link"])
                    for reloc in section.iter_relocations():
                        if reloc["r_info_sym"]:
                            name = symbols.get_symbol(reloc["r_info_sym"]).name
                            self.relocated.append(name)
                            if reloc["r_info_type"] == 5:
                                self.copied.append(name)
            self.symbols = {}
            self.dynsyms = []
            self.verdefs = {}     # node name -> parent node names
            versions = {}
            for section in elf.iter_sections():
                if isinstance(section, GNUVerDefSection):
                    for verdef, aux in section.iter_versions():
                        names = [a.name for a in aux]
                        versions[verdef["vd_ndx"]] = names[0]
                        if not verdef["vd_flags"] & 1:      # not the BASE entry
                            self.verdefs[names[0]] = names[1:]
                elif isinstance(section, GNUVerNeedSection):
                    for _verneed, aux in section.iter_versions():
                        for a in aux:
                            versions[a["vna_other"]] = a.name
            versym = next((s for s in elf.iter_sections() if isinstance(s, GNUVerSymSection)),
                          None)
            for section in elf.iter_sections():
                if not isinstance(section, SymbolTableSection):
                    continue
                for index, sym in enumerate(section.iter_symbols()):
                    if not sym.name:
                        continue
                    info = (sym["st_info"]["bind"], sym["st_info"]["type"],
                            sym["st_other"]["visibility"], sym["st_shndx"])
                    if section.name == ".dynsym":
                        version, default = None, True
                        if versym is not None:
                            ndx = versym.get_symbol(index)["ndx"]
                            if isinstance(ndx, int):
                                default = not ndx & 0x8000
                                version = versions.get(ndx & 0x7FFF)
                        self.dynsyms.append({"name": sym.name, "bind": info[0],
                                             "defined": info[3] != "SHN_UNDEF",
                                             "version": version, "default": default})
                    else:
                        self.symbols[sym.name] = info

    def tag(self, name):
        return [value for tag, value in self.tags if tag == name]

    def exports(self):
        """Names the file defines in its dynamic symbol table (version nodes left out)."""
        return sorted({s["name"] for s in self.dynsyms
                       if s["defined"] and s["name"] not in self.verdefs})

    def versioned_exports(self):
        """(name, node, default) of every defined, versioned dynamic symbol."""
        return sorted({(s["name"], s["version"], s["default"]) for s in self.dynsyms
                       if s["defined"] and s["version"] and s["name"] != s["version"]})


def elf(work, relpath):
    """The built file, or None where the build did not make it."""
    path = Path(work) / relpath
    return Elf(path) if path.is_file() else None


def same_file(work, repo, relpath):
    """True where the learner's copy of a file equals the suite's own."""
    mine, theirs = Path(work) / relpath, Path(repo) / relpath
    return mine.is_file() and theirs.is_file() and mine.read_bytes() == theirs.read_bytes()


def scratch_dir(work, name):
    """An empty directory inside the learner's copy for fixtures the check builds."""
    path = Path(work) / ".exercise-check" / name
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def outside_dir(work):
    """A directory outside the demonstration, to start programs from 'anywhere'."""
    path = Path(work) / ".exercise-check" / "elsewhere"
    path.mkdir(parents=True, exist_ok=True)
    return path


def compile_i386_library(directory, name, source, soname=None):
    """Build a small i386 library from C source text; returns its path or None."""
    directory = Path(directory)
    (directory / "lib.c").write_text(source)
    argv = ["gcc", "-m32", "-fPIC", "-shared"]
    if soname:
        argv.append(f"-Wl,-soname,{soname}")
    argv += ["-o", str(directory / name), str(directory / "lib.c")]
    done = subprocess.run(argv, capture_output=True, text=True, env=ENV)
    return directory / name if done.returncode == 0 else None


def link_command(top, target, *words):
    """The command make prints to build ``target`` in ``top`` (every command is echoed):
    the first line of ``make -B -n target`` that holds all of ``words``."""
    done = subprocess.run(["make", "-B", "-n", "-C", str(top), target],
                          capture_output=True, text=True, env=ENV)
    lines = done.stdout.replace("\\\n", " ").splitlines()
    return next((line for line in lines if all(w in line for w in words)), "")


def relocation_types(work, relpath):
    """(type, symbol name) of every dynamic relocation of a built file, such as
    ("R_X86_64_TPOFF64", "tls_counter"); an empty set where the file was not built."""
    from elftools.elf.descriptions import describe_reloc_type
    path = Path(work) / relpath
    if not path.is_file():
        return set()
    found = set()
    with open(path, "rb") as f:
        elf = ELFFile(f)
        for section in elf.iter_sections():
            if isinstance(section, RelocationSection) and section["sh_flags"] & 2:
                symbols = elf.get_section(section["sh_link"])
                for reloc in section.iter_relocations():
                    name = (symbols.get_symbol(reloc["r_info_sym"]).name
                            if reloc["r_info_sym"] else "")
                    found.add((describe_reloc_type(reloc["r_info_type"], elf), name))
    return found
