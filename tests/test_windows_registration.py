"""regdrive.exe: a PE32 console program that loads the DLL named on its command line and
calls its DllRegisterServer (or, given a further argument, DllUnregisterServer).

Its properties are read from the file with pefile; its behaviour is that of the delivered
program itself, run under Wine through tools/winerun (one prefix and one wineserver for the
whole test run, created outside the checkout and removed afterwards: the ``wine`` fixture).

The companion DLLs print when they are loaded, which entry point ran, and when they are
unloaded ("by FreeLibrary" when regdrive frees them). The C run-time library writes text
mode output, so every line ends with CR LF.
"""

import shlex
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pefile
import pytest

from conftest import BASE_ENV, ROOT, built, shared_once

SUBSYS = "windows_registration"
WINERUN = ROOT / "tools" / "winerun"
COMPANIONS = ["sample_component.dll", "register_only.dll", "failing_component.dll"]
MINGW_CXX = "i686-w64-mingw32-g++"

REGISTER_MISSING = 'Failed finding the symbol "DllRegisterServer"'
UNREGISTER_MISSING = 'Failed finding the symbol "DllUnregisterServer"'
USAGE = "Usage: regdrive <library> [unregister]"


def crlf(*lines):
    """Program output as bytes: each line ended with CR LF, as the run-time library
    writes it. A line that ends without a line break is joined to the next one by the
    caller."""
    return "".join(line + "\r\n" for line in lines).encode()


# ---------------------------------------------------------------------------------------
# Properties of the built files


@pytest.fixture
def regdrive():
    pe = pefile.PE(str(built(f"{SUBSYS}/regdrive.exe")))
    yield pe
    pe.close()


def imports(pe):
    return {entry.dll.decode(): {imp.name.decode() for imp in entry.imports if imp.name}
            for entry in pe.DIRECTORY_ENTRY_IMPORT}


def test_console_program_for_i386(regdrive):
    fh, oh = regdrive.FILE_HEADER, regdrive.OPTIONAL_HEADER
    assert fh.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]
    assert oh.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE            # PE32, not PE32+
    assert fh.IMAGE_FILE_EXECUTABLE_IMAGE and fh.IMAGE_FILE_32BIT_MACHINE
    assert not fh.IMAGE_FILE_DLL
    assert oh.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]
    assert (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion) == (5, 1)
    assert (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion) == (5, 1)


def test_image_base_relocations_and_loader_flags(regdrive):
    oh = regdrive.OPTIONAL_HEADER
    assert oh.ImageBase == 0x400000
    # A base-relocation table that the loader can use to move the image.
    assert not regdrive.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED
    basereloc = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    assert basereloc.Size > 0
    regdrive.parse_data_directories()
    assert sum(len(block.entries) for block in regdrive.DIRECTORY_ENTRY_BASERELOC) > 0
    assert oh.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
    assert oh.IMAGE_DLLCHARACTERISTICS_NX_COMPAT
    assert oh.IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE


def test_imports_loader_functions_and_printf(regdrive):
    table = imports(regdrive)
    # The start-up code imports more from both; the C run-time DLL is mingw's msvcrt.dll,
    # and libgcc is linked in, not imported.
    assert set(table) == {"KERNEL32.dll", "msvcrt.dll"}
    assert {"LoadLibraryA", "GetProcAddress", "FreeLibrary"} <= table["KERNEL32.dll"]
    assert "printf" in table["msvcrt.dll"]
    # Narrow texts only: no wide variant of the loader call.
    assert "LoadLibraryW" not in table["KERNEL32.dll"]


def test_no_exports_and_no_debug_information(regdrive):
    assert not hasattr(regdrive, "DIRECTORY_ENTRY_EXPORT")
    # Only a debug-directory entry that names a separate program database by signature.
    entries = regdrive.DIRECTORY_ENTRY_DEBUG
    assert [e.struct.Type for e in entries] == [pefile.DEBUG_TYPE["IMAGE_DEBUG_TYPE_CODEVIEW"]]
    assert entries[0].entry.CvSignature == b"RSDS"
    assert not any(s.Name.rstrip(b"\0").startswith(b".debug") for s in regdrive.sections)
    assert regdrive.FILE_HEADER.IMAGE_FILE_DEBUG_STRIPPED


def test_the_debug_entry_names_no_program_database_and_none_is_written(regdrive):
    """docs/toolchain.md: the CodeView entry that --build-id writes names no program
    database file (its name is empty), and the build writes none."""
    entry = regdrive.DIRECTORY_ENTRY_DEBUG[0].entry
    assert entry.CvSignature == b"RSDS"
    assert entry.PdbFileName.rstrip(b"\0") == b""
    assert not list((ROOT / SUBSYS).glob("*.pdb"))


def test_one_manifest_resource_asking_for_as_invoker(regdrive):
    resources = [(rtype.id, entry.id, lang.id, lang.data.struct)
                 for rtype in regdrive.DIRECTORY_ENTRY_RESOURCE.entries
                 for entry in rtype.directory.entries
                 for lang in entry.directory.entries]
    assert [r[:3] for r in resources] == [(pefile.RESOURCE_TYPE["RT_MANIFEST"], 1, 1033)]
    data = resources[0][3]
    manifest = regdrive.get_data(data.OffsetToData, data.Size)
    root = ET.fromstring(manifest)
    levels = [el for el in root.iter() if el.tag.endswith("}requestedExecutionLevel")]
    assert [(el.get("level"), el.get("uiAccess")) for el in levels] == [("asInvoker", "false")]


@pytest.mark.parametrize("name, exported", [
    ("sample_component.dll", ["DllRegisterServer", "DllUnregisterServer"]),
    ("register_only.dll", ["DllRegisterServer"]),
    ("failing_component.dll", ["DllRegisterServer", "DllUnregisterServer"]),
])
def test_companion_exports_plain_names(name, exported):
    pe = pefile.PE(str(built(f"{SUBSYS}/{name}")))
    try:
        assert pe.FILE_HEADER.IMAGE_FILE_DLL
        assert pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]
        assert pe.DIRECTORY_ENTRY_EXPORT.name.decode() == name
        assert [s.name.decode() for s in pe.DIRECTORY_ENTRY_EXPORT.symbols] == exported
        assert set(imports(pe)) == {"KERNEL32.dll", "msvcrt.dll"}
    finally:
        pe.close()


def test_two_builds_give_the_same_bytes(built_copy):
    """The time stamp is left out and no build path lands in the files: the build of the
    checkout copied elsewhere (the built_copy fixture), made at another time, has the same
    bytes."""
    for name in ["regdrive.exe"] + COMPANIONS:
        assert (built_copy / SUBSYS / name).read_bytes() == \
            built(f"{SUBSYS}/{name}").read_bytes(), name


# ---------------------------------------------------------------------------------------
# Where winerun accepts a prefix


@pytest.mark.parametrize("where, accepted", [
    ("outside", True),
    # A sibling whose name starts with the checkout's: outside all the same.
    ("sibling", True),
    ("inside", False),
    ("the-checkout", False),
    ("link-into-checkout", False),     # a symbolic link outside that leads inside
    ("relative", False),
])
def test_winerun_wants_a_prefix_outside_the_checkout(tmp_path, where, accepted):
    (tmp_path / "link").symlink_to(ROOT / "windows_registration")
    prefix = {
        "outside": tmp_path / "prefix",
        "sibling": f"{ROOT}-wine/prefix",
        "inside": ROOT / "wine-prefix",
        "the-checkout": ROOT,
        "link-into-checkout": tmp_path / "link" / "prefix",
        "relative": "prefix",
    }[where]
    result = subprocess.run([WINERUN, "env"], cwd=tmp_path, capture_output=True, text=True,
                            env=dict(BASE_ENV, WINEPREFIX=str(prefix)), timeout=30)
    if accepted:
        assert result.returncode == 0, result.stderr
        assert result.stdout.splitlines()[-1].startswith("export WINEPREFIX=")
    else:
        assert (result.returncode, result.stdout) == (125, "")
        assert result.stderr.startswith("winerun: WINEPREFIX")
    assert not (ROOT / "wine-prefix").exists()


# ---------------------------------------------------------------------------------------
# Behaviour under Wine


@pytest.fixture
def tree(request):
    """A copy of the program and the companions in app/, with two more files there: a DLL
    that exports neither entry point (the companions' DllMain alone) and a text file named
    like a DLL; and components/, a sibling holding one more copy of the sample component.
    Made once per run, by the first test that asks for it on any worker (the tests only
    read it)."""
    return shared_once(request.config, "regdrive", make_tree)


def make_tree(top):
    app = top / "app"
    app.mkdir()
    for name in ["regdrive.exe"] + COMPANIONS:
        shutil.copy(built(f"{SUBSYS}/{name}"), app)
    (top / "components").mkdir()
    shutil.copy(app / "sample_component.dll", top / "components")

    (top / "no_entry_points.def").write_text("LIBRARY no_entry_points.dll\nEXPORTS\n")
    result = subprocess.run(
        [MINGW_CXX, "-shared", "-static-libgcc", "-Wl,--no-insert-timestamp",
         str(built(f"{SUBSYS}/companion_lifecycle.o")), str(top / "no_entry_points.def"),
         "-o", str(app / "no_entry_points.dll")],
        capture_output=True, text=True, env=BASE_ENV, timeout=60)
    assert result.returncode == 0, result.stderr
    (app / "not_a_library.dll").write_text("This is not a dynamic-link library.\n")


def loaded(name, *middle, freed=True):
    """A companion's lines around what ran while it was in the process."""
    lines = [f"{name}: loaded", *middle]
    if freed:
        lines.append(f"{name}: unloaded by FreeLibrary")
    return crlf(*lines)


@pytest.mark.parametrize("args, status, output", [
    # A library name alone registers.
    (["sample_component.dll"], 0,
     loaded("sample_component.dll", "sample_component.dll: DllRegisterServer called")),
    # Any further argument unregisters; its text is never read, even when empty.
    (["sample_component.dll", "/u"], 0,
     loaded("sample_component.dll", "sample_component.dll: DllUnregisterServer called")),
    (["sample_component.dll", ""], 0,
     loaded("sample_component.dll", "sample_component.dll: DllUnregisterServer called")),
    (["sample_component.dll", "one", "two", "three"], 0,
     loaded("sample_component.dll", "sample_component.dll: DllUnregisterServer called")),
    # The entry point's failure status is not looked at: exit code 0, nothing printed.
    (["failing_component.dll"], 0,
     loaded("failing_component.dll", "failing_component.dll: DllRegisterServer returns E_FAIL")),
    # A missing entry point: the message has no line break, so the library's unload line
    # continues it; the library is freed and the exit code -1 reaches us as 255.
    (["register_only.dll", "x"], 255,
     b"register_only.dll: loaded\r\n" + UNREGISTER_MISSING.encode()
     + b"register_only.dll: unloaded by FreeLibrary\r\n"),
    # No argument at all: a usage line, and -1.
    ([], 255, crlf(USAGE)),
], ids=["register", "unregister", "unregister-empty-arg", "unregister-several",
        "failing-status", "no-DllUnregisterServer", "no-argument"])
def test_run_in_its_directory(wine, args, status, output):
    got_status, out, err = wine.run(["regdrive.exe", *args], cwd=built(SUBSYS))
    assert (got_status, out) == (status, output), err.decode(errors="replace")


@pytest.mark.parametrize("args, status, output", [
    (["no_entry_points.dll"], 255,
     b"no_entry_points.dll: loaded\r\n" + REGISTER_MISSING.encode()
     + b"no_entry_points.dll: unloaded by FreeLibrary\r\n"),
    (["no_entry_points.dll", "u"], 255,
     b"no_entry_points.dll: loaded\r\n" + UNREGISTER_MISSING.encode()
     + b"no_entry_points.dll: unloaded by FreeLibrary\r\n"),
    # Names that cannot be loaded are echoed unchanged, placeholders and spaces included;
    # nothing is freed.
    (["missing.dll"], 255, crlf("Failed loading missing.dll")),
    (["no such dir\\100% %s %d.dll"], 255, crlf("Failed loading no such dir\\100% %s %d.dll")),
    (["not_a_library.dll"], 255, crlf("Failed loading not_a_library.dll")),
    # A relative path is resolved against the working directory.
    (["..\\components\\sample_component.dll"], 0,
     loaded("sample_component.dll", "sample_component.dll: DllRegisterServer called")),
], ids=["no-DllRegisterServer", "no-DllUnregisterServer", "missing-file", "odd-name",
        "not-a-library", "relative-path"])
def test_run_in_a_copy(wine, tree, args, status, output):
    got_status, out, err = wine.run(["regdrive.exe", *args], cwd=tree / "app")
    assert (got_status, out) == (status, output), err.decode(errors="replace")


def test_wine_typed_by_hand_after_winerun_env(wine):
    """As the README shows: `eval "$(winerun env)"`, then `wine` directly, in a shell whose
    TMPDIR names another place. The program runs and finds the session's server: no
    second one with a socket directory there."""
    script = ('eval "$(../tools/winerun env)" && test -z "${TMPDIR+set}" && '
              'exec timeout -k 5 60 wine regdrive.exe sample_component.dll')
    status, out, err = wine.run_shell(script, cwd=built(SUBSYS))
    assert (status, out) == (0, loaded("sample_component.dll",
                                       "sample_component.dll: DllRegisterServer called")), \
        err.decode(errors="replace")
    assert not list(wine.base.glob("wine-*"))


def test_a_program_started_after_winerun_start_starts_no_wineboot(wine):
    """Every Wine program started from Linux would start wineboot first (disabled: a second
    Wine process that fails to load) unless the server holds the event a finished boot
    sets. `winerun start` leaves it there: Wine's trace of the program shows its own DLLs
    loaded and no wineboot."""
    script = ('../tools/winerun start && eval "$(../tools/winerun env)" && '
              'WINEDEBUG=+process,+loaddll exec timeout -k 5 60 wine regdrive.exe '
              'sample_component.dll')
    status, out, err = wine.run_shell(script, cwd=built(SUBSYS))
    assert (status, out) == (0, loaded("sample_component.dll",
                                       "sample_component.dll: DllRegisterServer called")), \
        err.decode(errors="replace")
    assert b"sample_component.dll" in err and b"trace:loaddll" in err
    assert b"wineboot" not in err, err.decode(errors="replace")


def test_a_program_is_not_slowed_by_reserving_memory_the_emulator_lacks(wine, tmp_path):
    """32-bit Wine reserves the address space above 2 GiB at start-up, halving each range
    that fails down to 64 KiB pieces: about 65,000 tries, each two host mmap calls of
    qemu-i386, where the emulator gives the program 2 GiB only. `winerun run` preloads a
    library that refuses those tries at once: the program's host mmap calls stay in the
    hundreds, and it runs as before."""
    trace = tmp_path / "mmap.txt"
    script = (f"exec strace -f -qq -c -e trace=mmap -o {shlex.quote(str(trace))} "
              "../tools/winerun run regdrive.exe sample_component.dll")
    status, out, err = wine.run_shell(script, cwd=built(SUBSYS))
    assert (status, out) == (0, loaded("sample_component.dll",
                                       "sample_component.dll: DllRegisterServer called")), \
        err.decode(errors="replace")
    row = next(line.split() for line in trace.read_text().splitlines()
               if line.split()[-1:] == ["mmap"])
    assert int(row[3]) < 10_000, trace.read_text()
