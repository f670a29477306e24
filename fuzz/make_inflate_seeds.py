#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_inflate into corpus/fuzz_inflate/: small raw
deflate streams made with Python's zlib (every block type, the strategies,
a small window, a full flush) and a few hand-made blocks.

    python3 fuzz/make_inflate_seeds.py
"""
import os
import zlib

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "fuzz_inflate")
os.makedirs(out, exist_ok=True)

text = (b"the inflate window of a block holds the last 32768 bytes; "
        b"a match copies length bytes from distance bytes back.\n") * 6
binary = bytes((i * 37 + (i >> 3)) & 0xFF for i in range(700))


def raw(data, level=6, wbits=15, strategy=zlib.Z_DEFAULT_STRATEGY, flush_at=None):
    c = zlib.compressobj(level, zlib.DEFLATED, -wbits, 8, strategy)
    if flush_at is None:
        return c.compress(data) + c.flush()
    return (c.compress(data[:flush_at]) + c.flush(zlib.Z_FULL_FLUSH)
            + c.compress(data[flush_at:]) + c.flush())


seeds = {
    "stored": raw(text[:200], level=0),
    "fixed": raw(text[:120], strategy=zlib.Z_FIXED),
    "dynamic": raw(text),
    "dynamic_level9_window9": raw(text + binary, level=9, wbits=9),
    "huffman_only": raw(binary, strategy=zlib.Z_HUFFMAN_ONLY),
    "rle": raw(b"a" * 300 + binary[:100], strategy=zlib.Z_RLE),
    "full_flush": raw(text, flush_at=100),
    "empty": raw(b""),
    # Fixed block: 'a', then length 258 at distance 1, end of block.
    "fixed_long_match": bytes([0x4b, 0x1c, 0x05, 0x00]),
    # Block type 3.
    "type3": bytes([0x07]),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
