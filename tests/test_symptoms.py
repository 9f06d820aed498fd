"""The symptom index (docs/symptoms.md): every message it quotes is one the suite prints.

Each row names a message, the command that prints it and the directory it is typed in. The
commands of one directory are typed one after the other, in a copy of the built tree made
once per run, and each must print its row's message; the lesson's README (its listings, the
link-error atlas's recorded table) must quote the message too, so that a learner who
searches the lesson's page for it finds it. A row recorded on another system (a program
built on Debian 13) is checked against its recording only.
"""

import re
import shutil
from collections import defaultdict
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT, made_once_per_run, shared_once
import subprocess

INDEX = ROOT / "docs" / "symptoms.md"
# A row printed only where the kernel starts no i386 program and `make deps` has not yet
# registered the emulator.
BEFORE_DEPS = "on a 64-bit-only kernel before `make deps`"
CODE = r"(?:``\s?(.+?)\s?``|`([^`]+)`)"
ROW = re.compile(rf"^\| {CODE} \| `([^`]+)` in `([\w/.]+)`"
                 rf"( \((?:recorded|{re.escape(BEFORE_DEPS)})[^|]*)? \| (.+?) \| (.+?) \|$")


def rows():
    found = []
    for line in INDEX.read_text().splitlines():
        match = ROW.match(line)
        if match:
            message = match.group(1) or match.group(2)
            found.append((message, match.group(3), match.group(4), match.group(5) or "",
                          match.group(6)))
    return found


ROWS = rows()


def pattern(message):
    """A quoted message as a pattern: "..." stands for any text."""
    return re.compile(".*?".join(re.escape(part) for part in message.split("...")))


def test_the_index_holds_twenty_messages_and_the_readme_leads_to_it():
    assert len(ROWS) >= 20, [r[0] for r in ROWS]
    table = [line for line in INDEX.read_text().splitlines()
             if line.startswith("| ") and not line.startswith(("| message", "|---"))]
    assert len(table) == len(ROWS), "a row the test cannot read"
    front = (ROOT / "README.md").read_text()
    assert "](docs/symptoms.md)" in front.split("\n## ", 1)[0], \
        "the top README links the symptom index before its first section"
    for message in ("cannot open shared object file", "undefined reference to `vtable for",
                    "error while loading shared libraries", "version `GLIBC_",
                    "recompile with -fPIE", "symbol lookup error", "multiple definition of",
                    "undefined symbol:"):
        assert any(message in m for m, *_ in ROWS), message


@pytest.mark.parametrize("message, command, directory, recorded, lesson",
                         ROWS, ids=[r[0][:40] for r in ROWS])
def test_the_lessons_page_quotes_the_message(message, command, directory, recorded, lesson):
    page = ROOT / directory.split("/")[0] / "README.md"
    text = " ".join(page.read_text().replace("``", "`").split())
    assert pattern(message).search(text), f"{page.relative_to(ROOT)} does not quote {message!r}"
    assert f"../{directory.split('/')[0]}/README.md" in lesson


@pytest.fixture(scope="session")
@made_once_per_run
def symptoms_tree(request):
    """One copy of the built checkout for every directory's commands, made once per run.
    It is not the lesson pages' copy (test_lesson_pages.pages_tree): both type links that
    fail and write in the lesson's directory (`make -s broken-ar` in lto/, `make
    copy-protected` in call_binding/, `make broken` in link_errors/02_dso_missing/), and the
    same make in one directory from two workers at once would race."""

    def make(path):
        shutil.copytree(ROOT, path / "tree", symlinks=True,
                        ignore=lambda d, names: [n for n in names if Path(d) == ROOT and n in (
                            ".git", ".linkers", ".archs", "tests", ".pytest_cache")])

    return shared_once(request.config, "symptoms-tree", make) / "tree"


BY_DIRECTORY = defaultdict(list)
for _message, _command, _directory, _recorded, _lesson in ROWS:
    if not _recorded:
        BY_DIRECTORY[_directory].append((_command, _message))
BEFORE_DEPS_ROWS = [row for row in ROWS if BEFORE_DEPS in row[3]]


@pytest.mark.parametrize("directory", sorted(BY_DIRECTORY))
def test_the_command_prints_the_message(directory, symptoms_tree):
    printed = {}
    for command, message in BY_DIRECTORY[directory]:
        if command not in printed:
            done = subprocess.run(["bash", "-c", command], cwd=symptoms_tree / directory,
                                  env=BASE_ENV, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=300)
            printed[command] = " ".join(done.stdout.decode(errors="replace").split())
        assert pattern(message).search(printed[command]), \
            f"in {directory}: $ {command}\nno {message!r} in:\n{printed[command]}"


def test_a_message_the_command_does_not_print_is_noticed():
    assert pattern("relocation R_X86_64_32 against ... -fPIE").search(
        "relocation R_X86_64_32 against `.rodata' can not be used; recompile with -fPIE")
    assert not pattern("relocation R_X86_64_32 against ... -fPIE").search(
        "relocation R_X86_64_PC32 against `.rodata'; recompile with -fPIC")


def i386_way():
    return subprocess.run([str(ROOT / "tools" / "i386-way")], capture_output=True, text=True,
                          env=BASE_ENV).stdout.split()


@pytest.mark.parametrize("message, command, directory, _when, _lesson", BEFORE_DEPS_ROWS,
                         ids=[r[0][:40] for r in BEFORE_DEPS_ROWS])
def test_before_make_deps_an_i386_program_is_refused(message, command, directory, _when,
                                                     _lesson, symptoms_tree):
    """What a 64-bit-only kernel says before `make deps` registers the emulator: shown in a
    user and mount namespace of its own, whose binfmt_misc (a fresh instance, Linux 6.7 and
    later) has no handler; the machine's registration is untouched."""
    if i386_way()[:1] != ["emulated"]:
        pytest.skip("this kernel starts i386 programs itself: it never says "
                    f"{message!r} for them")
    fresh = "mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc"
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                            f"{fresh} && ! test -e /proc/sys/fs/binfmt_misc/qemu-i386"],
                           capture_output=True, env=BASE_ENV, timeout=60)
    if probe.returncode != 0:
        pytest.skip("binfmt_misc cannot be switched off in a private namespace here "
                    "(Linux 6.7 and later mount a fresh instance per user namespace)")
    done = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "bash", "-c",
                           f"{fresh} && {command}"], cwd=symptoms_tree / directory,
                          env=BASE_ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    printed = " ".join(done.stdout.decode(errors="replace").split())
    assert done.returncode == 126 and pattern(message).search(printed), printed
