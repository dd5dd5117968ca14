#!/usr/bin/env python3
"""An extension module exports C_ExtensionInit, C_ExtensionEnd and the installation entries named after it, nothing
else. Usage: check_module_exports.py <module.vqx> [entry...]."""
import subprocess
import sys

ALLOWED = {"C_ExtensionInit", "C_ExtensionEnd"}


def main():
    out = subprocess.run(["nm", "-D", "--defined-only", sys.argv[1]], check=True, capture_output=True,
                         text=True).stdout
    # A local symbol in the dynamic table (a lower-case type other than the weak and unique
    # kinds, as a sanitizer build's linker leaves some) binds nothing outside the module.
    names = {f[-1] for f in (line.split() for line in out.splitlines() if line.strip())
             if len(f) >= 2 and (f[-2].isupper() or f[-2] in "uvw")}
    # Symbols of the toolchain's own sections are not the module's.
    names = {n for n in names if not n.startswith("_") or n.startswith("_Z")}
    allowed = ALLOWED | set(sys.argv[2:])
    extra = sorted(names - allowed)
    missing = sorted(allowed - names)
    for n in extra:
        print(f"exported but should not be: {n}")
    for n in missing:
        print(f"not exported: {n}")
    return 1 if extra or missing else 0


if __name__ == "__main__":
    sys.exit(main())
