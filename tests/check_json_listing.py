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
    return {
        "name": info.filename,
        "size": info.file_size,
        "compressed_size": info.compress_size,
        "method": METHODS.get(info.compress_type, "Method%d" % info.compress_type),
        "crc32": "%08x" % info.CRC,
        "time": "%04d-%02d-%02dT%02d:%02d:%02d" % (y, mo, d, h, mi, s),
        "type": kind,
        "mode": "%04o" % (mode & 0o7777) if mode else None,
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
