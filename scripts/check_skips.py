#!/usr/bin/env python3
"""Fails when CTest reports a test as skipped that the allow-list does not name.

A test that cannot run must fail, not skip its way to a green run. The allow-list holds
one test name per line, each with the reason after "#"; a line without a reason is an
error. A listed name that runs is no error: some tests skip only where the machine lacks
what they need (root, for one), and run elsewhere.

usage: check_skips.py <ctest-junit.xml> <allow-list>
"""
import sys
import xml.etree.ElementTree as ET


def skipped_tests(junit):
    names = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        status = (case.get("status") or "").lower()
        if case.find("skipped") is not None or status in ("skipped", "notrun", "disabled"):
            names.append(case.get("name"))
    return names


def allow_list(path):
    allowed, problems = set(), []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            name, _, reason = text.partition("#")
            if not reason.strip():
                problems.append(f"{path}:{number}: '{name.strip()}' has no reason")
            allowed.add(name.strip())
    return allowed, problems


def main():
    junit, listed = sys.argv[1], sys.argv[2]
    skipped = skipped_tests(junit)
    allowed, problems = allow_list(listed)
    problems += [f"skipped and not allowed in {listed}: {name}" for name in skipped if name not in allowed]
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"skips: {len(skipped)}, all listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
