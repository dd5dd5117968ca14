#!/usr/bin/env python3
"""Fails when a test is labelled neither "threads" nor "nothreads" (or both), or when a
test labelled "nothreads" runs a program that can start a thread.

ThreadSanitizer runs only the tests labelled "threads" (scripts/tsan.sh): a process that
never starts a second thread cannot race, so the other tests gain nothing from it. The
label is given where the test is declared; this check keeps it honest with a rule read
from the built files alone (docs/ci.md):

A program can start a thread when any file it may run code from imports a thread-starting
function (pthread_create, thrd_create, std::thread's start, timer_create, mq_notify). The files it may run code from are the program itself and every shared object
it needs (ldd's closure, the C and C++ runtimes excepted: they define those functions
rather than call them); and, when one of this build's own files among them imports dlopen,
also every module of the staged system folder with its closure (the system's startup loads
them all).

The programs of a test are the executables of the build tree (ELF files with a program
interpreter) named on its command line: the program it runs, or those a script it runs is
given. A shared object named only to be inspected is not run.

usage: check_test_labels.py <build-dir> [--modules <folder>] [--ctest <ctest>]
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys

LABELS = ("threads", "nothreads")
# (clone is left out: GoogleTest's death tests start their child processes with it, and
# no thread of a C or C++ program starts through it but by the C library's pthread_create.)
THREAD_STARTERS = re.compile(r"^(pthread_create|thrd_create|timer_create|mq_notify"
                             r"|_ZNSt6thread15_M_start_thread.*)$")
MODULE_LOADERS = ("dlopen", "dlmopen")
# The runtimes that define the thread functions: they are not scanned (the C library's
# own helper threads start only through the functions above, called by others).
RUNTIME = re.compile(r"^(libc|libm|libdl|librt|libpthread|libstdc\+\+|libgcc_s|ld-linux[^/]*"
                     r"|libasan|libtsan|libubsan|liblsan|libclang_rt[^/]*)\.so")


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


class Files:
    """What each ELF file imports and needs, read once."""

    def __init__(self, build):
        self.build = os.path.realpath(build)
        self._imports = {}
        self._needed = {}

    def own(self, path):
        return os.path.realpath(path).startswith(self.build + os.sep)

    def imports(self, path):
        if path not in self._imports:
            out = subprocess.run(["nm", "-D", "--undefined-only", path], capture_output=True,
                                 text=True).stdout
            self._imports[path] = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
        return self._imports[path]

    def needed(self, path):
        """Resolved paths of the shared objects the file needs, directly or not."""
        if path not in self._needed:
            done = subprocess.run(["ldd", path], capture_output=True, text=True)
            libs = []
            for line in done.stdout.splitlines():
                m = re.match(r"\s*(\S+) => (\S+) \(", line)
                if m and m.group(2) != "not":
                    libs.append(os.path.realpath(m.group(2)))
                elif "=> not found" in line:
                    raise SystemExit(f"{path}: ldd does not find {line.split()[0]}")
            self._needed[path] = libs
        return self._needed[path]

    def scanned(self, path):
        """The file and its closure, the runtimes left out."""
        return [path] + [p for p in self.needed(path) if not RUNTIME.match(os.path.basename(p))]


def thread_start(files, program, modules):
    """A reason the program can start a thread, or None."""
    seen = files.scanned(program)
    if any(files.own(p) and files.imports(p) & set(MODULE_LOADERS) for p in seen):
        for module in modules:
            seen += files.scanned(module)
    for p in seen:
        hits = sorted(s for s in files.imports(p) if THREAD_STARTERS.match(s))
        if hits:
            where = "" if p == program else f" (through {os.path.relpath(p, files.build) if files.own(p) else p})"
            return f"{hits[0]} is imported{where}"
    return None


def tests_of(build, ctest):
    out = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                         capture_output=True, text=True).stdout
    for test in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield test["name"], test.get("command") or [], props.get("LABELS") or []


def is_program(path):
    """An ELF file with a program interpreter: run, not only loaded."""
    out = subprocess.run(["readelf", "-l", "-W", path], capture_output=True, text=True).stdout
    return "program interpreter" in out


def programs(files, command):
    found = []
    for arg in command:
        path = os.path.realpath(arg) if os.path.isabs(arg) else None
        if path and files.own(path) and is_elf(path) and is_program(path):
            found.append(path)
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--modules", help="staged system folder (default <build>/stage/API/system)")
    ap.add_argument("--ctest", default="ctest")
    a = ap.parse_args()
    files = Files(a.build)
    folder = a.modules or os.path.join(a.build, "stage", "API", "system")
    modules = sorted(os.path.join(folder, f) for f in os.listdir(folder)) if os.path.isdir(folder) else []
    modules = [m for m in modules if is_elf(m)]

    problems, label_of, runs = [], {}, []
    count = {label: set() for label in LABELS}
    for name, command, labels in tests_of(a.build, a.ctest):
        given = [label for label in LABELS if label in labels]
        # A GoogleTest program's cases are one program: named once.
        key = command[0] if command and any(c.startswith("--gtest_filter=") for c in command) else name
        if len(given) != 1:
            what = "both threads and nothreads" if given else "neither threads nor nothreads"
            problems.append(f"{key}: test {name} is labelled {what}")
            continue
        label = given[0]
        if label_of.setdefault(key, label) != label:
            problems.append(f"{key}: its tests are labelled both ways")
        count[label].add(key)
        if label == "nothreads":
            missing = [arg for arg in command if os.path.isabs(arg) and files.own(arg) and not os.path.exists(arg)
                       and arg == command[0]]
            if missing:
                problems.append(f"{key}: labelled nothreads, but its program {missing[0]} is not built")
            runs += [(key, program) for program in programs(files, command)]
    # The programs' files are read in parallel (each read is a child process).
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        unique = sorted({program for _, program in runs})
        verdict = dict(zip(unique, pool.map(lambda p: thread_start(files, p, modules), unique)))
    for key, program in runs:
        if verdict[program]:
            problems.append(f"{key}: labelled nothreads, but {os.path.relpath(program, files.build)} "
                            f"can start a thread: {verdict[program]}")
    for p in sorted(set(problems)):
        print(p)
    if problems:
        print(f"test labels: {len(set(problems))} problem(s); every test is labelled threads or nothreads, "
              "and a nothreads test runs no program that can start a thread (docs/ci.md)")
        return 1
    print(f"test labels: {len(count['threads'])} threads, {len(count['nothreads'])} nothreads "
          f"({len(verdict)} nothreads programs checked, {len(modules)} staged modules)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
