#!/usr/bin/env python3
"""Whole-process benchmark of shrunk members: `ktunzip -tqq A` against
`7z t A` (7-Zip reads shrunk members; of the readers installed here, no
other does).

The archive A is made once, under the build directory, from the shrunk
members of the shared legacy fixtures (another encoder's streams, in
../shared/fixtures/legacy/shrink/ beside the project): each member's local
header and data copied COPIES times under names of their own, then a
central directory.  Nothing is recompressed.  Both commands run round robin
(after one untimed warm-up run each); the median wall time of RUNS runs,
the median user and system CPU time and the MB/s of output (1 MB = 10^6
bytes) are printed, with ktunzip's time as a share of 7z's.  Only the
standard library is used.

    legacy_process.py --build build-release [--runs 9] [--copies 40] [--fixtures DIR]
"""

import argparse
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))


def members(path):
    """(name, local header and data, central fields) of each entry."""
    data = open(path, "rb").read()
    at, out = 0, []
    while data[at:at + 4] == b"PK\x03\x04":
        (version, flags, method, mtime, mdate, crc, csize, usize, nlen,
         elen) = struct.unpack_from("<HHHHHIIIHH", data, at + 4)
        name = data[at + 30:at + 30 + nlen]
        end = at + 30 + nlen + elen + csize
        out.append((name, data[at:end], (version, flags, method, mtime, mdate, crc, csize,
                                         usize)))
        at = end
    return out


def build_archive(fixtures, path, copies):
    """Writes the archive; returns (members, uncompressed bytes)."""
    folder = os.path.join(fixtures, "legacy", "shrink")
    sources = []
    for file in sorted(os.listdir(folder)):
        if file.endswith(".zip"):
            sources += members(os.path.join(folder, file))
    local, central, total, count = bytearray(), bytearray(), 0, 0
    for k in range(copies):
        for name, record, fields in sources:
            version, flags, method, mtime, mdate, crc, csize, usize = fields
            if method != 1:
                continue
            new_name = b"%03d/" % k + name
            offset = len(local)
            local += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", version, flags, method,
                                 mtime, mdate, crc, csize, usize, len(new_name), 0)
            local += new_name + record[30 + struct.unpack_from("<H", record, 26)[0] +
                                       struct.unpack_from("<H", record, 28)[0]:]
            central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", version, version,
                                   flags, method, mtime, mdate, crc, csize, usize,
                                   len(new_name), 0, 0, 0, 0, 0, offset) + new_name
            total += usize
            count += 1
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, count, count, len(central),
                      len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)
    return count, total


def timed(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("%s failed with status %d" % (" ".join(command), done.returncode))
    return wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build directory holding ktunzip")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--copies", type=int, default=40)
    parser.add_argument("--fixtures",
                        default=os.path.join(os.path.dirname(PROJECT), "shared", "fixtures"))
    args = parser.parse_args()

    ktunzip = os.path.join(args.build, "ktunzip")
    seven = shutil.which("7z")
    if not os.access(ktunzip, os.X_OK):
        sys.exit("no ktunzip in %s" % args.build)
    if seven is None:
        sys.exit("7z is not installed (Debian: p7zip-full)")
    work = os.path.join(args.build, "bench-legacy")
    os.makedirs(work, exist_ok=True)
    archive = os.path.join(work, "shrunk.zip")
    count, total = build_archive(args.fixtures, archive, args.copies)
    print("archive: %d shrunk members, %.1f MB, %.1f MB of output" %
          (count, os.path.getsize(archive) / 1e6, total / 1e6))

    commands = [("ktunzip -tqq", [ktunzip, "-tqq", archive]), ("7z t", [seven, "t", archive])]
    results = {name: [] for name, _ in commands}
    for _, command in commands:
        timed(command)
    for _ in range(args.runs):
        for name, command in commands:
            results[name].append(timed(command))

    print("median of %d runs:" % args.runs)
    walls = {}
    for name, _ in commands:
        runs = results[name]
        wall = statistics.median(r[0] for r in runs)
        walls[name] = wall
        print("  %-13s %7.3f s wall  %7.3f s user  %6.3f s sys  %7.1f MB/s of output" %
              (name, wall, statistics.median(r[1] for r in runs),
               statistics.median(r[2] for r in runs), total / wall / 1e6))
    share = walls["ktunzip -tqq"] / walls["7z t"]
    print("ktunzip / 7z = %.2f (%.1fx as fast); goal at most 0.5: %s" %
          (share, 1 / share, "met" if share <= 0.5 else "not met"))


if __name__ == "__main__":
    main()
