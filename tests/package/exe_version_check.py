#!/usr/bin/env python3
"""Checks the version resource of indir.exe against the project's version.

    python3 tests/package/exe_version_check.py PATH VERSION

PATH is indir.exe or the Windows zip holding it; VERSION is the one of
project(indir VERSION ...) in CMakeLists.txt. Reads the resource section of the
PE file itself, prints the fields it found and fails when the file or product
version (as text or as the four numbers Explorer shows), the name or the
original file name differ from what the build should have written, or when the
program carries no icon.
"""

import struct
import sys
import zipfile

RT_GROUP_ICON = 14
RT_VERSION = 16
FIXED_INFO_SIGNATURE = 0xFEEF04BD


class PeError(Exception):
    pass


def read_program(path):
    if not zipfile.is_zipfile(path):
        with open(path, "rb") as program:
            return program.read()
    with zipfile.ZipFile(path) as archive:
        names = [n for n in archive.namelist() if n.rsplit("/", 1)[-1] == "indir.exe"]
        if len(names) != 1:
            raise PeError(f"{path}: {len(names)} indir.exe inside, expected one")
        return archive.read(names[0])


def resource_section(pe):
    """The bytes of the resource section and the address it is loaded at."""
    if pe[:2] != b"MZ":
        raise PeError("not a Windows program (no MZ header)")
    header = struct.unpack_from("<I", pe, 0x3C)[0]
    if pe[header:header + 4] != b"PE\0\0":
        raise PeError("not a Windows program (no PE header)")
    sections, optional_size = struct.unpack_from("<H12xH", pe, header + 6)
    optional = header + 24
    magic = struct.unpack_from("<H", pe, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    resource_rva = struct.unpack_from("<I", pe, directories + 8 * 2)[0]
    table = optional + optional_size
    for i in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", pe, table + 40 * i + 8)
        if rva <= resource_rva < rva + max(size, raw_size) and resource_rva:
            start = raw + resource_rva - rva
            return pe[start:raw + raw_size], resource_rva
    raise PeError("no resource section")


def first_resource(rsrc, base, kind):
    """The data of the first resource of a type (any name, any language), or None."""

    def entries(offset):
        named, ids = struct.unpack_from("<HH", rsrc, offset + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", rsrc, offset + 16 + 8 * i)

    def first_leaf(value):
        while value & 0x80000000:
            value = next(entries(value & 0x7FFFFFFF))[1]
        rva, size = struct.unpack_from("<II", rsrc, value)
        return rsrc[rva - base:rva - base + size]

    for ident, value in entries(0):
        if ident == kind:
            return first_leaf(value)
    return None


def align4(offset):
    return (offset + 3) & ~3


def blocks(data, offset, end):
    """Yields (key, value, children_start, block_end) for each block of a
    version resource between offset and end."""
    while offset < end:
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            return
        key_end = data.index(b"\0\0", offset + 6)
        while (key_end - offset) % 2:
            key_end = data.index(b"\0\0", key_end + 1)
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_start = align4(key_end + 2)
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_start:value_start + value_size]
        yield key, value, align4(value_start + value_size), offset + length
        offset = align4(offset + length)


def version_fields(data):
    """The fixed file and product versions and the strings of a version resource."""
    key, fixed, children, end = next(blocks(data, 0, len(data)))
    if key != "VS_VERSION_INFO":
        raise PeError(f"version resource starts with {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != FIXED_INFO_SIGNATURE:
        raise PeError("version resource without its fixed part")
    words = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    fields = {"fixed FileVersion": words(file_ms, file_ls),
              "fixed ProductVersion": words(product_ms, product_ls)}
    for key, _, start, stop in blocks(data, children, end):
        if key != "StringFileInfo":
            continue
        for _, _, table_start, table_end in blocks(data, start, stop):
            for name, text, _, _ in blocks(data, table_start, table_end):
                fields[name] = text.decode("utf-16-le").rstrip("\0")
    return fields


def expected_fields(version):
    numbers = tuple(int(n) for n in version.split(".")) + (0,) * 4
    return {"ProductName": "indir", "OriginalFilename": "indir.exe",
            "FileVersion": version, "ProductVersion": version,
            "fixed FileVersion": numbers[:4], "fixed ProductVersion": numbers[:4]}


def check(pe, version):
    """The fields found and a list of what is wrong with them."""
    rsrc, base = resource_section(pe)
    data = first_resource(rsrc, base, RT_VERSION)
    if data is None:
        return {}, ["indir.exe has no version resource"]
    fields = version_fields(data)
    faults = [f"{name} is {fields.get(name)!r}, expected {want!r}"
              for name, want in expected_fields(version).items() if fields.get(name) != want]
    if not fields.get("FileDescription"):
        faults.append("FileDescription is empty")
    if first_resource(rsrc, base, RT_GROUP_ICON) is None:
        faults.append("indir.exe has no icon")
    return fields, faults


def main(path, version):
    try:
        fields, faults = check(read_program(path), version)
    except (OSError, PeError, KeyError, struct.error, StopIteration, ValueError) as e:
        print(f"{path}: cannot read the version resource: {e}", file=sys.stderr)
        return 1
    for name, value in fields.items():
        print(f"{name}: {'.'.join(map(str, value)) if isinstance(value, tuple) else value}")
    for fault in faults:
        print(f"{path}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
