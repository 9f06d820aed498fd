#!/usr/bin/python3
"""Marks the .idata section of a PE image writable, in place:

    writable_idata.py IMAGE

The delay-import address table that dlltool's delay-import library brings lies in .idata,
and mingw's __delayLoadHelper2 writes the function's address into it at the first call.
binutils 2.40 links .idata writable; binutils 2.44 links it read-only, and that first write
then faults (Wine reports an illegal instruction). The helper does not make the page
writable itself, so the section is: where it is writable already, nothing changes."""

import os
import struct
import sys
import tempfile

IMAGE_SCN_MEM_WRITE = 0x80000000


class Bad(Exception):
    """The image cannot be patched: the reason, on one line."""


def idata_flags_offset(image):
    """The offset of .idata's characteristics in ``image``, after checking that the PE
    structure the patch reads lies whole within the file (a truncated image is refused)."""
    if len(image) < 0x40 or image[:2] != b"MZ":
        raise Bad("is not a PE image (no MZ header)")
    pe, = struct.unpack_from("<I", image, 0x3C)
    if pe + 24 > len(image) or image[pe:pe + 4] != b"PE\0\0":
        raise Bad("is not a PE image (no PE header where the MZ header points)")
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional, = struct.unpack_from("<H", image, pe + 20)
    table = pe + 24 + optional
    if table + 40 * sections > len(image):
        raise Bad("is truncated (its section table ends past the end of the file)")
    found = None
    for i in range(sections):
        entry = table + 40 * i
        size, start = struct.unpack_from("<II", image, entry + 16)
        if size and start + size > len(image):
            name = image[entry:entry + 8].rstrip(b"\0").decode(errors="replace")
            raise Bad(f"is truncated (section {name} ends past the end of the file)")
        if image[entry:entry + 8].rstrip(b"\0") == b".idata":
            found = entry + 36
    if found is None:
        raise Bad("has no .idata section")
    return found


def main(path):
    try:
        with open(path, "rb") as f:
            image = bytearray(f.read())
    except OSError as exc:
        raise Bad(f"cannot be read: {exc.strerror}") from None
    at = idata_flags_offset(image)
    flags, = struct.unpack_from("<I", image, at)
    if flags & IMAGE_SCN_MEM_WRITE:
        return 0
    struct.pack_into("<I", image, at, flags | IMAGE_SCN_MEM_WRITE)
    # Written whole to a temporary file beside it, then renamed into place: a full disk or
    # an interruption leaves the image as it was.
    directory = os.path.dirname(os.path.abspath(path))
    temp = None
    try:
        fd, temp = tempfile.mkstemp(prefix=".writable_idata.", dir=directory)
        with os.fdopen(fd, "wb") as f:
            f.write(image)
        os.chmod(temp, os.stat(path).st_mode & 0o7777)
        os.replace(temp, path)
        temp = None
    except OSError as exc:
        raise Bad(f"cannot be written: {exc.strerror}") from None
    finally:
        if temp:
            os.unlink(temp)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: writable_idata.py IMAGE")
    try:
        sys.exit(main(sys.argv[1]))
    except Bad as exc:
        sys.exit(f"writable_idata: {sys.argv[1]} {exc}")
    except KeyboardInterrupt:
        sys.exit("writable_idata: interrupted; the image is left as it was")
