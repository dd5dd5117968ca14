#!/usr/bin/env python3
"""Checks the exports of a shared library against the export lists of whole families.

check_family_exports.py <library> <list>...

- No exported name is a singleton's delete listener (`*_OnSingletonDestruction`, reached
  only through the listener that GetSingleton registers), a by-object form of the schema
  manager (whose functions take the object, so it has none), or a decorated name
  (`_Name@N`): the functions are plain C names.
- For every list, the library exports exactly its names within the families that the
  list covers: a family is the prefix of a name up to its first '_' ("BindModel_"), or,
  for a name without one, its leading capitals but the last ("PD" of "PDGetMetrics").
  A missing name and an exported name of such a family that the list lacks both fail.
"""
import pathlib
import re
import subprocess
import sys


def family(name):
    if "_" in name:
        return name[: name.index("_") + 1]
    m = re.match(r"([A-Z]+)[A-Z][a-z]", name)
    return m.group(1) if m else name


def read_list(path):
    names = []
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        name = line.split("#", 1)[0].strip()
        if name:
            names.append(name)
    return names


def in_family(name, fam):
    if fam.endswith("_"):
        return name.startswith(fam)
    # An unprefixed family: its capitals, then the capital of the function's own name.
    return re.match(re.escape(fam) + r"[A-Z][a-z]", name) is not None


def main() -> int:
    lib, lists = sys.argv[1], sys.argv[2:]
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
    faults = []
    for name in sorted(exported):
        if name.endswith("_OnSingletonDestruction"):
            faults.append(f"delete listener exported: {name}")
        if re.fullmatch(r"SchemaManager_\w*ByObject", name):
            faults.append(f"by-object form of an object-taking singleton exported: {name}")
        if "@" in name:
            faults.append(f"decorated name exported: {name}")
    for path in lists:
        wanted = set(read_list(path))
        families = {family(n) for n in wanted}
        for name in sorted(wanted - exported):
            faults.append(f"{pathlib.Path(path).name}: not exported: {name}")
        for name in sorted(exported - wanted):
            if any(in_family(name, f) for f in families):
                faults.append(f"{pathlib.Path(path).name}: exported but not listed: {name}")
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
