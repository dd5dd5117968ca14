#!/usr/bin/env python3
"""Runs ctest once more for the tests that did not run at all: the sanitizer's runtime
could not set their process up.

ThreadSanitizer's runtime maps its shadow memory at fixed addresses; should it fail to (the
build guards against the one way it was seen to: docs/ci.md), the process ends before the
test's own code runs, with the runtime's own lines and nothing else. Such a test has not
been run, so it is run again, once. Every other failure stands.

A failed test counts as not run only when CTest's record of it (Test.xml of a `ctest -T
Test` run, which says how each process ended) shows all of these:
  * it ended with the runtime's exit status (66) by itself: not killed by its time-out or
    a signal, and no pass or fail regular expression judged it;
  * its whole output is the runtime's own lines, each whole to its end (a line that begins
    as one of them and goes on in other words is the test's), one of them the fault of
    mapping memory.
    An output CTest cut to its size limit carries CTest's note of the cut, so it never
    qualifies; nor does one with a line of the test's own, of a program it started, or of
    a race report;
  * no test of the run was left "Not Run" (a fixture whose set-up failed, say): a test that
    was never started counts as a failure, since running the set-up again would not run it.

usage: rerun_tool_failures.py <ctest build folder> <ctest command and options...>
The folder is the one whose Testing/TAG names the run to read. The rerun adds `-R` with
exactly the names of those tests.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# What the runtime prints when it cannot map its memory, each line whole: the runtime's
# own words and numbers to the line's end, so that a line that begins like one of them and
# goes on with anything else (a test's own words written after it on the same line) is no
# line of the runtime's.
TOOL_FAULTS = (
    re.compile(r"==\d+==ERROR: ThreadSanitizer failed to allocate 0x[0-9a-f]+ \(\d+\) bytes "
               r"at address [0-9a-f]+ \(errno: 12\)"),
    re.compile(r"FATAL: ThreadSanitizer: unexpected memory mapping 0x[0-9a-f]+-0x[0-9a-f]+"),
    re.compile(r"FATAL: ThreadSanitizer can not mmap the shadow memory"),
)
# Every line the runtime itself writes as it gives up setting a process up, whole.
RUNTIME_LINES = TOOL_FAULTS + (
    re.compile(r"FATAL: Make sure to compile with -fPIE and to link with -pie\."),
)
# The exit status ThreadSanitizer's runtime ends a process with (its `exitcode` option).
RUNTIME_EXIT = "66"


def measurements(test):
    return {m.get("name"): (m.findtext("Value") or "") for m in test.iter("NamedMeasurement")}


def output_of(test):
    value = test.find("Results/Measurement/Value")
    return (value.text or "") if value is not None else ""


def never_ran(test):
    """Whether a failed test's record shows the runtime's fault and nothing of the test."""
    seen = measurements(test)
    if seen.get("Exit Code") != "Failed" or seen.get("Exit Value") != RUNTIME_EXIT or "Fail Reason" in seen:
        return False
    lines = [line for line in output_of(test).splitlines() if line.strip()]
    return (bool(lines) and all(any(p.fullmatch(line) for p in RUNTIME_LINES) for line in lines)
            and any(p.fullmatch(line) for p in TOOL_FAULTS for line in lines))


def results(build):
    """The Test.xml of the newest `ctest -T Test` run in a build folder."""
    with open(os.path.join(build, "Testing", "TAG"), encoding="utf-8") as f:
        tag = f.readline().strip()
    return os.path.join(build, "Testing", tag, "Test.xml")


def failures(test_xml):
    """(not run by the tool's fault, other failures): names from a CTest Test.xml."""
    tool, other = [], []
    for test in ET.parse(test_xml).getroot().iter("Test"):
        status = test.get("Status")
        if status is None or status == "passed":
            continue
        name = test.findtext("Name")
        if status == "failed" and never_ran(test):
            tool.append(name)
        else:
            other.append(f"{name} ({status})" if status != "failed" else name)
    return tool, other


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, command = sys.argv[1], sys.argv[2:]
    tool, other = failures(results(build))
    if other:
        print("failed: " + ", ".join(other))
        return 1
    if not tool:
        print(f"{results(build)} records no failed test")
        return 1
    print("the sanitizer's runtime could not set these up; run once more: " + ", ".join(tool))
    names = "^(" + "|".join(re.escape(n) for n in tool) + ")$"
    again = subprocess.run(command + ["-R", names])
    return 0 if again.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
