"""dynamic_cost: what dynamic linking costs at start-up, counted. The built files carry what
each flag changes (hash tables, PLT entries, exported names, relocation sections), and a
few programs run under valgrind's callgrind (dynamic_cost/measure) show each cost moving the
way the lesson says, by roughly the amount it says; the loader's own statistics
(LD_DEBUG=statistics) count the symbol lookups. x86-64 only."""

import json
import re
import shutil
import subprocess

import pytest

from conftest import BASE_ENV, ROOT, built, load_script, needs_default_linker, run

TOP = "dynamic_cost"
LESSON = ROOT / TOP

R_X86_64_RELATIVE = 8
SHT_RELR = 19


tool = load_script(ROOT / "dynamic_cost" / "measure", "measure_cost")

@pytest.fixture
def valgrind():
    """The counts need valgrind: a machine without it fails these tests, saying so."""
    assert shutil.which("valgrind"), "valgrind is not installed (make deps installs it)"


needs_valgrind = pytest.mark.usefixtures("valgrind")

_measured = {}


def measured(name):
    """One case of dynamic_cost/measure, measured once per test run."""
    if name not in _measured:
        c = tool.CASES[name]
        built(f"{TOP}/{c['file']}")
        _measured[name] = tool.measure(name)
    return _measured[name]


def statistics(name):
    c = tool.CASES[name]
    return tool.loader_statistics(c["argv"], LESSON / c["where"], c["env"])


# ---------------------------------------------------------------------------------------
# The callgrind reader, on a file written as callgrind writes one: compressed names, a
# call with its inclusive cost, an inlined file (fi=), a recursive call.

CALLGRIND_SAMPLE = """\
version: 1
creator: callgrind-3.19.0
positions: line
events: Ir
summary: 180

ob=(1) /usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2
fl=(1) dl-lookup.c
fn=(1) _dl_lookup_symbol_x
10 20
fi=(2) dl-new-hash.h
11 15
fe=(1)
12 5
cfn=(2) do_lookup_x
calls=3 40
13 60
fn=(2)
40 50
cfn=(2)
calls=1 40
41 50
ob=(2) /tmp/prog
fl=(3) prog.cpp
fn=(3) main
1 30
"""


def test_callgrind_reader_splits_objects_files_and_calls():
    p = tool.Profile(CALLGRIND_SAMPLE)
    assert p.total == 180
    assert p.by_object == {"/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2": 90,
                           "/tmp/prog": 30}
    assert p.loader() == 90
    # Self 40 and the call's 60; do_lookup_x calling itself is not counted again.
    assert p.function("_dl_lookup_symbol_x") == 100
    assert p.function("do_lookup_x") == 50
    assert p.function("main", "nothing") == 30
    assert p.function("nothing") is None
    # The hash function's lines, inlined from dl-new-hash.h.
    assert p.hashing() == 15


# ---------------------------------------------------------------------------------------
# Properties of the built files


# program -> (PT_INTERP present, type)
LADDER = {
    "nolibc": (False, "ET_EXEC"),
    "c_static": (False, "ET_EXEC"),
    "c_static_pie": (False, "ET_DYN"),
    "c_pie": (True, "ET_DYN"),
    "cxx_static_libstdcxx": (True, "ET_DYN"),
    "cxx_dynamic": (True, "ET_DYN"),
}


@pytest.mark.parametrize("name", LADDER)
def test_ladder_programs_are_linked_as_named(elf, name):
    interp, kind = LADDER[name]
    e = elf(built(f"{TOP}/ladder/{name}"))
    assert (e.machine, e.type, e.interp is not None) == ("EM_X86_64", kind, interp)
    # Which other libraries g++ adds (libm, libgcc_s) is the tool chain's choice; the
    # rungs differ in libc.so.6 and libstdc++.so.6.
    assert ("libstdc++.so.6" in e.needed) == (name == "cxx_dynamic")
    assert ("libc.so.6" in e.needed) == interp
    assert (e.section(".dynamic") is not None) == (name not in ("nolibc", "c_static"))


def defined_names(e):
    """The names a file exports (its defined dynamic symbols), as nm lists them: the
    libraries here hold thousands, which nm reads in a moment."""
    out = subprocess.run(["nm", "-D", "--defined-only", "--format=just-symbols",
                          str(e.path)], env=BASE_ENV, capture_output=True, text=True,
                         check=True).stdout
    return out.split()


def relocations(e, section):
    """(type, symbol name without its version) of each entry of one relocation section,
    as readelf lists them (pyelftools takes seconds over the 10,000 entries here)."""
    out = subprocess.run(["readelf", "-rW", str(e.path)], env=BASE_ENV,
                         capture_output=True, text=True, check=True).stdout
    entries, current = [], None
    for line in out.splitlines():
        m = re.match(r"Relocation section '([^']+)'", line)
        if m:
            current = m.group(1)
            continue
        fields = line.split()
        if current == section and len(fields) >= 3 and fields[2].startswith("R_"):
            name = fields[4].split("@")[0] if len(fields) >= 7 else ""
            entries.append((fields[2], name))
    return entries


@pytest.mark.parametrize("style, present, absent", [("gnu", "DT_GNU_HASH", "DT_HASH"),
                                                    ("sysv", "DT_HASH", "DT_GNU_HASH")])
def test_hash_libraries_carry_one_table_each(elf, style, present, absent):
    for lib in ("libfiller1", "libfiller2", "libfiller3", "libfiller4", "libtarget"):
        e = elf(built(f"{TOP}/hash/{style}/{lib}.so"))
        assert e.has_tag(present) and not e.has_tag(absent)
        dynsym = e.section(".dynsym")
        assert dynsym["sh_size"] // dynsym["sh_entsize"] > 10000
    target = elf(built(f"{TOP}/hash/{style}/libtarget.so"))
    defined = {n for n in defined_names(target) if n.startswith("target_function_")}
    assert len(defined) == 10000
    program = elf(built(f"{TOP}/hash/{style}/lookups"))
    assert program.has_tag(present) and not program.has_tag(absent)
    # Searched in this order: the fillers before the library that defines the names.
    assert program.needed[:5] == ["libfiller1.so", "libfiller2.so", "libfiller3.so",
                                  "libfiller4.so", "libtarget.so"]
    wanted = {name for _, name in relocations(program, ".rela.dyn")
              if name.startswith("target_function_")}
    assert wanted == defined


def test_binding_programs_differ_in_bind_now_only(elf):
    lazy = elf(built(f"{TOP}/binding/calls_lazy"))
    now = elf(built(f"{TOP}/binding/calls_now"))
    assert (lazy.bind_now, now.bind_now) == (False, True)
    for e in (lazy, now):
        slots = {name for kind, name in relocations(e, ".rela.plt")
                 if kind == "R_X86_64_JUMP_SLOT"}
        assert len({s for s in slots if s.startswith("many_function_")}) == 2000


# build -> (step_ functions exported, PLT relocations against them)
VISIBILITY = {"default": (1000, 1000), "hidden": (0, 0), "symbolic": (1000, 0)}


@pytest.mark.parametrize("build", VISIBILITY)
def test_visibility_builds_remove_the_plt_calls(elf, build):
    exported, slots = VISIBILITY[build]
    e = elf(built(f"{TOP}/visibility/{build}/libchain.so"))
    assert e.soname == "libchain.so"
    names = defined_names(e)
    assert "run_chain" in names
    assert len([n for n in names if n.startswith("step_")]) == exported
    assert len([name for kind, name in relocations(e, ".rela.plt")
                if kind == "R_X86_64_JUMP_SLOT" and name.startswith("step_")]) == slots


def relocation_types(e, section):
    return [r["r_info_type"] for r in e.section(section).iter_relocations()]


REFUSED_RELR = "DT_RELR without GLIBC_ABI_DT_RELR dependency"


def relr_state(elf):
    """How this tree's pointers_relr came out: None (not built: the linker writes no RELR),
    "needs" (RELR and the version need), "refused" (RELR without the version need)."""
    path = LESSON / "relr/pointers_relr"
    if not path.exists():
        return None
    e = elf(path)
    needs = [v for v, _ in dict(e.version_needs()).get("libc.so.6", [])]
    return "needs" if "GLIBC_ABI_DT_RELR" in needs else "refused"


def test_relr_packs_the_relative_relocations(elf):
    rela = elf(built(f"{TOP}/relr/pointers_rela"))
    types = relocation_types(rela, ".rela.dyn")
    assert types.count(R_X86_64_RELATIVE) >= 50000
    assert rela.section(".rela.dyn")["sh_size"] == 24 * len(types)
    assert ".relr.dyn" not in rela.section_names()
    assert "GLIBC_ABI_DT_RELR" not in [v for v, _ in dict(rela.version_needs())["libc.so.6"]]
    state = relr_state(elf)
    if state is None:
        # gold, and lld before 15: the Makefile's probe found no RELR.
        assert tool_linker() in ("gold", "lld")
        pytest.skip(f"{tool_linker()} writes no RELR here")
    relr = elf(LESSON / "relr/pointers_relr")
    section = relr.section(".relr.dyn")
    assert section is not None and section["sh_type"] in ("SHT_RELR", SHT_RELR)
    # 50,000 consecutive pointers: one address and a bitmap per 63 words after it.
    assert section["sh_size"] < 50000 * 24 // 100
    assert relocation_types(relr, ".rela.dyn").count(R_X86_64_RELATIVE) < 100
    result = run(["./pointers_relr"], LESSON / "relr")
    if state == "needs":
        assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    else:
        # A linker that packs without adding the version need (mold 1.10): glibc refuses.
        assert tool_linker() != "bfd"
        assert result.returncode == 127 and REFUSED_RELR in result.stderr


def tool_linker():
    marker = ROOT / ".linker"
    return marker.read_text().strip() if marker.is_file() else "bfd"


def test_version_script_leaves_one_cxx_name_and_no_vtable_lookups(elf):
    exported = elf(built(f"{TOP}/cxxnames/exported/libwidgets.so"))
    scripted = elf(built(f"{TOP}/cxxnames/scripted/libwidgets.so"))
    ours = re.compile(r"_Z\w*4demo7widgets")
    assert len([n for n in defined_names(exported) if ours.match(n)]) >= 5 * 500
    assert [n for n in defined_names(scripted) if ours.match(n)] == \
        ["_ZN4demo7widgets11make_widgetEj"]
    # The vtable entries: against the functions' names, or relative to the load address.
    named = [name for kind, name in relocations(exported, ".rela.dyn")
             if kind == "R_X86_64_64" and ours.match(name)]
    assert len(named) >= 2 * 500
    assert not [name for _, name in relocations(scripted, ".rela.dyn") if ours.match(name)]


# ---------------------------------------------------------------------------------------
# Behaviour: the programs run and end with status 0


def test_nolibc_is_three_instructions():
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn",
                              str(built(f"{TOP}/ladder/nolibc"))],
                             env=BASE_ENV, capture_output=True, text=True, check=True).stdout
    code = [line.split("\t")[1].split()[0] for line in listing.splitlines()
            if re.match(r"\s+[0-9a-f]+:\t", line)]
    assert code == ["mov", "xor", "syscall"]


@pytest.mark.parametrize("where, argv, env", [
    ("ladder", [f"./{p}"], None) for p in LADDER] + [
    ("hash/gnu", ["./lookups"], None), ("hash/sysv", ["./lookups"], None),
    ("binding", ["./calls_lazy"], None), ("binding", ["./calls_now"], None),
    ("visibility", ["./runchain"], None),
    ("visibility", ["./runchain"], {"LD_LIBRARY_PATH": "hidden"}),
    ("visibility", ["./runchain"], {"LD_LIBRARY_PATH": "symbolic"}),
    ("relr", ["./pointers_rela"], None),
    ("cxxnames", ["./widgets"], None),
    ("cxxnames", ["./widgets"], {"LD_LIBRARY_PATH": "scripted"}),
])
def test_programs_run_silently(where, argv, env):
    result = run(argv, LESSON / where, extra_env=env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def test_dlcost_opens_both_libraries():
    result = run(["./dlcost"], LESSON / "dlopen")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == ("libc.so.6 was loaded already; libnew.so was opened: "
                             "new_function() = 42\n")


# ---------------------------------------------------------------------------------------
# The loader's counts (LD_DEBUG=statistics): lookups that each flag removes


def test_loader_counts_the_lookups_each_flag_removes():
    needs_default_linker("gold and lld write no RELR here and mold 1.10's does not start "
                         "(the lesson's README)")
    lazy, now = statistics("binding_lazy"), statistics("binding_now")
    key = "final number of relocations"
    # -z now: all 2,000 PLT entries bound before main; lazily, three are bound later.
    assert now[key] - lazy[key] == 2000 - 3
    default, hidden, symbolic = (statistics(f"visibility_{v}")
                                 for v in ("default", "hidden", "symbolic"))
    # run_chain's 1,000 calls through the PLT, each bound at its first call.
    assert default[key] - hidden[key] == 1000
    assert symbolic[key] == hidden[key]
    # LD_BIND_NOW=1 binds libstdc++'s PLT entries too: some hundreds more lookups.
    cxx, cxx_now = statistics("cxx_dynamic"), statistics("cxx_dynamic_now")
    assert cxx_now[key] > cxx[key] + 300
    gnu, sysv = statistics("hash_gnu"), statistics("hash_sysv")
    assert gnu[key] == sysv[key] >= 10000
    rela, relr = statistics("relr_rela"), statistics("relr_relr")
    assert rela["number of relative relocations"] >= 50000
    # RELR entries are applied without being counted one by one.
    assert relr["number of relative relocations"] < 100


# ---------------------------------------------------------------------------------------
# Instructions (callgrind): each cost in its direction, by roughly its amount


@needs_valgrind
def test_ladder_climbs():
    # (nolibc: three instructions, which callgrind leaves out with the block that ends
    # the process; see test_nolibc_is_three_instructions.)
    dynamic = ["c_static_pie", "c_pie", "cxx_static_libstdcxx", "cxx_dynamic"]
    counts = [measured(name)["instructions"] for name in dynamic]
    assert counts == sorted(counts) and len(set(counts)) == len(counts)
    # The static program at a fixed address costs less than the static PIE, but for the
    # registration of its unwind tables: with GCC 14's libgcc (Debian 13) that walks
    # every table at start-up and costs more than the static PIE does in all.
    static = measured("c_static")
    assert static["instructions"] - (static["unwind_registration"] or 0) < counts[0]
    c_pie, cxx = measured("c_pie"), measured("cxx_dynamic")
    # Dynamic C++: about ten times a dynamic C program, nearly all of it in the loader,
    # most of that relocating libstdc++ and looking up its names.
    assert cxx["instructions"] > 5 * c_pie["instructions"]
    assert cxx["loader"] > 0.8 * cxx["instructions"]
    assert cxx["relocation"] > 0.7 * cxx["instructions"]
    assert cxx["lookup"] > 0.5 * cxx["instructions"]
    assert cxx["hashing"] > 0.1 * cxx["instructions"]
    assert c_pie["loader"] > 0.8 * c_pie["instructions"]
    # Static programs have no loader.
    assert measured("c_static")["loader"] == 0


@needs_valgrind
def test_callgrind_leaves_out_the_block_that_ends_the_process():
    profile, _ = tool.callgrind(["./nolibc"], LESSON / "ladder")
    assert profile.total == 0


@needs_valgrind
def test_each_environment_variable_costs_glibc_some_hundred_instructions():
    plain = measured("c_static")["instructions"]
    forty = {f"VARIABLE_{i}": f"value_{i}" for i in range(40)}
    profile, _ = tool.callgrind(["./c_static"], LESSON / "ladder", forty)
    assert 40 * 300 < profile.total - plain < 40 * 800


@needs_valgrind
def test_sysv_hash_needs_about_twice_the_instructions_of_gnu_hash():
    gnu, sysv = measured("hash_gnu"), measured("hash_sysv")
    assert 1.5 * gnu["instructions"] < sysv["instructions"] < 4 * gnu["instructions"]
    assert gnu["lookup"] > 0.7 * gnu["instructions"]


@needs_valgrind
def test_few_calls_of_many_functions_cost_less_lazily():
    # About ten times the instructions with -z now.
    lazy, now = measured("binding_lazy"), measured("binding_now")
    assert 5 * lazy["instructions"] < now["instructions"] < 20 * lazy["instructions"]


@needs_valgrind
def test_relr_leaves_the_loader_less_to_do(elf):
    if relr_state(elf) != "needs":
        pytest.skip("this tree's pointers_relr is not built, or does not start")
    rela, relr = measured("relr_rela"), measured("relr_relr")
    # Some 7 instructions a RELA entry, against a bit of a bitmap.
    assert rela["loader"] - relr["loader"] > 50000 * 4
    # Nearly halved.
    assert relr["loader"] < 0.65 * rela["loader"]
    assert rela["sections"][".rela.dyn"] > 100 * relr["sections"][".relr.dyn"]


@needs_valgrind
def test_dlopen_of_a_loaded_library_costs_less_than_a_new_one():
    steps = measured("dlopen")["steps"]
    assert 0 < steps["open_loaded"] < steps["open_new"]
    assert 0 < steps["find_in_new"] < steps["open_new"]


@needs_valgrind
def test_version_script_lowers_the_cost_of_cxx_names():
    exported, scripted = measured("cxx_exported"), measured("cxx_scripted")
    # Less than half.
    assert exported["instructions"] > 2 * scripted["instructions"]
    assert exported["symbol_relocations"] - scripted["symbol_relocations"] >= 5 * 500


# ---------------------------------------------------------------------------------------
# The committed table and charts agree


def test_committed_charts_show_the_committed_figures():
    data = json.loads((LESSON / "measured.json").read_text())
    rows = {r["case"]: r for r in data["rows"]}
    for file, _, names, _ in tool.CHARTS.values():
        svg = (LESSON / file).read_text()
        shown = {int(x.replace(",", "")) for x in re.findall(r">\s*([\d,]+)\s*<", svg)
                 if "," in x or len(x) > 3}
        for name in names:
            assert rows[name]["instructions"] in shown, (file, name)
    table = (LESSON / "measured.md").read_text()
    for r in data["rows"]:
        assert f"| {r['what']} | {r['instructions']:,} |" in table
    assert max(len(line) for line in table.splitlines()) <= 80


@pytest.mark.parametrize("file", [chart[0] for chart in tool.CHARTS.values()])
def test_charts_read_at_a_page_columns_width(file):
    # Sized in points (a CSS pixel is 3/4 of a point): a page column of about 900 pixels
    # shows the chart unscaled, and no text is smaller than 11 pixels.
    svg = (LESSON / file).read_text()
    width = re.search(r'<svg [^>]*width="([\d.]+)pt"', svg).group(1)
    assert float(width) * 4 / 3 <= 900
    sizes = [float(x) for x in re.findall(r"font: ([\d.]+)px", svg)]
    assert sizes and min(sizes) * 4 / 3 >= 11


@needs_valgrind
@pytest.mark.skipif(shutil.which("ld.mold") is None, reason="mold is not installed")
def test_without_relacount_the_loader_takes_the_slow_path(tmp_path):
    """mold 1.10 writes no RELACOUNT: the loader then handles each relative relocation as
    a general one. Linked here with mold from the lesson's object; derived from the file,
    so a mold that writes the tag passes too."""
    needs_default_linker("the lesson's own build is the default linker's, the other side")
    program = tmp_path / "pointers_mold"
    subprocess.run(["gcc", "-m64", "-pie", "-fuse-ld=mold",
                    str(built(f"{TOP}/relr/pointers.o")), "-o", str(program)],
                   env=BASE_ENV, check=True, capture_output=True)
    dynamic = subprocess.run(["readelf", "-d", str(program)], env=BASE_ENV,
                             capture_output=True, text=True, check=True).stdout
    mold, _ = tool.callgrind(["./pointers_mold"], tmp_path)
    rela = measured("relr_rela")
    if "RELACOUNT" in dynamic:
        assert mold.loader() < 1.3 * rela["loader"]
    else:
        assert mold.loader() > 1.5 * rela["loader"]


# ---------------------------------------------------------------------------------------
# The exercise widgets_bound_at_link: its check decides from the built library and the
# program's behaviour. Each attempt links the lesson's widget object in a copy, as the
# Makefile would with the attempt's flags (no compile: seconds for the whole table), and
# the check reads the copy.

EXERCISE = LESSON / "exercises" / "widgets_bound_at_link"
# A dynamic list that names no symbol the library defines: GNU ld refuses an empty one.
EMPTY_LIST = "{ no_such_name; };\n"
ATTEMPTS = [
    # (flags of the library's link, the check passes)
    (["-Wl,-Bsymbolic-functions"], False),          # type information still looked up
    (["-Wl,--version-script=src/widgets.map"], False),   # names hidden
    (["-Wl,-z,now"], False),
    (["-Wl,-Bsymbolic"], True),                     # the reference solution
    (["-Wl,--dynamic-list=empty.list"], True),      # no name left open to interposition
    (["-Wl,-Bsymbolic-functions", "-Wl,-Bsymbolic"], True),
]


def load_check():
    return load_script(EXERCISE / "check.py", "widgets_check")


@pytest.mark.parametrize("flags, passes", ATTEMPTS, ids=lambda x: " ".join(x) if
                         isinstance(x, list) else str(x))
def test_exercise_check_takes_right_answers_in_other_words(flags, passes, tmp_path):
    lesson = tmp_path / TOP
    for name in ("gen.sh", "src/widgets.h", "src/widgets_main.cpp", "src/widgets.map",
                 "cxxnames/widgets"):
        (lesson / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(built(f"{TOP}/{name}"), lesson / name)
    (lesson / "empty.list").write_text(EMPTY_LIST)
    library = lesson / "cxxnames/exported/libwidgets.so"
    library.parent.mkdir(parents=True)
    subprocess.run(["g++", "-m64", "-shared", "-Wl,--hash-style=gnu", "-Wl,-z,relro",
                    "-Wl,-z,lazy", *flags, "-Wl,-soname,libwidgets.so",
                    str(built(f"{TOP}/cxxnames/widgets_lib.o")), "-o", str(library)],
                   cwd=lesson, env=BASE_ENV, check=True, capture_output=True)
    findings = load_check().check(tmp_path, ROOT)
    assert all(f.ok for f in findings) == passes, [f.text for f in findings if not f.ok]


# The program's side of the same exercise: the library's names are to come from the
# library. Each row links the program in a copy (the library as the row says) and checks.
WIDGETS_LIB = ["g++", "-m64", "-shared", "-Wl,--hash-style=gnu", "-Wl,-z,relro", "-Wl,-z,lazy",
               "-Wl,-soname,libwidgets.so", "cxxnames/widgets_lib.o", "-o",
               "cxxnames/exported/libwidgets.so"]
WIDGETS_PROGRAM = ["g++", "-m64", "-pie", "cxxnames/widgets.o", "-Wl,--enable-new-dtags",
                   "-Wl,-rpath,$ORIGIN/exported"]
PROGRAM_ATTEMPTS = [
    # (id, extra flags of the library's link, the program's inputs, pattern of the point
    # not held, or None where the check passes)
    # The library unchanged, its object linked into the program too and exported: the
    # program's copies serve, and the library's own references bind to them.
    ("objects-in-the-program", [],
     ["-rdynamic", "cxxnames/widgets_lib.o", "-Wl,--no-as-needed",
      "cxxnames/exported/libwidgets.so"],
     r"widgets itself defines \d+ of the library's names"),
    # The library not linked at all: nothing of it is loaded, and the check says so.
    ("library-not-loaded", ["-Wl,-Bsymbolic"], ["cxxnames/widgets_lib.o"],
     r"does not load exported/libwidgets\.so at all"),
    # Right: the program linked against the library by -L and -l.
    ("program-by-l", ["-Wl,-Bsymbolic"], ["-Lcxxnames/exported", "-lwidgets"], None),
]


@pytest.mark.parametrize("flags, inputs, missing", [a[1:] for a in PROGRAM_ATTEMPTS],
                         ids=[a[0] for a in PROGRAM_ATTEMPTS])
def test_exercise_check_reads_where_the_names_come_from(flags, inputs, missing, tmp_path):
    lesson = tmp_path / TOP
    for name in ("gen.sh", "src/widgets.h", "src/widgets_main.cpp", "cxxnames/widgets.o",
                 "cxxnames/widgets_lib.o"):
        (lesson / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(built(f"{TOP}/{name}"), lesson / name)
    (lesson / "cxxnames/exported").mkdir()
    for argv in (WIDGETS_LIB[:-3] + flags + WIDGETS_LIB[-3:],
                 WIDGETS_PROGRAM + inputs + ["-o", "cxxnames/widgets"]):
        subprocess.run(argv, cwd=lesson, env=BASE_ENV, check=True, capture_output=True)
    findings = load_check().check(tmp_path, ROOT)
    failed = " | ".join(f.text for f in findings if not f.ok)
    if missing is None:
        assert not failed, failed
    else:
        assert re.search(missing, failed), failed


# The library as a filter over a library of the same code: the filter keeps every name,
# the filtee (found by the same LD_LIBRARY_PATH) serves them and binds its own references
# to itself, thousands of lookups that nothing saved.
FILTER_ATTEMPTS = [
    ("filter", "--filter"),
    ("auxiliary", "--auxiliary"),
]


@pytest.mark.parametrize("option", [a[1] for a in FILTER_ATTEMPTS],
                         ids=[a[0] for a in FILTER_ATTEMPTS])
def test_exercise_check_counts_the_filtees_bindings_too(option, tmp_path):
    lesson = tmp_path / TOP
    for name in ("gen.sh", "src/widgets.h", "src/widgets_main.cpp", "cxxnames/widgets.o",
                 "cxxnames/widgets_lib.o"):
        (lesson / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(built(f"{TOP}/{name}"), lesson / name)
    (lesson / "cxxnames/exported").mkdir()
    impl = WIDGETS_LIB[:-3] + ["-Wl,-soname,libwidgets_impl.so", "cxxnames/widgets_lib.o",
                               "-o", "cxxnames/exported/libwidgets_impl.so"]
    for argv in (impl, WIDGETS_LIB[:-3] + [f"-Wl,{option}=libwidgets_impl.so"]
                 + WIDGETS_LIB[-3:], WIDGETS_PROGRAM + ["cxxnames/exported/libwidgets.so",
                                                        "-o", "cxxnames/widgets"]):
        subprocess.run(argv, cwd=lesson, env=BASE_ENV, check=True, capture_output=True)
    findings = load_check().check(tmp_path, ROOT)
    failed = " | ".join(f.text for f in findings if not f.ok)
    assert re.search(r"exported/libwidgets\.so is a filter \(DT_(FILTER|AUXILIARY) "
                     r"libwidgets_impl\.so\)", failed), failed
    assert re.search(r"the loader still binds \d{4,} references of the widget library to "
                     r"the library itself", failed), failed


# ---------------------------------------------------------------------------------------
# What the two counts count. LD_DEBUG=statistics' "number of relocations" counts symbol
# lookups: relocations that the loader's one-entry cache answers are counted apart. Callgrind
# counts user-mode instructions: the kernel's work is in no count, and a time moves far
# less than the instructions do.

def relocation_counts(program, where):
    done = run([program], where, extra_env={"LD_DEBUG": "statistics"})
    assert done.returncode == 0, done.stderr
    counts = dict((m[0], int(m[1])) for m in re.findall(
        r"^\s*\d+:\s+(number of relocations|number of relocations from cache): (\d+)$",
        done.stderr, re.M))
    return counts["number of relocations"], counts["number of relocations from cache"]


def flat(relpath):
    return " ".join((ROOT / relpath).read_text().split())


def test_statistics_count_lookups_and_cache_answers_apart():
    puts200, c_pie = built(f"{TOP}/cache/puts200"), built(f"{TOP}/ladder/c_pie")

    def against_puts(path):
        """{relocation type: how many} of the relocations that name puts."""
        found = {}
        for line in subprocess.run(["readelf", "-rW", path], capture_output=True, text=True,
                                   env=BASE_ENV, check=True).stdout.splitlines():
            m = re.match(r"\s*[0-9a-f]+\s+[0-9a-f]+\s+(R_\S+)\s+[0-9a-f]+\s+puts\b", line)
            if m:
                found[m[1]] = found.get(m[1], 0) + 1
        return found

    # The table's 200 pointers and main's GOT slot: 201 relocations against puts, where
    # c_pie has none.
    relocations = against_puts(puts200)
    assert relocations == {"R_X86_64_64": 200, "R_X86_64_GLOB_DAT": 1}
    assert against_puts(c_pie) == {}
    lookups, cached = relocation_counts("./" + puts200.name, puts200.parent)
    base_lookups, base_cached = relocation_counts("./" + c_pie.name, c_pie.parent)
    # One lookup; every other relocation against puts answered from the cache.
    assert lookups - base_lookups == 1
    assert cached - base_cached == sum(relocations.values()) - 1
    # The texts count as the file does.
    primer = (ROOT / "docs" / "primer.md").read_text()
    for kind, count in relocations.items():
        assert f"$ readelf -rW cache/puts200 | grep -c '{kind}.*puts'\n{count}\n" in primer
    shown = dict(re.findall(r"\$ LD_DEBUG=statistics (\S+) 2>&1 \| grep 'number of "
                            r"relocations'\n\s*\d+:\s+number of relocations: (\d+)", primer))
    shown_cached = dict(re.findall(r"\$ LD_DEBUG=statistics (\S+) 2>&1 \| grep 'number "
                                   r"of relocations'\n.*\n\s*\d+:\s+number of relocations "
                                   r"from cache: (\d+)", primer))
    assert int(shown["cache/puts200"]) - int(shown["ladder/c_pie"]) == 1
    assert int(shown_cached["cache/puts200"]) - int(shown_cached["ladder/c_pie"]) == 200
    total = sum(relocations.values())
    for relpath in ("docs/primer.md", "dynamic_cost/README.md"):
        assert f"{total} relocations against `puts`" in flat(relpath), relpath

    def comments(relpath):
        """A file's text with the comment markers at its lines' starts left out."""
        text = (ROOT / relpath).read_text()
        return " ".join(re.sub(r"^\s*(#|//)", "", text, flags=re.M).split())

    assert f"{total} relocations against one name, one lookup, {total - 1} answers" in \
        comments("dynamic_cost/Makefile")
    assert f"takes the other {total - 1} from its one-entry cache" in \
        comments("dynamic_cost/src/puts200.c")
    for relpath in ("dynamic_cost/Makefile", "dynamic_cost/src/puts200.c"):
        assert "199" not in comments(relpath).replace("table[199]", ""), relpath
    # The texts call the count what it is.
    for relpath in ["docs/primer.md", "docs/glossary.md", "dynamic_cost/measured.md",
                    "dynamic_cost/README.md"]:
        text = flat(relpath)
        assert "one-entry cache" in text, relpath
    assert "sym relocs" not in flat("dynamic_cost/measured.md")
    assert "| sym lookups |" in (LESSON / "measured.md").read_text()
    assert "the relocations with a symbol that the loader counts" not in \
        flat("dynamic_cost/measured.md")
    assert "symbol lookups" in tool.__doc__ and "one-entry cache" in tool.__doc__
    assert "count of the relocations it processed with a symbol" not in flat("docs/primer.md")


def test_instructions_and_times_move_by_different_amounts():
    data = json.loads((LESSON / "measured.json").read_text())
    rows = {r["case"]: r for r in data["rows"]}
    ratios = {(q["first"], q["second"]): q for q in data["ratios"]}
    instructions = rows["binding_now"]["instructions"] / rows["binding_lazy"]["instructions"]
    time_now = ratios["binding_lazy", "binding_now"]
    time_relr = ratios["relr_relr", "relr_rela"]
    # Ten times the instructions, not ten times the time: even the highest of the repeats'
    # time ratios is well below the ratio of the instructions.
    assert instructions > 5 and time_now["high"] < instructions / 1.5
    primer, readme = flat("docs/primer.md"), flat("dynamic_cost/README.md")
    assert "user-mode instructions only" in primer and "user mode" in readme
    assert f"{instructions:.1f} times the instructions" in primer
    assert f"{instructions:.1f} times the instructions, far from ten times the time" in readme
    # The times are quoted as the spread the reference holds, never as one ratio.
    now_spread = f"from {time_now['low']:.2f} to {time_now['high']:.2f}"
    relr_spread = f"from {time_relr['low']:.2f} to {time_relr['high']:.2f}"
    repeats = {time_now["repeats"], time_relr["repeats"]}
    assert repeats == {15}, repeats            # "fifteen repeats", as the texts say
    assert f"fifteen repeats gave ratios {now_spread} for `-z now` against `-z lazy` and " \
        f"{relr_spread} for RELA against RELR" in readme
    assert f"fifteen repeats of the pair gave ratios {now_spread}" in primer
    assert f"at most {time_now['high']:.2f} times the loader's start-up time in fifteen " \
        "repeats" in primer
    for text in (primer, readme):
        assert f"{time_now['median']:.2f} times the loader" not in text
        assert f"some {time_now['median']:.1f} times the loader" not in text
        assert f"{time_relr['median']:.2f})" not in text
    assert "wall-clock time that counts whatever else the machine did meanwhile" in readme
    assert "wall-clock time that counts whatever else the machine did meanwhile" in primer
    assert "in user mode" in flat("docs/glossary.md")


# ---------------------------------------------------------------------------------------
# unique/: vague linkage across libraries, one variable or, under a version script, two;
# with each linker, on both processors.

COUNTED_ONCE = "next_id: 1 then 2\nTally<int>::n: 1 then 2\n"
COUNTED_TWICE = "next_id: 1 then 1\nTally<int>::n: 1 then 1\n"


def test_unique_listing_as_built():
    counters = built(f"{TOP}/unique/counters")
    where = counters.parent
    assert run(["./counters"], where).stdout == COUNTED_ONCE
    assert run(["./counters"], where, extra_env={"LD_LIBRARY_PATH": "scripted"}).stdout \
        == COUNTED_TWICE


def test_the_primers_unique_listing_counts_the_exported_names():
    """The primer's readelf lines, typed in unique/: the exported UNIQUE names, two in the
    shared build and none under the script; -s adds .symtab's copies of the two."""
    where = built(f"{TOP}/unique/counters").parent
    primer = (ROOT / "docs" / "primer.md").read_text()
    shown = re.findall(r"^\$ (readelf -W --dyn-syms \S+ \| grep -c UNIQUE)\n(\d+)$",
                       primer, re.M)
    assert len(shown) == 2, shown
    for command, count in shown:
        done = subprocess.run(["bash", "-c", command], cwd=where, env=BASE_ENV,
                              capture_output=True, text=True)
        assert done.stdout == count + "\n", (command, done)
    both = subprocess.run(["bash", "-c", "readelf -sW --dyn-syms shared/libcounta.so | "
                           "grep -c UNIQUE"], cwd=where, env=BASE_ENV, capture_output=True,
                          text=True).stdout
    assert both == "4\n" and "where the same two names stand again: 4" in flat(
        "docs/primer.md")


@pytest.mark.parametrize("flag", ["-m32", "-m64"])
@pytest.mark.parametrize("linker", ["bfd", "gold", "lld", "mold"])
def test_a_version_script_splits_a_vague_linkage_variable(flag, linker, tmp_path):
    src = LESSON / "src"

    def sh(*argv):
        done = subprocess.run([str(a) for a in argv], cwd=tmp_path, env=BASE_ENV,
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, (argv, done.stderr)
        return done.stdout

    for d in ("shared", "scripted"):
        (tmp_path / d).mkdir()
    link = [f"-fuse-ld={linker}", flag]
    lib = [*link, "-fPIC", "-shared"]
    sh("g++", *lib, "-Wl,-soname,libcountb.so", src / "counter_b.cpp", "-o", "libcountb.so")
    sh("g++", *lib, "-Wl,-soname,libcounta.so", src / "counter_a.cpp",
       "-o", "shared/libcounta.so")
    sh("g++", *lib, "-Wl,-soname,libcounta.so",
       f"-Wl,--version-script={src / 'counter_a.map'}", src / "counter_a.cpp",
       "-o", "scripted/libcounta.so")
    sh("g++", *link, src / "counter_main.cpp", "shared/libcounta.so", "libcountb.so",
       "-Wl,-rpath,$ORIGIN/shared:$ORIGIN", "-o", "counters")
    # readelf names the binding UNIQUE where the file's OS/ABI is GNU (GNU ld, gold), and
    # "<OS specific>: 10" where it is System V (lld, mold): STB_GNU_UNIQUE either way.
    unique = r"(UNIQUE|<OS specific>: 10) +\w+ +\w+ +"
    exported = sh("readelf", "-sW", "--dyn-syms", "shared/libcounta.so")
    for name in ("_ZZ7next_idvE1n", "_ZN5TallyIiE1nE"):
        assert re.search(unique + name, exported), (name, exported)
    assert not re.search(unique, sh("readelf", "-sW", "--dyn-syms", "scripted/libcounta.so"))
    assert run(["./counters"], tmp_path).stdout == COUNTED_ONCE
    assert run(["./counters"], tmp_path,
               extra_env={"LD_LIBRARY_PATH": "scripted"}).stdout == COUNTED_TWICE
    primer = flat("docs/primer.md")
    assert "Under `local: *` a library keeps its own copy, and nothing warns" in primer
