"""windows_imports: a Windows program linked against DLLs through import libraries.

The files are read with pefile (and the program's object file with a small COFF reader
below); the behaviour is that of the built programs run under Wine through tools/winerun
(the ``wine`` fixture: one prefix and server for the whole run). Output lines end in
CR LF: the C run-time library writes text mode.

- importer.exe imports greet.dll by name, by ordinal and through a forwarder into
  farewell.dll, imports a variable from movable.dll (whose preferred base is taken by the
  program, so the loader moves it), and delay-loads late.dll.
- search/app/plant.exe imports planted.dll and loads plugin.dll by name; where each comes
  from shows the loader's search order.
"""

import re
import shutil
import struct
import subprocess

import pefile
import pytest

from conftest import BASE_ENV, ROOT, built

SUBSYS = "windows_imports"
WINERUN = ROOT / "tools" / "winerun"


def crlf(*lines):
    return "".join(line + "\r\n" for line in lines).encode()


def readme_listing(command):
    """The lines of the README's listing that follows the code block holding ``command``."""
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", (ROOT / SUBSYS / "README.md").read_text(),
                        re.S | re.M)
    for (_, code), (lang, listing) in zip(blocks, blocks[1:]):
        if command in code and lang == "":
            return listing.splitlines()
    raise AssertionError(f"no listing after {command!r} in the README")


def pe_file(name):
    return pefile.PE(str(built(f"{SUBSYS}/{name}")))


def imports(pe):
    """{DLL name: [name, or ordinal where the import is by ordinal]} in file order."""
    return {entry.dll.decode(): [imp.name.decode() if imp.name else imp.ordinal
                                 for imp in entry.imports]
            for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


def iat_slot(pe, dll, name):
    """The address (VA) of the IAT slot of one import."""
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        if entry.dll.decode().lower() == dll:
            for imp in entry.imports:
                if (imp.name and imp.name.decode() == name) or imp.ordinal == name:
                    return imp.address
    raise AssertionError(f"{name} is not imported from {dll}")


def dword_at(pe, va):
    return pe.get_dword_at_rva(va - pe.OPTIONAL_HEADER.ImageBase)


def section_of(pe, va):
    rva = va - pe.OPTIONAL_HEADER.ImageBase
    section = pe.get_section_by_rva(rva)
    return section.Name.rstrip(b"\0").decode() if section else None


def relocated_rvas(pe):
    """The RVAs of the 32-bit fields the loader adjusts when it moves the image."""
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]])
    return {entry.rva for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
            for entry in block.entries
            if entry.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]}


# ---------------------------------------------------------------------------------------
# greet.dll's exports and importer.exe's import table


def test_greet_exports_by_name_by_ordinal_only_and_a_forwarder():
    pe = pe_file("greet.dll")
    table = [(s.ordinal, s.name and s.name.decode(), s.forwarder and s.forwarder.decode())
             for s in pe.DIRECTORY_ENTRY_EXPORT.symbols]
    assert table == [(1, "greet_hello", None), (2, "greet_plain", None),
                     (3, "greet_wave", "farewell.farewell_wave"),
                     (7, None, None)]
    assert pe.DIRECTORY_ENTRY_EXPORT.struct.Base == 1
    # The forwarder's entry is no code of greet.dll: its address is the text
    # "farewell.farewell_wave" inside the export directory.
    export_dir = pe.OPTIONAL_HEADER.DATA_DIRECTORY[0]
    wave = next(s for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.ordinal == 3)
    assert export_dir.VirtualAddress <= wave.address < export_dir.VirtualAddress + export_dir.Size
    code = [s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.ordinal != 3]
    assert all(section_of(pe, pe.OPTIONAL_HEADER.ImageBase + a) == ".text" for a in code)


def test_import_table_names_each_dll_and_each_function():
    pe = pe_file("importer.exe")
    table = imports(pe)
    # The program's own imports, in the order of the link's command line; the start-up code
    # adds KERNEL32.dll and msvcrt.dll. late.dll is delay-loaded: not in this table.
    assert list(table) == ["KERNEL32.dll", "msvcrt.dll", "greet.dll", "movable.dll"]
    assert table["greet.dll"] == ["greet_hello", "greet_plain", 7, "greet_wave"]
    assert table["movable.dll"] == ["movable_text"]
    # Nothing names farewell.dll: the forwarder brings it in at load time.
    assert "farewell.dll" not in {name.lower() for name in table}


def binutils_version():
    """The mingw binutils' version, as "2.40"."""
    out = subprocess.run(["i686-w64-mingw32-ld", "--version"], env=BASE_ENV,
                         capture_output=True, text=True, check=True).stdout
    return re.search(r"(\d+\.\d+)", out.splitlines()[0]).group(1)


# Per binutils release: the README's listing of greet.dll's imports that belongs to it
# (objdump's layout changed), and what the import library writes as each name's hint.
BINUTILS = {
    "2.40": dict(listing=0, hint="ordinal"),
    "2.44": dict(listing=1, hint="index"),
}


def binutils_facts():
    version = binutils_version()
    if version not in BINUTILS:
        pytest.fail(f"binutils {version}: add its facts to BINUTILS (and its listing to the "
                    "README)")
    return BINUTILS[version]


def test_the_readmes_import_listing():
    command = "i686-w64-mingw32-objdump -p importer.exe | grep -A5 'DLL Name: greet'"
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", (ROOT / SUBSYS / "README.md").read_text(),
                        re.S | re.M)
    # The command's own block holds only its "$ " line; the listings below it are per release.
    at = next(i for i, (lang, code) in enumerate(blocks) if code.strip() == "$ " + command)
    shown = blocks[at + 1 + binutils_facts()["listing"]][1]
    result = subprocess.run(["bash", "-c", command], cwd=built(SUBSYS), env=BASE_ENV,
                            capture_output=True, text=True, timeout=60)
    assert result.stdout == shown, result.stdout


def test_hints_as_this_import_library_writes_them():
    exe, dll = pe_file("importer.exe"), pe_file("greet.dll")
    names = [s.name for s in dll.DIRECTORY_ENTRY_EXPORT.symbols if s.name]
    ordinals = {s.name: s.ordinal for s in dll.DIRECTORY_ENTRY_EXPORT.symbols if s.name}
    greet = next(e for e in exe.DIRECTORY_ENTRY_IMPORT if e.dll == b"greet.dll")
    hints = {imp.name: imp.hint for imp in greet.imports if imp.name}
    kind = binutils_facts()["hint"]
    expected = {name: (ordinals[name] if kind == "ordinal" else names.index(name))
                for name in hints}
    assert hints == expected


def test_objdump_shows_no_delay_import_and_the_helper_is_linked_in():
    listing = subprocess.run(["i686-w64-mingw32-objdump", "-p", "importer.exe"],
                             cwd=built(SUBSYS), env=BASE_ENV, capture_output=True,
                             text=True, check=True).stdout
    assert "late.dll" not in listing
    symbols = subprocess.run(["i686-w64-mingw32-nm", "importer.exe"], cwd=built(SUBSYS),
                             env=BASE_ENV, capture_output=True, text=True,
                             check=True).stdout.split()
    assert "___delayLoadHelper2@8" in symbols


def test_the_delay_load_helper_comes_from_libmingwex(tmp_path):
    """The README says where the helper comes from: the link of importer.exe, traced for
    that symbol, names its definition's archive."""
    lesson = built(SUBSYS)
    result = subprocess.run(
        ["i686-w64-mingw32-g++", "-mconsole", "-static-libgcc", "importer.o",
         "libgreet.dll.a", "libmovable.a", "liblate.delay.a", "-o",
         str(tmp_path / "traced.exe"), "-Wl,-y,___delayLoadHelper2@8"],
        cwd=lesson, env=BASE_ENV, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    definition = [line for line in (result.stdout + result.stderr).splitlines()
                  if "definition of" in line]
    assert len(definition) == 1 and "/libmingwex.a(" in definition[0], result.stderr


@pytest.mark.parametrize("name", ["importer.exe", "greet.dll", "farewell.dll", "late.dll",
                                  "movable.dll", "search/app/plant.exe",
                                  "search/app/planted.dll", "search/onpath/plugin.dll"])
def test_every_image_carries_a_base_relocation_table(name):
    pe = pe_file(name)
    assert not pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED
    assert relocated_rvas(pe)


def test_iat_in_the_file_holds_what_the_lookup_table_holds():
    """Before loading, each IAT slot holds the same as the import lookup table: the place of
    a hint/name entry, or the ordinal with the top bit set. The loader overwrites it with
    the function's address (the run shows that)."""
    pe = pe_file("importer.exe")
    greet = next(e for e in pe.DIRECTORY_ENTRY_IMPORT if e.dll == b"greet.dll")
    lookup, iat = greet.struct.OriginalFirstThunk, greet.struct.FirstThunk
    assert lookup and iat and lookup != iat
    for i, imp in enumerate(greet.imports):
        value = pe.get_dword_at_rva(iat + 4 * i)
        assert value == pe.get_dword_at_rva(lookup + 4 * i)
        if imp.import_by_ordinal:
            assert value == 0x80000000 | 7
        else:
            hint_name = pe.get_data(value, 2 + len(imp.name) + 1)
            assert hint_name[2:] == imp.name + b"\0"


# ---------------------------------------------------------------------------------------
# Calls through __imp_ pointers and through jump stubs


def coff_relocations(path):
    """[(section, symbol, type)] of a COFF object file (i386): type 6 is DIR32, an
    absolute address; 20 is REL32, a call's displacement."""
    data = path.read_bytes()
    machine, nsections, _, symtab, nsyms, opthdr, _ = struct.unpack_from("<HHIIIHH", data)
    assert machine == 0x14C
    strings = symtab + 18 * nsyms

    def name(raw):
        if raw[:4] == b"\0\0\0\0":
            offset = struct.unpack_from("<I", raw, 4)[0]
            return data[strings + offset:data.index(b"\0", strings + offset)].decode()
        return raw.rstrip(b"\0").decode()

    out = []
    for i in range(nsections):
        header = 20 + opthdr + 40 * i
        section = name(data[header:header + 8])
        relocs, nrelocs = struct.unpack_from("<I", data, header + 24)[0], \
            struct.unpack_from("<H", data, header + 32)[0]
        for r in range(nrelocs):
            _, index, kind = struct.unpack_from("<IIH", data, relocs + 10 * r)
            symbol = name(data[symtab + 18 * index:symtab + 18 * index + 8])
            out.append((section, symbol, kind))
    return out


def test_dllimport_reads_the_imp_pointer_and_a_plain_declaration_calls_a_stub():
    relocs = {(sym, kind) for section, sym, kind in
              coff_relocations(built(f"{SUBSYS}/importer.o")) if section == ".text"}
    DIR32, REL32 = 6, 20
    # Declared __declspec(dllimport): the code reads the IAT slot (its absolute address).
    for name in ["greet_hello", "greet_secret", "greet_wave", "movable_text"]:
        assert (f"__imp__{name}", DIR32) in relocs, name
        assert not any(sym == f"_{name}" for sym, _ in relocs), name
    # Declared plainly: a call to the function's own name, which the import library
    # defines as a stub; the same for the delay-loaded function (whose slot the program
    # also reads, to print where it points).
    assert ("_greet_plain", REL32) in relocs
    assert not any(sym == "__imp__greet_plain" for sym, _ in relocs)
    assert ("_late_hello", REL32) in relocs


def test_the_stub_jumps_through_the_iat_slot():
    """The link took greet_plain's stub from the import library, `jmp *slot`
    (FF 25 and the slot's address), and no stub for the functions called through their
    pointers."""
    pe = pe_file("importer.exe")
    text = next(s for s in pe.sections if s.Name.startswith(b".text")).get_data()

    def jump_through(slot):
        return b"\xff\x25" + struct.pack("<I", slot) in text

    assert jump_through(iat_slot(pe, "greet.dll", "greet_plain"))
    for name in ["greet_hello", 7, "greet_wave"]:
        assert not jump_through(iat_slot(pe, "greet.dll", name)), name


# ---------------------------------------------------------------------------------------
# Base relocations


def test_movable_dll_prefers_the_programs_base_and_can_be_moved():
    dll, exe = pe_file("movable.dll"), pe_file("importer.exe")
    assert dll.OPTIONAL_HEADER.ImageBase == exe.OPTIONAL_HEADER.ImageBase == 0x400000
    assert dll.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
    assert not dll.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED
    # movable_text holds an absolute address (of its text, for the preferred base), and the
    # base-relocation table lists its place.
    symbol = dll.DIRECTORY_ENTRY_EXPORT.symbols[0]
    assert symbol.name == b"movable_text"
    pointer = dll.get_dword_at_rva(symbol.address)
    assert dll.get_string_at_rva(pointer - 0x400000) == b"reached through a relocated pointer"
    assert symbol.address in relocated_rvas(dll)


# ---------------------------------------------------------------------------------------
# The delay-loaded import


def delay_descriptors(pe):
    """The delay-import descriptors (name, its hint/name entries, IAT RVA), found by their
    contents: the GNU linkers of binutils 2.40 and 2.44 leave the data directory entry
    for them (13) empty, which the loader does not read (the program's stubs call the
    delay-load helper with the descriptor's address)."""
    base = pe.OPTIONAL_HEADER.ImageBase
    found = []
    for section in pe.sections:
        data = section.get_data()
        for offset in range(0, len(data) - 31, 4):
            attrs, name, hmod, iat, int_, bound, unload, stamp = \
                struct.unpack_from("<8I", data, offset)
            # Attribute 1: the fields are RVAs; the module handle's slot and both tables
            # lie in the image.
            if attrs != 1 or not all(pe.get_section_by_rva(r) for r in (name, hmod, iat, int_)):
                continue
            dll = pe.get_string_at_rva(name)
            if not dll.lower().endswith(b".dll"):
                continue
            names, i = [], 0
            while (entry := pe.get_dword_at_rva(int_ + 4 * i)):
                names.append(pe.get_string_at_rva(entry + 2).decode())
                i += 1
            found.append((dll.decode(), names, iat, section.VirtualAddress + offset))
    assert base
    return found


def test_late_dll_is_a_delay_import_whose_slot_starts_in_the_program():
    pe = pe_file("importer.exe")
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]]
    assert (entry.VirtualAddress, entry.Size) == (0, 0)
    found = delay_descriptors(pe)
    assert [(dll, names) for dll, names, _, _ in found] == [("late.dll", ["late_hello"])]
    iat = found[0][2]
    # In the file, late_hello's slot holds the address of code in the program (the thunk
    # that calls the delay-load helper); it is an absolute address, so relocated.
    slot = pe.get_dword_at_rva(iat)
    assert section_of(pe, slot) == ".text"
    assert iat in relocated_rvas(pe)
    # The helper writes that slot at the first call: its section must be writable (binutils
    # 2.44 links .idata read-only; the Makefile marks it writable).
    holder = next(s for s in pe.sections
                  if s.VirtualAddress <= iat < s.VirtualAddress + s.Misc_VirtualSize)
    assert holder.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
    # The program's call goes to a stub that jumps through that slot, as for an import.
    text = next(s for s in pe.sections if s.Name.startswith(b".text")).get_data()
    assert b"\xff\x25" + struct.pack("<I", pe.OPTIONAL_HEADER.ImageBase + iat) in text


def test_plant_imports_planted_and_names_plugin_nowhere():
    pe = pe_file("search/app/plant.exe")
    table = imports(pe)
    assert list(table) == ["KERNEL32.dll", "msvcrt.dll", "planted.dll"]
    assert {"LoadLibraryA", "LoadLibraryExA", "SetDllDirectoryA",
            "AddDllDirectory"} <= set(table["KERNEL32.dll"])
    assert b"plugin.dll" in bytes(pe.__data__)     # only as the text LoadLibraryA is given


def test_the_copies_are_the_same_builds():
    top = ROOT / SUBSYS / "search"
    assert (top / "app/planted.dll").read_bytes() == (top / "onpath/planted.dll").read_bytes()
    assert (top / "onpath/plugin.dll").read_bytes() == (top / "dlldir/plugin.dll").read_bytes()
    assert not (top / "app/plugin.dll").exists()


def test_two_builds_give_the_same_bytes(built_copy):
    for name in ["importer.exe", "greet.dll", "farewell.dll", "late.dll", "movable.dll",
                 "search/app/plant.exe", "search/app/planted.dll",
                 "search/onpath/plugin.dll"]:
        assert (built_copy / SUBSYS / name).read_bytes() == \
            built(f"{SUBSYS}/{name}").read_bytes(), name


# ---------------------------------------------------------------------------------------
# The link without the import library


@pytest.fixture
def lesson_copy(tmp_path):
    """The lesson's directory as built (times kept, so make finds it up to date) and mk/,
    in tmp_path."""
    shutil.copytree(ROOT / "mk", tmp_path / "mk")
    shutil.copytree(ROOT / SUBSYS, tmp_path / SUBSYS, symlinks=True)
    return tmp_path / SUBSYS


def test_linking_without_the_import_library_leaves_imp_names_undefined(lesson_copy):
    result = subprocess.run(["make", "missing-implib"], cwd=lesson_copy, env=BASE_ENV,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 2
    undefined = re.findall(r"undefined reference to [`'](\w+)'", result.stderr)
    # The dllimport calls want the pointer; the plain declaration wants the stub.
    assert set(undefined) == {"_imp__greet_hello", "_imp__greet_secret", "_imp__greet_wave",
                              "greet_plain"}, result.stderr
    assert not (lesson_copy / "missing-implib.exe").exists()
    shown = [line.removeprefix("undefined reference to ") for line in
             readme_listing('make missing-implib 2>&1 | grep -o "undefined reference.*"')]
    assert [f"`{name}'" for name in undefined] == shown
    # The first command of the recipe was echoed, as make shows every link here.
    assert "importer.o libmovable.a liblate.delay.a" in result.stdout


# ---------------------------------------------------------------------------------------
# Under Wine

IMPORTER_LINES = [
    "importer: greet_hello, called through its IAT slot",
    "greet.dll: greet_hello",
    "importer: greet_plain, called through a jump stub",
    "greet.dll: greet_plain",
    "importer: greet_secret, imported by ordinal 7, returns 7",
    "importer: greet_wave, which greet.dll forwards to farewell.dll",
    "farewell.dll: farewell_wave",
    "importer: greet_hello's IAT slot holds what GetProcAddress finds: yes",
    "importer: greet_wave's IAT slot points into farewell.dll: yes",
    "importer: movable.dll, linked for 0x00400000, loaded there: no",
    "importer: movable.dll, its pointer: reached through a relocated pointer",
    "importer: late.dll loaded before the first call: no",
    "importer: late_hello's IAT slot points into importer.exe: yes",
    "late.dll: loaded",
    "late.dll: late_hello",
    "importer: late.dll loaded after the first call: yes",
    "importer: late_hello's IAT slot points into late.dll: yes",
]
# The line before the first call to late_hello.
BEFORE_LATE = IMPORTER_LINES.index("late.dll: loaded")

# Wine's exit statuses, cut to 8 bits: STATUS_DLL_NOT_FOUND (0xc0000135) when an imported
# DLL is missing at start-up; the delay-load helper's exception for a module not found
# (0xc06d007e, ERROR_MOD_NOT_FOUND under the facility 0x6d), unhandled.
DLL_NOT_FOUND = 0x35
DELAY_MOD_NOT_FOUND = 0x7E


def test_importer_runs(wine):
    status, out, err = wine.run(["importer.exe"], cwd=built(SUBSYS))
    assert (status, out) == (0, crlf(*IMPORTER_LINES)), err.decode(errors="replace")
    assert readme_listing("../tools/winerun run importer.exe") == IMPORTER_LINES


@pytest.fixture
def importer_copy(tmp_path):
    for name in ["importer.exe", "greet.dll", "farewell.dll", "late.dll", "movable.dll"]:
        shutil.copy(built(f"{SUBSYS}/{name}"), tmp_path)
    return tmp_path


def test_a_missing_delay_loaded_dll_fails_at_the_first_call(wine, importer_copy):
    (importer_copy / "late.dll").unlink()
    status, out, err = wine.run(["importer.exe"], cwd=importer_copy)
    assert (status, out) == (DELAY_MOD_NOT_FOUND, crlf(*IMPORTER_LINES[:BEFORE_LATE])), \
        err.decode(errors="replace")
    # Wine names the unhandled exception (on standard error, whatever WINEDEBUG says).
    assert b"0xc06d007e" in err.lower()
    assert readme_listing("mv late.dll late.dll.away") == \
        IMPORTER_LINES[BEFORE_LATE - 3:BEFORE_LATE] + [f"status {DELAY_MOD_NOT_FOUND}"]


def test_a_missing_imported_dll_stops_the_program_before_main(wine, importer_copy):
    (importer_copy / "greet.dll").unlink()
    script = (f'eval "$({WINERUN} env)" && WINEDEBUG=err+module '
              "exec timeout -k 5 60 wine importer.exe")
    status, out, err = wine.run_shell(script, cwd=importer_copy)
    assert (status, out) == (DLL_NOT_FOUND, b""), err.decode(errors="replace")
    text = err.decode(errors="replace")
    assert re.search(r'err:module:import_dll Library greet\.dll \(which is needed by '
                     r'L"[A-Z]:\\\\.*\\\\importer\.exe"\) not found', text), text


# The search order

PLANT_LINES = [
    "planted.dll, imported: app\\planted.dll",
    "plugin.dll, LoadLibraryA: onpath\\plugin.dll",
    "plugin.dll, after SetDllDirectoryA(dlldir): dlldir\\plugin.dll",
    "plugin.dll, SEARCH_DEFAULT_DIRS: not found (error 126)",
    "plugin.dll, the same after AddDllDirectory(dlldir): dlldir\\plugin.dll",
]
SYSTEM_PLANTED = "C:\\windows\\system32\\planted.dll"


@pytest.fixture
def system_planted(wine):
    """A copy of planted.dll in the prefix's system directory, removed afterwards."""
    target = wine.base / "prefix" / "drive_c" / "windows" / "system32" / "planted.dll"
    shutil.copy(built(f"{SUBSYS}/search/app/planted.dll"), target)
    yield target
    target.unlink(missing_ok=True)


def run_plant(wine, app, onpath=True):
    path = "WINEPATH='..\\onpath' " if onpath else ""
    return wine.run_shell(f"{path}exec {WINERUN} run plant.exe", cwd=app)


def test_the_programs_directory_wins_over_the_system_and_path(wine, system_planted):
    status, out, err = run_plant(wine, built(f"{SUBSYS}/search/app"))
    assert (status, out) == (0, crlf(*PLANT_LINES)), err.decode(errors="replace")
    assert readme_listing("WINEPATH='..\\onpath' ../../../tools/winerun run plant.exe") == \
        PLANT_LINES


def test_then_the_system_directory_then_path_then_nothing(wine, system_planted, tmp_path):
    search = tmp_path / "search"
    shutil.copytree(built(f"{SUBSYS}/search"), search)
    app = search / "app"
    (app / "planted.dll").unlink()
    status, out, err = run_plant(wine, app)
    assert (status, out) == (0, crlf(f"planted.dll, imported: {SYSTEM_PLANTED}",
                                     *PLANT_LINES[1:])), err.decode(errors="replace")
    system_planted.unlink()
    status, out, err = run_plant(wine, app)
    assert (status, out) == (0, crlf("planted.dll, imported: onpath\\planted.dll",
                                     *PLANT_LINES[1:])), err.decode(errors="replace")
    # Without the directory on PATH, planted.dll is nowhere: the program never starts.
    status, out, err = run_plant(wine, app, onpath=False)
    assert (status, out) == (DLL_NOT_FOUND, b""), err.decode(errors="replace")


def test_the_working_directory_comes_before_path(wine, tmp_path):
    """plant.exe started from a working directory of its own that holds a plugin.dll:
    LoadLibraryA takes that one, ahead of the one on PATH (the step the glossary and
    primer 7 name between the system directory and PATH)."""
    search = tmp_path / "search"
    shutil.copytree(built(f"{SUBSYS}/search"), search)
    work = search / "work"
    work.mkdir()
    shutil.copy(search / "onpath" / "plugin.dll", work / "plugin.dll")
    status, out, err = wine.run_shell(f"WINEPATH='..\\onpath' exec {WINERUN} run "
                                      "../app/plant.exe", cwd=work)
    assert (status, out) == (0, crlf(PLANT_LINES[0], "plugin.dll, LoadLibraryA: "
                                     "work\\plugin.dll", *PLANT_LINES[2:])), \
        err.decode(errors="replace")
    glossary = " ".join((ROOT / "docs" / "glossary.md").read_text().split())
    assert "the program's directory, the system directory, then the working directory, " \
        "then `PATH`" in glossary
    readme = " ".join((ROOT / SUBSYS / "README.md").read_text().split())
    assert "then in the system directory (`C:\\windows\\system32`), then in the working " \
        "directory, and later along `PATH`" in readme


# ---------------------------------------------------------------------------------------
# The exercise delay_greet: wrong attempts fail, right ones in other words pass

EXERCISE = "delay_greet"
EXERCISE_TOOL = ROOT / "tools" / "exercise"
SOLUTION = ROOT / SUBSYS / "exercises" / EXERCISE / "solution.patch"


def edit(relpath, old, new):
    def change(work):
        path = work / SUBSYS / relpath
        text = path.read_text()
        assert old in text, (relpath, old)
        path.write_text(text.replace(old, new))
    return change


def solved(work):
    done = subprocess.run(["patch", "-p1", "-s", "--fuzz=0", "-d", str(work), "-i",
                           str(SOLUTION)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def both(*changes):
    def change(work):
        for one in changes:
            one(work)
    return change


IMPORTER_LINK = ("importer.exe: importer.o libgreet.dll.a libmovable.a liblate.delay.a "
                 "Makefile\n\t$(WINCXX) $(EXELINK) $(WINLINK) importer.o libgreet.dll.a "
                 "libmovable.a \\\n")
DELAYLIB_SHORT = ("greet_delay.lib: greet.def\n"
                  "\t$(DLLTOOL) -d greet.def -D greet.dll -t greet_d -y $@\n\n")


WRONG_ATTEMPTS = [
    # The delay library linked, but greet.h still declares dllimport: the slots that the
    # program reads hold 0, and the first call jumps there (the file shows it; under Wine
    # the program dies at that call).
    (both(solved, edit("importer.cpp", "#include \"greet.h\"",
                       "#define GREET_IMPORT\n#include \"greet.h\"")),
     r"delay slots of greet_hello, ordinal 7, greet_wave hold no address"),
    # Both libraries, the import library first: it resolves every name, and the delay
    # library adds nothing.
    (edit("Makefile", IMPORTER_LINK,
          IMPORTER_LINK.replace("importer.o libgreet.dll.a libmovable.a",
                                "importer.o libgreet.dll.a greet_delay.lib libmovable.a")
          .replace("liblate.delay.a Makefile", "liblate.delay.a greet_delay.lib Makefile")
          .join([DELAYLIB_SHORT, ""])),
     r"import table still names greet\.dll"),
]
RIGHT_ATTEMPTS = [
    # The reference solution.
    solved,
    # In other words: dlltool's short options and another file name, and greet.h
    # declaring no dllimport at all.
    both(edit("Makefile", IMPORTER_LINK,
              DELAYLIB_SHORT + IMPORTER_LINK.replace("libgreet.dll.a", "greet_delay.lib")),
         edit("greet.h", "#define GREET_API __declspec(dllimport)", "#define GREET_API")),
]


def attempt(tmp_path, change, env):
    """tools/exercise start, the change, then check: the check's outcome."""
    work = tmp_path / "work"
    started = subprocess.run([str(EXERCISE_TOOL), "start", EXERCISE, str(work)],
                             env=BASE_ENV, capture_output=True, text=True, timeout=120)
    assert started.returncode == 0, started.stderr
    change(work)
    done = subprocess.run([str(EXERCISE_TOOL), "check", EXERCISE, str(work)], env=env,
                          capture_output=True, text=True, timeout=300)
    assert "Traceback" not in done.stdout + done.stderr, done.stdout + done.stderr
    return done


@pytest.mark.parametrize("change, pattern", WRONG_ATTEMPTS,
                         ids=["dllimport-kept", "import-library-first"])
def test_exercise_wrong_attempts_fail(tmp_path, change, pattern):
    done = attempt(tmp_path, change, BASE_ENV)
    assert done.returncode == 1, done.stdout
    assert re.search(pattern, " ".join(done.stdout.split())), done.stdout


@pytest.mark.parametrize("change", RIGHT_ATTEMPTS, ids=["reference", "other-words"])
def test_exercise_right_attempts_pass_also_under_wine(wine, tmp_path, change):
    env = dict(BASE_ENV, WINEPREFIX=str(wine.base / "prefix"), HOME=str(wine.base))
    done = attempt(tmp_path, change, env)
    assert done.returncode == 0, done.stdout
    assert "under Wine, importer.exe prints the lines it printed before" in done.stdout


@pytest.mark.parametrize("prefix, why", [
    (None, r"WINEPREFIX is not set"),
    ("empty", r"WINEPREFIX \(.*\) names no prefix that tools/winerun boot made"),
], ids=["no-prefix", "empty-prefix"])
def test_exercise_says_when_importer_was_not_run(tmp_path, prefix, why):
    """Without a Wine session the check reads the files alone: it names what it did not
    do, and does not say that everything holds."""
    env = dict(BASE_ENV)
    env.pop("WINEPREFIX", None)
    if prefix:
        (tmp_path / prefix).mkdir()
        env["WINEPREFIX"] = str(tmp_path / prefix)
    done = attempt(tmp_path, solved, env)
    assert done.returncode == 1, done.stdout
    assert "Everything holds" not in done.stdout
    said = " ".join(done.stdout.split())
    assert re.search(r"not yet: importer\.exe was not run: " + why, said), done.stdout
    assert "tools/winerun boot" in said


def test_exercise_reports_a_crash_under_wine_as_a_crash(wine, tmp_path):
    """The delay library linked, greet.h still dllimport: the first call jumps to 0, and
    Wine ends the program with the access violation's code; the check says it crashed."""
    env = dict(BASE_ENV, WINEPREFIX=str(wine.base / "prefix"), HOME=str(wine.base))
    done = attempt(tmp_path, WRONG_ATTEMPTS[0][0], env)
    assert done.returncode == 1, done.stdout
    said = " ".join(done.stdout.split())
    assert re.search(r"under Wine, importer\.exe crashed \(Wine: unhandled .*\) after \d+ of "
                     r"the 17 lines", said), done.stdout
    assert "exit status" not in said, done.stdout
