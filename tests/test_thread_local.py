"""thread_local: the TLS access models, each read from the built library; two threads with
their own copies; the static TLS block that refuses a 1 MiB initial-exec library opened
with dlopen, and the two ways out."""

import re
import subprocess

import pytest

from conftest import BASE_ENV, ROOT, build_fixture, built, check_common_build, run

TOP = "thread_local"
ARCH = {"x86_64": (64, "EM_X86_64", "R_X86_64_", "%fs", "__tls_get_addr"),
        "i386": (32, "EM_386", "R_386_", "%gs", "___tls_get_addr")}
DF_STATIC_TLS = 0x10

# model -> (the TLS relocations of tls_counter, as (type without the prefix, symbol),
#           DF_STATIC_TLS set, the code calls __tls_get_addr, the code reads through the
#           segment register)
MODELS = {
    "x86_64": {
        "global_dynamic": ({("DTPMOD64", "tls_counter"), ("DTPOFF64", "tls_counter")},
                           False, True, False),
        # One module relocation, for the library's whole block: no symbol.
        "local_dynamic": ({("DTPMOD64", "")}, False, True, False),
        "initial_exec": ({("TPOFF64", "tls_counter")}, True, False, True),
        # A call through the descriptor, then the thread pointer: %fs:0x0.
        "descriptors": ({("TLSDESC", "tls_counter")}, False, False, True),
    },
    "i386": {
        "global_dynamic": ({("TLS_DTPMOD32", "tls_counter"), ("TLS_DTPOFF32", "tls_counter")},
                           False, True, False),
        "local_dynamic": ({("TLS_DTPMOD32", "")}, False, True, False),
        "initial_exec": ({("TLS_TPOFF", "tls_counter")}, True, False, True),
    },
}
CASES = [(a, m) for a in MODELS for m in MODELS[a]]
TLS_TYPES = re.compile(r"DTP|TPOFF|TLS")

THREAD_LINES = ("thread 1 counted 3 times: tls_counter = 3, own_steps = 3\n"
                "thread 2 counted 5 times: tls_counter = 5, own_steps = 5\n"
                "main thread counted 0 times: tls_counter = 0, own_steps = 0\n")
REFUSED = "dlopen: ./libtlsie.so: cannot allocate memory in static TLS block\n"
HINT = ("tlsopen: build the library in the default TLS model, or reserve more with\n"
        "  GLIBC_TUNABLES=glibc.rtld.optional_static_tls=BYTES\n")
LOADED = "{}: loaded, 1048576 bytes of thread-local storage per thread\n"


def disassembly(path, function):
    """The instructions of one function, as objdump prints them."""
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", f"--disassemble={function}",
                          str(path)], env=BASE_ENV, capture_output=True, text=True, check=True)
    return out.stdout


# ---------------------------------------------------------------------------------------
# Properties of the built files


@pytest.mark.parametrize("arch, model", CASES)
def test_each_model_leaves_its_relocations_flag_and_code(elf, arch, model):
    elfclass, machine, prefix, segment, get_addr = ARCH[arch]
    relocs, static_tls, calls, segment_access = MODELS[arch][model]
    path = built(f"{TOP}/{arch}/{model}/libtlscounter.so")
    e = elf(path)
    check_common_build(e, elfclass, machine, program=False)
    assert e.soname == "libtlscounter.so"
    found = {(r.type.removeprefix(prefix), r.symbol) for r in e.relocations()
             if TLS_TYPES.search(r.type)}
    assert found == relocs
    assert bool(e.flags & DF_STATIC_TLS) == static_tls
    # The thread-local variable's initial image: one int, in the PT_TLS segment.
    tls = [s for s in e.segments() if s["p_type"] == "PT_TLS"]
    assert len(tls) == 1 and tls[0]["p_memsz"] == 4
    assert (get_addr in e.imported()) == calls
    code = disassembly(path, "tls_bump")
    # objdump names a PLT entry NAME@plt, or NAME$plt where mold names them itself.
    assert bool(re.search(rf"call .*<{get_addr}[@$]plt>", code)) == calls
    assert (f"{segment}:" in code) == segment_access
    if model == "descriptors":
        assert "call   *(%rax)" in code


@pytest.mark.parametrize("arch", ARCH)
def test_program_reaches_its_own_variable_by_a_fixed_offset(elf, arch):
    elfclass, machine, prefix, segment, _ = ARCH[arch]
    path = built(f"{TOP}/{arch}/tlsthreads")
    e = elf(path)
    check_common_build(e, elfclass, machine, program=True)
    assert e.needed == ["libtlscounter.so", "libc.so.6"]
    assert e.runpath == "$ORIGIN/global_dynamic"
    # Local exec for own_steps (no relocation at all), initial exec for the library's
    # tls_counter (an offset from the thread pointer, filled in by the loader).
    found = {(r.type.removeprefix(prefix), r.symbol) for r in e.relocations()
             if TLS_TYPES.search(r.type)}
    assert found == {("TPOFF64" if arch == "x86_64" else "TLS_TPOFF", "tls_counter")}
    offset = "0xfffffffffffffffc" if arch == "x86_64" else "0xfffffffc"
    assert f"{segment}:{offset}" in disassembly(path, "_ZL5countPv")
    tls = [s for s in e.segments() if s["p_type"] == "PT_TLS"]
    assert len(tls) == 1 and tls[0]["p_memsz"] == 4


# The 1 MiB libraries: the initial-exec one and the default (global-dynamic) one.
BIG = {
    "x86_64": {"libtlsie.so": (True, {"TPOFF64"}),
               "libtlsgd.so": (False, {"DTPMOD64", "DTPOFF64"})},
    "i386": {"libtlsie.so": (True, {"TLS_TPOFF"}),
             "libtlsgd.so": (False, {"TLS_DTPMOD32", "TLS_DTPOFF32"})},
}


@pytest.mark.parametrize("arch, name", [(a, n) for a in BIG for n in BIG[a]])
def test_big_libraries_differ_in_model_only(elf, arch, name):
    static_tls, types = BIG[arch][name]
    prefix = ARCH[arch][2]
    e = elf(built(f"{TOP}/{arch}/{name}"))
    tls = [s for s in e.segments() if s["p_type"] == "PT_TLS"]
    assert len(tls) == 1 and tls[0]["p_memsz"] == 1 << 20
    assert bool(e.flags & DF_STATIC_TLS) == static_tls
    assert {r.type.removeprefix(prefix) for r in e.relocations()
            if TLS_TYPES.search(r.type)} == types


# ---------------------------------------------------------------------------------------
# Behaviour


@pytest.mark.parametrize("arch, model", CASES)
def test_each_thread_counts_in_its_own_copy(arch, model):
    env = None if model == "global_dynamic" else {"LD_LIBRARY_PATH": model}
    result = run(["./tlsthreads"], ROOT / TOP / arch, extra_env=env)
    assert (result.returncode, result.stdout, result.stderr) == (0, THREAD_LINES, "")


@pytest.mark.parametrize("arch", ARCH)
def test_dlopen_refuses_initial_exec_storage_beyond_the_reserve(arch):
    where = ROOT / TOP / arch
    refused = run(["./tlsopen", "./libtlsie.so"], where)
    assert (refused.returncode, refused.stdout, refused.stderr) == (1, "", REFUSED + HINT)
    # Way out 1: the same storage in the default model is allocated when a thread asks.
    loaded = run(["./tlsopen", "./libtlsgd.so"], where)
    assert (loaded.returncode, loaded.stdout) == (0, LOADED.format("./libtlsgd.so"))
    # Way out 2: a larger reserve, asked for before start-up.
    tuned = run(["./tlsopen", "./libtlsie.so"], where,
                extra_env={"GLIBC_TUNABLES": "glibc.rtld.optional_static_tls=0x100000"})
    assert (tuned.returncode, tuned.stdout) == (0, LOADED.format("./libtlsie.so"))
    # A reserve one page short of the array is not enough.
    short = run(["./tlsopen", "./libtlsie.so"], where,
                extra_env={"GLIBC_TUNABLES": "glibc.rtld.optional_static_tls=0xff000"})
    assert (short.returncode, short.stderr) == (1, REFUSED + HINT)


def test_tlsopen_says_how_it_is_called():
    result = run(["./tlsopen"], ROOT / TOP / "x86_64")
    assert result.returncode == 2
    assert result.stderr == "usage: tlsopen LIBRARY (a path, such as ./libtlsgd.so)\n"


def loader_reserve(arch):
    loader = "/lib64/ld-linux-x86-64.so.2" if arch == "x86_64" else "/lib/ld-linux.so.2"
    listing = run([loader, "--list-tunables"], ROOT)
    match = re.search(r"^glibc\.rtld\.optional_static_tls: (0x[0-9a-f]+)", listing.stdout, re.M)
    assert match, listing.stdout
    return int(match.group(1), 16)


def build_ie_library(tmp_path, arch, name, size):
    src = tmp_path / f"{name}.c"
    src.write_text(f"__thread char tls_big[{size}];\n"
                   "int tls_big_size(void) { tls_big[0] = 1; return sizeof tls_big; }\n")
    build_fixture("gcc", "-m64" if arch == "x86_64" else "-m32", "-shared", "-fPIC",
                  "-ftls-model=initial-exec", src, "-o", tmp_path / f"lib{name}.so")
    return f"./lib{name}.so"


@pytest.mark.parametrize("arch", ARCH)
def test_the_reserve_is_the_tunable_default(arch, tmp_path):
    """A dlopen'ed library whose initial-exec block is as large as the loader's reserve
    (glibc.rtld.optional_static_tls, read from this glibc) loads; four times that is refused
    until the tunable makes room for it. The README quotes the reserve."""
    reserve = loader_reserve(arch)
    tlsopen = ROOT / TOP / arch / "tlsopen"
    small = build_ie_library(tmp_path, arch, "small", reserve)
    loaded = run([tlsopen, small], tmp_path)
    assert (loaded.returncode, loaded.stdout) == (
        0, f"{small}: loaded, {reserve} bytes of thread-local storage per thread\n")
    large = build_ie_library(tmp_path, arch, "large", 4 * reserve)
    refused = run([tlsopen, large], tmp_path)
    assert refused.returncode == 1
    assert refused.stderr.startswith(f"dlopen: {large}: cannot allocate memory in static TLS")
    tuned = run([tlsopen, large], tmp_path,
                extra_env={"GLIBC_TUNABLES": f"glibc.rtld.optional_static_tls={4 * reserve}"})
    assert tuned.returncode == 0, tuned.stderr
    assert f"`{reserve}`" in (ROOT / "thread_local" / "README.md").read_text()


# The primer's rule for global dynamic in a library opened late: dlopen maps the library
# and gives its module a number, and __tls_get_addr allocates the module's block for a
# thread the first time that thread asks, each thread its own. The C library's allocator
# counts what it holds in mmap'd chunks (mallinfo2's hblkhd), where a 32 MiB block goes.
LATE_TLS_LIBRARY = """\
__thread char block[32 << 20];
char *where(void) { return block; }
"""
LATE_TLS_PROGRAM = """\
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>

static size_t mapped(void) { return mallinfo2().hblkhd; }

static char *(*where)(void);
static pthread_barrier_t go, done;

static void *other(void *unused)
{
    (void)unused;
    pthread_barrier_wait(&go);
    where()[0] = 1;
    pthread_barrier_wait(&done);
    return 0;
}

int main(void)
{
    pthread_t thread;
    pthread_barrier_init(&go, 0, 2);
    pthread_barrier_init(&done, 0, 2);
    pthread_create(&thread, 0, other, 0);
    size_t before = mapped();
    void *lib = dlopen("./libbig.so", RTLD_NOW);
    if (!lib) { puts(dlerror()); return 1; }
    where = (char *(*)(void))dlsym(lib, "where");
    size_t opened = mapped();
    where()[0] = 1;
    size_t main_asked = mapped();
    pthread_barrier_wait(&go);
    pthread_barrier_wait(&done);
    size_t other_asked = mapped();
    pthread_join(thread, 0);
    printf("%zu %zu %zu\\n", (opened - before) >> 10, (main_asked - opened) >> 10,
           (other_asked - main_asked) >> 10);
    return 0;
}
"""


@pytest.mark.parametrize("arch", ["x86_64", "i386"])
def test_a_late_library_s_block_is_allocated_when_each_thread_first_asks(arch, tmp_path):
    flag = f"-m{ARCH[arch][0]}"
    (tmp_path / "big.c").write_text(LATE_TLS_LIBRARY)
    (tmp_path / "main.c").write_text(LATE_TLS_PROGRAM)
    build_fixture("gcc", flag, "-fPIC", "-shared", "big.c", "-o", "libbig.so", cwd=tmp_path)
    build_fixture("gcc", flag, "-pthread", "main.c", "-o", "main", cwd=tmp_path)
    done = run(["./main"], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    at_dlopen, main_asks, other_asks = (int(kib) for kib in done.stdout.split())
    block = 32 << 10                                   # KiB
    assert at_dlopen < block                           # dlopen allocates no block
    assert block <= main_asks < block + 1024           # the first ask of each thread does
    assert block <= other_asks < block + 1024
    said = " ".join((ROOT / "docs" / "primer.md").read_text().split())
    assert "`__tls_get_addr` allocates the module's block the first time a thread asks" in said
