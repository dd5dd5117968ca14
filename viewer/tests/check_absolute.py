#!/usr/bin/env python3
"""Checks a form written after its first page was converted to absolute positions.

Usage: check_absolute.py FORM

Every converted item of the page has no `size`; its itemlocation keeps a leading "within"
entry and then holds exactly an "absolute" entry and an "extent" entry with the numbers
that put the item where it was laid out (absolute numbers are counted from the pane
margins, so the form lays out the same after the conversion).
"""
import sys
import xml.etree.ElementTree as ET

# sid: (kept leading entries, absolute x, y, extent width, height)
EXPECTED = {
    "ORIGIN": ([], 0, 0, 100, 20),
    # The test adds an entry without a keyword: it is passed and kept.
    "MOVED": ([["", "7"]], 10, 0, 30, 20),
    "BELOW": ([], 0, 25, 40, 10),
    "CENTRED": ([], 40, 7, 20, 6),
    "ELSEWHERE": ([], 50, 200, 10, 10),
    "TOOLBOX": ([["within", "TOOLS"]], 2, 3, 30, 10),
}
CONVERTED = {"field", "label", "list", "popup", "combobox", "radio", "check", "line", "button", "spacer", "box"}


def local(tag):
    return tag.rsplit("}", 1)[-1]


def main():
    root = ET.parse(sys.argv[1]).getroot()
    page = [p for p in root if local(p.tag) == "page"][0]
    errors = []
    for item in page:
        kind, sid = local(item.tag), item.get("sid")
        if kind not in CONVERTED:
            continue
        if any(local(c.tag) == "size" for c in item):
            errors.append(f"{sid}: size is still there")
        loc = [c for c in item if local(c.tag) == "itemlocation"]
        if len(loc) != 1:
            errors.append(f"{sid}: {len(loc)} itemlocation options")
            continue
        entries = [[(v.text or "").strip() for v in e] for e in loc[0]]
        if len(entries) < 2 or entries[-2][0] != "absolute" or entries[-1][0] != "extent":
            errors.append(f"{sid}: entries {entries}")
            continue
        for e in entries[-2:]:
            if len(e) != 3 or not all(v.lstrip("-").isdigit() for v in e[1:]):
                errors.append(f"{sid}: entry {e} is not a keyword and two numbers")
        if sid in EXPECTED:
            kept, x, y, w, h = EXPECTED[sid]
            want = kept + [["absolute", str(x), str(y)], ["extent", str(w), str(h)]]
            if entries != want:
                errors.append(f"{sid}: {entries}, expected {want}")
    missing = set(EXPECTED) - {i.get("sid") for i in page}
    if missing:
        errors.append(f"missing items {sorted(missing)}")
    if errors:
        print("\n".join(errors))
        return 1
    print("converted items match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
