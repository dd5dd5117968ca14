#!/usr/bin/env python3
"""Runs ctest once more for the tests whose only fault was the sanitizer's runtime itself.

ThreadSanitizer's runtime maps its shadow memory at fixed addresses; should it fail to (the
build guards against the one way it was seen to: docs/ci.md), the process ends with nothing
of the test's own in the output. Such a test has not been run, so it is run again, once. Anything else stays a failure: a test that failed in
any other way, a data race, a test whose output names the tool's fault beside a race or a
test's own failure, or a test that meets the tool's fault a second time.

usage: rerun_tool_failures.py <ctest-junit.xml> <ctest command and options...>
The rerun adds `-R` with exactly the names of those tests and its own `--output-junit`.
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# What the runtime prints when it cannot map its memory, and what it prints for a fault of
# the program under test; an output with the second is never a tool failure alone.
TOOL_FAULTS = (
    re.compile(r"ERROR: ThreadSanitizer failed to allocate 0x[0-9a-f]+ \(\d+\) bytes at address [0-9a-f]+ \(errno: 12\)"),
    re.compile(r"FATAL: ThreadSanitizer: unexpected memory mapping"),
    re.compile(r"FATAL: ThreadSanitizer can not mmap the shadow memory"),
)
PROGRAM_FAULTS = re.compile(r"WARNING: ThreadSanitizer:|SUMMARY: ThreadSanitizer|\[  FAILED  \]|Failure\n")


def failures(junit):
    """(tool failures, other failures): the names of the failed tests of a ctest junit file."""
    tool, other = [], []
    for case in ET.parse(junit).getroot().iter("testcase"):
        status = (case.get("status") or "").lower()
        if status not in ("fail", "failed") and case.find("failure") is None:
            continue
        out = "".join(node.text or "" for node in case.iter() if node.tag in ("system-out", "failure"))
        if any(p.search(out) for p in TOOL_FAULTS) and not PROGRAM_FAULTS.search(out):
            tool.append(case.get("name"))
        else:
            other.append(case.get("name"))
    return tool, other


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    junit, command = sys.argv[1], sys.argv[2:]
    tool, other = failures(junit)
    if other:
        print("failed: " + ", ".join(other))
        return 1
    if not tool:
        print(f"{junit} records no failed test")
        return 1
    print("the sanitizer's runtime could not map its memory; run once more: " + ", ".join(tool))
    names = "^(" + "|".join(re.escape(n) for n in tool) + ")$"
    again = subprocess.run(command + ["-R", names, "--output-junit", junit + ".again.xml"])
    return 0 if again.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
