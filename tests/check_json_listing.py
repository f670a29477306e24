#!/usr/bin/env python3
"""Compares ktunzip's JSON listing (one object per line) with Python's
zipfile view of the same archive, entry by entry and field by field.

    check_json_listing.py ARCHIVE LISTING

Exits 0 when they agree; otherwise prints each difference and exits 1.
"""
import json
import stat
import sys
import zipfile

METHODS = {0: "Stored", 1: "Shrunk", 2: "Reduced1", 3: "Reduced2", 4: "Reduced3",
           5: "Reduced4", 6: "Imploded", 7: "Tokenized", 8: "Deflated", 9: "Deflate64"}


def aes_field(info):
    """(strength, method) of the AES extra field 0x9901, or None."""
    extra = info.extra
    while len(extra) >= 4:
        tag, size = int.from_bytes(extra[:2], "little"), int.from_bytes(extra[2:4], "little")
        data = extra[4:4 + size]
        if tag == 0x9901 and size >= 7 and data[2:4] == b"AE":
            return data[4], int.from_bytes(data[5:7], "little")
        extra = extra[4 + size:]
    return None


def encryption(info):
    """The encryption as the listing names it, and the method beneath it."""
    if not info.flag_bits & 1:
        return None, info.compress_type
    if info.compress_type != 99:
        return "ZipCrypto", info.compress_type
    field = aes_field(info)
    if not field or field[0] not in (1, 2, 3):
        return "AES", info.compress_type
    return "AES-%d" % (64 + 64 * field[0]), field[1]


def expected(zf, info):
    mode = info.external_attr >> 16 if info.create_system == 3 else 0
    kind = "file"
    if stat.S_ISLNK(mode):
        kind = "link"
    elif info.is_dir():
        kind = "folder"
    elif stat.S_IFMT(mode) not in (0, stat.S_IFREG):
        kind = "other"
    y, mo, d, h, mi, s = info.date_time
    crypt, method = encryption(info)
    return {
        "name": info.filename,
        "size": info.file_size,
        "compressed_size": info.compress_size,
        "method": METHODS.get(method, "Method%d" % method),
        "crc32": "%08x" % info.CRC,
        "time": "%04d-%02d-%02dT%02d:%02d:%02d" % (y, mo, d, h, mi, s),
        "type": kind,
        "mode": "%04o" % (mode & 0o7777) if mode else None,
        "encryption": crypt,
        "link_target": zf.read(info).decode("utf-8") if kind == "link" else None,
        "comment": info.comment.decode("utf-8"),
    }


def main():
    archive, listing = sys.argv[1], sys.argv[2]
    with open(listing, encoding="utf-8") as f:
        got = [json.loads(line) for line in f if line.strip()]
    with zipfile.ZipFile(archive) as zf:
        want = [expected(zf, info) for info in zf.infolist()]
    problems = []
    if len(got) != len(want):
        problems.append("%d objects for %d entries" % (len(got), len(want)))
    for g, w in zip(got, want):
        for key in w:
            if g.get(key, "(missing)") != w[key]:
                problems.append("%r: %s is %r, zipfile says %r" % (w["name"], key, g.get(key), w[key]))
        for key in g:
            if key not in w:
                problems.append("%r: unexpected field %s" % (w["name"], key))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
