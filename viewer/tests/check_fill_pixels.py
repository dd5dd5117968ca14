#!/usr/bin/env python3
"""Checks that a screenshot shows a field in the background colour its form computes.

Usage: check_fill_pixels.py FORM PNG ANCHOR SID VALUE

The page is found in the picture by the box ANCHOR (its first pixel of the box's colour is
its top left corner, as check_page_pixels.py finds it). The field SID's rectangle comes from
its "absolute" and "extent" entries in FORM (pane margins 4, 5; zoom 100). Its `bgcolor` is
computed by a conditional of the form  value OP 'NUMBER' ? 'colour' : 'colour'  which this
script evaluates itself for VALUE; the colour's name is looked up in the X11 colour table.
Points in the right half of the field (away from its text and frame) must all have that
colour. Exits 1 with what it saw otherwise.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_page_pixels import child, colour_table, find_anchor, local, location, read_png  # noqa: E402

CONDITIONAL = re.compile(r"^\s*value\s*(==|!=|>=|<=|>|<)\s*'(-?\d+)'\s*\?\s*'([^']*)'\s*:\s*'([^']*)'\s*$")


def computed_colour(field, value):
    option = child(field, "bgcolor")
    entry = next((e for e in option if local(e.tag) == "ae"), None) if option is not None else None
    compute = None
    if entry is not None:
        compute = next((v for k, v in entry.attrib.items() if local(k) == "compute"), None)
    m = CONDITIONAL.match(compute or "")
    if not m:
        raise SystemExit(f"the field's bgcolor has no compute this check can evaluate: {compute!r}")
    op, number, yes, no = m.group(1), int(m.group(2)), m.group(3), m.group(4)
    v = int(value)
    holds = {"==": v == number, "!=": v != number, ">=": v >= number, "<=": v <= number,
             ">": v > number, "<": v < number}[op]
    return yes if holds else no


def main():
    form, png, anchor, sid, value = sys.argv[1:6]
    names = colour_table()
    width, height, pixel = read_png(png)
    root = ET.parse(form).getroot()
    ox, oy = find_anchor(root, anchor, names, 100, width, height, pixel)
    page = [p for p in root if local(p.tag) == "page"][0]
    field = [i for i in page if i.get("sid") == sid][0]
    name = computed_colour(field, value)
    expected = names.get(name.replace(" ", "").lower())
    if expected is None:
        raise SystemExit(f"{name} is not in the X11 colour table")
    x, y, w, h = location(field)
    seen = []
    for fx in (60, 75, 90):
        for fy in (35, 50, 65):
            px, py = ox + x + w * fx // 100, oy + y + h * fy // 100
            if not (0 <= px < width and 0 <= py < height):
                raise SystemExit(f"({px}, {py}) lies outside the picture of {width}x{height}")
            seen.append(((px, py), pixel(px, py)))
    wrong = [s for s in seen if s[1] != expected]
    print(f"{sid} at ({ox + x}, {oy + y}) {w}x{h}: the compute gives {name} {expected} to {value}; "
          f"sampled {sorted(set(c for _, c in seen))}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
