#!/usr/bin/env python3
"""label_targets.py <build-dir> <label>: prints the Ninja targets that the tests carrying
<label> need, one a line, so that a build can make just those: the label's own target
(tb_tests_<label>: its GoogleTest programs and every shared library and module, which a
started system loads) and the build outputs that the label's other tests name on their
command lines (an example program, a program given to a checking script). Run it on a
configured build folder; the GoogleTest programs' cases are discovered only once built.

label_targets.py --check <build-dir> <label>, on a built folder: fails, naming them, when
a test carrying <label> runs a program of the build that those targets would not build."""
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


def targets(build, label):
    build = os.path.realpath(build)
    outputs = ninja_outputs(build)
    found = [f"tb_tests_{label}"]
    for test in label_tests(build, label):
        for arg in test.get("command", []):
            path = os.path.realpath(arg) if os.path.isabs(arg) else None
            if path and path.startswith(build + os.sep):
                rel = os.path.relpath(path, build)
                if rel in outputs and rel not in found:
                    found.append(rel)
    return found


def closure(build, names):
    out = subprocess.run(["ninja", "-C", build, "-t", "inputs", *names], check=True,
                         capture_output=True, text=True).stdout
    return set(names) | set(out.split())


def check(build, label):
    build = os.path.realpath(build)
    built = closure(build, targets(build, label))
    outputs = ninja_outputs(build)
    missing = set()
    for test in label_tests(build, label):
        for arg in test.get("command", []):
            if os.path.isabs(arg) and os.path.realpath(arg).startswith(build + os.sep):
                rel = os.path.relpath(os.path.realpath(arg), build)
                if rel in outputs and rel not in built:
                    missing.add(f"{test['name']}: {rel}")
    for line in sorted(missing):
        print(f"not built for the label {label}: {line}")
    return 1 if missing else 0


def main(argv):
    args = argv[1:]
    checking = bool(args) and args[0] == "--check"
    if checking:
        args = args[1:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if checking:
        return check(*args)
    print("\n".join(targets(*args)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
