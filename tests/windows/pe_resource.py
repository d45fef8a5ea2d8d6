#!/usr/bin/env python3
"""Writes the first resource of a type from a PE file's resource tree to standard output, as bytes:
24 the application manifest, 16 the version information, 14 an icon group.

    pe_resource.py PROGRAM.exe [TYPE]      (TYPE 24 when not given)
Exits 1 when the file has no resource section or no resource of that type."""
import struct
import sys


def main(path, wanted):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("not a PE file")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size

    def offset_of(rva):
        for i in range(sections):
            s = table + 40 * i
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, s + 8)
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return raw + rva - vaddr
        sys.exit("address outside the sections")

    if rsrc_rva == 0:
        sys.exit("no resources")
    base = offset_of(rsrc_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield name, target

    for name, target in entries(0):
        if name != wanted or not target & 0x80000000:
            continue
        for _, by_name in entries(target & 0x7FFFFFFF):
            for _, leaf in entries(by_name & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = offset_of(rva)
                sys.stdout.buffer.write(data[start:start + size])
                return
    sys.exit("no resource of type %d" % wanted)


main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 24)
