#!/usr/bin/env python3
"""Writes sample.zip, the archive that `make demo` lists, tests and extracts.

It shows what the library handles: directory entries, a symbolic link
(a Unix mode with the link type, the target as data), a deflated and a
stored member, and an archive comment.  Times are fixed, so the archive is
the same bytes on every run:

    python3 samples/make_sample.py samples/sample.zip
"""
import stat
import sys
import zipfile

STAMP = (2024, 5, 17, 14, 30, 0)

README = (
    "ktunzip sample archive\n"
    "======================\n\n"
    "This text is deflated; the lines repeat so that it shrinks well.\n\n"
    + "".join("line %02d: the quick brown fox jumps over the lazy dog\n" % i
              for i in range(1, 41))
)
NOTES = "stored as is, without compression\n"


def entry(name, mode, method=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(name, STAMP)
    info.create_system = 3          # Unix: the high 16 bits hold the mode
    info.external_attr = mode << 16
    info.compress_type = method
    return info


def main(path):
    with zipfile.ZipFile(path, "w") as z:
        z.comment = b"ktunzip demo archive: two folders, a link, two texts"
        z.writestr(entry("docs/", stat.S_IFDIR | 0o755), b"")
        z.writestr(entry("docs/README.txt", stat.S_IFREG | 0o644,
                         zipfile.ZIP_DEFLATED), README)
        z.writestr(entry("docs/notes/", stat.S_IFDIR | 0o755), b"")
        z.writestr(entry("docs/notes/stored.txt", stat.S_IFREG | 0o644), NOTES)
        z.writestr(entry("readme-link", stat.S_IFLNK | 0o777), "docs/README.txt")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "sample.zip")
