#!/usr/bin/env python3
"""Whole-process benchmark of the methods read by libraries and of Deflate64.

Builds (once, cached under the build directory) a corpus of about 64 MiB:
ELF files and text every Debian machine has under /usr, and synthetic
text.  Then, on the same data:

  bzip2, xz, zstd, LZMA   compresses it with the command-line tool
                          (bzip2 -9, xz -6, zstd -3, xz --format=lzma -6),
                          wraps that very stream as the one member of an
                          archive (methods 12, 95, 93, 14), and times
                          `ktunzip -tqq` on the archive against the tool's
                          own decompression to /dev/null (bzip2 -dc, xz -dc,
                          zstd -dc, xz --format=lzma -dc)
  Deflate64 and Deflate   7z a -tzip -mm=Deflate64 and -mm=Deflate of the
                          corpus, `ktunzip -tqq` on each: MB/s of output and
                          their ratio

It prints the median wall time of the runs, the MB/s of output and each
ratio.  Both sides check what they decode (the archive's CRC-32; the
stream's own check for xz and zstd, the block CRCs of bzip2).

    methods_process.py --build build-release [--runs 5]
"""

import argparse
import os
import statistics
import struct
import subprocess
import sys
import time
import zlib

CORPUS_SIZE = 64 << 20


def corpus(path):
    if os.path.exists(path):
        return
    parts, total = [], 0
    for root in ("/usr/bin", "/usr/share/man/man1", "/usr/include"):
        for dirpath, _, files in os.walk(root):
            for name in sorted(files):
                p = os.path.join(dirpath, name)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                with open(p, "rb") as f:
                    data = f.read()
                parts.append(data)
                total += len(data)
                if total > CORPUS_SIZE * 3 // 4:
                    break
            if total > CORPUS_SIZE * 3 // 4:
                break
    words = b"archive member window stream of the data and bytes flush record".split()
    x, text = 1, []
    while total < CORPUS_SIZE:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        w = words[(x >> 16) % len(words)]
        text.append(w + (b"\n" if x & 0x1F == 0 else b" "))
        total += len(text[-1])
    with open(path, "wb") as f:
        f.write(b"".join(parts) + b"".join(text))


def one_member_zip(path, name, method, flags, packed, data):
    """An archive of one member whose compressed bytes are `packed`."""
    crc = zlib.crc32(data) & 0xFFFFFFFF
    n = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, method, 0, 0x21, crc,
                        len(packed), len(data), len(n), 0) + n
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63 | 3 << 8, 63, flags, method,
                          0, 0x21, crc, len(packed), len(data), len(n), 0, 0, 0, 0,
                          0o100644 << 16, 0) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central),
                      len(local) + len(packed), 0)
    with open(path, "wb") as f:
        f.write(local)
        f.write(packed)
        f.write(central)
        f.write(end)


def timed(cmd, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    ktunzip = os.path.abspath(os.path.join(args.build, "ktunzip"))
    work = os.path.join(args.build, "bench-methods")
    os.makedirs(work, exist_ok=True)
    data_path = os.path.join(work, "corpus.bin")
    corpus(data_path)
    with open(data_path, "rb") as f:
        data = f.read()
    mb = len(data) / 1e6
    print(f"corpus: {mb:.1f} MB; median of {args.runs} runs")
    print(f"{'method':10} {'compressed':>11} {'ktunzip -tqq':>13} {'tool':>9} {'ratio':>6}  tool")

    rows = [
        ("bzip2", 12, 0, "bzip2 -9 -c", "bzip2 -dc", None),
        ("xz", 95, 0, "xz -6 -c", "xz -dc", None),
        ("zstd", 93, 0, "zstd -3 -q -c", "zstd -dc -q", None),
        ("LZMA", 14, 2, "xz --format=lzma -6 -c", "xz --format=lzma -dc", "lzma"),
    ]
    for name, method, flags, pack, unpack, kind in rows:
        stream = os.path.join(work, f"corpus.{name}")
        if not os.path.exists(stream):
            subprocess.run(f"{pack} {data_path} > {stream}", shell=True, check=True)
        with open(stream, "rb") as f:
            packed = f.read()
        if kind == "lzma":
            # .lzma: properties (5), size (8), then the raw stream with its
            # end marker; a member has its 4-byte header and the properties.
            packed = bytes([9, 20, 5, 0]) + packed[:5] + packed[13:]
        archive = os.path.join(work, f"{name}.zip")
        one_member_zip(archive, "corpus.bin", method, flags, packed, data)
        ours = timed(f"{ktunzip} -tqq {archive}", args.runs)
        tool = timed(f"{unpack} {stream} > /dev/null", args.runs)
        print(f"{name:10} {len(packed) / 1e6:10.1f}M {ours:12.3f}s {tool:8.3f}s "
              f"{tool / ours:5.2f}x  {unpack}")

    speeds = {}
    for m in ("Deflate64", "Deflate"):
        archive = os.path.join(work, f"{m}.zip")
        if not os.path.exists(archive):
            subprocess.run(f"cd {work} && 7z a -tzip -mm={m} {m}.zip corpus.bin >/dev/null",
                           shell=True, check=True)
        t = timed(f"{ktunzip} -tqq {archive}", args.runs)
        speeds[m] = mb / t
        print(f"{m:10} {os.path.getsize(archive) / 1e6:10.1f}M {t:12.3f}s "
              f"{speeds[m]:8.0f} MB/s of output")
    print(f"Deflate64 / Deflate: {speeds['Deflate64'] / speeds['Deflate']:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
