"""The figures and names that the newest lessons' pages quote, read back from the built file
or the recorded measurement: a figure changed in a page's prose, a table, a listing or a
chart, and not in what it was read from, fails here. (tools/plant-faults plants such faults
one at a time and shows that the suite catches each; docs/testing.md.)"""

import json
import re
import subprocess

import pefile
import pytest
from elftools.elf.elffile import ELFFile

from conftest import BASE_ENV, ROOT, built, load_script

COST = ROOT / "dynamic_cost"
MEASURE = load_script(COST / "measure", "measure_for_figures")


def flat(relpath):
    """A page with its line breaks and runs of blanks made single spaces."""
    return " ".join((ROOT / relpath).read_text().split())


def number(text):
    return int(text.replace(",", ""))


def measured_rows():
    return {r["case"]: r for r in json.loads((COST / "measured.json").read_text())["rows"]}


# ---------------------------------------------------------------------------------------
# dynamic_cost: measured.md, the charts and the README's figures


def test_measured_md_is_the_recorded_measurement_written_out():
    """Every figure of measured.md is the one measured.json records: the page is what
    `./measure --write` writes from it, byte for byte."""
    recorded = json.loads((COST / "measured.json").read_text())
    assert (COST / "measured.md").read_text() == MEASURE.table(recorded) + "\n"


def chart_rows(svg):
    """(label, figure) of each bar of a chart, paired by their height on the chart: the
    label left of the axis (anchored at its end), the figure at the bar's end."""
    texts = re.findall(r'<text [^>]*text-anchor: (\w+)" x="([\d.]+)" y="([\d.]+)"[^>]*>'
                       r"([^<]*)</text>", svg)
    labels = [(float(y), t) for anchor, _, y, t in texts if anchor == "end"]
    figures = [(float(y), t.strip()) for anchor, _, y, t in texts if anchor == "start"
               and re.fullmatch(r"\s*[\d,]+", t)]
    pairs = []
    for y, label in labels:
        near = min(figures, key=lambda f: abs(f[0] - y))
        assert abs(near[0] - y) < 5, (label, y, near)
        pairs.append((label, number(near[1])))
    return pairs


@pytest.mark.parametrize("chart", sorted(MEASURE.CHARTS))
def test_each_chart_bar_carries_its_own_case_s_label_and_figure(chart):
    file, _title, names, _log = MEASURE.CHARTS[chart]
    rows = measured_rows()
    expected = [(MEASURE.CASES[n]["what"], rows[n]["instructions"]) for n in names
                if n in rows]
    assert chart_rows((COST / file).read_text()) == expected


def section_size(path, name):
    with open(path, "rb") as f:
        section = ELFFile(f).get_section_by_name(name)
        return section["sh_size"] if section is not None else None


def test_the_relr_figures_of_the_readme_are_the_built_files_sections():
    said = flat("dynamic_cost/README.md")
    found = re.search(r"`\.rela\.dyn` of ([\d,]+) bytes against a `\.relr\.dyn` of ([\d,]+)",
                      said)
    assert found, "the README's relr row names no .rela.dyn and .relr.dyn sizes"
    rela = section_size(built("dynamic_cost/relr/pointers_rela"), ".rela.dyn")
    relr = section_size(built("dynamic_cost/relr/pointers_relr"), ".relr.dyn")
    assert (number(found[1]), number(found[2])) == (rela, relr)
    rows = measured_rows()
    assert rows["relr_rela"]["sections"][".rela.dyn"] == rela
    assert rows["relr_relr"]["sections"][".relr.dyn"] == relr


# How the pages say a ratio in words, and the ratios each wording covers.
RATIO_WORDS = {"about twice": (1.6, 2.5), "about half": (0.4, 0.625),
               "nearly halved": (0.4, 0.7), "about three times": (2.5, 3.5)}


@pytest.mark.parametrize("sentence, first, second", [
    # The hash row: SysV hash's instructions against GNU hash's, the same lookups.
    (r"SysV hash needs (\w+ \w+) the instructions", "hash_sysv", "hash_gnu"),
])
def test_ratios_said_in_words_are_the_measured_ones(sentence, first, second):
    said = re.search(sentence, flat("dynamic_cost/README.md"))
    assert said and said[1] in RATIO_WORDS, sentence
    rows = measured_rows()
    low, high = RATIO_WORDS[said[1]]
    ratio = rows[first]["instructions"] / rows[second]["instructions"]
    assert low <= ratio <= high, (said[1], ratio)


# ---------------------------------------------------------------------------------------
# windows_imports: the ordinals and hints of the file table and of both listings, and the
# delay-load helper's exception code


def greet_exports():
    """{name or None: ordinal} of greet.dll's export table, and its names in table order."""
    pe = pefile.PE(str(built("windows_imports/greet.dll")))
    try:
        symbols = pe.DIRECTORY_ENTRY_EXPORT.symbols
        ordinals = {(s.name.decode() if s.name else None): s.ordinal for s in symbols}
        names = sorted(s.name.decode() for s in symbols if s.name)
    finally:
        pe.close()
    return ordinals, names


def test_the_file_table_names_greet_dll_s_ordinals():
    said = flat("windows_imports/README.md")
    row = re.search(r"\| `greet\.dll` [^|]*\| ([^|]*)\|", said)[1]
    ordinals, _ = greet_exports()
    quoted = {name: int(n) for name, n in re.findall(r"`(\w+)` @(\d+)", row)}
    noname = re.search(r"by ordinal only \(`(\w+)`, (\d+), `NONAME`\)", row)
    assert quoted and noname, row
    assert all(ordinals[name] == n for name, n in quoted.items()), (quoted, ordinals)
    assert noname[1] not in ordinals and ordinals[None] == int(noname[2])


def listing_after(text, heading):
    block = text.split(heading, 1)[1].split("```\n", 2)[1]
    return [line.split() for line in block.splitlines() if line.strip()]


@pytest.mark.parametrize("release, hint", [("2.40 (Debian 12)", "ordinal"),
                                           ("2.44 (Debian 13)", "index")])
def test_both_import_listings_give_greet_dll_s_ordinal_and_hints(release, hint):
    """The listing of each binutils release: the import by ordinal is greet.dll's NONAME
    ordinal; each name's hint is what that release's import library writes (2.40: the
    name's ordinal; 2.44: its index in greet.dll's table of names), read from greet.dll."""
    text = (ROOT / "windows_imports" / "README.md").read_text()
    rows = listing_after(text, f"With binutils {release}:")[2:]
    ordinals, names = greet_exports()
    expected_hint = ({n: ordinals[n] for n in names} if hint == "ordinal"
                     else {n: i for i, n in enumerate(names)})
    seen_ordinal = False
    for row in rows:
        if "<none>" in row and not any(w.startswith("greet_") for w in row):
            # the import by ordinal: 2.40 shows the entry (ordinal | top bit) and the
            # ordinal; 2.44 the slot, then the ordinal
            assert int(row[1]) == ordinals[None], row
            if hint == "ordinal":
                assert int(row[0], 16) == 0x80000000 | ordinals[None], row
            seen_ordinal = True
        else:
            name = row[-1]
            assert int(row[-2], 16 if hint == "index" else 10) == expected_hint[name], row
    assert seen_ordinal and len(rows) == len(names) + 1


def test_the_delay_load_exception_code_is_the_status_the_listing_shows():
    """The helper's exception for a module not found: severity error (0xC0), facility
    0x6D, code ERROR_MOD_NOT_FOUND (126); Linux sees its low 8 bits, the listing's status."""
    said = flat("windows_imports/README.md")
    code = re.search(r"raises the exception (0x[0-9A-F]{8}) \(a module not found\)", said)
    low = re.search(r"Linux sees the low 8 bits, (\d+)\.", said)
    assert code and low
    value = int(code[1], 16)
    assert value == 0xC06D0000 | 126
    assert value & 0xFF == int(low[1])
    assert f"status {low[1]}" in said
    tour = " ".join((ROOT / "windows_imports" / "tour.sh").read_text().split())
    assert f"raises {code[1]}" in tour and f"status {value & 0xFF} (0x{value & 0xFF:X})" in tour
    # and the loader's status for a DLL of the import table that is missing
    missing = re.search(r"with status (0x[0-9A-F]{8}) \(`STATUS_DLL_NOT_FOUND`, (\d+) in 8 "
                        r"bits\)", said)
    assert missing and int(missing[1], 16) == 0xC0000135
    assert int(missing[1], 16) & 0xFF == int(missing[2])
    assert f"status {missing[1]} ({missing[2]} in 8 bits)" in tour


# ---------------------------------------------------------------------------------------
# link_errors: the messages a case's prose quotes are the measured ones


def table_messages(case):
    lines = [line for line in (ROOT / "link_errors" / "README.md").read_text().splitlines()
             if line.startswith(f"| {case} |")]
    return " ".join(" ".join(line.replace("``", " ").split()) for line in lines)


@pytest.mark.parametrize("case", ["09_recompile_fpie", "10_vtable_key_function",
                                  "11_relocation_truncated", "12_skipping_incompatible",
                                  "13_windows_imp"])
def test_a_case_s_prose_quotes_only_messages_the_linkers_print(case):
    text = (ROOT / "link_errors" / "README.md").read_text()
    bullet = re.search(rf"^- \*\*{case}\*\*: (.*?)(?=^- \*\*|^$)", text, re.M | re.S)
    assert bullet, case
    prose = " ".join(bullet[1].split())
    messages = table_messages(case)
    assert messages, case
    # "GNU ld says "..."" and every message quoted in double quotes; the i386 variant's
    # warning, which the table (x86-64's commands) does not hold, is read by its own test
    # (test_link_errors.py::test_what_each_linker_does_with_code_without_pic_in_a_pie).
    elsewhere = {"09_recompile_fpie": {"creating DT_TEXTREL in a PIE"}}
    for quoted in re.findall(r'"([^"]+)"', prose):
        assert quoted in messages or quoted in elsewhere.get(case, ()), (case, quoted)
    # the option each linker's message names, where the prose names it
    for option in re.findall(r"recompile with (-f\w+)|saying `(-f\w+)`", prose):
        flag = option[0] or option[1]
        assert f"recompile with {flag}" in messages, (case, flag)


def section_of(obj, symbol):
    with open(obj, "rb") as f:
        elf = ELFFile(f)
        sym = elf.get_section_by_name(".symtab").get_symbol_by_name(symbol)[0]
        return elf.get_section(sym["st_shndx"]).name


def test_the_medium_model_s_large_data_threshold_is_the_one_the_readme_gives(tmp_path):
    said = flat("link_errors/README.md")
    found = re.search(r"objects larger than (\d+) (KiB|MiB|GiB) go to `\.lbss`", said)
    assert found
    threshold = int(found[1]) << {"KiB": 10, "MiB": 20, "GiB": 30}[found[2]]
    (tmp_path / "t.c").write_text(f"char at[{threshold}];\nchar above[{threshold + 1}];\n"
                                  "char *p(int i) { return i ? above : at; }\n")
    subprocess.run(["gcc", "-m64", "-O0", "-mcmodel=medium", "-c", "t.c", "-o", "t.o"],
                   cwd=tmp_path, env=BASE_ENV, check=True, capture_output=True)
    assert (section_of(tmp_path / "t.o", "at"), section_of(tmp_path / "t.o", "above")) == \
        (".bss", ".lbss")
    app = built("link_errors/11_relocation_truncated/big-medium.o")
    assert (section_of(app, "table"), section_of(app, "count")) == (".lbss", ".bss")


# ---------------------------------------------------------------------------------------
# lto: the visibility table and the linker cases' options, the tour's "used" step, and the
# partition flag of parts_auto

LTO = ROOT / "lto"


def symbols(path):
    """({name: binding} of .symtab, set of the names .dynsym defines)."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        table = {s.name: s["st_info"]["bind"]
                 for s in elf.get_section_by_name(".symtab").iter_symbols() if s.name}
        dynamic = {s.name for s in elf.get_section_by_name(".dynsym").iter_symbols()
                   if s.name and s["st_shndx"] != "SHN_UNDEF"}
    return table, dynamic


def test_the_visibility_table_is_what_each_library_holds():
    text = (LTO / "README.md").read_text()
    rows = re.findall(r"^\| `(libshapes_\w+\.so)` \| [^|]* \| ([^|]*) \| ([^|]*) \|$", text, re.M)
    assert len(rows) == 4, rows
    api = {"square_area", "cube_volume"}
    helpers = ("shapes_times", "shapes_debug_dump")
    for library, exported, fate in rows:
        table, dynamic = symbols(built(f"lto/05_visibility/{library}"))
        ours = dynamic & (api | set(helpers))
        assert ours == {"the four": api | set(helpers), "the interface": api}[exported.strip()], \
            library
        seen = set()
        for name in helpers:
            seen.add("kept, exported" if name in dynamic else
                     "kept, local" if table.get(name) == "STB_LOCAL" else
                     "removed" if name not in table else "kept, " + table[name])
        assert seen == {fate.strip()}, (library, seen)


def makefile_variable(directory, name):
    """A variable of a lesson's Makefile as make expands it."""
    done = subprocess.run(["make", "-s", "-C", str(directory), "--no-print-directory",
                           f"--eval=print-var: ; @echo $({name})", "print-var"],
                          env=BASE_ENV, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def test_the_linker_cases_table_gives_the_options_each_case_links_with():
    """Each option the table quotes for a case is one that case's link passes (the link
    lto/linkers measures, `make link-CASE`), and each object it names is linked."""
    text = (LTO / "README.md").read_text()
    rows = re.findall(r"^\| (slim|fat|archive|noindex|noplugin|asm) \| ([^|]*) \|$", text,
                      re.M)
    assert len(rows) == 6, rows
    for case, what in rows:
        linked = makefile_variable(LTO, f"LINK_{case}")
        names = {word.rsplit("/", 1)[-1] for word in linked}
        for quoted in re.findall(r"`([^`]+)`", what):
            if quoted.startswith("-"):
                assert quoted in linked, (case, quoted, linked)
            elif quoted.endswith((".o", ".a")):
                assert quoted in names, (case, quoted, linked)


def test_the_tour_s_used_step_shows_the_program_the_attribute_kept():
    steps = (LTO / "tour.sh").read_text()
    shown = re.search(r'say "__attribute__\(\(used\)\) keeps it[^"]*"\nshow lto \'\./([\w/]+)\'',
                      steps)
    assert shown, "the tour's step for __attribute__((used)) shows no program"
    table, _ = symbols(built(f"lto/{shown[1]}"))
    # kept through an LTO link: on_tick is there, scale was inlined away
    assert "on_tick" in table and "scale" not in table, shown[1]
    with open(built("lto/04_effects/tick_used.o"), "rb") as f:
        assert any(s.name.startswith(".gnu.lto_") for s in ELFFile(f).iter_sections())


def test_parts_auto_is_cut_into_several_units():
    """-flto-partition=max: one LTRANS unit per function. A static function called from
    another unit is given a name of its own (NAME.lto_priv.N), which a program compiled in
    one unit does not have."""
    table, _ = symbols(built("lto/04_effects/parts_auto"))
    assert [n for n in table if ".lto_priv." in n], sorted(table)


# ---------------------------------------------------------------------------------------
# windows_imports: the movable.dll step shows movable.dll, linked where the step says


def test_the_tour_s_movable_step_reads_movable_dll_at_the_base_it_names():
    steps = (ROOT / "windows_imports" / "tour.sh").read_text()
    step = re.search(r'say "movable\.dll is linked for (0x[0-9a-f]+)[^"]*"\n'
                     r"evidence windows_imports '([^']*)'", steps)
    assert step, "the tour's movable.dll step has no evidence command"
    assert step[2].split()[-1] == "movable.dll", step[2]
    pe = pefile.PE(str(built("windows_imports/movable.dll")))
    try:
        assert pe.OPTIONAL_HEADER.ImageBase == int(step[1], 16)
        # the evidence's DYNAMIC_BASE: the loader may move it
        assert "DYNAMIC_BASE" in steps.split(step[2], 1)[1].split("\n", 2)[1]
        assert pe.OPTIONAL_HEADER.DllCharacteristics & 0x40
        pe.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]])
        assert getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
    finally:
        pe.close()


def jump_slots(path):
    with open(path, "rb") as f:
        section = ELFFile(f).get_section_by_name(".rela.plt")
        return section.num_relocations() if section is not None else 0


def test_the_try_it_notes_and_the_release_table_give_the_recorded_figures():
    """The figures the README's "Try it" notes and its Debian 12 column quote: from
    measured.json (Debian 12's, as the page says) and the built files."""
    text = (ROOT / "dynamic_cost" / "README.md").read_text()
    rows = measured_rows()
    more, entries, binds = (number(x) for x in re.search(
        r"#\s+([\d,]+) more with -z now: ([\d,]+) PLT entries, of which the lazy program "
        r"binds (\d+)", text).groups())
    assert more == (rows["binding_now"]["symbol_relocations"]
                    - rows["binding_lazy"]["symbol_relocations"])
    assert entries == jump_slots(built("dynamic_cost/binding/calls_now"))
    assert more == entries - binds
    for variant in ("default", "hidden"):
        quoted = re.search(rf"^\$ readelf -rW {variant}/libchain\.so \| grep -c JUMP_SLOT\n"
                           r"(\d+)$", text, re.M)
        assert int(quoted[1]) == jump_slots(built(f"dynamic_cost/visibility/{variant}/libchain.so"))
    static = re.search(r"\| `ladder/c_static`, instructions to exit \| ([\d,]+) \|", text)
    frames = re.search(r"\| of which `__register_frame_info` \| ([\d,]+) \|", text)
    assert number(static[1]) == rows["c_static"]["instructions"]
    assert number(frames[1]) == rows["c_static"]["unwind_registration"]


def test_the_ratios_of_instructions_and_times_are_the_recorded_ones():
    """The README's ratio of instructions (measured.json's rows) and the spread of its
    start-up time ratios (measured.json's lowest and highest of the repeated runs), each
    with as many digits as the page gives."""
    said = flat("dynamic_cost/README.md")
    rows = measured_rows()
    spread = {(r["first"], r["second"]): (r["low"], r["high"])
              for r in json.loads((COST / "measured.json").read_text())["ratios"]}
    found = re.search(r"`-z now` against `-z lazy`: ([\d.]+) times the instructions", said)
    assert found
    now = found[1]

    def shown(value, text):
        return f"{value:.{len(text.split('.')[1])}f}" == text
    assert shown(rows["binding_now"]["instructions"] / rows["binding_lazy"]["instructions"], now)
    ranges = re.search(r"ratios from ([\d.]+) to ([\d.]+) for `-z now` against `-z lazy` and "
                       r"from ([\d.]+) to ([\d.]+) for RELA against RELR", said)
    assert ranges
    low, high = spread[("binding_lazy", "binding_now")]
    assert shown(low, ranges[1]) and shown(high, ranges[2])
    low, high = spread[("relr_relr", "relr_rela")]
    assert shown(low, ranges[3]) and shown(high, ranges[4])
    table = re.search(r"with `-z now` all 2,000 before `main`: about (\w+) times the "
                      r"instructions", said)
    assert table and table[1] == "ten" and 8 <= float(now) < 12
    assert "the program's instructions fall by more than half" in said
    assert rows["cxx_scripted"]["instructions"] < rows["cxx_exported"]["instructions"] / 2
