"""i386 programs on a 64-bit-only kernel: binfmt_misc starts them through a statically
linked qemu-i386, so the loader variables (LD_DEBUG, LD_PRELOAD, ldd's
LD_TRACE_LOADED_OBJECTS) reach the i386 loader of the demonstration and not the host's
loader of a dynamically linked emulator. And tools/install-deps, which sets that up, checked
in a private binfmt_misc instance (a user namespace of its own), never the machine's."""

import os
import re
import subprocess

import pytest

from conftest import (BASE_ENV, I386_EMULATORS, I386_MAGIC, I386_MASK, ROOT, built,
                      find_emulator, i386_vdso_mapped, i386_way, run, run_emulated,
                      static_i386_emulator)

DRIVER_DIR = "runtime_inspector/driverApp"
BINFMT = "/proc/sys/fs/binfmt_misc"


def test_ld_debug_shows_only_the_i386_loaders_search():
    result = run(["./segwalk"], cwd=built(DRIVER_DIR), extra_env={"LD_DEBUG": "libs"})
    assert result.returncode == 0
    lines = result.stderr.splitlines()
    # One process, and every library it looks for is the program's own, in load order:
    # the three NEEDED entries, then the one opened with dlopen.
    assert len({line.split(":")[0] for line in lines}) == 1
    found = re.findall(r"find library=(\S+) ", result.stderr)
    assert found == ["libdl.so.2", "libdemo1.so", "libc.so.6", "libdemo2.so"]
    assert "x86_64" not in result.stderr and "qemu" not in result.stderr


def test_ldd_lists_the_i386_libraries():
    result = run(["ldd", "./segwalk"], cwd=built(DRIVER_DIR))
    assert (result.returncode, result.stderr) == (0, "")
    names = [line.split()[0] for line in result.stdout.splitlines()]
    vdso = ["linux-gate.so.1"] if i386_vdso_mapped() else []
    assert names == vdso + ["libdl.so.2", "libdemo1.so", "libc.so.6", "/lib/ld-linux.so.2"]
    assert "../sharedLib1/libdemo1.so" in result.stdout
    assert "x86_64-linux-gnu" not in result.stdout


def test_the_tool_names_the_way_a_running_i386_program_shows():
    """tools/i386-way (read by the tour and winerun) says what an i386 process's
    /proc/PID/exe shows: the kernel ran the program itself, or which emulator it ran."""
    way, emulator = i386_way()
    said = run([ROOT / "tools" / "i386-way"], cwd=ROOT)
    assert said.returncode == (1 if way == "none" else 0)
    if way != "emulated":
        assert said.stdout == f"{way}\n"
        return
    # The handler names the file it was registered with (Debian 13's qemu-i386-static is a
    # link to qemu-i386); the process shows the file itself.
    kind, _, path = said.stdout.strip().partition(" ")
    assert kind == "emulated" and os.path.realpath(path) == os.path.realpath(emulator)


def test_a_private_binfmt_misc_makes_any_kernel_a_64_bit_only_one():
    """The emulated way on either kind of kernel: in a binfmt_misc instance of its own
    with only the static qemu-i386, the tool says so and the loader's variables still
    reach the i386 loader alone."""
    said = run_emulated([ROOT / "tools" / "i386-way"], cwd=ROOT)
    assert (said.returncode, said.stdout) == (0, f"emulated {static_i386_emulator()}\n")
    traced = run_emulated(["./segwalk"], cwd=built(DRIVER_DIR), extra_env={"LD_DEBUG": "libs"})
    assert traced.returncode == 0
    assert re.findall(r"find library=(\S+) ", traced.stderr) == [
        "libdl.so.2", "libdemo1.so", "libc.so.6", "libdemo2.so"]


# ---------------------------------------------------------------------------------------
# tools/install-deps in a private binfmt_misc instance


# Runs in a new user and mount namespace with a binfmt_misc instance of its own: $SETUP
# registers what the machine had before, then install-deps runs twice, and the script
# prints what each run said and the handlers that remain.
SCRIPT = rf"""
set -u
b={BINFMT}
mount -t binfmt_misc binfmt_misc $b || exit 99
# Before anything is registered: whether the kernel starts i386 programs itself.
echo "== native" && {{ /lib/ld-linux.so.2 --version >/dev/null 2>&1 && echo yes || echo no; }}
reg() {{ printf ':%s:M::%s:%s:%s:%s\n' "$1" '{I386_MAGIC}' '{I386_MASK}' "$2" "$3" > $b/register; }}
eval "$SETUP"
for run in first second; do
  echo "== $run"
  $RUNAS "$TOP/tools/install-deps" 2>&1
  status=$?
  printf '== %s status\n%s\n' $run $status
done
for entry in $b/*; do
  case ${{entry##*/}} in register|status) ;; *) echo "== handler ${{entry##*/}}"; cat "$entry" ;; esac
done
cd "$TOP/{DRIVER_DIR}" && echo "== exec" && LD_DEBUG=libs ./segwalk 2>&1 | grep -c 'find library='
echo "== dyn" && /lib/ld-linux.so.2 --version | head -1
"""


def in_private_binfmt(setup, as_root=True):
    env = dict(BASE_ENV, SETUP=setup, TOP=str(ROOT),
               RUNAS="" if as_root else "unshare --user --")
    result = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "bash", "-c",
                             SCRIPT], env=env, capture_output=True, text=True, timeout=120)
    if result.returncode == 99 or "binfmt_misc" in result.stderr:
        pytest.skip("this kernel has no binfmt_misc instance per user namespace")
    parts = re.split(r"^== (.*)$", result.stdout, flags=re.M)[1:]
    report = {}
    for key, text in zip(parts[::2], parts[1::2]):
        report[key] = text.strip("\n")
    return report


def handlers(report):
    return {key.split()[1]: text.splitlines() for key, text in report.items()
            if key.startswith("handler ")}


# The statically linked qemu-i386 that install-deps registers (conftest's I386_EMULATORS).
STATIC = static_i386_emulator()
# What earlier versions of install-deps registered: qemu-user's qemu-i386, dynamically
# linked on Debian 12. Where it is static (Debian 13), another dynamically linked program
# stands in for it: install-deps judges a registered file by how it is linked. (One that
# ends at once: a stand-in that ran its arguments would start the i386 file again.)
DYNAMIC = find_emulator(I386_EMULATORS, static=False) or "/usr/bin/false"
# A static emulator of another machine.
OTHER = find_emulator(["/usr/bin/qemu-aarch64-static", "/usr/bin/qemu-aarch64"], static=True)


@pytest.mark.parametrize("setup, removed", [
    ("", []),
    # What earlier versions of install-deps registered: the dynamically linked emulator.
    (f"reg qemu-i386 {DYNAMIC} F", ["qemu-i386"]),
    # A handler under another name, with other flags, beside a disabled one.
    (f"reg qemu-i386 {STATIC} F; echo 0 > $b/qemu-i386; reg i386-other {DYNAMIC} PF",
     ["i386-other", "qemu-i386"]),
], ids=["none", "earlier-dynamic", "other-name-and-disabled"])
def test_install_deps_ends_with_one_static_handler(setup, removed):
    if STATIC is None:
        pytest.skip("no statically linked qemu-i386 is installed")
    report = in_private_binfmt(setup)
    if not setup and report["native"] == "yes":
        # A kernel that starts i386 programs itself needs no handler: install-deps
        # leaves binfmt_misc as it is and says nothing.
        assert (report["first status"], report["first"]) == ("0", "")
        assert (report["second status"], report["second"]) == ("0", "")
        assert handlers(report) == {}
        assert report["exec"] == "4"
        assert report["dyn"].startswith("ld.so (Debian GLIBC")
        return
    first = report["first"].splitlines()
    assert [re.match(r"install-deps: removed the binfmt_misc handler (\S+)", line).group(1)
            for line in first if "removed" in line] == removed
    assert first[-1] == (f"install-deps: registered {STATIC} for i386 ELF "
                         "files as the binfmt_misc handler qemu-i386")
    # Idempotent: the second run finds the end state and says nothing.
    assert report["first status"] == "0"
    assert (report["second status"], report["second"]) == ("0", "")
    assert handlers(report) == {"qemu-i386": [
        "enabled", f"interpreter {STATIC}", "flags: F", "offset 0",
        "magic 7f454c4601010100000000000000000002000300",
        "mask fffffffffffefe00fffffffffffffffffeffffff"]}
    # An i386 EXEC file and an i386 DYN file (the loader itself) start; the loader's
    # diagnostics are the i386 loader's alone.
    assert report["exec"] == "4"
    assert report["dyn"].startswith("ld.so (Debian GLIBC")


@pytest.mark.parametrize("setup, fault", [
    ("", "no qemu-i386 handler is registered with binfmt_misc"),
    (f"reg qemu-i386 {DYNAMIC} F",
     f"the qemu-i386 handler of binfmt_misc runs {DYNAMIC}, which is dynamically linked"),
], ids=["none", "earlier-dynamic"])
def test_install_deps_not_as_root_says_what_is_wrong(setup, fault):
    report = in_private_binfmt(setup, as_root=False)
    said = report["first"]
    if not setup and report["native"] == "yes":
        # Nothing is wrong where the kernel starts i386 programs itself.
        assert (report["first status"], said) == ("0", "")
        return
    assert said.startswith("install-deps: i386 programs need a static qemu-i386 handler: "
                           + fault)
    assert said.endswith("run `make deps` as root")
    assert "after registering" not in said
    assert report["first status"] == "1"


def test_install_deps_names_a_registered_handler_that_cannot_start_programs():
    # A static emulator of another machine, registered for i386 files: the registration
    # looks right, but nothing i386 starts. install-deps says so and how to repair it,
    # and leaves the handler alone.
    other = OTHER
    if other is None:
        pytest.skip("no statically linked qemu-aarch64 is installed")
    report = in_private_binfmt(f"reg qemu-i386 {other} F")
    said = report["first"]
    assert said.startswith(f"install-deps: the qemu-i386 handler of binfmt_misc ({other}) "
                           "is registered but i386 programs do not start")
    assert "echo -1 > /proc/sys/fs/binfmt_misc/qemu-i386" in said
    assert "after registering" not in said
    assert report["first status"] == "1"
    assert handlers(report)["qemu-i386"][1] == f"interpreter {other}"
