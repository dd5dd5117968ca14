#!/usr/bin/env python3
"""Runs every command of the Java guide, so that the guide stays true.

    check_java_guide.py <build-dir> [docs/java.md]

The commands are the lines of the guide's ```sh blocks, run in the guide's order in one
shell (what a block sets, such as the class path or the certificate store's environment,
holds for the blocks after it), from the repository root, with "build/" read as the given
build folder written relative to the root (as a reader's relative paths are). Each command
must end with status 0; the whole run has a time limit, scaled by TB_WAIT_SCALE. The check
fails when the guide has no commands.

A ```java block whose first line is "// <path>" is that file of the tree shown whole: it
must be the file's text exactly (the program the guide's commands compile and run).
"""
import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_readme_tour import private_env, with_build  # noqa: E402

RUN_SECONDS = 600  # the guide's commands together: a few JVM starts and two signatures


def guide_commands(guide):
    text = open(guide, encoding="utf-8").read()
    commands = []
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        for line in block.splitlines():
            line = line.strip()
            if line and not line.startswith("#"):
                commands.append(line)
    if not commands:
        raise SystemExit("the guide has no commands")
    return commands


def included_files(guide, root):
    """The files a ```java block of the guide shows whole, each with what differs (None when nothing)."""
    text = open(guide, encoding="utf-8").read()
    found = []
    for block in re.findall(r"```java\n(.*?)```", text, re.S):
        first = block.split("\n", 1)[0]
        if not first.startswith("// ") or not first[3:].strip().endswith(".java"):
            continue
        path = first[3:].strip()
        try:
            with open(os.path.join(root, path), encoding="utf-8") as f:
                shown = f.read()
        except OSError as e:
            found.append((path, "cannot be read: %s" % e))
            continue
        found.append((path, None if shown == block else "the guide's block is not the file's text"))
    return found


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit("usage: check_java_guide.py <build-dir> [guide]")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.relpath(os.path.abspath(sys.argv[1]), root)
    guide = sys.argv[2] if len(sys.argv) == 3 else os.path.join(root, "docs", "java.md")
    bad = [(path, why) for path, why in included_files(guide, root) if why]
    for path, why in bad:
        print("check_java_guide: %s: %s" % (path, why))
    if bad:
        return 1
    commands = [with_build(c, build) for c in guide_commands(guide)]
    # Each command echoed before it runs, and the first that fails ends the run with its status.
    script = "set -e\n" + "".join("echo '+ '%s\n%s\n" % (shlex.quote(c), c) for c in commands)
    home = os.path.join(os.path.abspath(sys.argv[1]), "java-guide-home")
    os.makedirs(home, mode=0o700, exist_ok=True)
    scale = float(os.environ.get("TB_WAIT_SCALE", "1"))
    try:
        run = subprocess.run(["bash", "-c", script], cwd=root, env=private_env(home), capture_output=True,
                             text=True, timeout=RUN_SECONDS * scale)
    except subprocess.TimeoutExpired as e:
        sys.stdout.write((e.stdout or b"").decode() if isinstance(e.stdout, bytes) else (e.stdout or ""))
        print("check_java_guide: the guide's commands did not end within %d s" % (RUN_SECONDS * scale))
        return 1
    sys.stdout.write(run.stdout)
    if run.returncode != 0:
        sys.stdout.write(run.stderr[-4000:])
        print("check_java_guide: a command of the guide failed with status %d (the last one above)" % run.returncode)
        return 1
    print("check_java_guide: %d commands ran" % len(commands))
    return 0


if __name__ == "__main__":
    sys.exit(main())
