#!/usr/bin/env python3
"""Compares the method tables of the translators' descriptions (columns k, Method, an
optional C name, Signature and an optional Dispatcher; each table under a caption naming
its interface or interfaces) with the interface definitions, and prints one line per
disagreement: a method missing on either side, a C name, new name or signature that
differs. A table shared by several interfaces is compared with each of them.

    compare_family_tables.py <description.md> <idl folder>...

The exit status is 0 when nothing disagrees, 1 otherwise."""
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_members import norm  # noqa: E402
from tbgen import resolve  # noqa: E402


def caption_names(caption, known):
    """The interfaces a caption names: `Name`, *Name*, "Table n. Name" or a `Name_` prefix."""
    out = []
    for n in sorted(known, key=len, reverse=True):
        pat = r"(?:`|\*|Table \d+\. )" + re.escape(n) + r"(?:`|\*|[ _,(:])"
        if re.search(pat, caption) and not any(n in o for o in out):
            out.append(n)
    return out


def tables(text, known):
    """(interface, k, new name, C name or None, signature) rows."""
    caption, header, names = "", None, []
    for line in text.splitlines():
        if not line.startswith("|"):
            header = None
            if line.strip():
                caption = line
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            header = cells
            names = caption_names(caption, known) if header[:2] == ["k", "Method"] else []
            continue
        if set(line) <= set("|-: ") or not names or "Signature" not in header:
            continue
        row = dict(zip(header, cells))
        cname = row.get("C name", "").strip("`") or None
        m = re.search(r"C name `(\w+)`", row.get("Dispatcher", ""))
        if m:
            cname = m.group(1)
        sig = row["Signature"]
        # An empty signature is spelled several ways: "", "" (no parameters), empty, ...
        sig = "" if "%" not in sig else sig.strip('"')
        for n in names:
            yield (n, int(row["k"]), row["Method"].strip("`"), cname, sig)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        text = f.read()
    files = [f for d in argv[2:] for f in sorted(glob.glob(os.path.join(d, "*.toml")))]
    profiles = resolve.load_profiles(os.path.join(os.path.dirname(os.path.abspath(argv[2])), "profiles.toml"))
    defs, _ = resolve.load_definitions(files, profiles, os.path.dirname(os.path.abspath(argv[2])), [],
                                       with_bases=True)
    by = {i.name: i for i in defs}
    rows = list(tables(text, set(by)))
    lines = []
    seen = set()
    for n, k, new, cname, sig in rows:
        it = by[n]
        want_c = cname or new[:1].upper() + new[1:]
        seen.add((n, k))
        if k >= len(it.methods):
            lines.append(f"{n}.{want_c}: slot {k} in the table, the definition has {len(it.methods)} methods")
            continue
        m = it.methods[k]
        if m.name != want_c:
            lines.append(f"{n}.{m.name}: slot {k} is '{want_c}' in the table")
            continue
        if m.java != new:
            lines.append(f"{n}.{m.name}: new name '{new}' in the table, '{m.java}' in the definition")
        if norm(m.signature) != norm(sig):
            lines.append(f"{n}.{m.name}: signature \"{sig}\" in the table, \"{m.signature}\" in the definition")
    for n in sorted({r[0] for r in rows}):
        for k, m in enumerate(by[n].methods):
            if (n, k) not in seen:
                lines.append(f"{n}.{m.name}: slot {k} in the definition, not in the table")
    for line in lines:
        print(line)
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
