"""libselfexec.so: an x86-64 shared library that also starts as a program."""

import os
import shutil
import subprocess

import pytest

from conftest import BASE_ENV, build_fixture, built, check_common_build, run

LIB_DIR = "self_exec/sharedLib"
APP_DIR = "self_exec/clientApp"
INTERP = "/lib64/ld-linux-x86-64.so.2"
MAIN_LINE = "Shared library main() function\n"
LIB_LINE = "Running the function exported from the shared library\n"


@pytest.fixture
def selfexec(elf):
    return elf(built(f"{LIB_DIR}/libselfexec.so"))


def test_build_properties(selfexec):
    e = selfexec
    check_common_build(e, 64, "EM_X86_64", program=False)
    assert e.type == "ET_DYN"
    assert e.needed == ["libc.so.6"]
    assert (e.soname, e.rpath, e.runpath) == (None, None, None)
    assert not e.textrel
    # Position-independent: the loader only adds the load address and fills GOT/PLT slots.
    assert {r.type for r in e.relocations()} <= {
        "R_X86_64_RELATIVE", "R_X86_64_GLOB_DAT", "R_X86_64_JUMP_SLOT"}

    exports = e.exported()
    assert set(exports) == {"main", "printMessage"}
    for sym in exports.values():
        assert (sym.type, sym.bind, sym.visibility, sym.version) == (
            "STT_FUNC", "STB_GLOBAL", "STV_DEFAULT", None)
    assert e.version_defs() == []

    imports = e.imported()
    assert {n: (s.bind, s.version) for n, s in imports.items()} == {
        "puts": ("STB_GLOBAL", "GLIBC_2.2.5"),
        "printf": ("STB_GLOBAL", "GLIBC_2.2.5"),
        "_exit": ("STB_GLOBAL", "GLIBC_2.2.5"),
        # main flushes standard output before _exit.
        "fflush": ("STB_GLOBAL", "GLIBC_2.2.5"),
        "stdout": ("STB_GLOBAL", "GLIBC_2.2.5"),
        # The tool chain's start-up code for shared objects.
        "__cxa_finalize": ("STB_WEAK", "GLIBC_2.2.5"),
        "__gmon_start__": ("STB_WEAK", None),
        "_ITM_deregisterTMCloneTable": ("STB_WEAK", None),
        "_ITM_registerTMCloneTable": ("STB_WEAK", None),
    }
    assert e.version_needs() == [("libc.so.6", [("GLIBC_2.2.5", 0)])]

    # One unoptimised compilation unit, as its debug information records.
    units = e.compile_units()
    assert [name for name, _ in units] == ["sharedLib/src/executableSharedLib.cpp"]
    # The last optimisation option given is the one that counts.
    assert [o for o in units[0][1] if o.startswith("-O")][-1:] == ["-O0"]


def test_entry_point_and_interpreter(selfexec):
    e = selfexec
    assert e.entry == e.exported()["main"].value != 0
    types = e.segment_types()
    assert "PT_PHDR" in types and "PT_INTERP" in types
    assert e.interp == INTERP

    # PT_INTERP covers exactly the file-local array in ".interp".
    interp = e.locals()["_ZL14service_interp"]
    assert interp.type == "STT_OBJECT"
    assert interp.shndx == e.elf.get_section_index(".interp")
    seg = next(s for s in e.segments() if s["p_type"] == "PT_INTERP")
    assert (seg["p_vaddr"], seg["p_filesz"]) == (interp.value, interp.size)
    assert interp.size == len(INTERP) + 1
    # GCC 12 gives __FUNCTION__ no named symbol: "main" is an unnamed string constant.
    assert not any("__FUNCTION__" in s.name for s in e.symtab())


def _run_on_terminal(argv, cwd):
    """Start argv with its standard output on a pseudo-terminal; return (output, status)."""
    master, slave = os.openpty()
    try:
        proc = subprocess.Popen(argv, cwd=cwd, env=BASE_ENV, stdin=subprocess.DEVNULL,
                                stdout=slave, stderr=subprocess.PIPE)
    finally:
        os.close(slave)
    chunks = []
    try:
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:        # EIO: the last writer closed the terminal
                break
            if not data:
                break
            chunks.append(data)
    finally:
        os.close(master)
    stderr = proc.stderr.read()
    proc.stderr.close()
    status = proc.wait(timeout=30)
    assert stderr == b""
    # The terminal turns each line end into CR LF.
    return b"".join(chunks).decode().replace("\r\n", "\n"), status


@pytest.mark.parametrize("args", [[], ["one", "two", "three"]], ids=["no-args", "args"])
@pytest.mark.parametrize("sink", ["terminal", "pipe", "file"])
def test_started_as_program(sink, args, tmp_path):
    # One line, status 0, wherever standard output goes: main flushes it before _exit.
    argv = ["./libselfexec.so", *args]
    cwd = built(LIB_DIR)
    if sink == "terminal":
        output, status = _run_on_terminal(argv, cwd)
    elif sink == "pipe":
        result = run(argv, cwd=cwd)
        assert result.stderr == ""
        output, status = result.stdout, result.returncode
    else:
        out = tmp_path / "out.txt"
        with open(out, "w") as f:
            status = subprocess.run(argv, cwd=cwd, env=BASE_ENV, stdout=f,
                                    stdin=subprocess.DEVNULL, timeout=30).returncode
        output = out.read_text()
    assert (output, status) == (MAIN_LINE, 0)


# Loaded before the library when it runs as a program: announces itself on stderr,
# registers two exit handlers (an atexit function and a destructor), and puts a printf in
# front of libc's that reports whether its caller kept the stack aligned to 16 bytes at the
# call (then the return address leaves %rsp at 8 mod 16 on entry, and the frame pointer
# that the prologue pushes lands on a 16-byte boundary).
PROBE_SOURCE = r"""
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void say(const char *text) { write(2, text, strlen(text)); }
static void on_exit_handler(void) { say("exit handler ran\n"); }

__attribute__((constructor)) static void probe_loaded(void)
{
    say("probe loaded\n");
    atexit(on_exit_handler);
}

__attribute__((destructor)) static void probe_unloaded(void) { say("destructor ran\n"); }

int printf(const char *format, ...)
{
    uintptr_t frame = (uintptr_t)__builtin_frame_address(0);
    say(frame % 16 == 0 ? "printf: stack aligned\n" : "printf: stack misaligned\n");
    va_list ap;
    va_start(ap, format);
    int n = vprintf(format, ap);
    va_end(ap);
    return n;
}
"""


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    directory = tmp_path_factory.mktemp("probe")
    source = directory / "probe.c"
    source.write_text(PROBE_SOURCE)
    library = directory / "libprobe.so"
    build_fixture("gcc", "-m64", "-O0", "-fno-omit-frame-pointer", "-fPIC", "-shared",
                  source, "-o", library)
    return library


def test_main_aligns_stack_and_runs_no_exit_handlers(probe):
    result = run(["./libselfexec.so"], cwd=built(LIB_DIR), extra_env={"LD_PRELOAD": probe})
    # The probe was loaded and its printf ran, with an aligned stack; _exit ran neither
    # the atexit function nor the destructor, yet the line was flushed into the pipe.
    assert result.stderr == "probe loaded\nprintf: stack aligned\n"
    assert (result.stdout, result.returncode) == (MAIN_LINE, 0)


@pytest.mark.parametrize("argv, cwd", [
    # Linked into a program.
    (["./selfexec_client"], APP_DIR),
    # Opened at run time (dlopen) by another process.
    (["/usr/bin/python3", "-c",
      "import ctypes; ctypes.CDLL('./libselfexec.so').printMessage()"], LIB_DIR),
], ids=["linked", "dlopen"])
def test_used_as_library(argv, cwd):
    # The loader ignores the library's interpreter and entry point: main does not run.
    result = run(argv, cwd=built(cwd))
    assert (result.stdout, result.stderr, result.returncode) == (LIB_LINE, "", 0)


# ---------------------------------------------------------------------------------------
# The client's run path: $ORIGIN/../sharedLib, as DT_RUNPATH


def test_client_run_path_is_origin_relative_runpath(elf):
    client = elf(built(f"{APP_DIR}/selfexec_client"))
    assert "libselfexec.so" in client.needed
    assert (client.rpath, client.runpath) == (None, "$ORIGIN/../sharedLib")


DECOY_SOURCE = r"""
#include <stdio.h>
void printMessage(void) { puts("%s"); }
"""


@pytest.fixture(scope="module")
def client_beside_decoys(tmp_path_factory):
    """A copy of the client whose sibling sharedLib/ holds a stand-in library, a second
    stand-in in a directory of its own (for LD_LIBRARY_PATH), and a working directory from
    which neither ../sharedLib nor ./sharedLib leads anywhere."""
    top = tmp_path_factory.mktemp("selfexec")
    (top / "copy" / "clientApp").mkdir(parents=True)
    client = top / "copy" / "clientApp" / "selfexec_client"
    shutil.copy2(built(f"{APP_DIR}/selfexec_client"), client)
    libraries = {"origin": top / "copy" / "sharedLib", "env": top / "env"}
    for which, directory in libraries.items():
        directory.mkdir()
        source = directory / "decoy.c"
        source.write_text(DECOY_SOURCE % f"stand-in found through {which}")
        build_fixture("gcc", "-m64", "-fPIC", "-shared", source, "-o",
                      directory / "libselfexec.so")
    cwd = top / "elsewhere" / "deeper"
    cwd.mkdir(parents=True)
    return client, cwd, libraries["env"]


@pytest.mark.parametrize("with_env, found", [
    # Only $ORIGIN leads from the client's own directory to its sibling sharedLib/; a run
    # path relative to the working directory finds nothing, an absolute one the checkout's.
    (False, "origin"),
    # DT_RUNPATH is searched after LD_LIBRARY_PATH (DT_RPATH would be searched before it).
    (True, "env"),
], ids=["origin-only", "ld-library-path-first"])
def test_client_finds_library_through_origin_after_ld_library_path(
        client_beside_decoys, with_env, found):
    client, cwd, env_dir = client_beside_decoys
    extra = {"LD_LIBRARY_PATH": env_dir} if with_env else {}
    result = run([client], cwd=cwd, extra_env=extra)
    assert (result.stdout, result.stderr, result.returncode) == (
        f"stand-in found through {found}\n", "", 0)
