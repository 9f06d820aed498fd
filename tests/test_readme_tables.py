"""The tables and listings of the lessons' READMEs, read back from the files and from runs.

Each test parses a table out of a README and compares every cell with what the built file
holds or what the program prints, so that a wrong cell, planted or left behind by a change,
fails here.
"""

import re
import shutil

import pytest

from conftest import ROOT, TREE_LINKER, built, run
import test_call_binding as cb
import test_thread_local as tl
from test_startup import load_base as startup_load_base

# The lessons' READMEs show the default build, linked by GNU ld; where the other linkers
# differ, docs/linkers.md says so and the lessons' own tests check it in their trees.
pytestmark = pytest.mark.skipif(TREE_LINKER not in ("", "bfd"),
                                reason=f"linked by {TREE_LINKER} in this tree: the READMEs' "
                                       "tables show GNU ld's build (docs/linkers.md)")


def table_rows(relpath, header_start):
    """The rows (lists of cells, backquotes kept) of the table whose header line starts
    with ``header_start``."""
    lines = (ROOT / relpath).read_text().splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith(header_start))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    assert rows, (relpath, header_start)
    return rows


def fenced_after(relpath, marker):
    """The lines of the first fenced block after the line holding ``marker``."""
    text = (ROOT / relpath).read_text()
    at = text.index(marker)
    block = re.search(r"```[a-z]*\n(.*?)```", text[at:], re.S)
    return block[1]


# ---- call_binding: who wins, and what the file shows ----------------------------------------

WHOSE = {"library": cb.LIB, "preload": cb.PRELOAD, "program": cb.PROGRAM}


def call_binding_rows():
    rows = table_rows("call_binding/README.md", "| build (directory), flag |")
    return {re.match(r"`(\w+)`", r[0])[1]: r for r in rows}


def test_call_binding_table_names_every_build_once():
    assert sorted(call_binding_rows()) == sorted(cb.TABLE)


@pytest.mark.parametrize("variant", sorted(cb.TABLE))
def test_call_binding_cells_are_what_the_programs_print(variant):
    """The README's cells against the table that test_call_binding's test_who_wins checks
    against runs of callmain and callown (GNU ld, both architectures); here the table is
    compared with a run too, on x86-64."""
    row = call_binding_rows()[variant]
    cells = dict(zip(("none", "preload", "program"), row[1:4]))
    cwd = ROOT / "call_binding" / "x86_64"
    for interposer, cell in cells.items():
        who, value = (WHOSE[w.strip()] for w in cell.split("/"))
        assert (who, value) == cb.TABLE[variant][interposer], (variant, interposer)
        argv = ["./callown"] if interposer == "program" else ["./callmain"]
        extra = {"LD_LIBRARY_PATH": variant}
        if interposer == "preload":
            extra["LD_PRELOAD"] = "./libinterpose.so"
        done = run(argv, cwd=cwd, extra_env=extra)
        assert done.stdout == cb.report(who, value), (variant, interposer)


@pytest.mark.parametrize("variant", sorted(cb.PROPERTIES))
def test_call_binding_what_the_file_shows(variant, elf):
    shows = call_binding_rows()[variant][4]
    symbolic, jump_slot_who, glob_dat_value, visibility = cb.PROPERTIES[variant]
    e = elf(built(f"call_binding/x86_64/{variant}/libcalls.so"))
    kinds = {(r.type.removeprefix("R_X86_64_"), r.symbol) for r in e.relocations()}
    assert (("JUMP_SLOT", "who") in kinds) == jump_slot_who
    assert (("GLOB_DAT", "shared_value") in kinds) == glob_dat_value
    # The cell names a relocation exactly where the file has it ("neither relocation"
    # where it has none), SYMBOLIC where DT_FLAGS says so, PROTECTED where the symbols are.
    names_jump = "`JUMP_SLOT` for `who`" in shows
    names_glob = "`GLOB_DAT`" in shows
    assert (names_jump, names_glob) == (jump_slot_who, glob_dat_value), shows
    assert ("neither relocation" in shows) == (not jump_slot_who and not glob_dat_value)
    assert ("SYMBOLIC" in shows) == symbolic
    assert ("PROTECTED" in shows) == (visibility == "STV_PROTECTED")


# ---- thread_local: the models' table -----------------------------------------------------

MODEL_DIR = {"global dynamic": "global_dynamic", "local dynamic": "local_dynamic",
             "initial exec": "initial_exec", "TLS descriptors": "descriptors"}


def test_thread_local_table_rows_are_read_from_the_files():
    rows = table_rows("thread_local/README.md", "| model (directory) |")
    seen = set()
    for row in rows:
        model = next((d for name, d in MODEL_DIR.items() if row[0].startswith(name)), None)
        if model is None:
            assert row[0].startswith("local exec") and row[3] == "(programs only)"
            continue
        seen.add(model)
        static_tls = tl.MODELS["x86_64"][model][1]
        assert row[3] == ("yes" if static_tls else "no"), row
        # Every relocation type the cell names is one the built files hold (x86-64; i386).
        for arch, prefix in [("x86_64", "R_X86_64_"), ("i386", "R_386_")]:
            if model not in tl.MODELS[arch]:
                continue
            held = {t for t, _ in tl.MODELS[arch][model][0]}
            named = {n.removeprefix(prefix) for n in re.findall(r"`(R_[A-Z0-9_]+)`", row[1])
                     if n.startswith(prefix)}
            assert named and named <= held, (model, arch, named, held)
        calls = tl.MODELS["x86_64"][model][2]
        assert ("calls `__tls_get_addr`" in row[2]) == calls, row
    assert seen == set(tl.MODELS["x86_64"])


# ---- startup: four ways to link one program, the RELRO table, ./order -----------------------

def test_startup_four_ways_table_is_what_the_files_hold(elf):
    rows = table_rows("startup/README.md", "| file | type | INTERP |")
    assert [re.match(r"`(\w+)`", r[0])[1] for r in rows] == \
        ["auxv_nopie", "auxv_pie", "auxv_static", "auxv_staticpie"]
    for row in rows:
        name = row[0].strip("`")
        for arch in ["x86_64", "i386"]:
            e = elf(built(f"startup/{arch}/{name}"))
            assert row[1].startswith({"ET_EXEC": "EXEC", "ET_DYN": "DYN"}[e.type]), row
            assert ("PIE" in row[1]) == (e.type == "ET_DYN")
            assert row[2] == ("yes" if e.interp else "no"), row
            assert row[3] == ("yes" if "PT_DYNAMIC" in e.segment_types() else "no"), row
            base = re.search(r"at (0x[0-9a-f]+|0)(?: \(i386 (0x[0-9a-f]+)\))?", row[1])
            if base:
                where = base[2] if arch == "i386" and base[2] else base[1]
                assert startup_load_base(e) == int(where, 16), (name, arch)
            kinds = {re.sub(r"^R_(X86_64|386)_", "", r.type) for r in e.relocations()}
            for named in re.findall(r"\b(JUMP_SLOT|GLOB_DAT|RELATIVE|IRELATIVE)\b", row[4]):
                assert named in kinds, (name, arch, named, kinds)
            if "only" in row[4]:
                assert kinds == {"IRELATIVE"}, (name, arch, kinds)


def test_startup_got_table_is_what_the_programs_print():
    rows = table_rows("startup/README.md", "| program | linked with | GNU_RELRO |")
    for row in rows:
        name = row[0].strip("`")
        printed = run([f"./{name}"], cwd=ROOT / "startup" / "x86_64").stdout
        slot = re.search(r"getpid's slot: (\w+) at 0x[0-9a-f]+, page (\S+)", printed)
        assert row[3] == f"{slot[1]}, `{slot[2]}`", (name, printed)
        before = re.search(r"before the first call: (.*)", printed)[1]
        cell = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", row[4])   # a link reads as its text
        assert cell.replace("`", "") == before, (name, printed)


def test_startup_order_listing_is_what_order_prints():
    quoted = fenced_after("startup/README.md", "`./order`\n(in either directory) prints")
    for arch in ["x86_64", "i386"]:
        done = run(["./order"], cwd=ROOT / "startup" / arch)
        assert (done.returncode, done.stdout) == (0, quoted), arch


# ---- link_errors: the status the tour says a failed link gives ------------------------------

def test_a_failed_link_ends_make_with_the_status_the_tour_names(tmp_path):
    said = re.search(r"A failed link makes make end with status (\d+)",
                     (ROOT / "link_errors" / "tour.sh").read_text())
    assert said, "link_errors/tour.sh no longer names the status: update this test"
    for part in ["mk", "link_errors/02_dso_missing"]:
        shutil.copytree(ROOT / part, tmp_path / part, symlinks=True)
    shutil.copy(ROOT / "link_errors" / "case.mk", tmp_path / "link_errors" / "case.mk")
    done = run(["make", "-s", "broken"], cwd=tmp_path / "link_errors" / "02_dso_missing")
    assert "undefined reference to symbol 'b'" in done.stderr
    assert done.returncode == int(said[1])
