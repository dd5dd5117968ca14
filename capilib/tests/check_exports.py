#!/usr/bin/env python3
"""Checks that a shared library exports every name listed in the *.txt files of a
folder (one name per line, '#' starts a comment), and no singleton's delete listener
(those are handed to the object system, never called by name)."""
import pathlib
import subprocess
import sys


def main() -> int:
    lib, listing = sys.argv[1], sys.argv[2]
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
    wanted = []
    for path in sorted(pathlib.Path(listing).glob("*.txt")):
        for line in path.read_text(encoding="utf-8").splitlines():
            name = line.split("#", 1)[0].strip()
            if name:
                wanted.append(name)
    missing = [n for n in wanted if n not in exported]
    for n in missing:
        print(f"not exported: {n}")
    # A singleton's delete listener is reached only through the listener registration.
    listeners = sorted(n for n in exported if n.endswith("_OnSingletonDestruction"))
    for n in listeners:
        print(f"exported delete listener: {n}")
    return 1 if missing or listeners else 0


if __name__ == "__main__":
    sys.exit(main())
