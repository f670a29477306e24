#!/usr/bin/env python3
"""Lists the tests that skipped in the last ctest run of each build, with
the reason each gave, and the optional parts that CMake left out there:

    python3 .ci/skipped.py BUILD_DIR...

It reads ctest-junit.xml in each build (ctest --output-junit, as the
Makefile and .ci/matrix.sh run it) and ktunzip-left-out.txt (written by
cmake/Dependencies.cmake).  A GoogleTest case says why it skipped on the
line after its "Skipped" line; a script test (exit status 77) on its last
line of output.
"""
import os
import sys
import xml.etree.ElementTree as ET


def skipped(build):
    path = os.path.join(build, "ctest-junit.xml")
    if not os.path.exists(path):
        return None
    rows = []
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        name = case.get("name", "").split("  # GetParam()")[0]
        out = case.findtext("system-out") or ""
        lines = [l.strip() for l in out.splitlines() if l.strip()]
        reason = lines[-1] if lines else ""
        for i, line in enumerate(lines):
            if line.endswith(": Skipped") and i + 1 < len(lines):
                reason = lines[i + 1]
                break
        rows.append((name, reason))
    return rows


def left_out(build):
    path = os.path.join(build, "ktunzip-left-out.txt")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [l.strip() for l in f if l.strip()]


def main():
    for build in sys.argv[1:]:
        rows = skipped(build)
        if rows is None:
            continue
        print(f"{build}: {len(rows)} test(s) skipped" + (":" if rows else ""))
        for name, reason in rows:
            print(f"  {name}: {reason or '(no reason given)'}")
        for part in left_out(build):
            print(f"  not built: {part}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
