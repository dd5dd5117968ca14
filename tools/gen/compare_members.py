#!/usr/bin/env python3
"""Compares member tables of the translators (Markdown tables with the columns Slot,
C method, New name, Signature, and optionally an interface column) with the interface
definitions, and prints one line per disagreement: a method missing on either side, a
slot, new name or signature that differs. Tables are found under paragraphs that name
the class stub (`<Interface>_Marshal`); a table with an Interface column names its own.

    compare_members.py <members.md> <idl folder>...

The exit status is 0 when nothing disagrees, 1 otherwise."""
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tbgen import resolve  # noqa: E402


def tables(text):
    """(interface, slot, C method, new name, signature) rows."""
    current = None
    header = None
    for line in text.splitlines():
        m = re.search(r"`([A-Za-z_0-9]+)_Marshal`", line)
        if m and not line.startswith("|"):
            current = m.group(1)
        if not line.startswith("|"):
            header = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            header = cells
            continue
        if set(line) <= set("|-: "):
            continue
        if "C method" not in header or "Signature" not in header:
            continue
        row = dict(zip(header, cells))
        iface = row.get("Interface", "").split(" ")[0].strip("`") or None
        if iface:
            current = iface
        if not current or not row.get("C method"):
            continue
        yield (current, row.get("Slot", ""), row["C method"].strip("`"), row.get("New name", "").strip("`"),
               row["Signature"].strip('"'))


def norm(sig):
    """A signature with its class names in one spelling: the translators pass each side's
    own spelling whichever the definition uses."""
    return re.sub(r"o__com\.(vexo|Tamberly)\.", "o__com.", sig)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    text = open(argv[1], encoding="utf-8").read()
    files = [f for d in argv[2:] for f in sorted(glob.glob(os.path.join(d, "*.toml")))]
    by = {}
    for f in files:
        raw = resolve.tomllib.load(open(f, "rb"))
        by[raw["interface"]["name"]] = raw
    seen = {}
    out = []
    for iface, slot, cname, new, sig in tables(text):
        d = by.get(iface)
        if not d:
            out.append(f"{iface}: no definition")
            continue
        methods = d.get("method", [])
        names = {m["name"]: (k, m) for k, m in enumerate(methods)}
        prefix = d["interface"].get("c_prefix", d["interface"]["name"] + "_")
        match = names.get(cname) or next(((k, m) for k, m in enumerate(methods)
                                          if m.get("c_name", prefix + m["name"]) == cname), None)
        seen.setdefault(iface, set())
        if not match:
            out.append(f"{iface}.{cname}: in the member table, not in the definition")
            continue
        k, m = match
        seen[iface].add(m["name"])
        if slot.isdigit() and int(slot) != k:
            out.append(f"{iface}.{cname}: slot {slot} in the member table, {k} in the definition")
        java = m.get("java", m["name"][:1].lower() + m["name"][1:])
        if new and new != java:
            out.append(f"{iface}.{cname}: new name '{new}' in the member table, '{java}' in the definition")
        if norm(sig) != norm(m["sig"]):
            out.append(f"{iface}.{cname}: signature \"{sig}\" in the member table, \"{m['sig']}\" in the definition")
    for iface, names in sorted(seen.items()):
        for m in by[iface].get("method", []):
            if m["name"] not in names:
                out.append(f"{iface}.{m['name']}: in the definition, not in the member table")
    for line in out:
        print(line)
    return 1 if out else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
