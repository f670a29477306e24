#!/usr/bin/env python3
"""Runs every test case of a build under valgrind's memcheck, one process
per case as ctest runs them, several at a time:

    python3 .ci/valgrind_tests.py BUILD_DIR [JOBS]

A case fails when memcheck reports an error or a leak (definite or
indirect), or when the case itself fails.  The list of cases and their
commands comes from ctest, so the cases are exactly those of `make test`
whose program was built in BUILD_DIR (a case that runs a script, such as
the install test, is not this check's), less the few named in SKIP, each
with the reason why it cannot run under valgrind.  Programs that a case
starts (the command, python3, bsdtar) are not checked: only the test
process is.  valgrind.supp beside this script holds the suppressions, each
with its reason.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

# Cases that cannot run under valgrind.
SKIP = re.compile("|".join([
    # Limits its forked child's address space to a little more than the
    # process uses; valgrind's own mappings do not fit in that.
    r"^UnpackLink\.TargetBufferNotAllocated$",
    # Allocates until the heap is used up, in a death test: under valgrind
    # that takes minutes and ends in valgrind's own table of mappings
    # overflowing, not in the library's failure.
    r"^Memextract\.InflateWithoutMemory$",
    # Makes and reads ZIP64 archives of 3 to 5 GiB: minutes each, a hundred
    # times over under memcheck.  The sanitizer build runs the same code on
    # the small ZIP64 archives.
    r"^Large/Zip64Producers\.",
    # Inflates and writes 2 GiB: minutes under memcheck; the sanitizer
    # build skips it too, the regular build runs it.
    r"^WidePositions\.DeflatedMemberPastTwoGiB$",
    # 2000 load/call/unload cycles with the resident set bounded; under
    # memcheck Host.host_dlopen_few runs three, where any leak shows.
    r"^Host\.host_dlopen_cycles$",
]))

HERE = os.path.dirname(os.path.abspath(__file__))
VALGRIND = [
    "valgrind", "--tool=memcheck", "--quiet", "--error-exitcode=97",
    "--suppressions=" + os.path.join(HERE, "valgrind.supp"),
    "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
    "--show-leak-kinds=definite,indirect", "--child-silent-after-fork=yes",
    "--trace-children=no",
]
TIMEOUT = 600  # seconds per case: valgrind runs code some 20 to 50 times slower


def cases(build):
    built = os.path.abspath(build) + os.sep
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           check=True, capture_output=True, text=True).stdout
    for test in json.loads(shown)["tests"]:
        if SKIP.search(test["name"]) or not test["command"][0].startswith(built):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield test["name"], test["command"], props.get("WORKING_DIRECTORY", build)


def run(case):
    name, command, cwd = case
    start = time.time()
    try:
        p = subprocess.run(VALGRIND + command, cwd=cwd, capture_output=True, text=True,
                           errors="replace", timeout=TIMEOUT, stdin=subprocess.DEVNULL)
        code, output = p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired as e:
        code, output = "timeout", str(e.stdout or "") + str(e.stderr or "")
    return name, code, output, time.time() - start


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 2
    todo = list(cases(build))
    failed = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name, code, output, seconds in pool.map(run, todo):
            if code != 0:
                failed.append(name)
                print(f"FAILED {name} ({code}, {seconds:.1f} s)\n{output}", flush=True)
    print(f"valgrind: {len(todo) - len(failed)} passed, {len(failed)} failed")
    for name in failed:
        print(f"  failed: {name}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
