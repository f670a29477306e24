#!/usr/bin/env python3
"""Lists the tests that skipped in the last ctest run of each build, with
the reason each gave, and the optional parts that CMake left out there
(ktunzip-left-out.txt, written by cmake/Dependencies.cmake):

    python3 .ci/skipped.py BUILD_DIR...

A GoogleTest case says why it skipped on the line after its "Skipped"
line; a script test (exit status 77) on its last line of output.
"""
import os
import re
import sys

BLOCK = re.compile(r"^\d+/\d+ Test: (?P<name>\S+)\n(?P<body>.*?)^Test (?P<status>\w[^\n]*)$",
                   re.M | re.S)


def skipped(build):
    log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    if not os.path.exists(log):
        return None
    with open(log, errors="replace") as f:
        text = f.read()
    for m in BLOCK.finditer(text):
        body = m["body"]
        output = body.split("Output:\n", 1)[-1].split("<end of output>", 1)[0]
        lines = [l for l in output.splitlines() if l.strip() and not l.startswith("---")]
        if "[  SKIPPED ]" in output:
            reason = ""
            for i, line in enumerate(lines):
                if line.endswith(": Skipped") and i + 1 < len(lines):
                    reason = lines[i + 1].strip()
                    break
            yield m["name"], reason
        elif "Skipped" in m["status"] or "Not Run" in m["status"]:
            yield m["name"], lines[-1].strip() if lines else ""


def left_out(build):
    path = os.path.join(build, "ktunzip-left-out.txt")
    if os.path.exists(path):
        with open(path) as f:
            return [l.strip() for l in f if l.strip()]
    return []


def main():
    total = 0
    for build in sys.argv[1:]:
        rows = skipped(build)
        if rows is None:
            continue
        rows = list(rows)
        parts = left_out(build)
        total += len(rows)
        print(f"{build}: {len(rows)} test(s) skipped" + (":" if rows else ""))
        for name, reason in rows:
            print(f"  {name}: {reason or '(no reason given)'}")
        for part in parts:
            print(f"  not built: {part}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
