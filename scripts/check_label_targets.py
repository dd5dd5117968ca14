#!/usr/bin/env python3
"""check_label_targets.py <build-dir> <label>, on a built folder: fails, naming them, when
a test carrying <label> runs a program of the build that the label's target
(tb_tests_<label>, cmake/TbHelpers.cmake) does not build. The ThreadSanitizer stage builds
only tb_tests_threads (scripts/tsan.sh); this check keeps that target complete."""
import json
import os
import subprocess
import sys


def ninja_outputs(build):
    out = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True,
                         capture_output=True, text=True).stdout
    return {line.split(":", 1)[0] for line in out.splitlines() if ":" in line}


def label_tests(build, label):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", "-L", f"^{label}$"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out).get("tests", [])


def closure(build, names):
    """Every file and target that building <names> builds or reads: a walk over the inputs
    that `ninja -t query` reports (explicit, implicit and order-only alike), one ninja
    call per level of the graph."""
    seen = set(names)
    frontier = list(names)
    while frontier:
        out = subprocess.run(["ninja", "-C", build, "-t", "query", *frontier], check=True,
                             capture_output=True, text=True).stdout
        frontier = []
        in_inputs = False
        for line in out.splitlines():
            stripped = line.strip()
            if not line.startswith(" "):
                in_inputs = False
            elif stripped.startswith("input:"):
                in_inputs = True
            elif stripped == "outputs:":
                in_inputs = False
            elif in_inputs:
                node = stripped.lstrip("|").strip()
                if node and node not in seen:
                    seen.add(node)
                    frontier.append(node)
    return seen


def check(build, label):
    build = os.path.realpath(build)
    built = closure(build, [f"tb_tests_{label}"])
    outputs = ninja_outputs(build)
    missing = set()
    for test in label_tests(build, label):
        if not test.get("command"):
            missing.add(f"{test['name']}: its program is not built")
        for arg in test.get("command") or []:
            if os.path.isabs(arg) and os.path.realpath(arg).startswith(build + os.sep):
                rel = os.path.relpath(os.path.realpath(arg), build)
                if rel in outputs and rel not in built:
                    missing.add(f"{test['name']}: {rel}")
    for line in sorted(missing):
        print(f"not built for the label {label}: {line}")
    return 1 if missing else 0


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    return check(argv[1], argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
