#!/usr/bin/env python3
"""Writes a tiny Windows PE file, optionally with a version resource.

Usage: make_pe.py OUT [--pe32plus] [--no-resource] [--other-resource]
                      [--fixed A.B.C.D] [--no-fixed]
                      [--translation LANG:CP ...] [--table KEY]
                      [--string NAME=TEXT ...] [--value-length-bytes]
                      [--truncate N]
Texts are UTF-8 on the command line and stored as UTF-16LE, as Windows stores
them.
"""
import argparse
import struct


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def node(key, value=b"", vtype=0, children=(), value_length=None):
    """One version-block node: header, key, padding, value, padding, children."""
    out = bytearray(6) + (key + "\0").encode("utf-16-le")
    out = bytearray(pad4(bytes(out)))
    out += value
    if children:
        out = bytearray(pad4(bytes(out)))
        for i, child in enumerate(children):
            out += child if i == len(children) - 1 else pad4(child)
    if value_length is None:
        value_length = len(value) // 2 if vtype == 1 else len(value)
    struct.pack_into("<HHH", out, 0, len(out), value_length, vtype)
    return bytes(out)


def version_block(args):
    fixed = b""
    if not args.no_fixed:
        a, b, c, d = (int(x) for x in args.fixed.split("."))
        ms, ls = (a << 16) | b, (c << 16) | d
        fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, ms, ls, ms, ls, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    children = []
    if args.string:
        strings = []
        for item in args.string:
            name, text = item.split("=", 1)
            value = (text + "\0").encode("utf-16-le")
            length = len(value) if args.value_length_bytes else len(value) // 2
            strings.append(node(name, value, 1, value_length=length))
        table = node(args.table, b"", 1, strings)
        children.append(node("StringFileInfo", b"", 1, [table]))
    if args.translation is not None:
        pairs = b"".join(struct.pack("<HH", int(l, 16), int(c)) for l, c in
                         (t.split(":") for t in args.translation if t))
        children.append(node("VarFileInfo", b"", 1, [node("Translation", pairs, 0)]))
    return node("VS_VERSION_INFO", fixed, 0, children)


def resource_section(rva, types):
    """types: list of (type id, data). One name (1) and one language (0x412) each."""
    count = len(types)
    root = struct.pack("<IIHHHH", 0, 0, 4, 0, 0, count)
    # Layout: root dir, then per type a name dir and a language dir, then data
    # entries, then the data.
    root_size = 16 + 8 * count
    dirs_at = root_size
    dir_size = 16 + 8
    entries_at = dirs_at + 2 * dir_size * count
    data_at = entries_at + 16 * count
    blobs = b""
    entries = b""
    dirs = b""
    for i, (type_id, data) in enumerate(types):
        name_dir = dirs_at + 2 * dir_size * i
        lang_dir = name_dir + dir_size
        root += struct.pack("<II", type_id, 0x80000000 | name_dir)
        dirs += struct.pack("<IIHHHH", 0, 0, 4, 0, 0, 1) + struct.pack("<II", 1, 0x80000000 | lang_dir)
        dirs += struct.pack("<IIHHHH", 0, 0, 4, 0, 0, 1) + struct.pack("<II", 0x412, entries_at + 16 * i)
        offset = data_at + len(blobs)
        entries += struct.pack("<IIII", rva + offset, len(data), 0, 0)
        blobs += pad4(data)
    return root + dirs + entries + blobs


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--pe32plus", action="store_true")
    p.add_argument("--no-resource", action="store_true")
    p.add_argument("--other-resource", action="store_true")
    p.add_argument("--fixed", default="1.0.0.0")
    p.add_argument("--no-fixed", action="store_true")
    p.add_argument("--translation", action="append")
    p.add_argument("--table", default="041204b0")
    p.add_argument("--string", action="append")
    p.add_argument("--value-length-bytes", action="store_true")
    p.add_argument("--truncate", type=int)
    args = p.parse_args()

    rva = 0x1000
    if args.no_resource:
        section = b"\xc3" * 16  # a code section: ret
        name = b".text\0\0\0"
        flags = 0x60000020
    else:
        types = []
        if args.other_resource:
            types.append((3, b"not a version block"))  # RT_ICON before it
        types.append((16, version_block(args)))
        section = resource_section(rva, types)
        name = b".rsrc\0\0\0"
        flags = 0x40000040
    raw_size = len(section) + (-len(section) % 0x200)

    optional_size = 240 if args.pe32plus else 224
    opt = bytearray(optional_size)
    struct.pack_into("<H", opt, 0, 0x20B if args.pe32plus else 0x10B)
    struct.pack_into("<II", opt, 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<II", opt, 56, rva + raw_size, 0x200)  # image and header sizes
    struct.pack_into("<H", opt, 68, 2)  # GUI subsystem
    count_at = 108 if args.pe32plus else 92
    struct.pack_into("<I", opt, count_at, 16)
    if not args.no_resource:
        struct.pack_into("<II", opt, count_at + 4 + 2 * 8, rva, len(section))

    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 64)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664 if args.pe32plus else 0x14C, 1, 0, 0, 0,
                                   optional_size, 0x0102)
    header = name + struct.pack("<IIIIIIHHI", len(section), rva, raw_size, 0x200, 0, 0, 0, 0, flags)
    image = bytes(dos) + coff + bytes(opt) + header
    image += b"\0" * (0x200 - len(image))
    image += section + b"\0" * (raw_size - len(section))
    if args.truncate is not None:
        image = image[:args.truncate]
    with open(args.out, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
