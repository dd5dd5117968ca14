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

usage: run_whole_shuffled.py <build-dir> [seed] [jobs]
"""
import concurrent.futures
import json
import time
import os
import subprocess
import sys

FALLBACK_SEED = 4711  # without a seed given and without git

TIMEOUT_SECONDS = 900  # a whole program; the slowest today takes a few minutes
# The signed-form mutation program checks tens of thousands of changed copies per case;
# CTest runs them all. Here only the order of its cases matters, so an even spread of a
# few hundred copies per case is enough.
MUTANT_LIMIT = "300"


def programs(build):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(out)["tests"]:
        command = test.get("command") or []
        if not any(arg.startswith("--gtest_filter=") for arg in command):
            continue  # not a GoogleTest case
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        found.setdefault(command[0], props)
    return found


def run(program, props, seed):
    env = dict(os.environ)
    for entry in props.get("ENVIRONMENT", []):
        name, _, value = entry.partition("=")
        env[name] = value
    env.pop("GTEST_FILTER", None)
    env.setdefault("TB_MUTANT_LIMIT", MUTANT_LIMIT)
    cwd = props.get("WORKING_DIRECTORY") or os.path.dirname(program)
    t0 = time.time()
    try:
        done = subprocess.run([program, "--gtest_shuffle", f"--gtest_random_seed={seed}", "--gtest_brief=1"],
                              cwd=cwd, env=env, capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
        print(f"TIME {time.time()-t0:.1f} {program}", flush=True)
        return program, done.returncode, done.stdout[-4000:] + done.stderr[-4000:]
    except subprocess.TimeoutExpired:
        return program, -1, f"did not finish within {TIMEOUT_SECONDS} s"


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
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for program, code, text in pool.map(lambda item: run(item[0], item[1], seed), found.items()):
            if code != 0:
                failed.append(program)
                print(f"---- {program} (exit {code}, seed {seed}; again: TB_SHUFFLE_SEED={seed})\n{text}",
                      flush=True)
    print(f"{len(found) - len(failed)} of {len(found)} test programs passed whole and shuffled (seed {seed})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
