#!/usr/bin/env python3
"""Checks a family's exports three ways.

check_definition_exports.py <generator> <profiles> <idl root> <family> <count> <export list> <library>

- The names that the definitions of idl/<family> give (every method's plain and
  by-procedure form, the wide form of a method that passes text, both installers of
  every interface and every singleton lookup) are exactly the names of the export list,
  which was written from the interface tables independently of the definitions: <count>
  names (465 for the security family, 803 for the web-service family).
- The library exports every one of them, and no other name of the family's prefixes.
- No singleton's delete listener is exported.
"""
import json
import pathlib
import subprocess
import sys

def names_from_definitions(generator, profiles, root, family):
    root = pathlib.Path(root)
    bases = []
    for f in sorted((root / "vqs").glob("*.toml")):
        bases += ["--bases", str(f)]
    defs = [str(f) for f in sorted((root / family).glob("*.toml"))]
    out = subprocess.run([sys.executable, "-B", generator, "--profiles", profiles, "--root", str(root),
                          "--dump-model", *bases, *defs], check=True, capture_output=True, text=True).stdout
    names = set()
    for it in json.loads(out):
        for m in it["methods"]:
            names.add(m["c_name"])
            names.add(m["c_name"] + "ByProc")
            if any(p["type"]["text"] for p in m["params"]):
                names.add(m["c_name"] + "W")
        names.add(it["installer_name"] + "_SetObjectProc")
        names.add(it["installer_name"] + "_SetObjectProcW")
        if it["singleton"] != "none":
            names.add(it["name"] + "_GetSingleton")
    return names


def read_list(path):
    names = set()
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        name = line.split("#", 1)[0].strip()
        if name:
            names.add(name)
    return names


def main() -> int:
    generator, profiles, root, family, count, listed_path, lib = sys.argv[1:8]
    defined = names_from_definitions(generator, profiles, root, family)
    listed = read_list(listed_path)
    faults = []
    if len(listed) != int(count):
        faults.append(f"the export list holds {len(listed)} names, not {count}")
    faults += [f"defined but not listed: {n}" for n in sorted(defined - listed)]
    faults += [f"listed but not defined: {n}" for n in sorted(listed - defined)]
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
    faults += [f"not exported: {n}" for n in sorted(listed - exported)]
    # Every exported name under an installer's prefix belongs to the list.
    prefixes = {n[: n.index("_") + 1] for n in listed if n.endswith("_SetObjectProc")}
    faults += [f"exported but not listed: {n}" for n in sorted(exported - listed)
               if any(n.startswith(p) for p in prefixes)]
    faults += [f"the delete listener {n} is exported" for n in sorted(exported)
               if n.endswith("_OnSingletonDestruction") and any(n.startswith(p) for p in prefixes)]
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
