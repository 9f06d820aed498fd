#!/usr/bin/python3
"""Marks the .idata section of a PE image writable, in place:

    writable_idata.py IMAGE

The delay-import address table that dlltool's delay-import library brings lies in .idata,
and mingw's __delayLoadHelper2 writes the function's address into it at the first call.
binutils 2.40 links .idata writable; binutils 2.44 links it read-only, and that first write
then faults (Wine reports an illegal instruction). The helper does not make the page
writable itself, so the section is: where it is writable already, nothing changes."""

import struct
import sys

IMAGE_SCN_MEM_WRITE = 0x80000000


def main(path):
    with open(path, "r+b") as f:
        image = bytearray(f.read())
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        if image[:2] != b"MZ" or image[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"writable_idata: {path} is not a PE image")
        sections, = struct.unpack_from("<H", image, pe + 6)
        optional, = struct.unpack_from("<H", image, pe + 20)
        table = pe + 24 + optional
        for i in range(sections):
            entry = table + 40 * i
            if image[entry:entry + 8].rstrip(b"\0") == b".idata":
                flags, = struct.unpack_from("<I", image, entry + 36)
                if not flags & IMAGE_SCN_MEM_WRITE:
                    struct.pack_into("<I", image, entry + 36, flags | IMAGE_SCN_MEM_WRITE)
                    f.seek(0)
                    f.write(image)
                return 0
    sys.exit(f"writable_idata: {path} has no .idata section")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: writable_idata.py IMAGE")
    sys.exit(main(sys.argv[1]))
