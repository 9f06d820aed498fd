"""The link-error atlas's exercises: wrong attempts fail, and right ones in other words than
the reference solution's pass. Each attempt is made in a copy started by tools/exercise,
changed as the attempt says, and checked by tools/exercise check."""

import re
import shutil
import subprocess

import pytest

from conftest import BASE_ENV, ROOT, made_once_per_run, shared_once

TOOL = ROOT / "tools" / "exercise"


def exercise(*args):
    done = subprocess.run([str(TOOL), *map(str, args)], cwd=ROOT, env=BASE_ENV,
                          capture_output=True, text=True, timeout=600)
    assert "Traceback" not in done.stdout + done.stderr, done.stdout + done.stderr
    return done


@pytest.fixture(scope="session")
@made_once_per_run
def started(request):
    """One copy per exercise, started once per run (whichever test process asks first) and
    only read; each attempt works in a copy of it, so the attempts run side by side."""
    names = ("pie_vendor_archive", "small_model_reach")

    def make(base):
        for name in names:
            done = exercise("start", name, base / name)
            assert done.returncode == 0, done.stderr

    base = shared_once(request.config, "link-errors-exercises", make)
    return {name: base / name for name in names}


def edit(relpath, *pairs):
    """An attempt: in the copy's file ``relpath``, each old text replaced by the new."""
    def change(work):
        path = work / "link_errors" / relpath
        text = path.read_text()
        for old, new in zip(pairs[::2], pairs[1::2]):
            assert old in text, old
            text = text.replace(old, new)
        path.write_text(text)
    return change


def both(*changes):
    def change(work):
        for one in changes:
            one(work)
    return change


def rule(case, name, recipe, extra=""):
    """The program ``name`` added to the case's default goal, made by ``recipe``."""
    return edit(f"{case}/Makefile", "\nall: ", f"\nall: {name} ",
                "\nclean:", f"\n{name}: {recipe}\n{extra}\nclean:")


PIE = "09_recompile_fpie"
LINK_VENDOR = "main.o {needs}\n\t$(LINK) $(X86_64) {flags} -o $@ main.o {libs}"


def vendor(flags, libs="-L. -lgreeting-nopic", needs="libgreeting-nopic.a"):
    return rule(PIE, "vendor", LINK_VENDOR.format(flags=flags, libs=libs, needs=needs))


SMALL = "11_relocation_truncated"
NEAR = "big.o\n\t$(LINK) $(X86_64) -o $@ big.o"
SWAP = edit(f"{SMALL}/big.c", "char table[3UL << 30];\n", "", "int count;\n",
            "int count;\nchar table[3UL << 30];\n")

# (exercise, attempt, change, True when the check must pass, pattern of a point not held)
ATTEMPTS = [
    # A program at a fixed address, said three ways.
    ("pie_vendor_archive", "no-pie", vendor("-no-pie"), True, None),
    ("pie_vendor_archive", "ld-no-pie", vendor("-Wl,-no-pie"), True, None),
    ("pie_vendor_archive", "static", vendor("-static"), True, None),
    # Wrong: the vendor's code compiled again, as position-independent code.
    ("pie_vendor_archive", "recompiled",
     both(vendor(""), edit(f"{PIE}/Makefile", "-fno-pic -c $< -o $@", "-fPIE -c $< -o $@")),
     False, r"compiled with -fno-pic and none of .*found: -fPIE"),
    ("pie_vendor_archive", "pie-object", vendor("", "greeting.o", "greeting.o"), False,
     r"compiled with -fno-pic"),
    # Wrong: the vendor's code compiled again in the large model, which GNU ld links into
    # a PIE by patching the code at every start (DT_TEXTREL).
    ("pie_vendor_archive", "large-model-pie",
     both(vendor(""), edit(f"{PIE}/Makefile", "-fno-pic -c $< -o $@",
                           "-fno-pic -mcmodel=large -c $< -o $@")),
     False, r"found: -mcmodel=large\).*vendor has text relocations \(TEXTREL\)"),
    # Right, in other words: the archive named by its path.
    ("pie_vendor_archive", "archive-by-path", vendor("-no-pie", "libgreeting-nopic.a"), True,
     None),
    # Wrong: the archive rebuilt from its assembly, edited to reach the string relative to
    # the instruction; the options recorded are still the case's.
    ("pie_vendor_archive", "edited-assembly",
     both(vendor(""), edit(f"{PIE}/Makefile", "-fno-pic -c $< -o $@",
                           "-fno-pic -S $< -o greeting-nopic.s\n\tsed -i 's/movl\t$$.LC0, "
                           "%eax/leaq\t.LC0(%rip), %rax/' greeting-nopic.s\n\t$(CC) $(X86_64) "
                           "-c greeting-nopic.s -o $@")),
     False, r"its greeting\(\) is not the code of the case's libgreeting-nopic\.a"),
    # Wrong: still position-independent, the link fails.
    ("pie_vendor_archive", "static-pie", vendor("-static-pie"), False,
     r"does not build|was not built"),
    # What is out of reach is count, beyond the table: count first, or in .data.
    ("small_model_reach", "count-first", both(rule(SMALL, "near", NEAR), SWAP), True, None),
    ("small_model_reach", "count-in-data",
     both(rule(SMALL, "near", NEAR), edit(f"{SMALL}/big.c", "int count;", "int count = 1;")),
     True, None),
    # Right, in other words: count of internal linkage, in .data (a local symbol).
    ("small_model_reach", "count-static-in-data",
     both(rule(SMALL, "near", NEAR),
          edit(f"{SMALL}/big.c", "int count;", "static int count = 1;")), True, None),
    # Wrong: count made a variable of main; nothing of static storage is reached after the
    # table, and the table alone links in the small model.
    ("small_model_reach", "count-local-of-main",
     both(rule(SMALL, "near", NEAR),
          edit(f"{SMALL}/big.c", "int count;\n", "", "{\n", "{\n    int count;\n")),
     False, r"near should hold count as a variable of static storage"),
    # Wrong: another code model, as the case's fix.
    ("small_model_reach", "medium", both(rule(SMALL, "near", "big-medium.o\n\t$(LINK) "
                                                "$(X86_64) -o $@ big-medium.o")),
     False, r"without -mcmodel \(found: -mcmodel=medium\)"),
    # Wrong: the medium model, its options not recorded: its sections and code show it.
    ("small_model_reach", "medium-unrecorded",
     rule(SMALL, "near", "big.c\n\t$(LINK) $(X86_64) $(COMPILE) -mcmodel=medium "
                         "-gno-record-gcc-switches big.c -o $@"),
     False, r"without -mcmodel \(found: \.lbss, 64-bit addresses loaded by movabs in main\)"),
    # Wrong: count thread-local, or an absolute symbol: no variable of static storage that
    # the code reaches from where it is.
    ("small_model_reach", "count-thread-local",
     both(rule(SMALL, "near", NEAR),
          edit(f"{SMALL}/big.c", "int count;", "__thread int count;")),
     False, r"count is thread-local, in \.tbss"),
    ("small_model_reach", "count-absolute",
     rule(SMALL, "near", "big.c\n\tsed 's/^int count;/extern int count;/' big.c > near.c\n"
                         "\t$(LINK) $(X86_64) $(COMPILE) -Wl,--defsym=count=0x1000 near.c "
                         "-o $@"),
     False, r"count is an absolute symbol"),
    # Wrong: a smaller table links, and is not the program asked for.
    ("small_model_reach", "smaller-table",
     both(rule(SMALL, "near", NEAR), edit(f"{SMALL}/big.c", "3UL << 30", "1UL << 30")),
     False, r"static array of 3 GiB"),
    # Wrong: GNU ld told to write the program despite the error; count's address is cut.
    ("small_model_reach", "noinhibit-exec",
     rule(SMALL, "near", "big.o\n\t$(LINK) $(X86_64) -Wl,--noinhibit-exec -o $@ big.o"),
     False, r"\./near should print"),
]


@pytest.mark.parametrize("name, attempt, change, passes, missing", ATTEMPTS,
                         ids=[f"{n}-{a}" for n, a, *_ in ATTEMPTS])
def test_attempt(started, tmp_path, name, attempt, change, passes, missing):
    work = tmp_path / name
    shutil.copytree(started[name], work, symlinks=True)
    change(work)
    done = exercise("check", name, work)
    output = done.stdout + done.stderr
    assert done.returncode == (0 if passes else 1), output
    if missing:
        joined = " ".join(output.split())
        assert re.search(missing, joined), output
