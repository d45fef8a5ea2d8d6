#!/usr/bin/env python3
"""Prints the application manifest (resource type 24) of a PE file, read from its resource tree.

    pe_manifest.py PROGRAM.exe
Exits 1 when the file has no resource section or no manifest."""
import struct
import sys


def main(path):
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
        if name != 24 or not target & 0x80000000:
            continue
        for _, by_name in entries(target & 0x7FFFFFFF):
            for _, leaf in entries(by_name & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = offset_of(rva)
                sys.stdout.write(data[start:start + size].decode("utf-8"))
                return
    sys.exit("no manifest")


main(sys.argv[1])
