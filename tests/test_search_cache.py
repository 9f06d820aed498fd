"""libwestro.so.1, westro.o, cachedriver.o and the driver program: a library found by its
SONAME, through LD_LIBRARY_PATH or through the loader's cache."""

import hashlib
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (BASE_ENV, ROOT, built, check_common_build, default_signals, facts_of,
                      run, session_processes, target_compiler, tree_facts)

SUB = "search_cache"
LIB_DIR = f"{SUB}/Project/sharedLib"
APP_DIR = f"{SUB}/Project/driverApp"
PRIVATE_CACHE = ROOT / SUB / "private-cache.sh"

LINE = "shlib_demo_function()\n"


def gcc(*args):
    """gcc for i386 (in a processor's tree, the tree's compiler) with ``args``."""
    result = subprocess.run([*target_compiler("gcc", "-m32"), "-Wall", "-Wextra", "-Werror",
                             *map(str, args)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def refused(result):
    """The loader found no libwestro.so.1 and ended the process before main."""
    return (result.returncode == 127 and result.stdout == ""
            and "error while loading shared libraries: libwestro.so.1: cannot open shared "
                "object file" in result.stderr)


# ---------------------------------------------------------------------------------------
# The built files


def test_library_properties(elf):
    lib = elf(built(f"{LIB_DIR}/libwestro.so.1"))
    check_common_build(lib, 32, "EM_386", program=False)
    assert lib.type == "ET_DYN"
    assert lib.soname == "libwestro.so.1"
    assert lib.needed == ["libc.so.6"]
    assert (lib.rpath, lib.runpath, lib.interp) == (None, None, None)
    assert not lib.textrel
    exported = lib.exported()
    assert list(exported) == ["shlib_demo_function"]
    f = exported["shlib_demo_function"]
    assert (f.bind, f.type, f.visibility, f.version) == (
        "STB_GLOBAL", "STT_FUNC", "STV_DEFAULT", None)
    assert lib.version_defs() == []
    # The processor's versions (i386: GLIBC_2.0 and GLIBC_2.1.3).
    facts = facts_of(lib)
    imported = lib.imported()
    assert imported["printf"].version == facts["glibc"]["printf"]
    assert (imported["__cxa_finalize"].bind, imported["__cxa_finalize"].version) == (
        "STB_WEAK", facts["glibc"]["__cxa_finalize"])
    # printf through the PLT, and what the start-up code calls there (i386: nothing).
    assert {r.symbol for r in lib.relocations(facts["rel_plt"])} == {"printf"} | facts[
        "library_plt"]


def test_object_relocations_and_thunk(elf):
    obj = elf(built(f"{LIB_DIR}/westro.o"))
    facts = tree_facts("i386")
    assert (obj.elfclass, obj.machine, obj.type) == (facts["elfclass"], facts["machine"],
                                                     "ET_REL")
    assert obj.dwarf_versions() == {2}
    # GCC 12 names the program-counter thunk __x86.get_pc_thunk.<reg>; at -O0 it loads %eax.
    thunk = "__x86.get_pc_thunk.ax"
    relocs = [(r.type, r.symbol) for r in obj.relocations(".rel.text")]
    assert relocs == [("R_386_PC32", thunk), ("R_386_GOTPC", "_GLOBAL_OFFSET_TABLE_"),
                      ("R_386_GOTOFF", ""), ("R_386_GOTOFF", ""), ("R_386_PLT32", "printf")]

    # The two GOT-relative addends point at the function-name constant (20 bytes with its
    # NUL) and at the format string, both in .rodata.
    text = obj.section(".text").data()
    rodata = obj.section(".rodata").data()
    strings = []
    for r in obj.relocations(".rel.text"):
        if r.type == "R_386_GOTOFF":
            at = int.from_bytes(text[r.offset:r.offset + 4], "little")
            strings.append(rodata[at:rodata.index(b"\0", at) + 1])
    assert sorted(strings) == [b"%s()\n\0", b"shlib_demo_function\0"]

    syms = obj.symtab_by_name()
    t = syms[thunk]
    assert (t.bind, t.type, t.visibility) == ("STB_GLOBAL", "STT_FUNC", "STV_HIDDEN")
    assert obj.elf.get_section(t.shndx).name == f".text.{thunk}"
    f = syms["shlib_demo_function"]
    assert (f.bind, f.type) == ("STB_GLOBAL", "STT_FUNC")
    assert {n for n, s in syms.items() if not s.defined} == {"printf", "_GLOBAL_OFFSET_TABLE_"}

    # The thunk's section forms a COMDAT group of its own, signed with the thunk's name.
    groups = [s for s in obj.elf.iter_sections() if s["sh_type"] == "SHT_GROUP"]
    assert len(groups) == 1
    group = groups[0]
    signature = obj.elf.get_section(group["sh_link"]).get_symbol(group["sh_info"]).name
    words = [int.from_bytes(group.data()[i:i + 4], "little")
             for i in range(0, group["sh_size"], 4)]
    assert signature == thunk
    assert words == [1, t.shndx]          # GRP_COMDAT, then the one member section


def test_library_code_is_the_object_code(elf):
    """The function's instructions in the library are those of westro.o; only the fields
    that the object's relocations patch differ."""
    obj = elf(built(f"{LIB_DIR}/westro.o"))
    lib = elf(built(f"{LIB_DIR}/libwestro.so.1"))
    osym = obj.symtab_by_name()["shlib_demo_function"]
    lsym = lib.symtab_by_name()["shlib_demo_function"]
    assert osym.size == lsym.size
    ocode = bytearray(obj.section(".text").data()[osym.value:osym.value + osym.size])
    text = lib.section(".text")
    start = lsym.value - text["sh_addr"]
    lcode = bytearray(text.data()[start:start + lsym.size])
    for r in obj.relocations(facts_of(obj)["rel_text"]):
        ocode[r.offset:r.offset + 4] = lcode[r.offset:r.offset + 4] = b"\0\0\0\0"
    assert ocode == lcode


def test_driver_object(elf):
    obj = elf(built(f"{APP_DIR}/cachedriver.o"))
    facts = tree_facts("i386")
    assert (obj.elfclass, obj.machine, obj.type) == (facts["elfclass"], facts["machine"],
                                                     "ET_REL")
    assert obj.dwarf_versions() == {2}
    # A call from code at a fixed address (i386: R_386_PC32; RISC-V adds R_RISCV_RELAX,
    # which lets the link editor shorten the call).
    assert [(r.type, r.symbol) for r in obj.relocations(facts["rel_text"])] == [
        (t, "shlib_demo_function" if i == 0 else "") for i, t in enumerate(facts["fixed_call"])]
    syms = obj.symtab_by_name()
    assert {n for n, s in syms.items() if s.bind == "STB_GLOBAL" and s.defined} == {"main"}
    assert {n for n, s in syms.items() if not s.defined} == {"shlib_demo_function"}


def test_driver_program_names_the_soname(elf):
    e = elf(built(f"{APP_DIR}/cachedriver"))
    check_common_build(e, 32, "EM_386", program=True)
    assert e.needed == ["libwestro.so.1", "libc.so.6"]
    assert (e.rpath, e.runpath) == (None, None)


def test_soname_recorded_whatever_the_file_name(tmp_path, elf):
    # The library handed to the link editor as libother.so: the program still names
    # libwestro.so.1, and a file of that name is what the loader wants.
    shutil.copy(built(f"{LIB_DIR}/libwestro.so.1"), tmp_path / "libother.so")
    gcc("-no-pie", built(f"{APP_DIR}/cachedriver.o"), f"-L{tmp_path}", "-lother",
        "-o", tmp_path / "driver")
    assert elf(tmp_path / "driver").needed == ["libwestro.so.1", "libc.so.6"]
    env = {"LD_LIBRARY_PATH": tmp_path}
    assert refused(run(["./driver"], cwd=tmp_path, extra_env=env))
    (tmp_path / "libwestro.so.1").symlink_to("libother.so")
    result = run(["./driver"], cwd=tmp_path, extra_env=env)
    assert (result.stdout, result.returncode) == (LINE, 2)


# ---------------------------------------------------------------------------------------
# Running the driver


def test_driver_without_search_path_does_not_start():
    # No run path, no LD_LIBRARY_PATH, and the machine's cache does not know the library:
    # not even the directory beside it helps.
    for cwd in (APP_DIR, LIB_DIR):
        assert refused(run([built(f"{APP_DIR}/cachedriver")], cwd=built(cwd)))


@pytest.mark.parametrize("nargs, status", [(0, 2), (1, 4), (127, 0)])
def test_exit_status_is_twice_the_argument_count(nargs, status):
    result = run(["./cachedriver", *(f"a{i}" for i in range(nargs))], cwd=built(APP_DIR),
                 extra_env={"LD_LIBRARY_PATH": "../sharedLib"})
    assert (result.stdout, result.stderr, result.returncode) == (LINE, "", status)


def test_doubling_wraps(tmp_path):
    src = tmp_path / "twice.c"
    src.write_text(
        "#include <stdio.h>\n"
        "int shlib_demo_function(int);\n"
        "int main(void) {\n"
        "  static const int in[] = {0, -3, 2147483647, -2147483647 - 1, 1073741824};\n"
        "  for (unsigned i = 0; i < sizeof in / sizeof in[0]; i++)\n"
        "    printf(\"%d\\n\", shlib_demo_function(in[i]));\n"
        "  return 0;\n"
        "}\n")
    lib_dir = built(LIB_DIR)
    gcc(src, lib_dir / "libwestro.so.1", "-o", tmp_path / "twice")
    result = run(["./twice"], cwd=tmp_path, extra_env={"LD_LIBRARY_PATH": lib_dir})
    assert result.stdout == "".join(f"{LINE}{v}\n" for v in (0, -6, -2, 0, -2147483648))
    assert result.returncode == 0


# ---------------------------------------------------------------------------------------
# The loader's cache, in a private mount namespace


def _private_namespace_possible():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


needs_namespace = pytest.mark.skipif(not _private_namespace_possible(),
                                     reason="needs root and unshare -m")


def _fingerprint():
    """What the demonstration must leave alone: the machine's cache and ldconfig's."""
    out = {}
    for path in (Path("/etc/ld.so.cache"), Path("/var/cache/ldconfig/aux-cache")):
        if path.exists():
            out[path] = (hashlib.sha256(path.read_bytes()).hexdigest(), path.stat().st_mtime_ns)
    return out


@needs_namespace
def test_cache_finds_library_from_any_directory(tmp_path):
    project = shutil.copytree(built(f"{SUB}/Project"), tmp_path / "Project", symlinks=True)
    driver = project / "driverApp" / "cachedriver"
    before = _fingerprint()
    for cwd, args, status in ((Path("/"), [], 2), (tmp_path, ["x"], 4),
                              (project / "driverApp", ["x", "y"], 6)):
        result = run([PRIVATE_CACHE, project / "sharedLib", driver, *args], cwd=cwd)
        assert (result.stdout, result.stderr, result.returncode) == (LINE, "", status)
    # Outside the namespace nothing changed, and the library is not found there.
    assert _fingerprint() == before
    assert refused(run([driver], cwd=tmp_path))


@needs_namespace
def test_cache_lists_the_library(tmp_path):
    result = run([PRIVATE_CACHE, built(LIB_DIR), "ldconfig", "-p"], cwd=tmp_path)
    assert result.returncode == 0
    lines = [ln.strip() for ln in result.stdout.splitlines() if "libwestro" in ln]
    assert lines == [f"libwestro.so.1 (libc6) => {built(LIB_DIR)}/libwestro.so.1"]


@needs_namespace
@pytest.mark.parametrize("cover", ["/var/cache", "/var"])
def test_cache_writes_nothing_where_ldconfig_has_no_directory(tmp_path, cover):
    """A machine without /var/cache/ldconfig (or without /var/cache): ldconfig would make
    the directory and write its auxiliary cache there. An empty tmpfs over /var/cache (or
    /var), in a namespace of the test's own, plays that machine; it stays empty."""
    script = (f'mount -t tmpfs machine {cover} || exit 99; "$@"; echo "status $?"; '
              f'find {cover} -mindepth 1')
    before = _fingerprint()
    result = run(["unshare", "-m", "sh", "-c", script, "sh", PRIVATE_CACHE, built(LIB_DIR),
                  built(f"{APP_DIR}/cachedriver")], cwd=tmp_path)
    assert (result.stdout, result.stderr) == (LINE + "status 2\n", "")
    assert _fingerprint() == before


@needs_namespace
@pytest.mark.parametrize("delay", [0.01, 0.05, 0.2])
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL],
                         ids=["INT", "TERM", "HUP", "KILL"])
def test_interrupted_run_leaves_nothing(tmp_path, sig, delay):
    """Ended at some moment, by a signal to its process group as a terminal or `timeout`
    sends it: no temporary file, no mount and no change on the machine. The signals are
    those a terminal leaves, whatever this run inherited: an ignored SIGINT or SIGHUP would
    let the run go on to its end instead."""
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    before = _fingerprint()
    proc = subprocess.Popen([PRIVATE_CACHE, built(LIB_DIR), "sleep", "5"], cwd=tmp_path,
                            env=dict(BASE_ENV, TMPDIR=str(tmp)), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True, preexec_fn=default_signals)
    try:
        time.sleep(delay)
        os.killpg(proc.pid, sig)
        proc.wait(timeout=20)
        # Until no process of the run's session runs (an orphaned child may stay a zombie
        # for a while: it holds nothing).
        deadline = time.monotonic() + 20
        while session_processes(proc.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    assert list(tmp.iterdir()) == []
    assert _fingerprint() == before
    assert " private-cache " not in Path("/proc/self/mountinfo").read_text()


def test_private_cache_usage():
    result = run([PRIVATE_CACHE, "only-one-argument"], cwd=ROOT)
    assert result.returncode == 2 and result.stderr.startswith("usage:")


def test_private_cache_as_another_user_says_to_run_it_as_root():
    """Typed as the page shows, but not as root: unshare refuses the mount namespace, and
    the script says in one line what to type instead, and fails, with COMMAND not run."""
    if not shutil.which("setpriv") or os.geteuid() != 0:
        pytest.skip("needs root to start the script as another user (setpriv)")
    driver = ROOT / SUB / "Project" / "driverApp" / "cachedriver"
    done = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           "./private-cache.sh", "Project/sharedLib", str(driver), "one"],
                          cwd=ROOT / SUB, env=BASE_ENV, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 1 and done.stdout == "", done
    assert done.stderr == ("./private-cache.sh: run it as root: "
                           "sudo ./private-cache.sh LIBDIR COMMAND...\n"), done.stderr
