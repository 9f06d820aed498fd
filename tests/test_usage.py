"""The top-level Makefile as a user meets it: `make help`, and a build on a machine that
lacks a tool, which names the tool and `make deps` before any compiler runs."""

import os
import pytest

from conftest import BASE_ENV, ROOT, run


def test_help_lists_each_target_on_one_line():
    result = run(["make", "--no-print-directory", "help"], cwd=ROOT)
    assert (result.returncode, result.stderr) == (0, "")
    lines = result.stdout.splitlines()
    targets = [line.split("  ")[0].strip() for line in lines]
    assert targets == ["make", "make -C DIR", "make deps", "make tour", "make test",
                       "make clean", "make pictures", "make LINKER=X",
                       "make compare-linkers", "make clean-linkers", "make ARCH=X",
                       "make compare-archs", "make arch-table", "make measure-cost", "make clean-archs",
                       "make explain FILE=F", "make help",
                       "tools/tour [SECTION]", "tools/exercise list", "tools/addrmap"]
    # Each line has its explanation, in one column, within 80 columns; every target it
    # names is one make knows, and every tool it names is there to run.
    assert all(len(line.split(None, 2)) == 3 for line in lines)
    assert len({len(line) - len(line[len(target):].lstrip()) for line, target
                in zip(lines, targets)}) == 1, lines
    assert max(len(line) for line in lines) <= 80
    for tool in ("tools/tour", "tools/exercise", "tools/addrmap"):
        assert os.access(ROOT / tool, os.X_OK), tool
    for target in ("deps", "tour", "test", "clean", "pictures", "clean-linkers", "clean-archs",
                   "arch-table", "measure-cost", "help"):
        assert run(["make", "-n", target], cwd=ROOT).returncode == 0


def tool_dir(tmp_path, hidden):
    """A directory of links to every command on PATH except the HIDDEN ones: a machine
    where those were never installed."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for directory in BASE_ENV["PATH"].split(":"):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            target = os.path.join(directory, name)
            if name not in hidden and not (bin_dir / name).exists() and os.access(target, os.X_OK):
                (bin_dir / name).symlink_to(target)
    return bin_dir


@pytest.mark.parametrize("hidden, missing", [
    ({"i686-w64-mingw32-g++"}, ["i686-w64-mingw32-g++ (the i686 mingw-w64 cross compiler"]),
    ({"i686-w64-mingw32-g++", "i686-w64-mingw32-windres", "ar"},
     ["ar (", "i686-w64-mingw32-g++ (", "i686-w64-mingw32-windres ("]),
])
def test_build_names_a_missing_tool(tmp_path, hidden, missing):
    bin_dir = tool_dir(tmp_path, hidden)
    # The checkout itself: the check stops make before any subsystem's rule runs, so
    # nothing in it is touched.
    result = run(["make", "-j2"], cwd=ROOT, extra_env={"PATH": str(bin_dir)})
    assert result.returncode != 0
    for text in missing:
        assert f"check-tools: missing {text}" in result.stderr
    assert "run `make deps` (as root)" in result.stderr
    assert "Entering directory" not in result.stdout
    assert "No such file" not in result.stderr and "Error 127" not in result.stderr


def test_tests_name_a_missing_python_module(tmp_path):
    # A decoy pefile module that fails to import, as on a machine without python3-pefile.
    decoy = tmp_path / "decoy"
    decoy.mkdir()
    (decoy / "pefile.py").write_text("raise ImportError('decoy')\n")
    result = run(["tools/check-tools", "test"], cwd=ROOT, extra_env={"PYTHONPATH": decoy})
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        "check-tools: missing the module pefile of /usr/bin/python3 (python3-pefile)",
        "check-tools: run `make deps` (as root) to install what is missing",
    ]
