#!/usr/bin/env python3
"""Whole-process benchmark: ktunzip against the ZIP readers installed here.

Builds (once, cached under the build directory) an archive of one kind:

  text            (the default) about 95 MB in 9855 deflated members, from
                  files every Debian machine has under /usr (man pages,
                  headers, sources, ELF binaries) plus synthetic text
  photo-deflated  40 members of 8 MiB of incompressible bytes, deflated (the
                  compressor writes stored blocks), as photos or video are
  photo-stored    the same members stored
  large           three members over 100 MB: synthetic text, synthetic
                  records, incompressible bytes; deflated

all written by Python's zipfile at deflate level 6.  Then times, in one run
and round robin, two jobs:

  test     ktunzip -tqq A         bsdtar -xOf A >/dev/null
           7z t A                 python3 -m zipfile -t A
  extract  ktunzip -qq -o -d D A  bsdtar -xf A -C D     7z x -y -oD A
           (D a fresh folder on tmpfs, /dev/shm by default)

and prints the median wall time of the runs, the user and system CPU time,
the peak resident set of each command (what /usr/bin/time -f %M reports),
and each command's ratio to bsdtar's time for the same job.  Peers that are
not installed are left out.  Only the standard library is used.

    procbench.py --build build [--kind KIND] [--runs 5] [--rebuild] [--only REGEX]
"""

import argparse
import gzip
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

# Bump when the way the corpus is chosen changes: the cache key holds it.
CORPUS_VERSION = 2

KiB = 1024
MB = 1000 * 1000

# Member sizes.  Text files up to SMALL_MAX are the many small members;
# ELF files between LARGE_MIN and LARGE_MAX are the few large ones (below the
# synthetic largest member, so that the largest size does not depend on the
# machine).  A quarter of the small members are made up from the start, and
# made-up ones fill in wherever the machine has too few files.
SMALL_MIN = 64
SMALL_MAX = 64 * KiB
LARGE_MIN = 64 * KiB
LARGE_MAX = 8 * MB
LARGEST = 9_200_000         # the synthetic text member that is the largest
SYNTHETIC_SHARE = 0.10      # of the small members, made up

TEXT_ROOTS = [              # (folder, accepted suffixes; empty: any)
    ("/usr/share/man", (".gz",)),
    ("/usr/include", ()),
    ("/usr/lib/python3", (".py",)),
    ("/usr/share/perl", (".pm", ".pl")),
    ("/usr/share/perl5", (".pm", ".pl")),
]
BINARY_ROOTS = ["/usr/bin", "/usr/sbin", "/usr/libexec", "/usr/lib"]

# Fixed stamps: the archive's bytes depend only on the chosen contents.
DATE_TIME = (2020, 6, 1, 12, 0, 0)


# ---- choosing the members ----

def files_under(root, suffixes):
    """Regular files under root, in sorted order, as (path, size)."""
    for folder, subfolders, names in os.walk(root):
        subfolders.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if suffixes and not name.endswith(suffixes):
                continue
            try:
                st = os.lstat(path)
            except OSError:
                continue
            if os.path.stat.S_ISREG(st.st_mode):
                yield path, st.st_size


def hash_order(paths, seed):
    """The paths in an order fixed by their names and the seed alone."""
    return sorted(paths, key=lambda p: hashlib.sha1(f"{seed}:{p}".encode()).digest())


def read_text_file(path):
    """A text member's contents: man pages are stored decompressed."""
    try:
        with open(path, "rb") as f:
            data = f.read(SMALL_MAX * 16 + 1)
        if path.endswith(".gz"):
            data = gzip.decompress(data)
    except (OSError, EOFError, zlib.error, gzip.BadGzipFile):
        return None
    if not SMALL_MIN <= len(data) <= SMALL_MAX:
        return None
    return data


def read_binary_file(path):
    try:
        with open(path, "rb") as f:
            data = f.read(LARGE_MAX + 1)
    except OSError:
        return None
    if not data.startswith(b"\x7fELF") or not LARGE_MIN <= len(data) <= LARGE_MAX:
        return None
    return data


class Text:
    """Synthetic text: lines of words drawn with Zipf weights from a made-up
    vocabulary.  Only random() of a seeded generator is used, so the bytes
    are the same with every Python 3."""

    def __init__(self, seed):
        import random
        self.rng = random.Random(seed)
        letters = "etaoinshrdlcumwfgypbvkjxqz"
        words = []
        for _ in range(6000):
            n = 1 + int(self.rng.random() * 4) + int(self.rng.random() * 6)
            words.append("".join(letters[int(self.rng.random() ** 1.7 * 26)] for _ in range(n)))
        self.words = words
        total = 0.0
        self.cum = []
        for rank in range(len(words)):
            total += 1.0 / (rank + 1)
            self.cum.append(total)

    def make(self, size):
        import bisect
        out = []
        length = 0
        while length < size:
            k = 4 + int(self.rng.random() * 10)
            line = " ".join(self.words[bisect.bisect(self.cum, self.rng.random() * self.cum[-1])]
                            for _ in range(k))
            line = line[0].upper() + line[1:] + (".\n" if self.rng.random() < 0.7 else ",\n")
            out.append(line)
            length += len(line)
        return "".join(out).encode()[:size]

    def small_size(self):
        """Log-normal around 3.3 KB, as the small files are."""
        import math
        # Box-Muller from two uniform draws.
        u1 = max(self.rng.random(), 1e-12)
        u2 = self.rng.random()
        z = math.sqrt(-2 * math.log(u1)) * math.cos(2 * math.pi * u2)
        return max(SMALL_MIN, min(SMALL_MAX, int(3300 * math.exp(1.1 * z))))


def deflated_size(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return len(c.compress(data)) + len(c.flush())


def archive_cost(name, packed):
    """Bytes a member adds to the archive: local header, data, central header."""
    n = len(name.encode())
    return 30 + n + packed + 46 + n


def plan_corpus(count, archive_bytes, seed, log):
    """The members as (name, data), in archive order: count of them, the
    archive about archive_bytes long."""
    text = Text(seed)
    members = []     # (name, data, packed) of the small members
    large = []       # the same for the large ones
    n_synthetic = int(count * SYNTHETIC_SHARE)

    largest = ("synthetic/largest.txt", text.make(LARGEST))
    large.append(largest + (deflated_size(largest[1]),))

    # Small members: files first, made-up ones for the share and the shortfall.
    candidates = []
    for root, suffixes in TEXT_ROOTS:
        if os.path.isdir(root):
            candidates.extend(p for p, s in files_under(root, suffixes)
                              if s >= SMALL_MIN and s <= SMALL_MAX * 16)
    want_files = count - 1 - n_synthetic
    for path in hash_order(candidates, seed):
        if len(members) >= want_files:
            break
        data = read_text_file(path)
        if data is None:
            continue
        name = path.lstrip("/")
        if name.endswith(".gz"):
            name = name[:-3]
        members.append((name, data, deflated_size(data)))
    log(f"  {len(members)} text files from /usr")
    i = 0
    while len(members) < count - 1:
        data = text.make(text.small_size())
        members.append((f"synthetic/text/{i:05d}.txt", data, deflated_size(data)))
        i += 1
    log(f"  {i} synthetic text members")

    # Large members replace small ones (the last of each kind first) until
    # the archive reaches its size.
    total = 22 + sum(archive_cost(n, p) for n, _, p in members) + \
        archive_cost(largest[0], large[0][2])
    binaries = []
    for root in BINARY_ROOTS:
        if os.path.isdir(root):
            binaries.extend(p for p, s in files_under(root, ())
                            if LARGE_MIN <= s <= LARGE_MAX)
    seen = set()  # contents already taken: hard links and copies count once
    for path in hash_order(binaries, seed):
        if total >= archive_bytes or len(members) <= count // 2:
            break
        data = read_binary_file(path)
        if data is None:
            continue
        digest = hashlib.sha1(data).digest()
        if digest in seen:
            continue
        seen.add(digest)
        name = path.lstrip("/")
        entry = (name, data, deflated_size(data))
        large.append(entry)
        total += archive_cost(name, entry[2])
        gone = members.pop()
        total -= archive_cost(gone[0], gone[2])
    log(f"  {len(large) - 1} ELF files from /usr")
    j = 0
    while total < archive_bytes and len(members) > count // 2:
        data = text.make(1 * MB)
        entry = (f"synthetic/large/{j:04d}.txt", data, deflated_size(data))
        large.append(entry)
        total += archive_cost(entry[0], entry[2])
        gone = members.pop()
        total -= archive_cost(gone[0], gone[2])
        j += 1
    if j:
        log(f"  {j} synthetic large members (too few binaries)")

    everything = [(n, d) for n, d, _ in members + large]
    # Names are unique by construction, except for man pages present both
    # compressed and not; keep the first of each name.
    unique = {}
    for name, data in everything:
        unique.setdefault(name, data)
    # In path order, as an archiver that walks folders writes them.
    return [(n, unique[n]) for n in sorted(unique)]


PHOTOS = 40                 # members of the photo corpus
PHOTO_SIZE = 8 * 1024 * KiB # bytes of each


def plan_photos(seed):
    import random
    rng = random.Random(seed)
    return [(f"photos/img{i:03d}.jpg", rng.randbytes(PHOTO_SIZE)) for i in range(PHOTOS)]


def plan_large(seed):
    """Three members of 100 to 125 MB, each of another kind of data."""
    import random
    rng = random.Random(seed)
    text = Text(seed).make(125 * MB)
    records = bytearray()
    counter = 0
    while len(records) < 110 * MB:   # counters, small fields, noise and runs
        counter += 1 + int(rng.random() * 3)
        records += counter.to_bytes(4, "little") + bytes([int(rng.random() ** 3 * 40)] * 4)
        records += rng.randbytes(2) + b"\0" * int(rng.random() * 12)
    return [("large/records.bin", bytes(records)), ("large/text.txt", text),
            ("large/noise.bin", rng.randbytes(102 * MB))]


def build_corpus(path, count, archive_bytes, seed, log, kind="text"):
    log(f"building the corpus {path}")
    t0 = time.perf_counter()
    if kind == "text":
        plan = plan_corpus(count, archive_bytes, seed, log)
    elif kind in ("photo-deflated", "photo-stored"):
        plan = plan_photos(seed)
    else:
        plan = plan_large(seed)
    method = zipfile.ZIP_STORED if kind == "photo-stored" else zipfile.ZIP_DEFLATED
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", method, compresslevel=6) as zf:
        for name, data in plan:
            info = zipfile.ZipInfo(name, DATE_TIME)
            info.compress_type = method
            info.create_system = 3
            info.external_attr = (0o100644 << 16)
            zf.writestr(info, data, compress_type=method, compresslevel=6)
    sizes = sorted(len(d) for _, d in plan)
    with open(tmp, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    manifest = {
        "version": CORPUS_VERSION,
        "members": len(plan),
        "uncompressed": sum(sizes),
        "median": statistics.median(sizes),
        "largest": sizes[-1],
        "archive": os.path.getsize(tmp),
        "sha256": digest,
    }
    with open(path + ".json", "w") as f:
        json.dump(manifest, f, indent=1)
    os.replace(tmp, path)
    log(f"  done in {time.perf_counter() - t0:.1f} s")
    return manifest


# ---- running the commands ----

class Job:
    def __init__(self, group, label, argv, stdout_null=True, folder=False):
        self.group = group      # "test" or "extract"
        self.label = label      # as printed
        self.argv = argv        # with {A} for the archive and {D} for the folder
        self.folder = folder    # the command writes into a fresh folder
        self.walls = []
        self.users = []
        self.systems = []
        self.rss_kb = None
        self.failure = None


def expand(argv, archive, folder):
    return [a.replace("{A}", archive).replace("{D}", folder or "") for a in argv]


def fresh_folder(base, job):
    folder = os.path.join(base, re.sub(r"\W+", "_", job.label))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def run_once(job, archive, base, env, time_cmd=None):
    """Runs the job once; returns (wall s, rusage, status, stderr text)."""
    folder = fresh_folder(base, job) if job.folder else None
    argv = expand(job.argv, archive, folder)
    rss_file = None
    if time_cmd:
        rss_file = tempfile.NamedTemporaryFile("r", delete=False)
        argv = [time_cmd, "-f", "%M", "-o", rss_file.name] + argv
    with tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=err, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read().decode(errors="replace")
    rss = None
    if rss_file:
        try:
            rss = int(open(rss_file.name).read().split()[-1])
        except (ValueError, IndexError):
            rss = None
        os.unlink(rss_file.name)
    return wall, usage, p.returncode, text, rss, folder


def tree_size(folder):
    files = total = 0
    for d, _, names in os.walk(folder):
        for n in names:
            st = os.lstat(os.path.join(d, n))
            if os.path.stat.S_ISREG(st.st_mode):
                files += 1
                total += st.st_size
    return files, total


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(root, "build"),
                    help="build directory holding ktunzip; the corpus is cached there")
    ap.add_argument("--ktunzip", help="the command to measure (default BUILD/ktunzip)")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per command (median)")
    ap.add_argument("--kind", default="text",
                    choices=["text", "photo-deflated", "photo-stored", "large"],
                    help="the corpus (see above)")
    ap.add_argument("--members", type=int, default=9855)
    ap.add_argument("--archive-mb", type=float, default=95.0, help="archive size, MB")
    ap.add_argument("--seed", type=int, default=8)
    ap.add_argument("--rebuild", action="store_true", help="build the corpus anew")
    ap.add_argument("--archive", help="use this archive instead of the corpus")
    ap.add_argument("--tmpfs", default="/dev/shm", help="where extraction writes")
    ap.add_argument("--only", help="run only the commands whose label matches this regex")
    ap.add_argument("--jobs", default="",
                    help="also measure ktunzip --jobs N for each N of this comma-separated list")
    ap.add_argument("--variant", action="append", default=[], metavar="NAME=PATH",
                    help="also measure another ktunzip build (repeatable)")
    args = ap.parse_args()

    def log(msg):
        print(msg, file=sys.stderr, flush=True)

    build = os.path.abspath(args.build)
    ktunzip = os.path.abspath(args.ktunzip or os.path.join(build, "ktunzip"))
    if not os.access(ktunzip, os.X_OK):
        sys.exit(f"procbench: no command at {ktunzip}; build the ktunzip_tool target first")

    if args.archive:
        archive = os.path.abspath(args.archive)
        with zipfile.ZipFile(archive) as zf:
            sizes = sorted(i.file_size for i in zf.infolist())
        manifest = {"members": len(sizes), "uncompressed": sum(sizes),
                    "median": statistics.median(sizes), "largest": sizes[-1],
                    "archive": os.path.getsize(archive)}
    else:
        cache = os.path.join(build, "bench-process")
        os.makedirs(cache, exist_ok=True)
        if args.kind == "text":
            archive = os.path.join(cache, f"corpus-v{CORPUS_VERSION}-{args.members}-"
                                          f"{args.archive_mb:g}MB-seed{args.seed}.zip")
        else:
            archive = os.path.join(cache, f"corpus-v{CORPUS_VERSION}-{args.kind}-"
                                          f"seed{args.seed}.zip")
        manifest = None
        if not args.rebuild and os.path.exists(archive) and os.path.exists(archive + ".json"):
            with open(archive + ".json") as f:
                manifest = json.load(f)
            if manifest.get("archive") != os.path.getsize(archive):
                manifest = None
        if manifest is None:
            manifest = build_corpus(archive, args.members, int(args.archive_mb * MB),
                                    args.seed, log, args.kind)

    env = dict(os.environ)
    env.pop("KTUNZIP", None)  # options from the environment would change the runs
    seven = shutil.which("7z") or shutil.which("7za") or shutil.which("7zz")
    bsdtar = shutil.which("bsdtar")
    time_cmd = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None

    variants = []  # (suffix of the label, command)
    for v in args.variant:
        name, _, path = v.partition("=")
        if not path or not os.access(path, os.X_OK):
            sys.exit(f"procbench: --variant wants NAME=PATH of a command, not {v}")
        variants.append((f" [{name}]", os.path.abspath(path)))

    workers = [int(n) for n in args.jobs.split(",") if n.strip()]
    jobs = [Job("test", "ktunzip -tqq", [ktunzip, "-tqq", "{A}"])]
    for suffix, path in variants:
        jobs.append(Job("test", "ktunzip -tqq" + suffix, [path, "-tqq", "{A}"]))
    for n in workers:
        jobs.append(Job("test", f"ktunzip -tqq --jobs {n}", [ktunzip, "-tqq", "--jobs", str(n), "{A}"]))
    if bsdtar:
        jobs.append(Job("test", "bsdtar -xOf >/dev/null", [bsdtar, "-xOf", "{A}"]))
    if seven:
        jobs.append(Job("test", "7z t", [seven, "t", "{A}"]))
    jobs.append(Job("test", "python3 -m zipfile -t", [sys.executable, "-m", "zipfile", "-t", "{A}"]))
    jobs.append(Job("extract", "ktunzip -qq -o -d DIR",
                    [ktunzip, "-qq", "-o", "-d", "{D}", "{A}"], folder=True))
    for suffix, path in variants:
        jobs.append(Job("extract", "ktunzip -qq -o -d DIR" + suffix,
                        [path, "-qq", "-o", "-d", "{D}", "{A}"], folder=True))
    for n in workers:
        jobs.append(Job("extract", f"ktunzip -qq -o -d DIR --jobs {n}",
                        [ktunzip, "-qq", "-o", "--jobs", str(n), "-d", "{D}", "{A}"], folder=True))
    if bsdtar:
        jobs.append(Job("extract", "bsdtar -xf -C DIR", [bsdtar, "-xf", "{A}", "-C", "{D}"],
                        folder=True))
    if seven:
        # -y: never wait for an answer (nothing is there to replace anyway).
        jobs.append(Job("extract", "7z x -oDIR", [seven, "x", "-y", "-o{D}", "{A}"], folder=True))
    if args.only:
        jobs = [j for j in jobs if re.search(args.only, j.label)]

    base = tempfile.mkdtemp(prefix="procbench-", dir=args.tmpfs)
    try:
        # One untimed run each: warms the page cache, checks the command,
        # and (under /usr/bin/time) measures the peak resident set.
        for job in jobs:
            wall, usage, status, text, rss, folder = run_once(job, archive, base, env, time_cmd)
            if status != 0:
                job.failure = f"exit status {status}: {text.strip()[:200]}"
                continue
            job.rss_kb = rss
            if folder:
                files, total = tree_size(folder)
                if (files, total) != (manifest["members"], manifest["uncompressed"]):
                    log(f"warning: {job.label} wrote {files} files, {total} bytes; "
                        f"the archive holds {manifest['members']}, {manifest['uncompressed']}")
                shutil.rmtree(folder, ignore_errors=True)
        # Timed runs, round robin, so that drift of the machine spreads evenly.
        for _ in range(args.runs):
            for job in jobs:
                if job.failure:
                    continue
                wall, usage, status, text, _, folder = run_once(job, archive, base, env)
                if folder:
                    shutil.rmtree(folder, ignore_errors=True)
                if status != 0:
                    job.failure = f"exit status {status}: {text.strip()[:200]}"
                    continue
                job.walls.append(wall)
                job.users.append(usage.ru_utime)
                job.systems.append(usage.ru_stime)
                if time_cmd is None:
                    job.rss_kb = max(job.rss_kb or 0, usage.ru_maxrss)
    finally:
        shutil.rmtree(base, ignore_errors=True)

    print(f"archive: {archive}")
    print(f"  {manifest['archive'] / MB:.1f} MB, {manifest['members']} members, "
          f"{manifest['uncompressed'] / MB:.1f} MB uncompressed, median "
          f"{manifest['median'] / 1000:.1f} KB, largest {manifest['largest'] / MB:.1f} MB")
    print(f"runs: {args.runs} per command, median wall time; peak RSS from "
          f"{'/usr/bin/time -f %M' if time_cmd else 'wait4 rusage'}; "
          f"extraction into {args.tmpfs}")
    # With the cores shared out (ktunzip without --jobs): on 8 cores or more,
    # the text corpus and the photos well under bsdtar's time.
    goals = {"test": 0.15 if args.kind in ("text", "photo-deflated", "photo-stored") else 0.5,
             "extract": 0.25 if args.kind == "text" else 0.5}
    width = max([26] + [len(j.label) + 3 for j in jobs])
    for group, title in (("test", "test, output to nowhere"), ("extract", "extract to tmpfs")):
        members = [j for j in jobs if j.group == group]
        if not members:
            continue
        ref = next((j for j in members if j.label.startswith("bsdtar") and j.walls), None)
        ref_wall = statistics.median(ref.walls) if ref else None
        print()
        print(f"{title:<{width}} {'wall s':>8} {'user s':>8} {'sys s':>8} {'peak KB':>9} "
              f"{'vs bsdtar':>10}")
        for j in members:
            if j.failure:
                print(f"  {j.label:<{width - 2}} failed: {j.failure}")
                continue
            wall = statistics.median(j.walls)
            ratio = f"{wall / ref_wall:.2f}x" if ref_wall else "-"
            rss = str(j.rss_kb) if j.rss_kb is not None else "-"
            print(f"  {j.label:<{width - 2}} {wall:8.3f} {statistics.median(j.users):8.3f} "
                  f"{statistics.median(j.systems):8.3f} {rss:>9} {ratio:>10}")
        ours = next((j for j in members if j.label.startswith("ktunzip") and j.walls), None)
        if ours and ref_wall:
            r = statistics.median(ours.walls) / ref_wall
            met = "met" if r <= goals[group] else "not met"
            mem = ""
            if ours.rss_kb is not None and ref.rss_kb is not None:
                mem = (f"; peak memory {'not above' if ours.rss_kb <= ref.rss_kb else 'above'}"
                       f" bsdtar's")
            print(f"  goal: ktunzip at most {goals[group]:.2f}x bsdtar: {r:.2f}x, {met}{mem}")
    return 0 if all(not j.failure for j in jobs) else 1


if __name__ == "__main__":
    sys.exit(main())
