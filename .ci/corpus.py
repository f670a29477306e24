#!/usr/bin/env python3
"""Runs a foreign build's command (under an emulator) and the native one
over a corpus of archives, and compares what they do byte for byte:

    python3 .ci/corpus.py WORK NATIVE_COMMAND FOREIGN_COMMAND [EMULATOR...]

The corpus: inputs made here (text, incompressible bytes, zeros, an empty
file, nested folders) packed by the allowed producers (Python's zipfile,
7-Zip, bsdtar, jar), each stored and deflated; and every archive of the
shared fixtures (implode, shrink, reduce from other encoders) when their
folder stands beside the source tree.  For each archive both commands list
it (-v), test it (-t) and extract it into a fresh folder; their exit
statuses, standard output and error, and the extracted trees must be the
same, and an archive made here must extract to its inputs.  A producer
that is missing fails the run: the leg's packages bring them all.
"""
import filecmp
import os
import random
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
FIXTURES = os.path.join(SOURCE, "..", "shared", "fixtures")


def make_inputs(root):
    """A small tree of every kind of content the decoders meet."""
    rng = random.Random(22)
    os.makedirs(os.path.join(root, "text", "nested", "deeper"))
    os.makedirs(os.path.join(root, "bin"))
    sources = []
    for folder in ("src/codec", "src/io", "include"):
        for name in sorted(os.listdir(os.path.join(SOURCE, folder))):
            with open(os.path.join(SOURCE, folder, name), "rb") as f:
                sources.append(f.read())
    text = b"".join(sources)
    files = {
        "text/sources.txt": text,                          # long matches, a 32 KiB window's worth and more
        "text/nested/short.txt": b"a short text\n",
        "text/nested/deeper/lines.txt": b"".join(b"line %d\n" % i for i in range(20000)),
        "bin/random.bin": bytes(rng.getrandbits(8) for _ in range(300000)),  # stored blocks
        "bin/zeros.bin": bytes(1 << 20),                   # the longest matches
        "bin/mixed.bin": b"".join(bytes(rng.getrandbits(8) for _ in range(200)) + text[:3000]
                                  for _ in range(40)),
        "empty.txt": b"",
    }
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)


def need(tool):
    if shutil.which(tool) is None:
        sys.exit(f"corpus: {tool} is not installed (the leg's packages bring it)")


def produce(inputs, out):
    """The archives of the producers, name -> path."""
    for tool in ("7z", "bsdtar", "jar"):
        need(tool)
    made = {}
    names = []
    for folder, _, files in os.walk(inputs):
        for f in files:
            names.append(os.path.relpath(os.path.join(folder, f), inputs))
    names.sort()
    for label, method, level in (("python_stored", zipfile.ZIP_STORED, None),
                                 ("python_deflated1", zipfile.ZIP_DEFLATED, 1),
                                 ("python_deflated9", zipfile.ZIP_DEFLATED, 9)):
        path = os.path.join(out, label + ".zip")
        with zipfile.ZipFile(path, "w", method, compresslevel=level) as z:
            for n in names:
                z.write(os.path.join(inputs, n), n)
        made[label] = path
    commands = {
        "7z_copy": ["7z", "a", "-bd", "-bso0", "-tzip", "-mm=Copy"],
        "7z_deflate": ["7z", "a", "-bd", "-bso0", "-tzip", "-mm=Deflate", "-mx=9"],
        "bsdtar_store": ["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf"],
        "bsdtar_deflate": ["bsdtar", "--format", "zip", "-cf"],
        "jar": ["jar", "cfM"],
    }
    for label, command in commands.items():
        path = os.path.join(out, label + ".zip")
        args = command + [path]
        args += ["-C", inputs, "."] if label == "jar" else ["."]
        subprocess.run(args, cwd=inputs, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        made[label] = path
    return made


def fixtures():
    found = {}
    if os.path.isdir(FIXTURES):
        for folder, _, files in os.walk(FIXTURES):
            for f in sorted(files):
                if f.endswith(".zip"):
                    path = os.path.join(folder, f)
                    found["fixture:" + os.path.relpath(path, FIXTURES)] = path
    return found


def run(command, args, cwd):
    p = subprocess.run(command + args, cwd=cwd, capture_output=True, stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout, p.stderr


def same_tree(a, b):
    """Differences between two extracted trees (links compared as links)."""
    wrong = []
    for folder, dirs, files in os.walk(a):
        rel = os.path.relpath(folder, a)
        for name in dirs + files:
            pa, pb = os.path.join(folder, name), os.path.join(b, rel, name)
            if os.path.islink(pa) or os.path.islink(pb):
                if not (os.path.islink(pb) and os.readlink(pa) == os.readlink(pb)):
                    wrong.append(os.path.join(rel, name))
            elif os.path.isfile(pa):
                if not (os.path.isfile(pb) and filecmp.cmp(pa, pb, shallow=False)):
                    wrong.append(os.path.join(rel, name))
            elif not os.path.isdir(pb):
                wrong.append(os.path.join(rel, name))
    count = sum(len(f) for _, _, f in os.walk(a))
    count_b = sum(len(f) for _, _, f in os.walk(b))
    if count != count_b:
        wrong.append(f"({count} files against {count_b})")
    return wrong


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    work, native, foreign = os.path.abspath(sys.argv[1]), [sys.argv[2]], sys.argv[4:] + [sys.argv[3]]
    shutil.rmtree(work, ignore_errors=True)
    inputs = os.path.join(work, "inputs")
    archives = os.path.join(work, "archives")
    os.makedirs(archives)
    make_inputs(inputs)
    made = produce(inputs, archives)
    corpus = dict(made)
    corpus.update(fixtures())
    failures = []
    bytes_compared = 0
    for label, path in sorted(corpus.items()):
        path = os.path.abspath(path)
        slug = label.replace("/", "_").replace(":", "_")
        for args in (["-v", path], ["-t", path]):
            n = run(native, args, work)
            f = run(foreign, args, work)
            if n != f:
                failures.append((label, f"{args[0]} differs (status {n[0]} against {f[0]})"))
        trees = []
        for side, command in (("native", native), ("foreign", foreign)):
            out = os.path.join(work, "out", side, slug)
            os.makedirs(out)
            trees.append((out, run(command, ["-o", path], out)))
        (na, nr), (fa, fr) = trees
        if nr != fr:
            failures.append((label, f"extraction differs (status {nr[0]} against {fr[0]})"))
        wrong = same_tree(na, fa)
        if wrong:
            failures.append((label, f"extracted trees differ: {', '.join(wrong[:5])}"))
        if label in made:
            wrong = same_tree(inputs, na)
            if wrong:
                failures.append((label, f"not its inputs: {', '.join(wrong[:5])}"))
        for folder, _, files in os.walk(na):
            bytes_compared += sum(os.path.getsize(os.path.join(folder, f)) for f in files
                                  if not os.path.islink(os.path.join(folder, f)))
    fixture_count = len(corpus) - len(made)
    print(f"corpus: {len(corpus)} archives ({len(made)} from python3 zipfile, 7z, bsdtar and "
          f"jar; {fixture_count} shared fixtures{'' if fixture_count else ': none beside the tree'}); "
          f"listing, test and extraction compared, {bytes_compared} extracted bytes")
    for label, failure in failures:
        print(f"  FAILED {label}: {failure}")
    failed = {label for label, _ in failures}
    print(f"corpus: {len(corpus) - len(failed)} passed, {len(failed)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
