"""Where a tool may write its result through a temporary file renamed into place.

A rename replaces whatever the path names: a device, a FIFO or a symbolic link would become
a plain file. The tools therefore write only where the path is, or leads to, a regular file
(or to nothing yet), and refuse anything else; a symbolic link to a regular file is written
through, at the path it resolves to, and stays a link."""

import os
import stat
from pathlib import Path

KINDS = [(stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a character device"),
         (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a FIFO"),
         (stat.S_ISSOCK, "a socket")]


class NotRegularFile(OSError):
    """The output path names something other than a regular file. An OSError, so that the
    tools' handlers of a failed write report it as one, with its ``strerror``."""


def regular_target(path):
    """The path to write ``path``'s result to: ``path`` itself, or the file its symbolic
    links lead to. Raises NotRegularFile where that exists and is not a regular file, or
    where ``path`` is empty."""
    if str(path) == "":
        raise NotRegularFile(0, "the file name is empty: name a file to write", "")
    real = Path(os.path.realpath(path))
    try:
        mode = os.stat(real).st_mode
    except FileNotFoundError:
        return real
    if stat.S_ISREG(mode):
        return real
    kind = next((name for test, name in KINDS if test(mode)), "not a regular file")
    raise NotRegularFile(0, f"it is {kind}, not a regular file: name a file to write",
                         str(path))


def temp_beside(target):
    """A temporary name beside ``target`` (a resolved path), of this process."""
    return target.with_name(f".{target.name}.tmp{os.getpid()}")


def write_whole(path, data):
    """Write ``data`` (text or bytes) to ``path`` whole or not at all: to a temporary file
    beside the resolved target, renamed over it. Raises OSError (NotRegularFile included)."""
    target = regular_target(path)
    temp = temp_beside(target)
    try:
        if isinstance(data, bytes):
            temp.write_bytes(data)
        else:
            temp.write_text(data)
        os.replace(temp, target)
    except BaseException:
        temp.unlink(missing_ok=True)
        raise
    return target
