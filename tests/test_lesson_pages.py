"""Each lesson's page (<lesson>/README.md) read alone, as a learner who lands on it does.

Its listings, typed in order from the lesson's own directory in a copy of the built tree,
print what they show; its listing lines fit 80 columns (the tour's named exceptions
aside); it opens with one line that says what to run first, where its commands are typed,
which primer chapter it belongs to and how to read its listings; it links the glossary row
of each term at the term's first use, and names its exercises.

A listing is a fenced block whose "$ " lines are commands (a line ending in a backslash
goes on below); the lines after a command are what it prints, standard error included, as
on a terminal: "..." alone stands for lines left out, "..." inside a line for text left
out, a line "# ..." or a tail "  # ..." is a note, and "[exit status N]" is the status,
shown wherever it is not 0: a command shown without one must succeed. Each command runs in
the directory and with the exported variables the previous one left, as in one shell.
Process IDs, addresses and temporary names are compared masked.
"""

import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT, made_once_per_run, shared_once, wine_session_base
from test_docs import quoted_in, slug, without_code
from test_tour import too_wide, wide_exceptions

LESSONS = sorted(p.parent.name for p in ROOT.glob("*/tour.sh"))
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)
STATUS = re.compile(r"^\[exit status (\d+)\]$")


RECORDED = "# recorded: "


def recorded(text):
    """The page's recorded listings: [(the note that opens it, its lines)]. A listing that
    opens with "# recorded: COMMAND ..." is what COMMAND printed where it cannot be typed
    again here (as root, on two systems); the lesson's own test runs COMMAND and finds
    the listing in what it prints."""
    return [(block.split("\n", 1)[0], block.splitlines()[1:])
            for _lang, block in FENCE.findall(text) if block.startswith(RECORDED)]


def listings(text):
    """[(command, quoted lines, exit status or None)] for every command of the page's
    fenced blocks, in order (a recorded listing is not typed)."""
    steps = []
    for _lang, block in FENCE.findall(text):
        if block.startswith(RECORDED):
            continue
        lines = iter(block.splitlines())
        current = None
        for line in lines:
            if line.startswith("$ "):
                command = line[2:]
                while command.endswith("\\"):
                    command += "\n" + next(lines)
                current = [command, [], None]
                steps.append(current)
            elif current is None or re.match(r"^\s*# ", line):
                continue
            elif STATUS.match(line):
                current[2] = int(STATUS.match(line).group(1))
            else:
                current[1].append(line)
        # A block of printed lines with no command (quoted in the prose) is not typed.
    return [tuple(step) for step in steps]


VARYING = [
    (re.compile(r"/tmp/\S+"), "/tmp/TEMP"),                    # temporary files
    (re.compile(r"\b0x[0-9a-f]{5,16}\b"), "0xADDRESS"),        # run-time addresses
    (re.compile(r"^(\s*)\d+:(?=\s)"), r"\1PID:"),              # LD_DEBUG's process ID
]


def masked(lines):
    out = []
    for line in lines:
        for pattern, replacement in VARYING:
            line = pattern.sub(replacement, line)
        out.append(line)
    return out


@pytest.fixture(scope="session")
@made_once_per_run
def pages_tree(request):
    """One copy of the built checkout for every page of the run: each page types its
    commands in its own lesson's directory of it."""

    def make(path):
        shutil.copytree(ROOT, path / "tree", symlinks=True,
                        ignore=lambda d, names: [n for n in names if Path(d) == ROOT and n in (
                            ".git", ".linkers", ".archs", "tests", ".pytest_cache")])

    return shared_once(request.config, "lesson-pages-tree", make) / "tree"


SHELL = r"""
if [ -f "$3" ]; then . "$3"; fi
cd -- "$1" || exit 99
eval "$2"
status=$?
export -p > "$3.new" && mv "$3.new" "$3"
printf '%s' "$PWD" > "$4"
exit $status
"""


def type_in_order(steps, cwd, state, env=None):
    """Type STEPS as one shell would, from CWD; yields (command, printed lines, status)."""
    exports, where = state / "exports", state / "pwd"
    for command, _quoted, _status in steps:
        done = subprocess.run(["bash", "-c", SHELL, "bash", str(cwd), command, str(exports),
                               str(where)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL,
                              env=dict(BASE_ENV, HOME=str(state), **(env or {})),
                              timeout=600)
        printed = done.stdout.decode(errors="replace").splitlines()
        assert where.exists(), f"$ {command}\nended before it finished:\n" + "\n".join(printed)
        cwd = Path(where.read_text())
        where.unlink()
        yield command, printed, done.returncode


@pytest.mark.parametrize("lesson", LESSONS)
def test_typed_in_order_each_listing_prints_what_it_shows(lesson, pages_tree, tmp_path,
                                                         request):
    steps = listings((ROOT / lesson / "README.md").read_text())
    assert steps, f"{lesson}/README.md shows no command"
    env = {}
    if any("winerun boot" in command for command, _q, _s in steps):
        # The page boots a Wine prefix of its own; `winerun boot` copies the run's session
        # prefix (booted once for every Wine test) in a second instead of half a minute.
        env["WINERUN_PREFIX_FROM"] = str(wine_session_base(request.config) / "prefix")
    typed = type_in_order(steps, pages_tree / lesson, tmp_path, env)
    try:
        for (command, quoted, status), (_c, printed, got) in zip(steps, typed):
            shown = f"$ {command}\n(status {got}) printed:\n" + "\n".join(printed)
            if quoted:
                assert quoted_in(masked(quoted), masked(printed)), "quoted:\n" + \
                    "\n".join(quoted) + "\n" + shown
            # "[exit status N]" is shown wherever N is not 0.
            assert got == (status or 0), shown
    finally:
        leave_no_wine_behind(tmp_path / "exports")


def leave_no_wine_behind(exports):
    """A page that stopped half-way leaves its Wine prefix (and server) to the test."""
    found = re.search(r'^declare -x WINEPREFIX="(.*)"$', exports.read_text(), re.M) \
        if exports.exists() else None
    prefix = Path(found.group(1)) if found else None
    if prefix is None or not prefix.exists():
        return
    subprocess.run([str(ROOT / "tools" / "winerun"), "stop"], env=dict(
        BASE_ENV, WINEPREFIX=str(prefix)), capture_output=True, timeout=120)
    shutil.rmtree(prefix.parent if prefix.name == "prefix" else prefix, ignore_errors=True)


@pytest.mark.parametrize("text, steps", [
    ("```console\n$ a \\\n  b\nout\n# note\n[exit status 2]\n$ c\n```\n",
     [("a \\\n  b", ["out"], 2), ("c", [], None)]),
    ("```\nplain printed lines\n```\n```sh\n$ x\n```\n", [("x", [], None)]),
    ("```console\n# recorded: sudo ./x\n# on A\n$ y\nout\n```\n```sh\n$ z\n```\n",
     [("z", [], None)]),
], ids=["continuation-note-status", "printed-block-skipped", "recorded-not-typed"])
def test_listings_are_read_as_the_module_says(text, steps):
    assert listings(text) == steps


def test_typing_carries_directory_and_exports_over(tmp_path):
    (tmp_path / "sub").mkdir()
    steps = [("cd sub && export WORD=kept", [], None), ("pwd; echo $WORD", [], None)]
    out = list(type_in_order(steps, tmp_path, tmp_path))
    assert out[1][1] == [str(tmp_path / "sub"), "kept"]


# ---------------------------------------------------------------------------------------
# Width, the opening line, the glossary, the exercises


def listing_lines(text):
    return [line for _lang, block in FENCE.findall(text) for line in block.splitlines()]


@pytest.mark.parametrize("page", [f"{lesson}/README.md" for lesson in LESSONS] + ["README.md"])
def test_listing_lines_fit_80_columns(page):
    wide = too_wide("\n".join(listing_lines((ROOT / page).read_text())), wide_exceptions())
    assert not wide, "\n".join(f"{len(line.expandtabs())}: {line}" for line in wide)


def opening(text):
    """The page's first paragraph after its title."""
    return text.split("\n\n", 2)[1]


@pytest.mark.parametrize("lesson", LESSONS)
def test_the_page_opens_with_where_to_start(lesson):
    text = (ROOT / lesson / "README.md").read_text()
    first = " ".join(opening(text).split())
    assert "make deps" in first or "../README.md#what-the-machine-needs" in first, first
    if "make deps" in first:
        # `make deps` has its rule in the top Makefile only, and installs as root.
        deps = next(s for s in sentences(first) if "make deps" in s)
        assert "from the top of the checkout" in deps and "root" in deps, deps
    assert f"`{lesson}/`" in first and "in order" in first, first
    assert re.search(r"\]\(\.\./docs/primer\.md#[\w-]+\)", first), first
    assert "](../README.md#reading-the-tour-and-the-listings)" in first, first
    if (ROOT / lesson / "exercises").is_dir():
        assert "](exercises/)" in text, "the page does not lead to its exercises/"


def sentences(paragraph):
    return re.split(r"(?<=[.:;!?])\s+(?=[A-Z(`*])", " ".join(paragraph.split()))


# A path written from the top of the checkout: the suite's tools/ or a lesson's directory.
TOP_PATH = re.compile(r"(?<![\w./$-])((?:tools|%s)/[\w.+-][\w./+-]*)" % "|".join(LESSONS))


def is_command(span, path):
    """Whether a code span types PATH as a command: with arguments (or after sudo), or
    a script on its own."""
    if re.match(r"^(sudo\s+)?(\w+=\S*\s+)*%s\s+\S" % re.escape(path), span.strip()):
        return True
    found = ROOT / path
    return found.is_file() and found.stat().st_mode & 0o111 and \
        found.read_bytes()[:2] == b"#!"


def commands_from_the_top(lesson, text):
    """The command paths of a page's prose and listings that do not resolve from the
    lesson's directory (where the page says its commands are typed), unless the sentence
    says they are typed from the top of the checkout."""
    wrong = []
    prose = re.sub(r"<!--.*?-->", "", without_code(text), flags=re.S)
    for paragraph in re.split(r"\n\s*\n", prose):
        for sentence in sentences(paragraph):
            if re.search(r"from the top", sentence, re.I):
                continue
            for span in re.findall(r"`([^`]+)`", sentence):
                for match in TOP_PATH.finditer(span):
                    path = match.group(1).rstrip(".")
                    if is_command(span, path) and not (ROOT / lesson / path).exists():
                        wrong.append(f"`{span}` in: {sentence}")
    for command, _quoted, _status in listings(text):
        for match in TOP_PATH.finditer(command):
            if not (ROOT / lesson / match.group(1)).exists():
                wrong.append(f"$ {command}")
    return wrong


@pytest.mark.parametrize("lesson", LESSONS)
def test_commands_in_the_text_are_typed_from_where_the_page_says(lesson):
    """A page says its commands are typed in its lesson's directory: `tools/tour` or
    `lto/linkers` in its prose fails there (`../tools/tour`, `./linkers`), unless the
    sentence says it is typed from the top of the checkout."""
    wrong = commands_from_the_top(lesson, (ROOT / lesson / "README.md").read_text())
    assert not wrong, "\n".join(wrong)


@pytest.mark.parametrize("text, wrong", [
    ("Run `tools/tour lto` to see it.\n", 1),
    ("From the top of the checkout, `tools/tour lto` shows it.\n", 0),
    ("Run `../tools/tour lto`. Then `./linkers --write`.\n", 0),
    ("`lto/linkers --check` compares.\n", 1),
    ("```console\n$ sudo tools/check-debian13\n```\n", 1),
    ("The file `lto/README.md` is this page.\n", 0),
], ids=["tools", "from-the-top", "relative", "lesson-script", "listing", "a-file-named"])
def test_commands_from_the_top_are_found(text, wrong):
    assert len(commands_from_the_top("lto", text)) == wrong


# A glossary term, as a page's prose writes it, and the glossary's anchor for its row.
TERMS = [
    (r"\bNEEDED\b", "needed"),
    (r"\bSONAME\b", "soname"),
    (r"\b(DT_)?(RPATH|RUNPATH)\b", "rpath-runpath"),
    (r"\bGOT\b", "got"),
    (r"\bPLT\b", "plt"),
    (r"\bTEXTREL\b|\btext relocations?\b", "text-relocation"),
    (r"\b[Ll]azy binding\b", "lazy-binding"),
    (r"\$ORIGIN\b", "origin"),
    (r"\bRTLD_GLOBAL\b", "rtld-global"),
    (r"\b[Ss]copes?\b(?!/)", "scope"),
    (r"\bstatic TLS block\b", "static-tls-block"),
    (r"\bvDSO\b", "vdso"),
    (r"\bIFUNC\b", "ifunc"),
    (r"\bDSO\b(?! missing)", "dso"),
    (r"\b[Tt]he emulator\b|\bqemu\b", "emulator"),
    (r"\blinux-gate\.so\.1\b", "vdso"),
    (r"\bLD_PRELOAD\b", "ld-preload"),
    (r"\bglibc-hwcaps\b", "glibc-hwcaps"),
    (r"\b[Ss]anitizer(?:'s)?\s+run-time\b", "sanitizer-run-time"),
    (r"\b[Ss]ecure[-\s]execution\s+mode\b", "secure-execution-mode"),
    (r"\bstatic-pie\b", "static-pie"),
]


def glossary_anchors():
    return set(re.findall(r'<a id="([\w-]+)"></a>', (ROOT / "docs" / "glossary.md").read_text()))


def test_every_term_has_its_row_in_the_glossary():
    assert {anchor for _term, anchor in TERMS} <= glossary_anchors()


LINK = re.compile(r"\[([^\[\]]+)\]\(([^)\s]+)\)")


@pytest.mark.parametrize("lesson", LESSONS)
def test_each_glossary_term_links_its_row_at_first_use(lesson):
    text = without_code((ROOT / lesson / "README.md").read_text())
    text = text.split("\n", 1)[1]                          # not the title
    links = [(m.start(1), m.end(1), m.group(2)) for m in LINK.finditer(text)]
    targets = [(m.start(2), m.end(2)) for m in LINK.finditer(text)]
    for term, anchor in TERMS:
        first = next((m for m in re.finditer(term, text)
                      if not any(a <= m.start() < b for a, b in targets)), None)
        if first is None:
            continue
        around = [target for a, b, target in links if a <= first.start() < b]
        assert around and around[0].endswith(f"glossary.md#{anchor}"), \
            f"{lesson}: the first {first.group(0)!r} does not link glossary.md#{anchor}: " \
            + text[max(0, first.start() - 60):first.end() + 20]


def test_the_front_door_explains_the_listings():
    front = (ROOT / "README.md").read_text()
    assert "reading-the-tour-and-the-listings" in {
        slug(h) for h in re.findall(r"^#+ (.*)$", front, re.M)}
    section = front.split("## Reading the tour and the listings", 1)[1].split("\n## ", 1)[0]
    for convention in ("$ ", "...", "# ", "[exit status", RECORDED.strip()):
        assert convention in section, convention


# ---------------------------------------------------------------------------------------
# A learner's measurement leaves the committed reference alone


def test_make_measure_writes_beside_the_reference_and_git_sees_nothing(tmp_path):
    """`make measure` in dynamic_cost/ writes this machine's figures to files git ignores;
    the committed Debian 12 reference (measured.md, measured.json) stays as it is."""
    if not shutil.which("valgrind"):
        pytest.skip("valgrind is not installed (make deps installs it)")
    clone = tmp_path / "clone"
    # The lesson as built in the checkout (its times kept, so that make finds it up to
    # date), in a git repository of its own that holds the checkout's tracked files.
    for part in ("dynamic_cost", "mk"):
        shutil.copytree(ROOT / part, clone / part, symlinks=True)
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--", "dynamic_cost",
                             "mk"], capture_output=True, check=True).stdout
    tracked = [n for n in listed.decode().split("\0") if n]
    git = ["git", "-C", str(clone), "-c", "user.name=learner", "-c", "user.email=l@example"]
    subprocess.run(git + ["init", "-q"], check=True, capture_output=True)
    subprocess.run(git + ["add", "--", *tracked], check=True, capture_output=True)
    subprocess.run(git + ["commit", "-qm", "a clone"], check=True, capture_output=True)
    status = [*git, "status", "--porcelain", "--untracked-files=all"]
    before = subprocess.run(status, capture_output=True, text=True, check=True).stdout
    done = subprocess.run(["make", "-s", "-j2", "-C", "dynamic_cost", "measure",
                           "MEASURE_ARGS=--short relr"], cwd=clone, env=BASE_ENV,
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    here = (clone / "dynamic_cost" / "measured-here.md").read_text()
    assert ".relr.dyn" in here and (clone / "dynamic_cost" / "measured-here.json").is_file()
    after = subprocess.run(status, capture_output=True, text=True, check=True).stdout
    assert after == before == "", after
    # The reference is written only when asked for by name, and only whole.
    refused = subprocess.run(["./measure", "--write", "--reference", "--short"],
                             cwd=clone / "dynamic_cost", env=BASE_ENV, capture_output=True,
                             text=True, timeout=120)
    assert refused.returncode != 0 and "whole measurement" in refused.stderr
    assert subprocess.run(git + ["status", "--porcelain"], capture_output=True, text=True,
                          check=True).stdout == ""


@pytest.mark.parametrize("missing, hint", [
    ("measured.json", "git checkout measured.json brings the committed reference back; "
                      "make measure-reference measures it again"),
], ids=["reference"])
def test_the_charts_without_their_figures_say_what_writes_them(missing, hint, tmp_path):
    """`./measure --plot` draws from the committed reference: without it, the tool names
    what brings that file back (not `make measure`, which writes this machine's figures)."""
    lesson = tmp_path / "dynamic_cost"
    lesson.mkdir()
    shutil.copy2(ROOT / "dynamic_cost" / "measure", lesson)
    done = subprocess.run(["./measure", "--plot"], cwd=lesson, env=BASE_ENV,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode != 0 and not (lesson / "ladder.svg").exists()
    assert done.stderr.strip() == \
        f"measure: cannot read {missing}: No such file or directory ({hint})", done.stderr
