#!/usr/bin/env python3
"""Runs every GoogleTest program of a build once as a whole, its tests in shuffled order.

CTest runs each test case in a process of its own, which hides a test that leans on what
another test of the same program left behind (or that leaves something behind). This runs
each program once with all its tests, shuffled, in the environment and folder CTest gives
its tests, and fails when any program fails.

The seed changes with the commit, so that each commit tries another order: it is derived
from the checkout's `git rev-parse HEAD` (1 to 99999, the range GoogleTest takes). A seed
given as the second argument, or in TB_SHUFFLE_SEED, wins; without git the seed is 4711.
The seed is printed first and with every failure, so that a failing order can be run
again with TB_SHUFFLE_SEED=<seed>.

The programs run several at a time, the longest first, from the times of the CTest run
just before in the same build (the JUnit file `ctest-results.xml` that scripts/test.sh has
CTest write, else `Testing/Temporary/CTestCostData.txt`: each case's time; a program's time
is the sum of its cases'). A program whose cases take longer than
SHARE_SECONDS in all runs in shares instead, as many as that takes: its cases dealt out in an
order shuffled under the same seed, each to the share with the least time so far, and each
share one process running its cases shuffled. Every case still runs once in a process with
others; which cases meet in one process changes with the seed, as their order does. Without
those times every program runs whole, in the order CTest lists them.

usage: run_whole_shuffled.py <build-dir> [seed] [jobs]
"""
import concurrent.futures
import json
import math
import os
import random
import subprocess
import sys
import time

FALLBACK_SEED = 4711  # without a seed given and without git

TIMEOUT_SECONDS = 900  # a whole program; the slowest today takes a few minutes
# The signed-form mutation program checks tens of thousands of changed copies per case;
# CTest runs them all. Here only the order of its cases matters, so an even spread of a
# few hundred copies per case is enough.
MUTANT_LIMIT = "300"
# A program whose cases take longer than this in all (by CTest's times) runs in shares of
# about this much each, so that no one process bounds the whole run.
SHARE_SECONDS = 120


def programs(build):
    """{program: (properties of its first case, [its cases' filters])}, in CTest's order."""
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(out)["tests"]:
        command = test.get("command") or []
        filters = [arg[len("--gtest_filter="):] for arg in command if arg.startswith("--gtest_filter=")]
        if not filters:
            continue  # not a GoogleTest case
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        entry = found.setdefault(command[0], (props, []))
        entry[1].append((test["name"], filters[-1]))
    return found


def case_times(build):
    """{CTest name: seconds} from the CTest run just before in the build: the JUnit file
    scripts/test.sh has it write (ctest-results.xml), else CTest's own record of times
    (whose figure for a test with a COST property is averaged with that cost, so it is the
    second choice); empty without either."""
    import xml.etree.ElementTree as ET
    try:
        root = ET.parse(os.path.join(build, "ctest-results.xml")).getroot()
        return {case.get("name"): float(case.get("time", "0")) for case in root.iter("testcase")}
    except (OSError, ET.ParseError, ValueError):
        pass
    times = {}
    try:
        with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")) as f:
            for line in f:
                if line.startswith("---"):
                    break
                parts = line.split()
                if len(parts) == 3:
                    times[parts[0]] = float(parts[2])
    except (OSError, ValueError):
        return {}
    return times


def shares(found, times, seed):
    """The runs: (program, properties, filter or None for the whole program, seconds
    expected), the longest first."""
    runs = []
    for program, (props, cases) in found.items():
        total = sum(times.get(name, 0.0) for name, _ in cases)
        count = min(len(cases), math.ceil(total / SHARE_SECONDS)) if times else 1
        if count <= 1:
            runs.append((program, props, None, total))
            continue
        dealt = list(cases)
        random.Random("%d %s" % (seed, program)).shuffle(dealt)
        parts = [[0.0, []] for _ in range(count)]
        for name, gtest_filter in dealt:
            least = min(parts, key=lambda part: part[0])
            least[0] += times.get(name, 0.0)
            least[1].append(gtest_filter)
        for seconds, filters in parts:
            runs.append((program, props, ":".join(filters), seconds))
    # Stable: without times every run keeps CTest's order.
    runs.sort(key=lambda run: -run[3])
    return runs


def run(program, props, gtest_filter, seed):
    env = dict(os.environ)
    for entry in props.get("ENVIRONMENT", []):
        name, _, value = entry.partition("=")
        env[name] = value
    env.pop("GTEST_FILTER", None)
    env.setdefault("TB_MUTANT_LIMIT", MUTANT_LIMIT)
    cwd = props.get("WORKING_DIRECTORY") or os.path.dirname(program)
    command = [program, "--gtest_shuffle", f"--gtest_random_seed={seed}", "--gtest_brief=1"]
    what = program
    if gtest_filter is not None:
        command.append("--gtest_filter=" + gtest_filter)
        what = f"{program} (a share of its cases: --gtest_filter={gtest_filter})"
    began = time.monotonic()
    try:
        done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
        return what, done.returncode, done.stdout[-4000:] + done.stderr[-4000:], time.monotonic() - began
    except subprocess.TimeoutExpired:
        return what, -1, f"did not finish within {TIMEOUT_SECONDS} s", time.monotonic() - began


def commit_seed():
    """The seed of the checked-out commit, and where it came from."""
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        head = subprocess.run(["git", "-C", here, "rev-parse", "HEAD"], check=True, capture_output=True,
                              text=True).stdout.strip()
        return int(head[:12], 16) % 99999 + 1, "commit " + head[:12]
    except (OSError, subprocess.CalledProcessError, ValueError):
        return FALLBACK_SEED, "no commit known"


def choose_seed(argument):
    if argument:
        return int(argument), "given"
    if os.environ.get("TB_SHUFFLE_SEED"):
        return int(os.environ["TB_SHUFFLE_SEED"]), "TB_SHUFFLE_SEED"
    return commit_seed()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    seed, source = choose_seed(sys.argv[2] if len(sys.argv) > 2 else "")
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count() or 2
    print(f"shuffle seed {seed} ({source}); run again with TB_SHUFFLE_SEED={seed}", flush=True)
    found = programs(build)
    runs = shares(found, case_times(build), seed)
    split = len(runs) - len(found)
    if split:
        print(f"{len(found)} programs in {len(runs)} runs (the longest in shares of about {SHARE_SECONDS} s)",
              flush=True)
    failed = []
    took = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for what, code, text, seconds in pool.map(lambda r: run(r[0], r[1], r[2], seed), runs):
            took.append((seconds, what))
            if code != 0:
                failed.append(what)
                print(f"---- {what} (exit {code}, seed {seed}; again: TB_SHUFFLE_SEED={seed})\n{text}",
                      flush=True)
    # The longest runs bound this pass: named, so that a program that grew shows.
    for seconds, what in sorted(took, reverse=True)[:5]:
        print(f"{seconds:7.1f} s  {what[:160]}")
    print(f"{len(runs) - len(failed)} of {len(runs)} runs of {len(found)} test programs passed whole and shuffled "
          f"(seed {seed})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
