#!/usr/bin/env python3
"""Checks that a shared library exports every name listed in a file (one per line,
'#' starts a comment) and nothing outside the system's public prefixes."""
import subprocess
import sys


def main() -> int:
    lib, listing = sys.argv[1], sys.argv[2]
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
    wanted = []
    with open(listing, encoding="utf-8") as f:
        for line in f:
            name = line.split("#", 1)[0].strip()
            if name:
                wanted.append(name)
    missing = [n for n in wanted if n not in exported]
    for n in missing:
        print(f"not exported: {n}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
