#!/usr/bin/env python3
"""Builds a zip archive with Python's zipfile from a JSON description.

usage: make_zip.py OUTPUT.zip < description.json
       make_zip.py < [description with "output": "PATH.zip", ...]

description: {
  "entries": [{
    "name": "a/b.txt" | "name_hex": "c7d1...",   # stored name bytes (hex: as they stand)
    "data": "text" | "data_hex": "00ff.." | "data_random": N | "data_repeat": [text, count],
    "method": "stored" | "deflated",
    "dir": false,
    "create_system": 3, "external_attr": 0x81A40000,
    "date_time": [2021, 3, 4, 5, 6, 8],
    "extra_hex": "5554..",                        # local and central extra field
    "flag_bits": 0
  }],
  "patch": [{"entry": 0, "where": "both|local|central", "field": "...", "value": 0}],
  "flip": [{"entry": 0, "offset": 3}],            # xor 0xFF into a byte of the entry's data
  "truncate": N                                    # keep only the first N bytes (negative: cut N)
}
Patchable fields: sig, flags, method, crc, csize, usize, name_len, extra_len.
"""
import json
import os
import random
import struct
import sys
import zipfile

LOCAL = {"sig": (0, "<I"), "flags": (6, "<H"), "method": (8, "<H"), "crc": (14, "<I"),
         "csize": (18, "<I"), "usize": (22, "<I"), "name_len": (26, "<H"), "extra_len": (28, "<H")}
CENTRAL = {"sig": (0, "<I"), "flags": (8, "<H"), "method": (10, "<H"), "crc": (16, "<I"),
           "csize": (20, "<I"), "usize": (24, "<I"), "name_len": (28, "<H"), "extra_len": (30, "<H")}


class RawNameInfo(zipfile.ZipInfo):
    """A ZipInfo whose name is written as the bytes given, without the UTF-8 flag."""
    __slots__ = ("raw_name",)

    def _encodeFilenameFlags(self):
        return self.raw_name, self.flag_bits


def entry_data(spec):
    if "data_hex" in spec:
        return bytes.fromhex(spec["data_hex"])
    if "data_random" in spec:
        return random.Random(spec.get("seed", 1)).randbytes(spec["data_random"])
    if "data_repeat" in spec:
        text, count = spec["data_repeat"]
        return text.encode() * count
    return spec.get("data", "").encode()


def central_offsets(blob):
    end = blob.rfind(b"PK\x05\x06")
    count, size, start = struct.unpack_from("<HII", blob, end + 10)
    offsets, pos = [], start
    for _ in range(count):
        offsets.append(pos)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", blob, pos + 28)
        pos += 46 + name_len + extra_len + comment_len
    return offsets


def main():
    desc = json.load(sys.stdin)
    if isinstance(desc, list):  # several archives: each description names its "output"
        for one in desc:
            build(one["output"], one)
    else:
        build(sys.argv[1], desc)


def build(out, desc):
    infos = []
    with zipfile.ZipFile(out, "w") as archive:
        for spec in desc["entries"]:
            raw = bytes.fromhex(spec["name_hex"]) if "name_hex" in spec else spec["name"].encode()
            info = RawNameInfo(raw.decode("latin-1"), tuple(spec.get("date_time", [2020, 1, 2, 3, 4, 6])))
            info.raw_name = raw
            info.compress_type = zipfile.ZIP_DEFLATED if spec.get("method") == "deflated" else zipfile.ZIP_STORED
            if "create_system" in spec:
                info.create_system = spec["create_system"]
            if "external_attr" in spec:
                info.external_attr = spec["external_attr"]
            elif spec.get("dir"):
                info.external_attr = (0o40755 << 16) | 0x10
            else:
                info.external_attr = 0o100644 << 16
            if "extra_hex" in spec:
                info.extra = bytes.fromhex(spec["extra_hex"])
            info.flag_bits |= spec.get("flag_bits", 0)
            archive.writestr(info, b"" if spec.get("dir") else entry_data(spec))
            infos.append(info)
    blob = bytearray(open(out, "rb").read())
    centrals = central_offsets(blob)
    for p in desc.get("patch", []):
        i, where = p["entry"], p.get("where", "both")
        if where in ("both", "local"):
            off, fmt = LOCAL[p["field"]]
            struct.pack_into(fmt, blob, infos[i].header_offset + off, p["value"])
        if where in ("both", "central"):
            off, fmt = CENTRAL[p["field"]]
            struct.pack_into(fmt, blob, centrals[i] + off, p["value"])
    for f in desc.get("flip", []):
        info = infos[f["entry"]]
        name_len, extra_len = struct.unpack_from("<HH", blob, info.header_offset + 26)
        blob[info.header_offset + 30 + name_len + extra_len + f["offset"]] ^= 0xFF
    if "truncate" in desc:
        n = desc["truncate"]
        blob = blob[:n] if n >= 0 else blob[:len(blob) + n]
    with open(out, "wb") as f:
        f.write(blob)


if __name__ == "__main__":
    main()
