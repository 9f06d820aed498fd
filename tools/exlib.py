"""Helpers for the exercises' checks: start programs, read ELF files, report findings.

A check is a function ``check(work, repo)`` in ``LESSON/exercises/NAME/check.py``; ``work`` is the
learner's copy (the directory given to ``tools/exercise start``), ``repo`` the top of the
suite. It returns a list of ``Finding``: a sentence that holds or does not hold yet.

Whatever the learner's copy holds, a check meets it as data, never as an error: ``run``
returns a ``Run`` for a program that crashes, hangs (stopped at the deadline), prints bytes
that are not UTF-8 or cannot be started; ``elf`` returns None for a file that this check's
build did not make (and notes it in ``NOT_BUILT``, which the tool reports even where a
check forgets to), and raises ``Unreadable`` for one that is no ELF file.
"""

import errno
import os
import re
import selectors
import shutil
import signal
import subprocess
import time
from pathlib import Path

ENV = {
    "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "LC_ALL": "C",
    "LANG": "C",
}


# Plain classes, not dataclasses: the tool starts for every command a learner types, and
# the dataclasses module (with inspect, which it imports) is a sixth of its start-up.
class Finding:
    """One point of a check: ``text`` holds (``ok``) or does not hold yet."""

    def __init__(self, ok, text):
        self.ok = ok
        self.text = text

    def __repr__(self):
        return f"Finding(ok={self.ok!r}, text={self.text!r})"


def holds(condition, good, bad):
    """One finding: ``good`` if the condition holds, else ``bad``."""
    return Finding(bool(condition), good if condition else bad)


class Run:
    """How a program of the copy ran: ``status`` is its exit status (None when it had to
    be stopped), ``out`` and ``err`` what it printed, ``note`` how the run ended where it
    did not simply exit."""

    def __init__(self, status, out, err, note=""):
        self.status = status
        self.out = out
        self.err = err
        self.note = note

    def __repr__(self):
        return (f"Run(status={self.status!r}, out={self.out!r}, err={self.err!r}, "
                f"note={self.note!r})")


# How long a program of the learner's copy may run before the check stops it. A hang is a
# finding like any other; EXERCISE_DEADLINE (seconds) sets another limit.
def deadline():
    try:
        value = float(os.environ.get("EXERCISE_DEADLINE", ""))
    except ValueError:
        value = 0
    return min(value, 3600.0) if value > 0 else 20.0


# What a check keeps of each output stream: enough for any finding, bounded for a program
# that prints without end.
OUTPUT_LIMIT = 256 * 1024


def _is_i386(path):
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError:
        return False
    return head[:4] == b"\x7fELF" and head[4] == 1 and head[18:20] == b"\x03\x00"


def collect(process, limit_s):
    """Read both pipes until the program ends or the deadline passes; bytes beyond
    OUTPUT_LIMIT are read and dropped. Returns (out, err, timed_out)."""
    kept = {stream: bytearray() for stream in (process.stdout, process.stderr) if stream}
    selector = selectors.DefaultSelector()
    for stream in kept:
        selector.register(stream, selectors.EVENT_READ)
    end = time.monotonic() + limit_s
    timed_out = False
    try:
        timed_out = _drain(process, selector, kept, end)
    except KeyboardInterrupt:
        # Ctrl-C reaches the tool alone: the program runs in a session of its own.
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise
    selector.close()
    if not timed_out:
        try:
            process.wait(max(0.1, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            timed_out = True
    if timed_out:
        # The program and whatever it started: they share the session made for it.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
        process.wait()
    for stream in kept:
        stream.close()
    return (bytes(kept.get(process.stdout, b"")), bytes(kept.get(process.stderr, b"")),
            timed_out)


def _drain(process, selector, kept, end):
    """Read until both pipes close; True where the deadline passed first."""
    while selector.get_map():
        left = end - time.monotonic()
        if left <= 0:
            return True
        for key, _events in selector.select(left):
            chunk = os.read(key.fd, 65536)
            if not chunk:
                selector.unregister(key.fileobj)
                continue
            buffer = kept[key.fileobj]
            buffer += chunk[:max(0, OUTPUT_LIMIT - len(buffer))]
    return False


def as_text(data):
    """Program output as text; bytes that are not UTF-8 are shown as \\xNN escapes."""
    return data.decode("utf-8", errors="backslashreplace")


def run(argv, cwd, extra_env=None, timeout=None):
    """Start a program from ``cwd`` as a shell would; ``argv[0]`` with a slash is relative
    to ``cwd``. i386 programs fall back to qemu-i386 where the kernel cannot start them.
    Whatever the program does (exit, crash, hang, print any bytes), the result is a Run."""
    argv = [str(a) for a in argv]
    env = dict(ENV)
    env.update(extra_env or {})
    limit_s = timeout or deadline()
    kwargs = dict(cwd=str(cwd), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                  stderr=subprocess.PIPE, start_new_session=True)
    try:
        try:
            process = subprocess.Popen(argv, **kwargs)
        except OSError as exc:
            program = Path(cwd) / argv[0] if "/" in argv[0] else Path(argv[0])
            if exc.errno == errno.ENOEXEC and _is_i386(program) and shutil.which("qemu-i386"):
                process = subprocess.Popen(["qemu-i386"] + argv, **kwargs)
            else:
                raise
    except OSError as exc:
        return Run(-1, "", f"cannot start {argv[0]}: {exc.strerror}",
                   f"cannot start {argv[0]}: {exc.strerror}")
    program = Path(cwd) / argv[0]
    if "/" in argv[0] and program.is_file() and not built_now(program):
        try:
            shown = program.resolve().relative_to(Path(WORK).resolve()) if WORK else program
        except ValueError:
            shown = program
        NOT_BUILT[str(shown)] = STALE
    out, err, timed_out = collect(process, limit_s)
    note = ""
    status = process.returncode
    if timed_out:
        status = None
        note = f"still running after {limit_s:g} s (a hang?): the check stopped it"
    elif status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = f"signal {-status}"
        note = f"killed by {name}" + (" (a crash)" if name in CRASHES else "")
    return Run(status, as_text(out), as_text(err), note)


CRASHES = ("SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", "SIGTRAP", "SIGSYS")

# Lines that say why a program failed, where it printed more than one: the loader's and
# the C library's messages.
_TELLING = re.compile(r"error while loading|undefined symbol|symbol lookup error|cannot open|"
                      r"cannot start|version .* not found|no such file|cannot allocate memory|"
                      r"static TLS|double free|invalid pointer|corrupted|stack smashing")


def short_paths(text):
    """Paths inside the learner's copy, as paths from its top (a/b/../c -> a/c)."""
    if not WORK:
        return text
    top = str(WORK).rstrip("/") + "/"
    return re.sub(re.escape(top) + r"[^\s:'\"]*",
                  lambda m: os.path.normpath(m.group(0)[len(top):]), text)


def _cut(line):
    line = short_paths(line.strip())
    return line if len(line) <= 200 else line[:197] + "..."


def first_difference(out, expected):
    """Where the output first differs from the expected text, in words: the line it shows
    and the line expected there; None where they are the same."""
    got, want = out.splitlines(), expected.splitlines()
    for number, (line, wanted) in enumerate(zip(got, want), 1):
        if line != wanted:
            return f"line {number} is \"{_cut(line)}\", expected \"{_cut(wanted)}\""
    if len(got) < len(want):
        return (f"the output ends after {len(got)} lines; line {len(got) + 1} should be "
                f"\"{_cut(want[len(got)])}\"")
    if len(got) > len(want):
        return f"line {len(want) + 1} is one too many: \"{_cut(got[len(want)])}\""
    if out != expected:
        return "the output differs in its line ends"
    return None


def shows(result, cwd_label, expected=None):
    """A short account of a run for a finding that does not hold: how it ended and the line
    that tells most: a loader's or the C library's error first; else, where the expected
    output is given, the first line that differs from it, with the line expected; else the
    last line."""
    lines = [line for line in (result.err + "\n" + result.out).splitlines() if line.strip()]
    telling = [line for line in lines if _TELLING.search(line)]
    ended = result.note or f"exit status {result.status}"
    if telling:
        return f"from {cwd_label}: {ended}, says: {_cut(telling[0])}"
    if expected is not None:
        differs = first_difference(result.out, expected)
        if differs:
            return f"from {cwd_label}: {ended}, {differs}"
    tail = _cut((lines or ["(no output)"])[-1])
    return f"from {cwd_label}: {ended}, last line: {tail}"


class Elf:
    """The dynamic properties of one built file."""

    def __init__(self, path):
        # pyelftools is imported where a file is read: `list` and `show` start without it.
        from elftools.elf.dynamic import DynamicSection
        from elftools.elf.elffile import ELFFile
        from elftools.elf.gnuversions import (GNUVerDefSection, GNUVerNeedSection,
                                              GNUVerSymSection)
        from elftools.elf.relocation import RelocationSection
        from elftools.elf.sections import SymbolTableSection
        self.path = Path(path)
        with open(self.path, "rb") as f:
            elf = ELFFile(f)
            self.type = elf.header["e_type"]
            self.machine = elf.header["e_machine"]      # EM_386 or EM_X86_64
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

    def text_relocations(self):
        """True where the loader must patch the file's code (TEXTREL, or FLAGS TEXTREL)."""
        return bool(self.tag("DT_TEXTREL")) or any(v & 0x4 for v in self.tag("DT_FLAGS"))

    def exports(self):
        """Names the file defines in its dynamic symbol table (version nodes left out)."""
        return sorted({s["name"] for s in self.dynsyms
                       if s["defined"] and s["name"] not in self.verdefs})

    def versioned_exports(self):
        """(name, node, default) of every defined, versioned dynamic symbol."""
        return sorted({(s["name"], s["version"], s["default"]) for s in self.dynsyms
                       if s["defined"] and s["version"] and s["name"] != s["version"]})


class Unreadable(Exception):
    """A built file that the check cannot read as ELF: the tool reports it as a finding."""


# Set by `tools/exercise check` before it builds: a file written before this moment (in
# nanoseconds, the file system's clock) is left from an earlier build, not made by this one.
BUILD_STARTED_NS = None
# Every file a check asked for that this build did not make, with the reason: the tool names
# each one in a finding, whether or not the check did.
NOT_BUILT = {}
STALE = ("was not made by this build (the file there is left from an earlier one: does the "
         "Makefile still build it?)")
WORK = None


def built_now(path):
    """True where the file exists and this check's build wrote it. A symbolic link this
    build made counts as written now, whatever the age of its target (the file then read,
    and judged, is the target)."""
    path = Path(path)
    if not path.is_file():
        return False
    if BUILD_STARTED_NS is None:
        return True
    stamps = [path.stat().st_mtime_ns]
    if path.is_symlink():
        stamps.append(path.lstat().st_mtime_ns)
    return max(stamps) > BUILD_STARTED_NS


# The directories of a demonstration that builds for both architectures.
ARCH_DIRS = ("x86_64", "i386")


def in_arch_dirs(*names):
    """The paths ``ARCH/NAME`` of each name in both architectures' directories: make goals
    (a check's BUILD)."""
    return [f"{arch}/{name}" for arch in ARCH_DIRS for name in names]


def written_by_this_build(work, relpath):
    """The path of a file this check's build wrote, or None (noted in NOT_BUILT) where it
    is missing or left from an earlier build."""
    path = Path(work) / relpath
    if not path.is_file():
        NOT_BUILT[str(relpath)] = "was not built"
        return None
    if not built_now(path):
        NOT_BUILT[str(relpath)] = STALE
        return None
    return path


def elf(work, relpath):
    """The built file, or None where this build did not make it (missing, or left from an
    earlier build). A file that is there but is no ELF file raises Unreadable."""
    from elftools.common.exceptions import ELFError
    path = written_by_this_build(work, relpath)
    if path is None:
        return None
    try:
        return Elf(path)
    except (OSError, ELFError, ValueError, KeyError, AttributeError, AssertionError) as exc:
        raise Unreadable(f"{relpath} cannot be read as an ELF file ({exc or type(exc).__name__})")


def built_text(work, relpath):
    """The text of a file this build wrote (a link map), or None where it did not write it
    (missing, or left from an earlier build), noted in NOT_BUILT as ``elf`` notes it."""
    path = written_by_this_build(work, relpath)
    return None if path is None else path.read_text(errors="replace")


def runpath_entries(values):
    """The directories of RPATH or RUNPATH values (each a colon-separated list)."""
    return [entry for value in values for entry in value.split(":")]


def from_origin(entry):
    """True where a run-path directory starts at the program's own directory: $ORIGIN or
    its other spelling ${ORIGIN} (man ld.so, "Dynamic string tokens")."""
    return re.match(r"\$(ORIGIN|\{ORIGIN\})(/|$)", entry) is not None


def same_file(work, repo, relpath):
    """True where the learner's copy of a file equals the suite's own."""
    mine, theirs = Path(work) / relpath, Path(repo) / relpath
    return mine.is_file() and theirs.is_file() and mine.read_bytes() == theirs.read_bytes()


def sources_unchanged(work, repo, subsystem, sources, what):
    """The finding that the demonstration's sources are the suite's: for an exercise that
    is about ``what`` ("the link", "the build") only."""
    changed = [s for s in sources if not same_file(work / subsystem, repo / subsystem, s)]
    return holds(not changed, "the sources are unchanged",
                 f"these sources differ from the suite's: {', '.join(changed)}; "
                 f"the task is about {what} only")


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
    done = subprocess.run(argv, capture_output=True, text=True, errors="replace", env=ENV)
    return directory / name if done.returncode == 0 else None


def relocation_types(work, relpath):
    """(type, symbol name) of every dynamic relocation of a built file, such as
    ("R_X86_64_TPOFF64", "tls_counter"); an empty set where the file was not built."""
    from elftools.elf.descriptions import describe_reloc_type
    from elftools.elf.elffile import ELFFile
    from elftools.elf.relocation import RelocationSection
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


# ---------------------------------------------------------------------------------------
# The links of a check's build, as the link editor met them

# A check that sets TRACE_LINKS = True has its build run with COMPILER_PATH naming a
# directory of stand-ins for ld, ld.bfd, ld.gold, ld.lld and ld.mold: gcc starts the
# stand-in, which records the linker gcc chose, the directory and the output, then runs the
# real linker with its trace option, which lists every input file as the linker opens it
# (an archive searched twice is listed twice). However the learner spells the link (-l or a
# path, -Wl, or -Xlinker, a group written one way or another), the trace is what happened.
LINKER_NAMES = ("ld", "ld.bfd", "ld.gold", "ld.lld", "ld.mold")
_STAND_IN = r"""#!/bin/sh
# Records one link for the exercise's check, then runs the real linker with its trace.
log="$(dirname "$0")/log"
n=$$.$(date +%s%N)
# The arguments, one a line, with those of each response file (@FILE: gcc's -Wl,@FILE, or
# the temporary one collect2 writes) read in their place, as words; never run as a command.
set -f
for a in "$@"; do
    case "$a" in
        @*) if [ -r "${a#@}" ]; then for w in $(cat -- "${a#@}"); do printf '%s\n' "$w"; done
            else printf '%s\n' "$a"; fi ;;
        *) printf '%s\n' "$a" ;;
    esac
done > "$log/$n.args"
set +f
out=a.out
prev=
while IFS= read -r a; do
    [ "$prev" = "-o" ] && out=$a
    case "$a" in --output=*) out=${a#*=} ;; esac
    prev=$a
done < "$log/$n.args"
{ echo "linker $(basename "$0")"; echo "cwd $(pwd)"; echo "output $out"; } > "$log/$n"
# The version scripts the linker is given, whichever way gcc passed them on.
prev=
while IFS= read -r a; do
    case "$prev" in --version-script|-version-script) echo "$a" ;; esac
    case "$a" in --version-script=*|-version-script=*) echo "${a#*=}" ;; esac
    prev=$a
done < "$log/$n.args" > "$log/$n.scripts"
# The linker scripts given by option (-T); those read as input files are in the trace.
prev=
while IFS= read -r a; do
    case "$prev" in -T|--script|-dT|--default-script) echo "$a" ;; esac
    case "$a" in
        --script=*|--default-script=*) echo "${a#*=}" ;;
        -T?*) echo "${a#-T}" ;;
        -dT?*) echo "${a#-dT}" ;;
    esac
    prev=$a
done < "$log/$n.args" > "$log/$n.ldscripts"
real=$(PATH=/usr/local/bin:/usr/bin:/bin command -v "$(basename "$0")")
case "$(basename "$0")" in
    ld.mold) trace= ;;          # mold has no trace option
    *) trace=-t ;;
esac
"$real" "$@" $trace > "$log/$n.trace"
status=$?
echo "status $status" >> "$log/$n"
exit $status
"""


def trace_links_env(work):
    """The environment that makes this build's links traced (see LINKER_NAMES)."""
    directory = Path(work) / ".exercise-check" / "linkers"
    shutil.rmtree(directory, ignore_errors=True)
    (directory / "log").mkdir(parents=True)
    for name in LINKER_NAMES:
        (directory / name).write_text(_STAND_IN)
        (directory / name).chmod(0o755)
    return {"COMPILER_PATH": str(directory)}


def traced_links(work, output):
    """The traced links of this build that wrote ``output`` (an absolute path), each a
    dict: linker (gold, lld, mold or "GNU ld"), status, inputs (paths as the linker
    opened them, in order, made absolute), version_scripts (those the linker was given),
    linker_scripts (those given by -T). Response files (@FILE) are read as the linker
    reads them."""
    log = Path(work) / ".exercise-check" / "linkers" / "log"
    found = []
    if not log.is_dir():
        return found
    for record in sorted(log.glob("*[0-9]"), key=lambda p: p.stat().st_mtime_ns):
        fields = dict(line.split(" ", 1) for line in record.read_text().splitlines()
                      if " " in line)
        cwd = Path(fields.get("cwd", "/"))
        if os.path.normpath(cwd / fields.get("output", "")) != os.path.normpath(output):
            continue
        trace = Path(str(record) + ".trace")
        lines = trace.read_text(errors="replace").splitlines() if trace.is_file() else []
        inputs = []
        for line in lines:
            line = line.strip()
            # GNU ld may print an archive member as "(libone.a)stage_one.o"; keep the archive.
            member = re.match(r"^\((.*)\)[^)]*$", line)
            if member:
                line = member.group(1)
            if line:
                inputs.append(os.path.normpath(cwd / line))
        linker = fields.get("linker", "ld")
        scripts = Path(str(record) + ".scripts")
        ldscripts = Path(str(record) + ".ldscripts")
        found.append({"linker": {"ld": "GNU ld", "ld.bfd": "GNU ld"}.get(
                          linker, linker.replace("ld.", "")),
                      "status": fields.get("status", "?"), "inputs": inputs,
                      "version_scripts": [os.path.normpath(cwd / line) for line in
                                          scripts.read_text(errors="replace").splitlines()
                                          if line] if scripts.is_file() else [],
                      # Linker scripts given by -T (an input file that is a script is
                      # among the inputs).
                      "linker_scripts": [os.path.normpath(cwd / line) for line in
                                         ldscripts.read_text(errors="replace").splitlines()
                                         if line] if ldscripts.is_file() else []})
    return found


def archive_members(path):
    """The members of an ar archive, in order, as (name, bytes); None where the file is no
    archive. The symbol index ("/", "/SYM64/") is left out; GNU's long names ("//") are
    read."""
    try:
        data = Path(path).read_bytes()
    except OSError:
        return None
    if not data.startswith(b"!<arch>\n"):
        return None
    members, names, at = [], b"", 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        try:
            size = int(header[48:58].decode().strip() or "0")
        except ValueError:
            return None
        body = data[at + 60:at + 60 + size]
        name = header[:16].decode("latin-1").rstrip()
        if name == "//":
            names = body
        elif name not in ("/", "/SYM64/"):
            if name.startswith("/") and name[1:].isdigit():
                start = int(name[1:])
                name = names[start:names.find(b"\n", start)].decode("latin-1")
            members.append((name.rstrip("/"), body))
        at += 60 + size + (size & 1)
    return members


def linked_by(path):
    """The linker whose marks a built file carries: gold leaves a .note.gnu.gold-version
    section, lld and mold a line in .comment; GNU ld none of these."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        elf = ELFFile(f)
        if elf.get_section_by_name(".note.gnu.gold-version") is not None:
            return "gold"
        comment = elf.get_section_by_name(".comment")
        text = comment.data().decode("latin-1") if comment is not None else ""
    if "LLD" in text:
        return "lld"
    if "mold" in text:
        return "mold"
    return "GNU ld"


def trace_loaded(result, cwd):
    """{library name: the file the loader chose} from an LD_TRACE_LOADED_OBJECTS=1 run
    started from ``cwd``: "NAME => FILE (ADDRESS)" lines, "NAME => not found", and the
    "FILE (ADDRESS)" lines of a library named by a path (a NEEDED entry with a slash), keyed
    by the file's own name. A relative FILE is made absolute against ``cwd``."""
    found = {}
    for line in result.out.splitlines():
        line = line.strip()
        name, arrow, rest = line.partition(" => ")
        if not arrow:
            name = rest = line
        where = rest.rsplit(" (0x", 1)[0].strip()
        if not where or where.startswith("linux-") or "vdso" in where:
            continue
        if where != "not found" and not os.path.isabs(where):
            where = os.path.join(str(cwd), where)
        found[os.path.basename(name.rsplit(" (0x", 1)[0]) if not arrow else name] = where
    return found


def origin_entry_leaves(entry, directory, top):
    """True where a run-path entry built on $ORIGIN, resolved for a file in ``directory``,
    names a place outside the tree ``top`` (a detour through "../.." back to an absolute
    path)."""
    resolved = re.sub(r"^\$(ORIGIN|\{ORIGIN\})", lambda m: str(directory), entry)
    inside = os.path.normpath(os.path.realpath(str(top)))
    there = os.path.normpath(os.path.realpath(resolved))
    return there != inside and not there.startswith(inside + os.sep)

