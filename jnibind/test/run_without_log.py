#!/usr/bin/env python3
"""Runs a Java program of the binding with a log folder that holds no switch file.

    run_without_log.py <command...>

The program runs with TAMBERLY_LOG_DIR set to a new empty folder of its own; it must end with
status 0 and leave that folder empty: without a switch file the debug log writes nothing
(docs/api.md, "The debug log"). Prints what it found there otherwise.
"""
import os
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) < 2:
        raise SystemExit("usage: run_without_log.py <command...>")
    with tempfile.TemporaryDirectory(prefix="tb_nolog_") as work:
        folder = os.path.join(work, "log")
        os.mkdir(folder, 0o700)
        env = dict(os.environ, TAMBERLY_LOG_DIR=folder)
        run = subprocess.run(sys.argv[1:], env=env, capture_output=True, text=True, timeout=600)
        sys.stdout.write(run.stdout)
        sys.stdout.write(run.stderr)
        if run.returncode != 0:
            print("run_without_log: the program ended with status %d" % run.returncode)
            return 1
        left = sorted(os.listdir(folder))
        for name in left:
            with open(os.path.join(folder, name), errors="replace") as f:
                print("run_without_log: %s was written:\n%s" % (name, f.read()[:2000]))
        if left:
            print("run_without_log: FAILED: the log folder without a switch file holds %s" % ", ".join(left))
            return 1
        print("run_without_log: the log folder stayed empty")
        return 0


if __name__ == "__main__":
    sys.exit(main())
