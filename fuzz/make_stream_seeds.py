#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_stream into corpus/fuzz_stream/: small
archives written by Python's zipfile to a stream it cannot seek (every
member with a data descriptor after its data), of the methods it writes,
one cut inside a member, one without its central directory, and a few
copies whose last byte picks another of the target's modes.

    python3 fuzz/make_stream_seeds.py
"""
import io
import os
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "fuzz_stream")
os.makedirs(out, exist_ok=True)

text = b"a member read front to back ends where its decoder ends.\n" * 20
binary = bytes((i * 37 + (i >> 3)) & 0xFF for i in range(600))


class Pipe(io.RawIOBase):
    """A stream that cannot seek or tell, as a pipe."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def piped(members):
    p = Pipe()
    with zipfile.ZipFile(p, "w") as z:
        for name, data, method in members:
            z.writestr(zipfile.ZipInfo(name) if name.endswith("/") else name, data,
                       compress_type=method)
    return bytes(p.data)


mixed = piped([("d/", b"", zipfile.ZIP_STORED), ("d/a.txt", text, zipfile.ZIP_DEFLATED),
               ("b.bin", binary, zipfile.ZIP_STORED)])
seeds = {
    "deflated_and_stored": mixed,
    "bzip2_and_lzma": piped([("b.txt", text, zipfile.ZIP_BZIP2),
                             ("l.txt", text, zipfile.ZIP_LZMA)]),
    "cut_inside_a_member": mixed[:mixed.find(b"b.bin") + 200],
    "no_central_directory": mixed[:mixed.find(b"PK\x01\x02")],
}
# The target's modes by the last byte: 0 extract, 1 overwrite, 2 test,
# 3 test quietly, 4 standard output, 5 the listing walk.
for mode in (2, 4, 5):
    seeds["deflated_and_stored_mode_%d" % mode] = mixed[:-2] + b"\x01\x00" + bytes([mode])

for name, data in seeds.items():
    with open(os.path.join(out, name + ".zip"), "wb") as f:
        f.write(data)
