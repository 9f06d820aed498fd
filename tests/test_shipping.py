"""shipping/: a program that runs where it was built and stops elsewhere. Whose run path
serves an indirect dependency (RUNPATH against RPATH, and a library's own RUNPATH), a
relocatable bundle ($ORIGIN, patchelf, a wrapper's LD_LIBRARY_PATH), the C++ runtime of a
newer release (in the Debian 13 root, skipped where it is missing), a missing interpreter,
debug information apart (gdb through .gnu_debuglink and the build-id directory), and a
static glibc program's name-service modules. Properties are read from the built files,
behaviour started from the directories the README names; a test that changes a tree
copies it to tmp_path first."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT, Elf, built, i386_way, run
from test_docs import quoted_in
from test_lesson_pages import recorded

SUB = "shipping"
ARCHES = ["i386", "x86_64"]
LIBDIR = {"i386": "/lib/i386-linux-gnu", "x86_64": "/lib/x86_64-linux-gnu"}
MUSL = {"i386": "/lib/ld-musl-i386.so.1", "x86_64": "/lib/ld-musl-x86_64.so.1"}
MISSING_LIB = ("error while loading shared libraries: {}: cannot open shared object file: "
               "No such file or directory")


def lesson(*parts):
    return built(f"{SUB}/" + "/".join(parts))


def searched_for(stderr):
    """{library: [whose run path was searched ("RUNPATH from file X"), "cache", ...]} from an
    LD_DEBUG=libs run, in the order the loader printed them."""
    found, current = {}, None
    for line in stderr.splitlines():
        match = re.search(r"find library=(\S+)", line)
        if match:
            current = found.setdefault(match.group(1), [])
            continue
        if current is None:
            continue
        match = re.search(r"\((R(?:UN)?PATH) from file ([^)]*)\)", line)
        if match:
            current.append(f"{match.group(1)} from file {match.group(2)}")
        elif "search cache=" in line:
            current.append("cache")
        elif "(system search path)" in line:
            current.append("system")
    return found


def loaded(stdout):
    """{library name: file} from an LD_TRACE_LOADED_OBJECTS=1 run."""
    found = {}
    for line in stdout.splitlines():
        name, arrow, rest = line.strip().partition(" => ")
        if arrow:
            found[name] = rest.rsplit(" (", 1)[0]
    return found


# ---------------------------------------------------------------------------------------
# 1. Whose run path applies


@pytest.mark.parametrize("arch", ARCHES)
def test_runpath_serves_its_own_file_only_rpath_the_chain(arch):
    d = lesson("reach", arch)
    with Elf(d / "with-runpath") as e:
        assert e.needed == ["liba.so", "libc.so.6"]
        assert e.runpath == "$ORIGIN/lib/a:$ORIGIN/lib/b" and e.rpath is None
    with Elf(d / "with-rpath") as e:
        assert e.rpath == "$ORIGIN/lib/a:$ORIGIN/lib/b" and e.runpath is None
    with Elf(d / "lib/a/liba.so") as e:
        assert e.needed == ["libb.so"] and e.runpath is None and e.rpath is None
    with Elf(d / "lib/a-fixed/liba.so") as e:
        assert e.needed == ["libb.so"] and e.runpath == "$ORIGIN/../b" and e.rpath is None

    stopped = run(["./with-runpath"], d, extra_env={"LD_DEBUG": "libs"})
    assert stopped.returncode == 127 and stopped.stdout == ""
    assert f"./with-runpath: {MISSING_LIB.format('libb.so')}" in stopped.stderr
    searched = searched_for(stopped.stderr)
    # liba.so through the program's RUNPATH; libb.so (liba.so's) through none.
    assert searched["liba.so"][0] == "RUNPATH from file ./with-runpath"
    assert searched["libb.so"] == ["cache", "system"], searched

    for program, whose in (("with-rpath", "RPATH from file ./with-rpath"),
                           ("fixed", f"RUNPATH from file {d}/lib/a-fixed/liba.so")):
        done = run([f"./{program}"], d, extra_env={"LD_DEBUG": "libs"})
        assert done.returncode == 0 and done.stdout == "a_value() = 43\n", done.stderr
        assert searched_for(done.stderr)["libb.so"][0] == whose


@pytest.mark.parametrize("arch", ARCHES)
def test_ld_library_path_still_overrides_the_fixed_chain_and_not_the_rpath(arch, tmp_path):
    # A libb.so of the user's: taken before liba.so's RUNPATH, never before an RPATH.
    decoy = tmp_path / "libb.so"
    flag = "-m32" if arch == "i386" else "-m64"
    (tmp_path / "b.c").write_text("int b_value(void) { return 99; }\n")
    subprocess.run(["gcc", flag, "-shared", "-fPIC", "-Wl,-soname,libb.so", "-o", str(decoy),
                    str(tmp_path / "b.c")], check=True, env=BASE_ENV)
    d = lesson("reach", arch)
    env = {"LD_LIBRARY_PATH": str(tmp_path)}
    assert run(["./fixed"], d, extra_env=env).stdout == "a_value() = 100\n"
    assert run(["./with-rpath"], d, extra_env=env).stdout == "a_value() = 43\n"


CHAIN_SOURCES = {
    "b.c": "int b_value(void) { return B; }\n",
    "c.c": "int c_value(void) { return 7; }\n",
    # libb.so asks for libc2.so: the object two steps from liba.so.
    "b2c.c": "int c_value(void);\nint b_value(void) { return 40 + c_value(); }\n",
    "a.c": "int b_value(void);\nint a_value(void) { return b_value() + 1; }\n",
    "m.c": "#include <stdio.h>\nint a_value(void);\n"
           "int main(void) { printf(\"%d\\n\", a_value()); return 0; }\n",
    # dl.c: dlopen("libb.so") from the program itself, or (adl.c) from liba.so.
    "dl.c": "#include <dlfcn.h>\n#include <stdio.h>\nint main(void) {\n"
            "  void *h = dlopen(\"libb.so\", RTLD_NOW);\n"
            "  puts(h ? \"found\" : dlerror()); return h ? 0 : 1; }\n",
    "adl.c": "#include <dlfcn.h>\n#include <stdio.h>\nint a_value(void) {\n"
             "  void *h = dlopen(\"libb.so\", RTLD_NOW);\n"
             "  puts(h ? \"found\" : dlerror()); return h ? 0 : 1; }\n",
}


def chain(tmp_path, arch):
    """Compile the chain's pieces in tmp_path; return link(out, sources, *flags)."""
    flag = "-m32" if arch == "i386" else "-m64"
    for name, text in CHAIN_SOURCES.items():
        (tmp_path / name).write_text(text)

    def link(out, sources, *flags):
        (tmp_path / out).parent.mkdir(parents=True, exist_ok=True)
        shared = ["-shared", "-fPIC", f"-Wl,-soname,{Path(out).name}"] if out.endswith(".so") \
            else []
        subprocess.run(["gcc", flag, *shared, *sources, *flags, "-o", out], cwd=tmp_path,
                       check=True, env=BASE_ENV, capture_output=True)
    return link


def tags(kind, value):
    return [f"-Wl,--{'enable' if kind == 'RUNPATH' else 'disable'}-new-dtags",
            f"-Wl,-rpath,{value}"]


@pytest.mark.parametrize("arch", ARCHES)
def test_a_runpath_on_the_requesting_object_turns_every_rpath_off(arch, tmp_path):
    """The program's RPATH names lib/a2 and lib/b; liba.so in lib/a2 needs libb.so and has
    a RUNPATH of its own that names no libb.so: libb.so is not found, and the loader
    searched liba.so's RUNPATH alone for it (no RPATH, the program's neither)."""
    link = chain(tmp_path, arch)
    link("lib/b/libb.so", ["b.c", "-DB=42"])
    link("lib/a2/liba.so", ["a.c", "-Llib/b", "-lb", *tags("RUNPATH", "$ORIGIN/nowhere")])
    link("prog", ["m.c", "-Llib/a2", "-la", "-Wl,-rpath-link,lib/b",
                  *tags("RPATH", "$ORIGIN/lib/a2:$ORIGIN/lib/b")])
    stopped = run(["./prog"], tmp_path, extra_env={"LD_DEBUG": "libs"})
    assert stopped.returncode == 127 and MISSING_LIB.format("libb.so") in stopped.stderr
    searched = searched_for(stopped.stderr)
    assert searched["liba.so"][0] == "RPATH from file ./prog"
    whose = [s for s in searched["libb.so"] if "PATH from file" in s]
    assert whose == [f"RUNPATH from file {tmp_path}/lib/a2/liba.so"], searched


@pytest.mark.parametrize("arch", ARCHES)
def test_an_rpath_on_a_middle_object_serves_what_it_leads_to_before_ld_library_path(
        arch, tmp_path):
    """liba.so (RPATH $ORIGIN/../b:$ORIGIN/../c) needs libb.so, which needs libc2.so and
    has no run path: liba.so's RPATH finds libc2.so too, and a decoy libb.so in
    LD_LIBRARY_PATH is not taken."""
    link = chain(tmp_path, arch)
    link("lib/c/libc2.so", ["c.c"])
    link("lib/b/libb.so", ["b2c.c", "-Llib/c", "-lc2"])
    link("lib/a/liba.so", ["a.c", "-Llib/b", "-lb", "-Wl,-rpath-link,lib/c",
                           *tags("RPATH", "$ORIGIN/../b:$ORIGIN/../c")])
    link("prog", ["m.c", "-Llib/a", "-la", "-Wl,-rpath-link,lib/b:lib/c",
                  *tags("RUNPATH", "$ORIGIN/lib/a")])
    link("decoy/libb.so", ["b.c", "-DB=98"])
    done = run(["./prog"], tmp_path, extra_env={"LD_DEBUG": "libs"})
    assert (done.returncode, done.stdout) == (0, "48\n"), done.stderr
    searched = searched_for(done.stderr)
    assert searched["libc2.so"][0] == f"RPATH from file {tmp_path}/lib/a/liba.so", searched
    done = run(["./prog"], tmp_path, extra_env={"LD_LIBRARY_PATH": tmp_path / "decoy"})
    assert (done.returncode, done.stdout) == (0, "48\n"), done.stderr


@pytest.mark.parametrize("arch", ARCHES)
def test_a_runpath_serves_its_own_files_dlopen_calls_not_those_of_what_it_loads(
        arch, tmp_path):
    link = chain(tmp_path, arch)
    link("lib/b/libb.so", ["b.c", "-DB=42"])
    link("lib/a/liba.so", ["adl.c", "-ldl"])
    runpath = tags("RUNPATH", "$ORIGIN/lib/a:$ORIGIN/lib/b")
    link("opens", ["dl.c", "-ldl", *runpath])
    link("through-a", ["m.c", "-Llib/a", "-la", *runpath])
    done = run(["./opens"], tmp_path)
    assert (done.returncode, done.stdout) == (0, "found\n"), done.stderr
    done = run(["./through-a"], tmp_path)
    # liba.so's dlopen: the program's RUNPATH is not searched for it (main prints 1).
    assert done.stdout == "libb.so: cannot open shared object file: No such file or directory\n1\n"


def test_every_run_path_of_the_lesson_starts_at_origin():
    # The README's warning: no run path here is resolved against the working directory.
    found = 0
    for path in (ROOT / SUB).rglob("*"):
        if not path.is_file() or path.read_bytes()[:4] != b"\x7fELF" or path.suffix == ".o":
            continue
        with Elf(path) as e:
            for value in (e.rpath, e.runpath):
                if value is not None:
                    found += 1
                    assert all(re.match(r"\$ORIGIN(/|$)", entry) for entry in value.split(":")), \
                        (path, value)
    assert found >= 10


@pytest.mark.parametrize("arch", ARCHES)
def test_origin_of_a_symlinked_library_of_the_program_and_without_proc(arch, tmp_path):
    """$ORIGIN: for a library reached through a symbolic link, the link's directory; for the
    program, its real file's; with no /proc (a private mount namespace, root only), the
    program's $ORIGIN entries are dropped."""
    link = chain(tmp_path, arch)
    link("app/lib/libb.so", ["b.c", "-DB=42"])
    # The real liba.so lives in store/, with libb.so beside the link only.
    link("store/liba.so", ["a.c", "-Lapp/lib", "-lb", *tags("RUNPATH", "$ORIGIN")])
    (tmp_path / "app/lib/liba.so").symlink_to(tmp_path / "store/liba.so")
    link("app/bin/prog", ["m.c", "-Lapp/lib", "-la", *tags("RUNPATH", "$ORIGIN/../lib")])
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "elsewhere/prog").symlink_to(tmp_path / "app/bin/prog")
    for program in ("app/bin/prog", "elsewhere/prog"):
        done = run([program], tmp_path)
        assert (done.returncode, done.stdout) == (0, "43\n"), (program, done.stderr)
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
        return
    done = subprocess.run(["unshare", "-m", "sh", "-c",
                           "mount -t tmpfs none /proc && exec ./app/bin/prog"],
                          cwd=tmp_path, env=BASE_ENV, capture_output=True, text=True,
                          timeout=60)
    if arch == "i386" and i386_way()[0] != "native":
        return
    assert done.returncode == 127 and MISSING_LIB.format("liba.so") in done.stderr, done


# ---------------------------------------------------------------------------------------
# 2. A relocatable bundle


@pytest.mark.parametrize("arch", ARCHES)
def test_the_bundle_runs_wherever_it_is_unpacked(arch, tmp_path):
    d = lesson("bundle", arch)
    with Elf(d / "app/bin/hello") as e:
        assert e.needed[0] == "libgreet.so"
        assert e.runpath == "$ORIGIN/../lib" and e.rpath is None
    expected = "hello from libgreet.so\nchild: LD_LIBRARY_PATH=(not set)\n"
    # make's two copies, started from a third directory (the README's reach/).
    for where in ("unpacked/here/app", "unpacked/there/x/app"):
        done = run([f"../bundle/{arch}/{where}/bin/hello"], ROOT / SUB / "reach")
        assert (done.returncode, done.stdout) == (0, expected), done.stderr
    # A copy of the test's own, away from the checkout, found with its own library.
    copy = tmp_path / "a b" / "app"
    shutil.copytree(d / "app", copy, symlinks=True)
    elsewhere = tmp_path / "cwd"
    elsewhere.mkdir()
    done = run([copy / "bin/hello"], elsewhere)
    assert (done.returncode, done.stdout) == (0, expected), done.stderr
    trace = run([copy / "bin/hello"], elsewhere, extra_env={"LD_TRACE_LOADED_OBJECTS": "1"})
    assert os.path.realpath(loaded(trace.stdout)["libgreet.so"]) == \
        os.path.realpath(copy / "lib/libgreet.so")
    # Without its library the copy stops: the library is found in the tree, nowhere else.
    (copy / "lib/libgreet.so").unlink()
    done = run([copy / "bin/hello"], elsewhere)
    assert done.returncode == 127 and MISSING_LIB.format("libgreet.so") in done.stderr


@pytest.mark.parametrize("arch", ARCHES)
def test_patchelf_gives_the_prebuilt_program_a_runpath(arch):
    d = lesson("bundle", arch)
    with Elf(d / "prebuilt/hello") as e:
        assert e.runpath is None and e.rpath is None
    with Elf(d / "patched/bin/hello") as e:
        assert e.runpath == "$ORIGIN/../lib" and e.rpath is None
    stopped = run(["prebuilt/hello"], d)
    assert stopped.returncode == 127
    assert f"prebuilt/hello: {MISSING_LIB.format('libgreet.so')}" in stopped.stderr
    done = run(["patched/bin/hello"], d)
    assert done.returncode == 0
    assert done.stdout == "hello from libgreet.so\nchild: LD_LIBRARY_PATH=(not set)\n"


@pytest.mark.parametrize("arch", ARCHES)
def test_the_wrappers_ld_library_path_reaches_the_child(arch):
    d = lesson("bundle", arch)
    assert (d / "wrapped/bin/hello").read_bytes().startswith(b"#!/bin/sh")
    done = run(["wrapped/bin/hello"], d)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"hello from libgreet.so\nchild: LD_LIBRARY_PATH={d}/wrapped/bin/../lib\n"
    # The caller's own LD_LIBRARY_PATH is kept behind the bundle's.
    done = run(["wrapped/bin/hello"], d, extra_env={"LD_LIBRARY_PATH": "/nowhere"})
    assert done.stdout.endswith(f"LD_LIBRARY_PATH={d}/wrapped/bin/../lib:/nowhere\n")


# ---------------------------------------------------------------------------------------
# 4. The interpreter


@pytest.mark.parametrize("arch", ARCHES)
def test_a_missing_interpreter_and_programs_without_one(arch):
    d = lesson("interp", arch)
    with Elf(d / "elsewhere") as e:
        assert e.interp == MUSL[arch]
    assert not Path(MUSL[arch]).exists()
    for program in ("static", "static-pie"):
        with Elf(d / program) as e:
            # No interpreter; static-pie has a dynamic section, for its own relocations.
            assert e.interp is None
            assert ("PT_DYNAMIC" in e.segment_types()) == (program == "static-pie")
        done = run([f"./{program}"], d)
        assert (done.returncode, done.stdout) == (0, "hello\n")


@pytest.mark.skipif(shutil.which("file") is None, reason="file(1) is not installed")
@pytest.mark.parametrize("arch", ARCHES)
def test_file_names_the_interpreter_or_static_linking(arch):
    d = lesson("interp", arch)
    described = run(["file", "elsewhere", "static", "static-pie"], d).stdout
    assert f"interpreter {MUSL[arch]}," in described
    assert "static: " in described and ", statically linked," in described
    assert ", static-pie linked," in described


def shell_says(shell, cwd):
    return subprocess.run([shell, "-c", "./elsewhere"], cwd=cwd, env=BASE_ENV,
                          capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("arch", ARCHES)
def test_the_shells_say_not_found_for_a_file_that_exists(arch):
    d = lesson("interp", arch)
    bash, dash = shell_says("bash", d), shell_says("dash", d)
    if arch == "i386" and i386_way()[0] == "emulated":
        # The emulator starts the program and reports the interpreter it cannot open.
        for done in (bash, dash):
            assert done.returncode == 255
            assert f"Could not open '{MUSL[arch]}': No such file or directory" in done.stderr
        return
    # bash 5.2 puts "line 1: " before the name here, on a pipe and on a terminal alike (the
    # README writes "..." for it).
    assert bash.returncode == 127
    assert re.fullmatch(r"bash: (line 1: )?\./elsewhere: cannot execute: required file not "
                        r"found\n", bash.stderr), bash.stderr
    assert (dash.returncode, dash.stderr) == (127, "dash: 1: ./elsewhere: not found\n")


# ---------------------------------------------------------------------------------------
# 5. Debug information apart

needs_gdb = pytest.mark.skipif(shutil.which("gdb") is None,
                               reason="gdb is not installed (make deps installs it)")
FOUND = re.compile(r'^Line 2 of "debuginfo/square\.cpp" starts at address 0x[0-9a-f]+ '
                   r"<_Z6squarei>", re.M)
# What gdb says where it finds no symbols: the x86-64 stripped program has no symbol at
# all; the i386 one keeps _IO_stdin_used in its dynamic symbol table.
NOT_FOUND = {"x86_64": 'No symbol table is loaded.  Use the "file" command.\n',
             "i386": 'Function "square" not defined.\n'}


def gdb_line(cwd, program, *before):
    args = ["gdb", "-batch", "-nx"]
    for command in before:
        args += ["-iex", command]
    # A HOME of its own: gdb warns without one, and reads no one's settings.
    return subprocess.run(args + ["-ex", "info line square", str(program)], cwd=cwd,
                          env=dict(BASE_ENV, HOME=str(cwd)), capture_output=True, text=True,
                          timeout=120)


@pytest.mark.parametrize("arch", ARCHES)
def test_the_debug_files_and_the_build_id(arch):
    d = lesson("debuginfo", arch)
    with Elf(d / "square") as full, Elf(d / "square.stripped") as stripped, \
            Elf(d / "square.linked") as linked, Elf(d / "square.debug") as debug:
        build_id = full.build_id
        assert build_id and stripped.build_id == linked.build_id == debug.build_id == build_id
        assert ".debug_info" in full.section_names() and ".symtab" in full.section_names()
        assert ".debug_info" in debug.section_names()
        for e in (stripped, linked):
            assert ".debug_info" not in e.section_names() and ".symtab" not in e.section_names()
        assert ".gnu_debuglink" in linked.section_names()
        assert ".gnu_debuglink" not in stripped.section_names()
        link = linked.section(".gnu_debuglink").data()
    assert link.split(b"\0")[0] == b"square.debug"
    in_dir = d / "debug-dir" / ".build-id" / build_id[:2] / f"{build_id[2:]}.debug"
    assert in_dir.read_bytes() == (d / "square.debug").read_bytes()
    assert [p for p in (d / "debug-dir").rglob("*") if p.is_file()] == [in_dir]


@needs_gdb
@pytest.mark.parametrize("arch", ARCHES)
def test_gdb_finds_the_symbols_through_each_way_and_not_once_moved(arch, tmp_path):
    d = lesson("debuginfo", arch)
    assert FOUND.search(gdb_line(d, "square").stdout)
    assert gdb_line(d, "square.stripped").stderr == NOT_FOUND[arch]
    assert FOUND.search(gdb_line(d, "square.linked").stdout)
    done = gdb_line(d, "square.stripped", "set debug-file-directory debug-dir")
    assert FOUND.search(done.stdout), done.stdout + done.stderr
    # Set after the program is read, the directory comes too late (the README's -iex).
    late = subprocess.run(["gdb", "-batch", "-nx", "-ex", "set debug-file-directory debug-dir",
                           "-ex", "info line square", "square.stripped"], cwd=d,
                          env=dict(BASE_ENV, HOME=str(tmp_path)),
                          capture_output=True, text=True, timeout=120)
    assert not FOUND.search(late.stdout)
    # Moved away from square.debug, and the build-id tree without its file.
    shutil.copy(d / "square.linked", tmp_path)
    assert gdb_line(tmp_path, tmp_path / "square.linked").stderr == NOT_FOUND[arch]
    shutil.copytree(d / "debug-dir", tmp_path / "debug-dir")
    for f in (tmp_path / "debug-dir").rglob("*.debug"):
        f.unlink()
    assert gdb_line(d, "square.stripped",
                    f"set debug-file-directory {tmp_path}/debug-dir").stderr == NOT_FOUND[arch]
    # The link is followed into the program's .debug/ too, and a file whose CRC differs
    # from the section's is refused with "CRC mismatch".
    for where, change in (("in-dot-debug", None), ("changed", 100)):
        there = tmp_path / where
        (there / ".debug").mkdir(parents=True)
        shutil.copy(d / "square.linked", there)
        target = there / (".debug" if change is None else "") / "square.debug"
        shutil.copy(d / "square.debug", target)
        if change is not None:
            data = bytearray(target.read_bytes())
            data[change] ^= 0xFF
            target.write_bytes(bytes(data))
        done = gdb_line(there, "square.linked")
        if change is None:
            assert FOUND.search(done.stdout), done.stdout + done.stderr
        else:
            assert not FOUND.search(done.stdout) and "(CRC mismatch)" in done.stderr, done


# ---------------------------------------------------------------------------------------
# 6. A static glibc program and the name services

WARNING = ("warning: Using 'getpwnam' in statically linked applications requires at runtime "
           "the shared libraries from the glibc version used for linking")


@pytest.mark.parametrize("arch", ARCHES)
def test_the_static_link_warns_and_the_dynamic_one_does_not(arch, tmp_path):
    obj = lesson("nss", arch, "whois.o")
    flag = "-m32" if arch == "i386" else "-m64"
    static = subprocess.run(["gcc", flag, "-static", str(obj), "-o", str(tmp_path / "s")],
                            capture_output=True, text=True, env=BASE_ENV)
    assert static.returncode == 0 and WARNING in static.stderr
    dynamic = subprocess.run(["gcc", flag, "-no-pie", str(obj), "-o", str(tmp_path / "d")],
                             capture_output=True, text=True, env=BASE_ENV)
    assert dynamic.returncode == 0 and "warning" not in dynamic.stderr
    with Elf(lesson("nss", arch, "whois-static")) as e:
        assert e.interp is None and e.needed == []
    done = run(["./whois-static", "root"], lesson("nss", arch))
    assert (done.returncode, done.stdout) == (0, "root: uid 0, home /root\n")


def can_mount():
    return os.geteuid() == 0 and subprocess.run(["unshare", "-m", "true"]).returncode == 0


@pytest.mark.skipif(not can_mount() or shutil.which("strace") is None,
                    reason="needs root (a private mount namespace) and strace")
@pytest.mark.parametrize("arch", ARCHES)
def test_the_static_program_loads_glibcs_module_and_shared_libc(arch):
    d = lesson("nss", arch)
    done = subprocess.run(["../private-nss.sh", "../compat.conf", "strace", "-f", "-e",
                           "trace=openat", "./whois-static", "root"], cwd=d, env=BASE_ENV,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout == "root: uid 0, home /root\n", done.stderr
    # The directories as the loader's cache names them: /lib/... here, /usr/lib/... where
    # the cache records the merged /usr's own paths.
    opened = re.findall(r'openat\(AT_FDCWD, "(?:/usr)?(/lib/[^"]*)", [^)]*\) = \d+$',
                        done.stderr, re.M)
    loader = "ld-linux.so.2" if arch == "i386" else "ld-linux-x86-64.so.2"
    assert opened == [f"{LIBDIR[arch]}/{n}" for n in ("libnss_compat.so.2", "libc.so.6", loader)]
    # Outside the namespace the machine's file is as it was.
    assert "compat" not in Path("/etc/nsswitch.conf").read_text().split("passwd:")[1].split("\n")[0]


@pytest.mark.parametrize("conf, as_user, says", [
    ("nosuchdir/x", False, "nosuchdir/x: no such file"),
    (".", False, ". is a directory, not a file"),
    ("../compat.conf", True, "needs root (a private mount namespace and a bind mount): sudo"),
])
def test_private_nss_checks_its_arguments_before_it_mounts(tmp_path, conf, as_user, says):
    """A CONF that is missing or a directory, or a caller who is not root: one line, status
    2, and COMMAND never runs (it would leave a mark in tmp_path)."""
    mark = tmp_path / "ran"
    argv = ["../private-nss.sh", conf, "touch", str(mark)]
    if as_user:
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            pytest.skip("needs root and setpriv, to start the script as another user")
        argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *argv]
        tmp_path.chmod(0o777)
    done = subprocess.run(argv, cwd=ROOT / SUB / "nss/x86_64", env=BASE_ENV,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and says in done.stderr, done
    assert len(done.stderr.splitlines()) == 1 and not mark.exists()


def passwd_services():
    for line in Path("/etc/nsswitch.conf").read_text().splitlines():
        if line.startswith("passwd:"):
            return line.split(":", 1)[1].split()
    return []


@pytest.mark.skipif("systemd" not in passwd_services()
                    or not Path("/lib/x86_64-linux-gnu/libnss_systemd.so.2").exists(),
                    reason="this machine's passwd lookups do not reach libnss_systemd.so.2")
def test_an_unknown_user_ends_the_static_program_where_systemd_answers():
    d = lesson("nss", "x86_64")
    crashed = run(["./whois-static", "nobody-here-at-all"], d)
    assert crashed.returncode == -11 and crashed.stdout == ""
    answered = run(["./whois", "nobody-here-at-all"], d)
    assert (answered.returncode, answered.stdout) == (1, "nobody-here-at-all: no such user\n")
    if not Path("/lib/i386-linux-gnu/libnss_systemd.so.2").exists():
        done = run(["./whois-static", "nobody-here-at-all"], lesson("nss", "i386"))
        assert (done.returncode, done.stdout) == (1, "nobody-here-at-all: no such user\n")


# ---------------------------------------------------------------------------------------
# 3. The C++ runtime of a newer release (the Debian 13 root)

CACHE = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "linkdemo/debian13"


@pytest.mark.skipif(os.geteuid() != 0, reason="across-releases runs as root")
@pytest.mark.skipif(not (CACHE / "complete").exists()
                    or not (CACHE / "root/usr/bin/g++").exists(),
                    reason="no Debian 13 root with g++ (sudo tools/check-debian13 makes it)")
def test_the_cxx_runtime_across_releases(tmp_path):
    # The root lies below HOME (or XDG_CACHE_HOME), as for the user who made it.
    env = dict(BASE_ENV, HOME=str(Path.home()))
    if os.environ.get("XDG_CACHE_HOME"):
        env["XDG_CACHE_HOME"] = os.environ["XDG_CACHE_HOME"]
    done = subprocess.run([str(ROOT / SUB / "across-releases"), "--no-install", str(tmp_path)],
                          env=env, capture_output=True, text=True, timeout=900)
    out = done.stdout
    assert done.returncode == 0, out + done.stderr
    # Each quoted line of the README, printed by this run.
    readme = (ROOT / SUB / "README.md").read_text()
    [(note, block)] = recorded(readme)
    assert "sudo ./across-releases" in note
    assert quoted_in(block, out.splitlines()), "\n".join(block) + "\nnot in:\n" + out
    with Elf(tmp_path / "plain") as e:
        assert "libstdc++.so.6" in e.needed
        needs = {v for _file, vers in e.version_needs() for v, _flags in vers}
        assert "GLIBCXX_3.4.31" in needs
    with Elf(tmp_path / "static-runtime") as e:
        assert "libstdc++.so.6" not in e.needed and "libgcc_s.so.1" not in e.needed
        needs = {v for _file, vers in e.version_needs() for v, _flags in vers}
        assert not any(v.startswith(("GLIBCXX", "CXXABI")) for v in needs)
        assert "GLIBC_2.38" in needs
    with Elf(tmp_path / "static") as e:
        assert e.interp is None and e.needed == []
    stopped = subprocess.run([str(tmp_path / "static-runtime")], capture_output=True, text=True)
    assert stopped.returncode == 1 and "version `GLIBC_2.38' not found" in stopped.stderr
    # Case 6 in the root: Debian 12's static whois killed by SIGFPE where the dynamic one
    # answers (the README's sentence), with nss/compat.conf.
    lines = [line.strip() for line in out.splitlines()]
    for program, after in (("whois", ["nosuchuser: no such user", "[exit status 1]"]),
                           ("whois-static", ["[exit status 136]"])):
        [at] = [i for i, line in enumerate(lines)
                if line.endswith(f"$ ./private-nss.sh compat.conf ./{program} nosuchuser")]
        assert lines[at + 1:at + 1 + len(after)] == after, out
    assert "killed by SIGFPE (exit status 136) where the dynamically linked `whois`" in \
        " ".join(readme.split())


def test_across_releases_without_home_says_to_set_it():
    done = subprocess.run([str(ROOT / SUB / "across-releases"), "--no-install"],
                          env={"PATH": BASE_ENV["PATH"]}, capture_output=True, text=True,
                          timeout=60)
    if os.geteuid() != 0:
        assert done.returncode == 2 and "run as root" in done.stderr
        return
    assert done.returncode == 2 and "unbound variable" not in done.stderr, done.stderr
    assert "HOME is not set: set HOME (or XDG_CACHE_HOME)" in done.stderr, done.stderr


@pytest.mark.skipif(os.geteuid() != 0, reason="the root's namespaces need root")
@pytest.mark.skipif(not (CACHE / "complete").exists(),
                    reason="no Debian 13 root (sudo tools/check-debian13 makes it)")
def test_in_root_makes_its_gate_in_a_directory_that_exists(tmp_path):
    """A TMPDIR that does not exist: the gate goes to /tmp, never to the host's /go."""
    assert not Path("/go").exists()
    done = subprocess.run(
        ["bash", "-c", 'say() { echo "$*" >&2; }; die() { say "$*"; exit 2; }\n'
         f'. {ROOT}/tools/debian13-root.bash; in_root true'],
        env=dict(BASE_ENV, HOME=str(Path.home()), TMPDIR=str(tmp_path / "missing"),
                 **{k: v for k, v in os.environ.items() if k == "XDG_CACHE_HOME"}),
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert not Path("/go").exists() and not (tmp_path / "missing").exists()


@pytest.mark.skipif(not can_mount(), reason="needs root (a read-only bind mount)")
@pytest.mark.skipif(not (CACHE / "root/usr/bin/g++").exists(),
                    reason="no Debian 13 root with g++ (sudo tools/check-debian13 makes it)")
def test_across_releases_refuses_a_directory_it_cannot_write_before_the_build(tmp_path):
    """A DIR on a read-only file system (as a read-only checkout): one message naming DIR,
    status 2, before anything is built."""
    out = tmp_path / "ro"
    out.mkdir()
    done = subprocess.run(
        ["unshare", "-m", "sh", "-c", 'mount --bind -o ro "$1" "$1" && shift && exec "$@"',
         "ro", str(out), str(ROOT / SUB / "across-releases"), "--no-install", str(out)],
        env=dict(BASE_ENV, HOME=str(Path.home()),
                 **{k: v for k, v in os.environ.items() if k == "XDG_CACHE_HOME"}),
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 2, done.stderr
    assert f"cannot write to {out}: give a DIR that can be written" in done.stderr
    assert done.stdout == ""


def session_processes(sid):
    """The process ids of the session ``sid`` still alive (zombies left out)."""
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[3]) == sid:
            found.append(int(stat.parent.name))
    return found


@pytest.mark.skipif(os.geteuid() != 0, reason="across-releases runs as root")
@pytest.mark.skipif(not (CACHE / "root/usr/bin/g++").exists(),
                    reason="no Debian 13 root with g++ (sudo tools/check-debian13 makes it)")
def test_across_releases_stopped_by_sigterm_leaves_nothing_running(tmp_path):
    """SIGTERM to the script alone, during the build in the root: it says it was
    interrupted, and neither unshare nor g++ nor the gate directory outlives it."""
    import signal
    import time
    (tmp_path / "tmp").mkdir()
    env = dict(BASE_ENV, HOME=str(Path.home()), TMPDIR=str(tmp_path / "tmp"))
    if os.environ.get("XDG_CACHE_HOME"):
        env["XDG_CACHE_HOME"] = os.environ["XDG_CACHE_HOME"]
    script = subprocess.Popen([str(ROOT / SUB / "across-releases"), "--no-install",
                               str(tmp_path / "out")], env=env, start_new_session=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120
        # The build has started once g++'s compiler runs in the script's session.
        while time.monotonic() < deadline and script.poll() is None and not any(
                b"cc1plus" in Path(f"/proc/{pid}/cmdline").read_bytes()
                for pid in session_processes(script.pid)
                if Path(f"/proc/{pid}/cmdline").exists()):
            time.sleep(0.1)
        assert script.poll() is None, script.communicate()
        os.kill(script.pid, signal.SIGTERM)
        out, err = script.communicate(timeout=120)
    finally:
        if script.poll() is None:
            os.killpg(script.pid, signal.SIGKILL)
    assert script.returncode == 2 and \
        "across-releases: interrupted: the build on Debian 13 did not finish" in err, err
    deadline = time.monotonic() + 30
    while session_processes(script.pid) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert session_processes(script.pid) == []
    assert list((tmp_path / "tmp").iterdir()) == []
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())


# ---------------------------------------------------------------------------------------
# The exercises: wrong attempts fail, right ones in other words than the reference
# solution's pass. Each attempt changes a copy started by tools/exercise and is checked by
# tools/exercise check, as a learner's would be.

EXERCISE = ROOT / "tools" / "exercise"


def exercise(*args, env=None, wrap=()):
    done = subprocess.run([*wrap, str(EXERCISE), *map(str, args)], cwd=ROOT,
                          env={**BASE_ENV, **(env or {})}, capture_output=True, text=True,
                          timeout=600)
    assert "Traceback" not in done.stdout + done.stderr, done.stdout + done.stderr
    return done


@pytest.fixture(scope="module")
def started(tmp_path_factory):
    """One copy per exercise, started once; each attempt works in a copy of it."""
    base = tmp_path_factory.mktemp("shipping-exercises")
    for name in ("reach_own_runpath", "bundle_anywhere"):
        done = exercise("start", name, base / name)
        assert done.returncode == 0, done.stderr
    return base


def edit(*pairs):
    """An attempt: in the copy's Makefile, each old text replaced by the new."""
    def change(work):
        path = work / SUB / "Makefile"
        text = path.read_text()
        for old, new in zip(pairs[::2], pairs[1::2]):
            assert old in text, old
            text = text.replace(old, new)
        path.write_text(text)
    return change


LIBA = "-Lreach/$(1)/lib/b -lb -o $$@\n"
HELLO = "bundle/$(1)/wrapped/bin/hello: bundle/wrapper.sh\n\t@mkdir -p $$(@D)\n\tcp $$< $$@\n" \
        "\tchmod +x $$@\n"


def liba(flags):
    """liba.so linked with ``flags`` (in Makefile text) before its output."""
    return edit(LIBA, f"-Lreach/$(1)/lib/b -lb {flags} -o $$@\n")


def hello(recipe):
    """wrapped/bin/hello made from the prebuilt program by ``recipe`` (after the copy)."""
    return edit(HELLO, "bundle/$(1)/wrapped/bin/hello: bundle/$(1)/prebuilt/hello\n"
                "\t@mkdir -p $$(@D)\n\tcp $$< $$@\n" + recipe)


def unchanged(work):
    pass


# The system directories of the two processors, seen through an overlay in a private mount
# namespace: what an attempt copies there is gone with the namespace.
SYSTEM_DIRS = ("/usr/lib/x86_64-linux-gnu", "/usr/lib/i386-linux-gnu")
OVERLAY = r"""
n=0
for d in $DIRS; do
  n=$((n + 1)); mkdir -p "$SCRATCH/u$n" "$SCRATCH/w$n" || exit 99
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$SCRATCH/u$n,workdir=$SCRATCH/w$n" "$d" ||
    exit 99
done
exec "$@"
"""

# (exercise, attempt, change, environment of the check's caller, True when it must pass,
#  pattern of a point not held)
ATTEMPTS = [
    # Right, in other words: liba.so given its RUNPATH by patchelf after the link; -rpath
    # alone (a RUNPATH here) with ${ORIGIN} and another path to the same directory.
    ("reach_own_runpath", "patchelf",
     liba("\n\tpatchelf --set-rpath '$$$$ORIGIN/../b' $$@\n#"), None, True, None),
    ("reach_own_runpath", "braces-other-path",
     liba("-Wl,-rpath,'$$$${ORIGIN}/../../lib/b'"), None, True, None),
    # Wrong: the check's caller sets LD_LIBRARY_PATH; nothing in the files changed.
    ("reach_own_runpath", "caller-ld-library-path", unchanged,
     {"LD_LIBRARY_PATH": str(ROOT / SUB / "reach/x86_64/lib/b")}, False,
     r"liba\.so has no RUNPATH built on \$ORIGIN"),
    # Wrong: the program given an RPATH, the with-rpath way.
    ("reach_own_runpath", "program-rpath",
     edit("$$(call RUNPATH,$$$$ORIGIN/lib/a:$$$$ORIGIN/lib/b)",
          "$$(call RPATH,$$$$ORIGIN/lib/a:$$$$ORIGIN/lib/b)"), None, False,
     r"DT_RPATH in with-runpath"),
    # Wrong: liba.so's RUNPATH absolute (the tree moved, it names the old place) or
    # relative (resolved against the working directory).
    ("reach_own_runpath", "absolute-runpath",
     liba("-Wl,--enable-new-dtags -Wl,-rpath,$(CURDIR)/reach/$(1)/lib/b"), None, False,
     r"liba\.so's RUNPATH has entries not built on \$ORIGIN: \S*/shipping/reach/x86_64/lib/b "
     r".*for libb\.so the loader chose .*/shipping/reach/"),
    ("reach_own_runpath", "relative-runpath",
     liba("-Wl,--enable-new-dtags -Wl,-rpath,lib/b"), None, False,
     r"does not print a_value\(\) = 43"),
    # Wrong: libb.so copied into the system's library directory.
    ("reach_own_runpath", "system-directory",
     edit("-Wl,-soname,libb.so $$^ -o $$@\n",
          "-Wl,-soname,libb.so $$^ -o $$@\n\tcp $$@ /usr/lib/$(if $(filter i386,$(1)),"
          "i386,x86_64)-linux-gnu/\n"), "overlay", False,
     r"for libb\.so the loader chose /(usr/)?lib/x86_64-linux-gnu/libb\.so"),
    # Wrong: a second entry that climbs out of the copy with ".." and names the build's own
    # lib/b (the first entry finds the copy's libb.so, so the runs alone pass).
    ("reach_own_runpath", "origin-detour",
     liba("-Wl,--enable-new-dtags -Wl,-rpath,'$$$$ORIGIN/../b:$$$$ORIGIN" + "/.." * 24
          + "$(CURDIR)/reach/$(1)/lib/b'"), None, False,
     r"a RUNPATH entry leads out of reach/x86_64/ \(lib/a/liba\.so: \$ORIGIN/\.\./\.\./"),
    # Wrong: only a later entry is not built on $ORIGIN: the finding names it.
    ("reach_own_runpath", "later-entry",
     liba("-Wl,--enable-new-dtags -Wl,-rpath,'$$$$ORIGIN/../b:/nowhere/b'"), None, False,
     r"liba\.so's RUNPATH has entries not built on \$ORIGIN: /nowhere/b "),
    # Wrong (LD_LIBRARY_PATH could not take its place): libb.so named by a path in liba.so's
    # NEEDED entry; the trace's "FILE (ADDRESS)" line is read as the copy's libb.so.
    ("reach_own_runpath", "path-needed",
     edit("$$(call RUNPATH,$$$$ORIGIN/lib/a:$$$$ORIGIN/lib/b) -o $$@\n",
          "$$(call RUNPATH,$$$$ORIGIN/lib/a:$$$$ORIGIN/lib/b) -o $$@\n\tpatchelf "
          "--replace-needed libb.so '$$$$ORIGIN/../b/libb.so' reach/$(1)/lib/a/liba.so\n"), None,
     False, r"x86_64: libb\.so is the copy's own lib/b/libb\.so.*liba\.so has no RUNPATH"
     r"|liba\.so has no RUNPATH.*x86_64: libb\.so is the copy's own lib/b/libb\.so"),
    # Right, in other words: the program linked again with its RUNPATH.
    ("bundle_anywhere", "relinked",
     edit(HELLO, "bundle/$(1)/wrapped/bin/hello: bundle/$(1)/hello.o "
          "bundle/$(1)/app/lib/libgreet.so\n\t@mkdir -p $$(@D)\n\t$$(CC) $(M.$(1)) "
          "$$(PROGLINK) $$< -Lbundle/$(1)/app/lib -lgreet -Wl,-rpath,'$$$$ORIGIN/../lib' "
          "-o $$@\n"), None, True, None),
    # Wrong: the wrapper kept and LD_LIBRARY_PATH from the check's caller.
    ("bundle_anywhere", "caller-ld-library-path", unchanged,
     {"LD_LIBRARY_PATH": str(ROOT / SUB / "bundle/x86_64/app/lib")}, False,
     r"not an ELF program"),
    # Wrong: the prebuilt program as it is, found through the caller's LD_LIBRARY_PATH.
    ("bundle_anywhere", "no-runpath", hello(""),
     {"LD_LIBRARY_PATH": str(ROOT / SUB / "bundle/x86_64/app/lib")}, False,
     r"no RUNPATH built on \$ORIGIN"),
    # Wrong: DT_RPATH (patchelf --force-rpath), an absolute and a relative run path.
    ("bundle_anywhere", "force-rpath",
     hello("\tpatchelf --force-rpath --set-rpath '$$$$ORIGIN/../lib' $$@\n"), None, False,
     r"has a DT_RPATH"),
    ("bundle_anywhere", "absolute-runpath",
     hello("\tpatchelf --set-rpath $(CURDIR)/bundle/$(1)/wrapped/lib $$@\n"), None, False,
     r"for libgreet\.so the loader chose .*/shipping/bundle/"),
    ("bundle_anywhere", "relative-runpath", hello("\tpatchelf --set-rpath ../lib $$@\n"),
     None, False, r"copied bundle's bin/hello does not print"),
    # Wrong: wrapped/lib/libgreet.so a symbolic link this build made, out of the bundle to
    # the build's app/lib: judged by its target, and the copied bundle's library is not its
    # own.
    ("bundle_anywhere", "symlink-out",
     edit("bundle/$(1)/patched/lib/libgreet.so bundle/$(1)/wrapped/lib/libgreet.so: "
          "bundle/$(1)/app/lib/libgreet.so\n",
          "bundle/$(1)/wrapped/lib/libgreet.so: bundle/$(1)/app/lib/libgreet.so\n"
          "\t@mkdir -p $$(@D)\n\tln -sf $(CURDIR)/bundle/$(1)/app/lib/libgreet.so $$@\n"
          "bundle/$(1)/patched/lib/libgreet.so: bundle/$(1)/app/lib/libgreet.so\n",
          HELLO, "bundle/$(1)/wrapped/bin/hello: bundle/$(1)/prebuilt/hello\n"
          "\t@mkdir -p $$(@D)\n\tcp $$< $$@\n"
          "\tpatchelf --set-rpath '$$$$ORIGIN/../lib' $$@\n"), None, False,
     r"x86_64: for libgreet\.so the loader chose \S*/unpacked/bin/\.\./lib/libgreet\.so \(a link to "
     r"\S*/shipping/bundle/x86_64/app/lib/libgreet\.so\), not the copy's"),
]


@pytest.mark.parametrize("name, attempt, change, env, passes, missing", ATTEMPTS,
                         ids=[f"{n}-{a}" for n, a, *_ in ATTEMPTS])
def test_exercise_attempt(started, tmp_path, name, attempt, change, env, passes, missing):
    work = tmp_path / name
    shutil.copytree(started / name, work, symlinks=True)
    change(work)
    wrap = ()
    if env == "overlay":
        if not can_mount():
            pytest.skip("needs root (a private mount namespace for the system directories)")
        env = {"DIRS": " ".join(d for d in SYSTEM_DIRS if Path(d).is_dir()),
               "SCRATCH": str(tmp_path / "overlay")}
        wrap = ("unshare", "-m", "sh", "-c", OVERLAY, "overlay")
    done = exercise("check", name, work, env=env, wrap=wrap)
    if wrap and done.returncode == 99:
        pytest.skip("no overlay mount over the system directories here: " + done.stderr)
    output = done.stdout + done.stderr
    assert done.returncode == (0 if passes else 1), output
    if missing:
        assert re.search(missing, " ".join(output.split())), output
