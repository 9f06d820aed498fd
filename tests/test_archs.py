"""The demonstrations on AArch64 and RISC-V (make ARCH=aarch64|riscv64) and the table of
six lessons on four processors (tools/arch-table, docs/arch-table.md).

The checkout's own build never reads the processor switch; one list says which
demonstrations another processor's tree builds and why the others are left out; the
table in docs/arch-table.md is what the compilers make of the probes; the programs of a
processor's tree start from their directories as the i386 ones do. The checks that need
the cross tool chains skip, naming the command that installs them, where it is missing."""

import functools
import os
import re
import subprocess
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT, TREE_ARCH, run

ARCHS = ["aarch64", "riscv64"]
INSTALL = "make ARCH={0} (as root; it runs tools/install-arch-deps {0})"


def make_print(*names, cwd=ROOT, makefile="Makefile", args=(), env=None):
    """Variables as make sees them after reading ``makefile`` in ``cwd``."""
    text = "".join(f"$(info {n}=$({n}))\n" for n in names) + "print-vars: ;@:\n"
    done = subprocess.run(["make", "-s", "--no-print-directory", "-f", makefile, "-f", "-",
                           *args, "print-vars"], input=text, cwd=cwd,
                          env=env or BASE_ENV, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return dict(l.split("=", 1) for l in done.stdout.splitlines() if "=" in l)


def cross_gcc(arch):
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.environ.get("HOME", "/root"),
                                                             ".cache")
    root = Path(cache) / "linkdemo/cross" / arch / "root"
    recorded = ROOT / ".archs" / arch / ".arch-toolchain"
    if not root.is_dir() and recorded.is_file():
        root = Path(recorded.read_text().strip())
    major = subprocess.run(["gcc", "-dumpversion"], capture_output=True, text=True,
                           check=True).stdout.strip().split(".")[0]
    return root / "usr/bin" / f"{arch}-linux-gnu-gcc-{major}"


# ---------------------------------------------------------------------------------------
# The switch


@pytest.mark.parametrize("env_arch", [None, "aarch64", "x86_64"])
def test_checkout_build_ignores_the_switch(env_arch):
    """Outside a processor's tree the compilers and flags are the host's, whatever ARCH the
    environment holds (only ARCH on make's command line counts, and it goes to the tree)."""
    if TREE_ARCH:
        pytest.skip(f"this is the {TREE_ARCH} tree")
    env = dict(BASE_ENV, **({"ARCH": env_arch} if env_arch else {}))
    got = make_print("CXX", "CC", "I386", "X86_64", cwd=ROOT / "baseline", env=env)
    assert got == {"CXX": "g++", "CC": "gcc", "I386": "-m32", "X86_64": "-m64"}


@pytest.mark.parametrize("where, args, message", [
    ("baseline", ["ARCH=aarch64"],
     "this tree is built for this machine only; run `make ARCH=aarch64` at the top of the "
     "checkout, it builds in .archs/aarch64/"),
    (".", ["ARCH=sparc64"], "ARCH='sparc64': not a processor this suite builds for"),
    (".", ["ARCH=aarch64", "LINKER=gold"], "one at a time"),
])
def test_switch_refuses_what_it_cannot_build(where, args, message):
    if TREE_ARCH:
        pytest.skip(f"this is the {TREE_ARCH} tree")
    done = subprocess.run(["make", "-n", *args], cwd=ROOT / where, env=BASE_ENV,
                          capture_output=True, text=True)
    assert done.returncode == 2 and message in done.stderr, done.stderr


def test_switch_builds_in_the_processors_own_tree():
    """make -n ARCH=aarch64 shows the install step, then the goal made in .archs/aarch64."""
    if TREE_ARCH:
        pytest.skip(f"this is the {TREE_ARCH} tree")
    if not (ROOT / ".archs/aarch64/.arch-toolchain").exists():
        pytest.skip(f"the aarch64 tree is not made (make -n runs the make inside it): "
                    f"run {INSTALL.format('aarch64')}")
    done = subprocess.run(["make", "-n", "ARCH=aarch64", "test"], cwd=ROOT, env=BASE_ENV,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    # make -n still runs the make inside the tree, which lists its own recipes after these.
    assert done.stdout.splitlines()[:3] == [
        "tools/install-arch-deps aarch64", "tools/arch-tree aarch64 >/dev/null",
        "make --no-print-directory -C .archs/aarch64 test"]


def test_one_list_places_every_demonstration():
    """Each demonstration is either built on AArch64 and RISC-V or left out with a reason."""
    top = make_print("SUBSYSTEMS", "ARCH_SUBSYSTEMS", "ARCH_LEFT_OUT", makefile="Makefile",
                     cwd=ROOT)
    every = top["SUBSYSTEMS"].split()
    if TREE_ARCH:
        every = every + top["ARCH_LEFT_OUT"].split()
    built, left = top["ARCH_SUBSYSTEMS"].split(), top["ARCH_LEFT_OUT"].split()
    assert not set(built) & set(left)
    assert sorted(built + left) == sorted(every)
    whys = make_print(*[f"ARCH_WHY.{n}" for n in left], cwd=ROOT)
    assert all(len(whys[f"ARCH_WHY.{n}"].split()) >= 8 for n in left), whys


# ---------------------------------------------------------------------------------------
# The four-processor table


@functools.lru_cache(maxsize=None)
def generated_table(tmp):
    out = Path(tmp) / "arch-table.md"
    done = subprocess.run(["nice", "/usr/bin/python3", str(ROOT / "tools/arch-table"),
                           "--write", str(out)], cwd=ROOT, env=BASE_ENV, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    return out.read_text()


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    missing = [a for a in ARCHS if not cross_gcc(a).exists()]
    if missing:
        pytest.skip("no cross compiler for " + ", ".join(missing) + ": run "
                    + "; ".join(INSTALL.format(a) for a in missing))
    return generated_table(str(tmp_path_factory.mktemp("arch-table")))


def rows(text, title):
    """{field: [i386, x86-64, aarch64, riscv64]} of one lesson's table."""
    section = text.split(f"## {title}", 1)[1].split("\n## ", 1)[0]
    out = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 5 and cells[0] and not cells[0].startswith("---"):
            out[cells[0]] = cells[1:]
    return out


def test_committed_table_is_what_the_compilers_make(table):
    committed = (ROOT / "docs/arch-table.md").read_text()
    made_with = re.search(r"with GCC (\d+)", committed).group(1)
    if made_with != re.search(r"with GCC (\d+)", table).group(1):
        pytest.skip(f"docs/arch-table.md was made with GCC {made_with}; this tool chain "
                    "differs (its values are checked by the other tests)")
    assert committed == table, "docs/arch-table.md is stale: run make arch-table"


@pytest.mark.parametrize("title, field, expected", [
    ("A call through the PLT", "linked file",
     ["R_386_JUMP_SLOT", "R_X86_64_JUMP_SLOT", "R_AARCH64_JUMP_SLOT", "R_RISCV_JUMP_SLOT"]),
    ("A call through the PLT", "code",
     ["jmp push jmp", "jmp push jmp", "adrp ldr add br", "auipc ld jalr nop"]),
    ("A call through the PLT", "object file",
     [None, None, None, "R_RISCV_CALL_PLT"]),
    ("A reference to a library's variable", "object file",
     [None, None, "R_AARCH64_ADR_GOT_PAGE R_AARCH64_LD64_GOT_LO12_NC",
      "R_RISCV_GOT_HI20 R_RISCV_PCREL_LO12_I"]),
    ("A copy relocation", "linked file",
     ["R_386_COPY", "R_X86_64_COPY", "R_AARCH64_COPY", "R_RISCV_COPY"]),
    ("A versioned symbol", "linked file",
     [r"lib_func@LESSON_1.0 puts@GLIBC_2.0"] + [None] * 3),
])
def test_table_cells(table, title, field, expected):
    got = rows(table, title)[field]
    for cell, want in zip(got, expected):
        if want is not None:
            assert cell == want


def test_text_relocation_only_where_the_link_editor_allows_it(table):
    """i386 keeps the absolute reference in the code and marks the library DT_TEXTREL; the
    x86-64, AArch64 and RISC-V link editors refuse the link and say to use -fPIC."""
    linked = rows(table, "A text relocation")["linked file"]
    assert linked[0].endswith("DT_TEXTREL")
    assert all(c.startswith("link refused:") and c.endswith("recompile with -fPIC")
               for c in linked[1:]), linked


# ---------------------------------------------------------------------------------------
# The programs of a processor's tree


@pytest.mark.parametrize("arch", ARCHS)
def test_programs_start_from_a_shell(arch):
    """dupclient of the processor's tree, started from clientApp as the i386 one is, takes
    its libraries through the relative RPATH and prints what the i386 one prints; its
    LD_DEBUG output is that processor's loader's."""
    tree = ROOT / ".archs" / arch
    program = tree / "duplicate_symbols/clientApp/dupclient"
    if TREE_ARCH:
        pytest.skip(f"this is the {TREE_ARCH} tree")
    if not program.exists():
        pytest.skip(f"the {arch} tree is not built: run {INSTALL.format(arch)}")
    own = run(["./dupclient"], cwd=tree / "duplicate_symbols/clientApp")
    reference = run(["./dupclient"], cwd=ROOT / "duplicate_symbols/clientApp")
    assert (own.stdout, own.returncode) == (reference.stdout, reference.returncode)
    debug = run(["./dupclient"], cwd=tree / "duplicate_symbols/clientApp",
                extra_env={"LD_DEBUG": "libs"})
    assert "find library=libfirst.so.1" in debug.stderr
    assert "/lib/libc.so.6" in debug.stderr   # the processor's C library, from its prefix


# The primer's table (chapter 9): each row is a row of the generated table.
PRIMER_ROWS = {
    "a call: object file": ("A call through the PLT", "object file"),
    "a call: linked file": ("A call through the PLT", "linked file"),
    "a call: PLT stub": ("A call through the PLT", "code"),
    "a library's variable: object file": ("A reference to a library's variable", "object file"),
    "a library's variable: linked file": ("A reference to a library's variable", "linked file"),
    "a library's variable: code": ("A reference to a library's variable", "code"),
    "a copy relocation": ("A copy relocation", "linked file"),
    "thread-local: linked file": ("Thread-local access", "linked file"),
    "a versioned symbol": ("A versioned symbol", "linked file"),
}


def test_primer_quotes_the_table(table):
    chapter = (ROOT / "docs/primer.md").read_text().split("## 14. Same lesson, four", 1)[1]
    quoted = {}
    for line in chapter.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 5 and cells[0] in PRIMER_ROWS:
            quoted[cells[0]] = cells[1:]
    assert sorted(quoted) == sorted(PRIMER_ROWS)
    for label, (title, field) in PRIMER_ROWS.items():
        assert quoted[label] == rows(table, title)[field], label


# ---------------------------------------------------------------------------------------
# The comparison's report


def junit(cases):
    body = "".join(
        f'<testcase classname="tests.test_demo" name="{name}">{inner}</testcase>'
        for name, inner in cases)
    return f'<?xml version="1.0"?><testsuites><testsuite>{body}</testsuite></testsuites>'


def test_comparison_reports_each_difference_with_its_reason(tmp_path):
    """From the junit files of a run: the rows that hold everywhere are not listed, each
    difference is grouped under its reason, one matching no reason says so, and the same
    results give the same report and the same Markdown twice."""
    cache = '<failure message="m">E       assert [] == ["libwestro.so.1"]</failure>'
    odd = '<failure message="m">E       assert 7 == 8</failure>'
    (tmp_path / "reference.xml").write_text(junit([("test_same", ""), ("test_cache_list", ""),
                                                    ("test_odd", "")]))
    (tmp_path / "aarch64.xml").write_text(junit([("test_same", ""), ("test_cache_list", cache),
                                                  ("test_odd", odd)]))
    reports = []
    for n in (1, 2):
        md = tmp_path / f"archs{n}.md"
        done = subprocess.run(["/usr/bin/python3", str(ROOT / "tools/compare-archs"),
                               "--from-results", "--results", str(tmp_path), "--archs",
                               "aarch64", "--markdown", str(md)], cwd=ROOT, env=BASE_ENV,
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        reports.append((done.stdout, md.read_text()))
    assert reports[0] == reports[1]
    out = reports[0][0]
    assert "Checks that hold: i386/x86-64 3 of 3, aarch64 1 of 3" in out
    assert "Differ (1): the cache is written by the host's ldconfig" in out
    assert "Differ (1): not explained\n  test_demo::test_odd" in out
    assert "test_same" not in out


def test_tour_section_retypes_to_the_same_lines(tmp_path):
    """tools/tour archs, once both trees are built: every command it prints, typed again in
    its directory, prints the lines it showed."""
    from test_tour import mask, parse, run_tour, tour_env, trimmed
    for arch in ARCHS:
        if TREE_ARCH:
            pytest.skip(f"this is the {TREE_ARCH} tree")
        if not (ROOT / ".archs" / arch / "duplicate_symbols/clientApp/dupclient").exists():
            pytest.skip(f"the {arch} tree is not built: run {INSTALL.format(arch)}")
    env = tour_env(tmp_path)
    done = run_tour(["archs"], env, timeout=300)
    assert done.returncode == 0 and "!!" not in done.stdout, done.stdout + done.stderr
    assert all(len(line) <= 80 for line in done.stdout.splitlines())
    steps = parse(done.stdout)
    assert len(steps) >= 5
    for step in steps:
        again = subprocess.run(["bash", "-c", step.command], cwd=step.cwd,
                               env=dict(env, LC_ALL="C", **step.exports),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=300)
        shown, typed = trimmed(step.output), trimmed(again.stdout.splitlines())
        if step.varies:
            shown, typed = mask(shown), mask(typed)
        assert (typed, again.returncode) == (shown, step.status or 0), step.command


# ---------------------------------------------------------------------------------------
# Steps of a built lesson that one processor's tree leaves out


def test_each_step_left_out_is_built_here_and_not_there():
    """ARCH_LEFT_OUT_STEPS.<arch> names files of lessons the trees build, each with its
    reason; the checkout builds each one, and a built tree of that processor does not."""
    names = make_print("ARCH_SUBSYSTEMS", *[f"ARCH_LEFT_OUT_STEPS.{a}" for a in ARCHS],
                       cwd=ROOT)
    for arch in ARCHS:
        steps = names[f"ARCH_LEFT_OUT_STEPS.{arch}"].split()
        whys = make_print(*[f"ARCH_WHY.{s}" for s in steps], cwd=ROOT) if steps else {}
        for step in steps:
            lesson, name = step.split("/", 1)[0], step.rsplit("/", 1)[1]
            assert lesson in names["ARCH_SUBSYSTEMS"].split(), step
            assert len(whys[f"ARCH_WHY.{step}"].split()) >= 8, step
            if TREE_ARCH:
                continue
            assert list((ROOT / lesson).rglob(name)), f"{step}: the checkout builds none"
            tree = ROOT / ".archs" / arch / lesson
            if tree.is_dir():
                assert not list(tree.rglob(name)), f"{step}: built in the {arch} tree"


def test_comparison_gives_a_skip_its_own_reason(tmp_path):
    """A check that both trees skip, each naming itself in its message, is one row under
    the message's reason; a skip on one side only with a failure on the other is not."""
    skip = '<skipped message="not built for {0}: glibc has no rcrt1.o for {0}"/>'
    (tmp_path / "reference.xml").write_text(junit([("test_pie", ""), ("test_mixed", "")]))
    for arch, mixed in (("aarch64", '<failure message="m">E  assert 7 == 8</failure>'),
                        ("riscv64", skip.format("riscv64"))):
        (tmp_path / f"{arch}.xml").write_text(junit([("test_pie", skip.format(arch)),
                                                     ("test_mixed", mixed)]))
    done = subprocess.run(["/usr/bin/python3", str(ROOT / "tools/compare-archs"),
                           "--from-results", "--results", str(tmp_path), "--markdown",
                           str(tmp_path / "archs.md")], cwd=ROOT, env=BASE_ENV,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert ("Differ (1): glibc has no rcrt1.o for <arch>\n  test_demo::test_pie"
            in done.stdout), done.stdout
    assert "Differ (1): not explained\n  test_demo::test_mixed" in done.stdout
