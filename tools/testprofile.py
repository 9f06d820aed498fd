"""A pytest plugin that measures what every test costs (loaded by tools/test-profile).

Each test process (the controller, or every pytest-xdist worker) appends one JSON line per
test to a file of its own in $LINKDEMO_PROFILE_DIR: the test's wall time, the processor
time of the test process itself and of the children it waited for (user and system, from
getrusage), and every program it started and waited for through subprocess, with that
program's own processor time (wait4), its command line and working directory, and every
tree it copied with shutil.copytree. A program's time includes its own children's (make's
compilers, a script's commands); a process that leaves its parent (Wine's server) is not
counted. Nothing is written unless LINKDEMO_PROFILE_DIR is set.
"""

import json
import os
import re
import resource
import shutil
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
OUT_DIR = os.environ.get("LINKDEMO_PROFILE_DIR")

# The events of the test under way (programs and copies), or None between tests.
_events = None
# The outcome of each test of this process ("failed" where any phase failed).
_outcomes = {}
# Where pytest's temporary directories are, and the checkout, written alike in every
# command line so that the same command in two tests is seen as the same.
_TMP = re.compile(r"/tmp/pytest-of-[^/\s]+/pytest-\d+(/popen-gw\d+)?(/[^/\s]+)?")


def normalise(text):
    text = _TMP.sub("<tmp>", str(text))
    return text.replace(str(ROOT), ".")


def _cpu(usage):
    return usage.ru_utime + usage.ru_stime


def _is_i386(path):
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError:
        return False
    return head[:4] == b"\x7fELF" and head[4] == 1 and head[18:20] == b"\x03\x00"


_original_init = subprocess.Popen.__init__
_original_try_wait = subprocess.Popen._try_wait


def _init(self, args, *rest, **kwargs):
    _original_init(self, args, *rest, **kwargs)
    argv = [args] if isinstance(args, (str, bytes, os.PathLike)) else list(args)
    cwd = kwargs.get("cwd") or os.getcwd()
    program = os.fsdecode(argv[0]) if argv else ""
    if "/" in program:
        path = Path(cwd) / program
    else:
        path = shutil.which(program, path=(kwargs.get("env") or os.environ).get("PATH"))
    self._profile = dict(argv=[normalise(os.fsdecode(a)) for a in argv],
                         cwd=normalise(cwd), i386=bool(path) and _is_i386(path),
                         started=time.monotonic(), events=_events)


def _try_wait(self, wait_flags):
    record = getattr(self, "_profile", None)
    if record is None or record["events"] is None:
        return _original_try_wait(self, wait_flags)
    try:
        pid, status, usage = os.wait4(self.pid, wait_flags)
    except ChildProcessError:
        return (self.pid, 0)
    if pid == self.pid:
        record["events"].append(dict(kind="program", argv=record["argv"], cwd=record["cwd"],
                                     i386=record["i386"], cpu=round(_cpu(usage), 4),
                                     wall=round(time.monotonic() - record["started"], 3)))
    return (pid, status)


_original_copytree = shutil.copytree


_copy_depth = 0


def _copytree(src, dst, *args, **kwargs):
    # copytree calls itself for every directory below: only the outermost call is a copy.
    global _copy_depth
    started = time.monotonic()
    _copy_depth += 1
    try:
        return _original_copytree(src, dst, *args, **kwargs)
    finally:
        _copy_depth -= 1
        if _events is not None and _copy_depth == 0:
            _events.append(dict(kind="copy", src=normalise(Path(src).resolve()),
                                wall=round(time.monotonic() - started, 3)))


def pytest_configure(config):
    if not OUT_DIR:
        return
    subprocess.Popen.__init__ = _init
    subprocess.Popen._try_wait = _try_wait
    shutil.copytree = _copytree


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    global _events
    if not OUT_DIR:
        yield
        return
    _events = events = []
    wall = time.monotonic()
    own, children = resource.getrusage(resource.RUSAGE_SELF), \
        resource.getrusage(resource.RUSAGE_CHILDREN)
    try:
        yield
    finally:
        _events = None
        own_after = resource.getrusage(resource.RUSAGE_SELF)
        children_after = resource.getrusage(resource.RUSAGE_CHILDREN)
        worker = getattr(item.config, "workerinput", {}).get("workerid", "main")
        line = dict(nodeid=item.nodeid, worker=worker,
                    outcome=_outcomes.pop(item.nodeid, "passed"),
                    wall=round(time.monotonic() - wall, 3),
                    cpu_self=round(_cpu(own_after) - _cpu(own), 4),
                    cpu_children=round(_cpu(children_after) - _cpu(children), 4),
                    events=events)
        with open(Path(OUT_DIR) / f"{os.getpid()}.jsonl", "a") as f:
            f.write(json.dumps(line) + "\n")


def pytest_runtest_logreport(report):
    if OUT_DIR and report.outcome != "passed":
        if _outcomes.get(report.nodeid) != "failed":
            _outcomes[report.nodeid] = report.outcome
