#!/usr/bin/env python3
"""Where the items of a form lie in a screenshot, and whether a box shows the colour its
form computes from the values of other items.

Usage:
  check_items_pixels.py where FORM PNG ANCHOR SID...
      prints "SID X Y" for each item: the centre of its rectangle in the picture
  check_items_pixels.py colour FORM PNG ANCHOR BOX SID=VALUE...
      checks the box BOX against the colour of its computed bgcolor

The page is found in the picture by the box ANCHOR, as check_page_pixels.py finds it;
rectangles come from the items' "absolute" and "extent" entries (pane margins 4, 5; zoom
100). BOX's `bgcolor` is computed by a conditional of the form
  (A.value +. ':' +. B.value +. ...) == 'TEXT' ? 'colour' : 'colour'
which this script evaluates itself with the values given; the colour's name is looked up
in the X11 colour table. Points inside the box, away from its frame, must all have that
colour. Exits 1 with what it saw otherwise.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_page_pixels import child, colour_table, find_anchor, local, location, read_png  # noqa: E402

CONDITIONAL = re.compile(r"^\s*\((.*)\)\s*==\s*'([^']*)'\s*\?\s*'([^']*)'\s*:\s*'([^']*)'\s*$")
OPERAND = re.compile(r"^\s*(?:(\w+)\.value|'([^']*)')\s*$")


def computed_colour(box, values):
    option = child(box, "bgcolor")
    entry = next((e for e in option if local(e.tag) == "ae"), None) if option is not None else None
    compute = None
    if entry is not None:
        compute = next((v for k, v in entry.attrib.items() if local(k) == "compute"), None)
    m = CONDITIONAL.match(compute or "")
    if not m:
        raise SystemExit(f"the box's bgcolor has no compute this check can evaluate: {compute!r}")
    text = ""
    for operand in m.group(1).split("+."):
        o = OPERAND.match(operand)
        if not o:
            raise SystemExit(f"cannot evaluate {operand!r}")
        if o.group(1):
            if o.group(1) not in values:
                raise SystemExit(f"no value given for {o.group(1)}")
            text += values[o.group(1)]
        else:
            text += o.group(2)
    return (m.group(3) if text == m.group(2) else m.group(4)), text


def main():
    mode, form, png, anchor = sys.argv[1:5]
    names = colour_table()
    width, height, pixel = read_png(png)
    root = ET.parse(form).getroot()
    ox, oy = find_anchor(root, anchor, names, 100, width, height, pixel)
    page = [p for p in root if local(p.tag) == "page"][0]
    items = {i.get("sid"): i for i in page}
    if mode == "where":
        for sid in sys.argv[5:]:
            x, y, w, h = location(items[sid])
            print(sid, ox + x + w // 2, oy + y + h // 2)
        return 0
    sid = sys.argv[5]
    values = dict(a.split("=", 1) for a in sys.argv[6:])
    name, text = computed_colour(items[sid], values)
    expected = names.get(name.replace(" ", "").lower())
    if expected is None:
        raise SystemExit(f"{name} is not in the X11 colour table")
    x, y, w, h = location(items[sid])
    seen = []
    for fx in (25, 50, 75):
        for fy in (25, 50, 75):
            px, py = ox + x + w * fx // 100, oy + y + h * fy // 100
            if not (0 <= px < width and 0 <= py < height):
                raise SystemExit(f"({px}, {py}) lies outside the picture of {width}x{height}")
            seen.append(pixel(px, py))
    print(f"{sid} at ({ox + x}, {oy + y}) {w}x{h}: the compute gives {name} {expected} to {text!r}; "
          f"sampled {sorted(set(seen))}")
    return 0 if all(c == expected for c in seen) else 1


if __name__ == "__main__":
    sys.exit(main())
