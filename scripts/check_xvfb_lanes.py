#!/usr/bin/env python3
"""Fails when a check that runs an X server of its own is not given one of the Xvfb lanes.

A test says that it needs a server with RESOURCE_LOCK xvfb; the folder's list file turns that
into one slot of the CTest resource "xvfb" (tb_xvfb_checks_first, cmake/TbHelpers.cmake), of
which the build's resource file holds TB_XVFB_LANES, so that several such checks run at once
and none beside more of them than the machine bears. A folder that registers such a test and
does not call tb_xvfb_checks_first leaves the lock as it is (the checks one after another);
a test named *_xvfb or run under scripts/xvfb_run.sh without either takes no lane at all.
Both are named here. It also fails when the build's test file names no resource file.

usage: check_xvfb_lanes.py <build-dir> [--ctest <ctest>]
"""
import argparse
import json
import os
import subprocess
import sys


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def needs_server(test):
    command = " ".join(test.get("command") or [])
    return test["name"].endswith("_xvfb") or "xvfb_run.sh" in command


def takes_lane(props):
    for group in props.get("RESOURCE_GROUPS", []):
        if any(r.get(".type") == "xvfb" for r in group.get("requirements", [])):
            return True
    return False


def problems(tests):
    found = []
    for test in tests:
        props = properties(test)
        if "xvfb" in (props.get("RESOURCE_LOCK") or []):
            found.append("%s: RESOURCE_LOCK xvfb was not turned into a lane (the folder's list file "
                         "does not end with tb_xvfb_checks_first())" % test["name"])
        elif needs_server(test) and not takes_lane(props):
            found.append("%s: runs an X server of its own but takes no Xvfb lane (give it RESOURCE_LOCK xvfb)"
                         % test["name"])
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--ctest", default="ctest")
    args = parser.parse_args()
    out = subprocess.run([args.ctest, "--test-dir", args.build, "--show-only=json-v1"], check=True,
                         capture_output=True, text=True).stdout
    tests = json.loads(out)["tests"]
    found = problems(tests)
    resources = os.path.join(args.build, "ctest-resources.json")
    if not os.path.exists(resources):
        found.append("%s is missing (tb_xvfb_resources() in the top list file writes it)" % resources)
    for line in found:
        print("FAIL:", line)
    lanes = sum(1 for t in tests if takes_lane(properties(t)))
    print("%d tests take an Xvfb lane; %d problems" % (lanes, len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
