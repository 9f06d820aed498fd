"""The build itself: a second make does nothing, and a build of the same sources in another
directory gives byte-identical deliverables (no build path, no time stamp in any file)."""

import fnmatch
import subprocess

import pytest

from conftest import BASE_ENV, ROOT

SUBSYSTEMS = subprocess.run(
    ["make", "-s", "--no-print-directory", "-f", "Makefile", "-f", "-", "print-subsystems"],
    input="print-subsystems:\n\t@echo $(SUBSYSTEMS)\n", cwd=ROOT, capture_output=True,
    text=True, check=True).stdout.split()


@pytest.mark.parametrize("subsystem", SUBSYSTEMS)
def test_second_make_does_nothing(subsystem):
    # -q: exit 0 only when every target is up to date.
    result = subprocess.run(["make", "-q", "-C", subsystem], cwd=ROOT, env=BASE_ENV,
                            capture_output=True, text=True)
    assert result.returncode == 0, f"make -C {subsystem} would rebuild something"


def _build_outputs(top):
    listed = subprocess.run(["git", "ls-files", "--others", "--ignored", "--exclude-standard",
                             "-z"], cwd=top, capture_output=True, text=True, check=True)
    # .linkers/ holds the builds with other linkers (make LINKER=...), .archs/ those for
    # other processors (make ARCH=...), not this build's files.
    # link_errors/*/broken*: what a learner's `make broken` links, not a build output.
    return sorted(p for p in listed.stdout.split("\0")
                  if p and "__pycache__" not in p and ".pytest_cache" not in p
                  and not p.startswith((".linkers/", ".archs/"))
                  and not fnmatch.fnmatch(p, "link_errors/*/broken*")
                  # lto/: what the targets a learner types leave behind.
                  and not any(fnmatch.fnmatch(p, pat) for pat in (
                      "lto/02_archives/bin/*", "lto/02_archives/libscale_noindex.a",
                      "lto/03_linkers/*", "lto/04_effects/parts_serial")))


def test_build_is_reproducible(built_copy):
    # The checkout built in another directory, whose path holds a space and a quote (the
    # built_copy fixture): the same files with the same bytes.
    copy = built_copy
    outputs = _build_outputs(ROOT)
    assert outputs == _build_outputs(copy)
    differing = [rel for rel in outputs
                 if not (ROOT / rel).is_symlink()
                 and (ROOT / rel).read_bytes() != (copy / rel).read_bytes()]
    assert differing == []
