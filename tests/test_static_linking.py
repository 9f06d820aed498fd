"""static_linking: which archive members a link takes, and how strong, weak, common and
COMDAT definitions and unused or identical sections come out of it."""

import shutil
import struct

import pytest

from conftest import ROOT, built, copy_tree, copy_tree_markers, run, step_left_out

TOP = "static_linking"
# The linker of this tree: GNU ld in the checkout, another in a `make LINKER=...` tree.
LINKER = (ROOT / ".linker").read_text().strip() if (ROOT / ".linker").exists() else "bfd"

RUNS = [
    ("01_archives", "grouped", "alpha() returns 42\n"),
    ("01_archives", "twice", "alpha() returns 42\n"),
    ("01_archives", "whole", "unused.o is linked in\nalpha() returns 42\n"),
    ("02_unextracted", "app", "origin() is main.o's\n"),
    ("03_weak_common", "weak_only", "greeting() is the weak default\n"),
    ("03_weak_common", "weak_strong", "greeting() is the strong override\n"),
    ("03_weak_common", "weak_archive", "greeting() is the weak default\n"),
    ("03_weak_common", "common", "counter = 2\n"),
    ("04_comdat", "app", "from_a() returns 10, from_b() returns 19\n"),
    ("05_gc_icf", "kept", "used(1) = 10, add_one(1) = 2, increment(1) = 2\n"
                          "add_one and increment are two functions\n"),
    ("05_gc_icf", "gc", "used(1) = 10, add_one(1) = 2, increment(1) = 2\n"
                        "add_one and increment are two functions\n"),
    ("05_gc_icf", "icf", "used(1) = 10, add_one(1) = 2, increment(1) = 2\n"
                         "add_one and increment are one function\n"),
]


@pytest.mark.parametrize("step, program, output", RUNS,
                         ids=[f"{s}-{p}" for s, p, _ in RUNS])
def test_program_runs_from_its_directory(step, program, output):
    if step_left_out(f"{TOP}/{step}/{program}"):
        pytest.skip(step_left_out(f"{TOP}/{step}/{program}"))
    result = run([f"./{program}"], cwd=built(f"{TOP}/{step}"))
    assert (result.stdout, result.stderr, result.returncode) == (output, "", 0)


@pytest.fixture
def lesson(tmp_path):
    """A copy of the built lesson (objects and archives up to date) for the failing links."""
    shutil.copytree(ROOT / "mk", tmp_path / "mk")
    copy_tree_markers(tmp_path)
    return copy_tree(built(TOP), tmp_path / TOP)


# ---------------------------------------------------------------------------------------
# 01_archives


def test_members_taken(elf):
    """Only whole holds unused.o; every program holds alpha_base, taken on the way back."""
    for program in ("grouped", "twice", "whole"):
        names = elf(built(f"{TOP}/01_archives/{program}")).symtab_by_name()
        assert {"alpha", "beta", "alpha_base"} <= set(names), program
        assert ("unused" in names) == (program == "whole"), program


def test_map_names_each_member_and_why():
    text = built(f"{TOP}/01_archives/grouped.map").read_text()
    if LINKER in ("bfd", "gold"):
        # GNU ld's and gold's map open with the members taken and the reference that took
        # each; lld and mold write maps of their own form.
        heading = {"bfd": "Archive member included to satisfy reference by file (symbol)",
                   "gold": "Archive member included because of file (symbol)"}[LINKER]
        taken = text.split(heading, 1)[1].split("\n\n", 2)[1].split()
        assert taken == ["libalpha.a(alpha.o)", "main.o", "(alpha)",
                         "libbeta.a(beta.o)", "libalpha.a(alpha.o)", "(beta)",
                         "libalpha.a(alpha_base.o)", "libbeta.a(beta.o)", "(alpha_base)"]
    assert "beta.o" in text and "alpha_base.o" in text
    assert "unused.o" not in text


def test_each_archive_once_fails_where_the_linker_reads_once(lesson):
    done = run(["make", "-s", "once"], cwd=lesson / "01_archives")
    if LINKER in ("bfd", "gold"):
        assert done.returncode == 2
        assert "undefined reference to" in done.stderr and "alpha_base" in done.stderr
        assert not (lesson / "01_archives/once").exists()
    else:
        # lld and mold search every archive for every undefined name, in any order.
        assert done.returncode == 0, done.stderr
        assert run(["./once"], cwd=lesson / "01_archives").stdout == "alpha() returns 42\n"


# ---------------------------------------------------------------------------------------
# 02_unextracted


def test_duplicate_is_an_error_once_the_member_is_taken(lesson, elf):
    program = elf(built(f"{TOP}/02_unextracted/app")).symtab_by_name()
    assert "extra" not in program                  # extra.o was never taken
    done = run(["make", "-s", "pulled"], cwd=lesson / "02_unextracted")
    assert done.returncode == 2
    assert "origin" in done.stderr
    assert ("multiple definition" in done.stderr) or ("duplicate symbol" in done.stderr)


# ---------------------------------------------------------------------------------------
# 03_weak_common


@pytest.mark.parametrize("program, bind", [("weak_only", "STB_WEAK"),
                                           ("weak_strong", "STB_GLOBAL"),
                                           ("weak_archive", "STB_WEAK")])
def test_the_definition_that_serves(elf, program, bind):
    greeting = elf(built(f"{TOP}/03_weak_common/{program}")).symtab_by_name()["greeting"]
    # mold 1.10 makes a program's own symbols local in .symtab.
    binds = {bind, "STB_LOCAL"} if LINKER == "mold" else {bind}
    assert greeting.bind in binds
    assert (greeting.type, greeting.defined) == ("STT_FUNC", True)


def test_common_symbols_merge_into_one_variable(elf):
    for obj in ("counter_one.o", "counter_two.o"):
        counter = elf(built(f"{TOP}/03_weak_common/{obj}")).symtab_by_name()["counter"]
        assert (counter.shndx, counter.size) == ("SHN_COMMON", 4), obj
    e = elf(built(f"{TOP}/03_weak_common/common"))
    counters = [s for s in e.symtab() if s.name == "counter"]
    assert len(counters) == 1
    # mold gives the merged common symbols an output section of their own.
    assert e.elf.get_section(counters[0].shndx).name in ({".bss", ".common"}
                                                         if LINKER == "mold" else {".bss"})


# ---------------------------------------------------------------------------------------
# 04_comdat


def comdat_groups(e):
    """{signature symbol: [member section names]} of the COMDAT groups of an object."""
    symtab = e.elf.get_section_by_name(".symtab")
    groups = {}
    for section in e.elf.iter_sections():
        if section["sh_type"] != "SHT_GROUP":
            continue
        words = struct.unpack(f"<{section['sh_size'] // 4}I", section.data())
        if words[0] & 1:                        # GRP_COMDAT
            signature = symtab.get_symbol(section["sh_info"]).name
            groups[signature] = [e.elf.get_section(i).name for i in words[1:]]
    return groups


COPIES = {"_Z5twicei": ".text._Z5twicei", "_Z6squareIiET_S0_": ".text._Z6squareIiET_S0_"}


@pytest.mark.parametrize("obj", ["a.o", "b.o"])
def test_each_object_holds_its_copy_in_a_comdat_group(elf, obj):
    e = elf(built(f"{TOP}/04_comdat/{obj}"))
    assert {name: sections[0] for name, sections in comdat_groups(e).items()} == COPIES
    for name in COPIES:
        assert e.symtab_by_name()[name].bind == "STB_WEAK"


def test_program_keeps_one_copy(elf):
    e = elf(built(f"{TOP}/04_comdat/app"))
    for name in COPIES:
        assert len([s for s in e.symtab() if s.name == name and s.defined]) == 1, name


# ---------------------------------------------------------------------------------------
# 05_gc_icf


def test_unused_sections_dropped_and_identical_code_folded(elf):
    functions = ("used", "unused", "add_one", "increment")
    kept, gc = (elf(built(f"{TOP}/05_gc_icf/{p}")).symtab_by_name() for p in ("kept", "gc"))
    assert all(name in kept for name in functions)
    assert "unused" not in gc
    assert kept["add_one"].value != kept["increment"].value
    assert gc["add_one"].value != gc["increment"].value
    if step_left_out(f"{TOP}/05_gc_icf/icf"):
        assert not (ROOT / TOP / "05_gc_icf/icf").exists()
        pytest.skip(step_left_out(f"{TOP}/05_gc_icf/icf"))
    icf = elf(built(f"{TOP}/05_gc_icf/icf")).symtab_by_name()
    assert "unused" not in icf
    # Folded: one address for both names; mold keeps only the first name.
    folded = icf.get("increment", icf["add_one"]) if LINKER == "mold" else icf["increment"]
    assert icf["add_one"].value == folded.value


def test_print_gc_sections_names_what_is_dropped(lesson):
    step = lesson / "05_gc_icf"
    (step / "gc").unlink()
    done = run(["make", "gc"], cwd=step)
    assert done.returncode == 0, done.stderr
    # GNU ld names the sections that held something; gold, lld and mold also the empty
    # .text, .data and .bss of each object. lld writes the list to standard output.
    dropped = [line for line in (done.stdout + done.stderr).splitlines()
               if "functions.o" in line and "removing unused section" in line]
    assert [line for line in dropped if ".text.unused" in line], done.stderr
    for kept in (".text.used", ".text.add_one", ".text.increment"):
        assert not [line for line in dropped if kept in line], dropped


# ---------------------------------------------------------------------------------------
# The listings that the primer's chapter on the static link quotes


def primer_listings():
    text = (ROOT / "docs" / "primer.md").read_text()
    chapter = text.split("\n## 11. ", 1)[1].split("\n## ", 1)[0]
    listings = []
    for block in chapter.split("```\n")[1::2]:
        lines = block.rstrip("\n").split("\n")
        cd, _, command = lines[0][2:].partition(" && ")
        assert lines[0].startswith("$ cd ") and command, lines[0]
        listings.append((cd[3:], command, lines[1:]))
    return listings


@pytest.mark.parametrize("directory, command, lines", primer_listings(),
                         ids=[c for _, c, _ in primer_listings()])
def test_primer_listing_is_what_the_command_prints(tmp_path, directory, command, lines):
    if LINKER != "bfd" and ("make -s broken" in command or ".map" in command):
        pytest.skip("GNU ld's words and map")
    lesson = directory.split("/")[0]
    if step_left_out(lesson):
        pytest.skip(step_left_out(lesson))
    shutil.copytree(ROOT / "mk", tmp_path / "mk")
    copy_tree_markers(tmp_path)
    copy_tree(built(lesson), tmp_path / lesson)
    done = run(["bash", "-c", command + " 2>&1"], cwd=tmp_path / directory)
    assert done.stdout.rstrip("\n").split("\n") == lines
