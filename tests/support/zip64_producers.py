#!/usr/bin/env python3
"""Large archives for test_zip64_large.cpp, and the check of what the
ktunzip command extracts from them against what Python's zipfile does.

    zip64_producers.py make KIND ARCHIVE   writes archive KIND with Python's zipfile
    zip64_producers.py input KIND DIR      writes the files of KIND into DIR, for
                                           bsdtar and 7-Zip to archive
    zip64_producers.py check KTUNZIP ARCHIVE

Large members are zeros with a marker of 4 KiB every 64 MiB and at both
ends, so that data read from a wrong place shows.  Zeros are not written:
the archive and the input files are sparse, and the disk holds only the
markers and the headers.  `check` prints three lines: whether `ktunzip -p`
gives the bytes that zipfile extracts (all members in order, compared
chunk by chunk), and whether the totals of `ktunzip -l` and `ktunzip -v`
(bytes, compressed bytes, files, folders) are those zipfile reports; each
with the command's exit status.
"""
import hashlib
import io
import os
import re
import subprocess
import sys
import zipfile

MIB = 1 << 20
GIB = 1 << 30
CHUNK = MIB
MARK_EVERY = 64  # chunks between markers
ZEROS = bytes(CHUNK)

# KIND: list of (name, size, method, force_zip64); sizes of large members
# are not multiples of the chunk, so the last chunk is short.
KINDS = {
    # A stored member of 3 GiB, and one behind it past 2 GiB.
    "stored_3gib": [("big", 3 * GIB + 1234, zipfile.ZIP_STORED, True),
                    ("after.txt", 5000, zipfile.ZIP_STORED, False)],
    # A member, and the central directory, past 4 GiB.
    "past_4gib": [("zeros", 4 * GIB + GIB // 2 + 77, zipfile.ZIP_STORED, True),
                  ("after.txt", 70000, zipfile.ZIP_DEFLATED, False)],
    # A deflated member of 5 GiB.
    "deflated_5gib": [("five", 5 * GIB + 4321, zipfile.ZIP_DEFLATED, True),
                      ("small.txt", 3000, zipfile.ZIP_DEFLATED, True)],
    # bsdtar's and 7-Zip's inputs: a member over 4 GiB, which 7-Zip writes
    # in ZIP64 form only from 4 GiB on.
    "over_4gib": [("big.bin", 4 * GIB + 100 * MIB + 9, None, None),
                  ("tail.txt", 2000, None, None)],
    # Small members, all in ZIP64 form.
    "forced": [("a.txt", 100, zipfile.ZIP_DEFLATED, True),
               ("b.bin", 5000, zipfile.ZIP_STORED, True),
               ("c/d.txt", 0, zipfile.ZIP_DEFLATED, True)],
    # Without ZIP64, as writers made archives between 2 and 4 GiB: a
    # stored member of 3 GiB, one behind it, and the central directory past
    # 2 GiB, all in the 32-bit fields (written by make_classic).
    "classic_3gib": [("big", 3 * GIB + 999, zipfile.ZIP_STORED, False),
                     ("after.txt", 5000, zipfile.ZIP_STORED, False)],
    # 70000 small members.
    "many": [("m/%05d.txt" % i, 1 + i % 13, zipfile.ZIP_DEFLATED, False)
             for i in range(70000)],
}


def chunk_at(index, length, salt, last):
    """Chunk `index` of a member (`length` bytes of it; `last`: the final one)."""
    if index % MARK_EVERY and not last:
        return ZEROS[:length]
    mark = hashlib.sha256(b"%s:%d" % (salt, index)).digest() * 128  # 4 KiB
    return (mark + ZEROS[len(mark):])[:length]


def small_content(name, size):
    return (name.encode() * (size // max(1, len(name)) + 1))[:size]


def content_chunks(name, size):
    """The member's content, chunk by chunk."""
    if size <= CHUNK:
        yield small_content(name, size)
        return
    salt = name.encode()
    for index, start in enumerate(range(0, size, CHUNK)):
        yield chunk_at(index, min(CHUNK, size - start), salt, start + CHUNK >= size)


class SparseFile(io.RawIOBase):
    """A file that skips over chunks of zeros instead of writing them."""

    def __init__(self, path):
        self.f = open(path, "wb")
        self.end = 0

    def writable(self):
        return True

    def seekable(self):
        return True

    def write(self, b):
        b = bytes(b)
        if len(b) >= 4096 and not b.strip(b"\0"):
            self.f.seek(len(b), 1)
        else:
            self.f.write(b)
        self.end = max(self.end, self.f.tell())
        return len(b)

    def seek(self, offset, whence=0):
        return self.f.seek(offset, whence)

    def tell(self):
        return self.f.tell()

    def close(self):
        if not self.f.closed:
            self.f.truncate(self.end)
            self.f.close()
        super().close()


def make_classic(kind, archive):
    """The archive in classic form, written field by field."""
    import struct
    import zlib
    out = SparseFile(archive)
    central = b""
    for name, size, _, _ in KINDS[kind]:
        crc = 0
        for chunk in content_chunks(name, size):
            crc = zlib.crc32(chunk, crc)
        offset = out.tell()
        fields = struct.pack("<HHHHHIIIHH", 10, 0, 0, 0x3c00, 0x58a6, crc, size, size,
                             len(name), 0)
        out.write(b"PK\3\4" + fields + name.encode())
        for chunk in content_chunks(name, size):
            out.write(chunk)
        central += b"PK\1\2" + struct.pack("<BBHHHHHIIIHHHHHII", 10, 3, 10, 0, 0, 0x3c00,
                                              0x58a6, crc, size, size, len(name), 0, 0, 0, 0,
                                              0o644 << 16, offset) + name.encode()
    start = out.tell()
    out.write(central)
    count = len(KINDS[kind])
    out.write(b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), start, 0))
    out.close()


def make(kind, archive):
    if kind.startswith("classic"):
        return make_classic(kind, archive)
    out = SparseFile(archive)
    with zipfile.ZipFile(out, "w", compresslevel=1) as zf:
        for name, size, method, force in KINDS[kind]:
            info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
            info.compress_type = method
            info.external_attr = 0o644 << 16
            if size <= CHUNK and not force:
                zf.writestr(info, small_content(name, size))
                continue
            with zf.open(info, "w", force_zip64=force) as f:
                for chunk in content_chunks(name, size):
                    f.write(chunk)
    out.close()


def make_input(kind, directory):
    for name, size, _, _ in KINDS[kind]:
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for chunk in content_chunks(name, size):
                if len(chunk) >= 4096 and not chunk.strip(b"\0"):
                    f.seek(len(chunk), 1)
                else:
                    f.write(chunk)
            f.truncate(size)


def read_exactly(stream, n):
    parts = []
    while n > 0:
        part = stream.read(n)
        if not part:
            break
        parts.append(part)
        n -= len(part)
    return b"".join(parts)


def check(ktunzip, archive):
    # The command's stream (all members, in the central directory's order)
    # is compared with zipfile's members, chunk by chunk.
    p = subprocess.Popen([ktunzip, "-p", archive], stdout=subprocess.PIPE)
    same = True
    with zipfile.ZipFile(archive) as zf:
        infos = zf.infolist()
        for info in infos:
            with zf.open(info) as f:
                for chunk in iter(lambda: f.read(CHUNK), b""):
                    if same and read_exactly(p.stdout, len(chunk)) != chunk:
                        same = False
    if p.stdout.read(1):
        same = False
    p.stdout.close()
    status = p.wait()
    print("extracted", "same" if same else "different", status)
    size = sum(i.file_size for i in infos)
    packed = sum(i.compress_size for i in infos)
    folders = sum(1 for i in infos if i.filename.endswith("/"))
    files = len(infos) - folders

    def totals(option):
        """The numbers of the listing's last line, and the command's status."""
        r = subprocess.run([ktunzip, option, archive], capture_output=True, text=True)
        lines = r.stdout.splitlines()
        return [int(n) for n in re.findall(r"\d+", lines[-1] if lines else "")], r.returncode

    # -l: size, files, folders; -v: size, compressed size, saved percent,
    # files, folders.
    got, status = totals("-l")
    want = [size, files, folders]
    print("listing", "same" if got == want else "different: %r, not %r" % (got, want), status)
    got, status = totals("-v")
    got = got[:2] + got[-2:]
    want = [size, packed, files, folders]
    print("long listing", "same" if got == want else "different: %r, not %r" % (got, want),
          status)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("make", "input", "check"):
        sys.exit(__doc__)
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "input":
        make_input(sys.argv[2], sys.argv[3])
    else:
        check(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
