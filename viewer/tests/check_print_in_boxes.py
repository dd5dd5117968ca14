#!/usr/bin/env python3
"""check_print_in_boxes.py VIEWER: a field's text prints inside its box, whatever its
alignment, when the box cannot hold it all.

The staged viewer prints a form without a window into PDF files (--print-output OUT --print
FORM, offscreen, in a temporary HOME whose preferences choose the page layout), at actual
size (shrinkToPage) and enlarged to the sheet (fitToPage). The form holds multi-line fields
that never scroll and hold more lines than their boxes: centred, right-justified and
word-wrapped left-justified ones of hyphenated words, and left, centred and right ones of
letters between tabs; right below each stands another field. A red box at the page's
(0, 0) and another at the top further right give the printed page's origin and scale.

- Every word pdftotext -bbox finds starts inside the box of a field whose value holds it,
  and lies within that box across.
- pdftoppm's picture of the form differs from the picture of the same form whose over-full
  fields are empty only inside those fields' boxes: no ink of theirs lies over the fields
  below them, between the boxes or past the page's border.

Before, a centred line no wider than its box was drawn unclipped, so the lines that did
not fit printed under the next field and past the page's border; and a line of tabs was
spread by its width at the screen's stops against its width with its tabs not expanded, so
right-justified and centred lines of tabs started left of their boxes.

Prints "N passed, N failed"; exits 1 on a failure."""
import os
import re
import subprocess
import sys
from html import unescape

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import SCALE, Checks, missing_tools, private_home  # noqa: E402
from check_page_pixels import read_png  # noqa: E402
from check_scroll_xvfb import RED_BOX, form_text, place  # noqa: E402

WAIT = 60 * SCALE
HYPHENS = "A well-known co-worker re-entered the sub-committee's long-standing, up-to-date, self-financed re-evaluation."
TABS = "\t".join("abcdefghijklmno")
# The over-full fields: (sid, x, y, width, height, justify, scrollhoriz, value); each has a
# field right below it (2 pixels apart) holding a word of its own.
FULL = (
    ("CENTRED", 20, 20, 126, 60, "center", None, HYPHENS),
    ("RIGHT", 160, 20, 126, 60, "right", None, HYPHENS),
    ("LEFT", 300, 20, 126, 60, None, "wordwrap", HYPHENS),
    ("TABLEFT", 20, 130, 150, 50, None, "wordwrap", TABS),
    ("TABCENTRED", 185, 130, 150, 50, "center", None, TABS),
    ("TABRIGHT", 350, 130, 150, 50, "right", None, TABS),
)
BELOW_HEIGHT, BELOW_WORD = 28, "Beneath"
INK = 140  # a channel below this is ink
# A second red box at the top, this far right of the first: the two give the printed scale.
RED_APART = 488
RED_RIGHT = RED_BOX.replace('sid="RED"', 'sid="REDRIGHT"').replace(
    "<ae>absolute</ae><ae>0</ae>", "<ae>absolute</ae><ae>%d</ae>" % RED_APART)


def form(empty):
    """The form; with `empty`, the over-full fields hold no value."""
    items = ['<global sid="global"><label>In boxes</label></global>', RED_BOX, RED_RIGHT]
    for sid, x, y, w, h, justify, scroll, value in FULL:
        extra = ("<justify>%s</justify>" % justify if justify else "") + \
            ("<scrollhoriz>%s</scrollhoriz>" % scroll if scroll else "") + "<scrollvert>never</scrollvert>"
        shown = "" if empty else value.replace("&", "&amp;").replace("'", "&apos;").replace("\t", "&#9;")
        items.append('<field sid="%s">%s%s<value>%s</value></field>' % (sid, place(x, y, w, h), extra, shown))
        items.append('<field sid="%sBELOW">%s<value>%s</value></field>'
                     % (sid, place(x, y + h + 2, w, BELOW_HEIGHT), BELOW_WORD))
    return form_text("In boxes", '<page sid="P1">%s</page>' % "".join(items))


def boxes():
    """Every field's box and value: [(sid, x, y, width, height, value)]."""
    out = []
    for sid, x, y, w, h, _, _, value in FULL:
        out.append((sid, x, y, w, h, value))
        out.append((sid + "BELOW", x, y + h + 2, w, BELOW_HEIGHT, BELOW_WORD))
    return out


def red_boxes(picture):
    """The page's origin and its picture pixels a form pixel, from the red boxes' left edges
    along their first row: (x, y, per), or None."""
    width, height, pixel = picture

    def red(x, y):
        r, g, b = pixel(x, y)[:3]
        return r > 200 and g < 60 and b < 60

    for y in range(height):
        starts = [x for x in range(width) if red(x, y) and (x == 0 or not red(x - 1, y))]
        if starts:
            return (starts[0], y, (starts[-1] - starts[0]) / RED_APART) if len(starts) == 2 else None
    return None


def prints(work, env, viewer, check):
    prefs = os.path.join(work, "share/Tamberly/Viewer 6.5/prefs")
    os.makedirs(prefs)
    paths = {}
    for empty in (False, True):
        paths[empty] = os.path.join(work, "empty.xfdl" if empty else "full.xfdl")
        with open(paths[empty], "w", encoding="utf-8") as f:
            f.write(form(empty))
    for layout, dpi in (("shrinkToPage", 120), ("fitToPage", 72)):
        with open(os.path.join(prefs, "prefs.config"), "w") as f:
            f.write("printedPageLayout=%s\nprintFormBorder=on\n" % layout)
        pictures, words = {}, None
        for empty in (False, True):
            pdf = os.path.join(work, "%s-%d.pdf" % (layout, empty))
            p = subprocess.run([viewer, "--print-output", pdf, "--print", paths[empty]], env=env,
                               capture_output=True, text=True, timeout=WAIT)
            if not check(p.returncode == 0 and os.path.exists(pdf), "%s: printed: %s" % (layout, p.stderr[-300:])):
                return
            stem = os.path.join(work, "%s-%d" % (layout, empty))
            subprocess.run(["pdftoppm", "-r", str(dpi), "-f", "1", "-l", "1", "-png", pdf, stem], check=True,
                           timeout=WAIT)
            pictures[empty] = read_png(stem + "-1.png")
            if not empty:
                text = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, text=True,
                                      timeout=WAIT).stdout
                words = [(unescape(m.group(5)), float(m.group(1)), float(m.group(2)), float(m.group(3)),
                          float(m.group(4)))
                         for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" '
                                              r'yMax="([\d.]+)">([^<]*)</word>', text)]
        anchor = red_boxes(pictures[False])
        if not check(anchor and anchor == red_boxes(pictures[True]), "%s: the red boxes anchor both pictures: %s"
                     % (layout, anchor)):
            continue
        ox, oy, per = anchor
        slack = 1 + per  # a form pixel's rounding and a picture pixel's

        def rect(field):
            """A field's box in picture pixels: (left, top, right, bottom), right and bottom
            outside it."""
            _, x, y, w, h = field[:5]
            return ox + x * per, oy + y * per, ox + (x + w) * per, oy + (y + h) * per

        # Words: each starts inside the box of a field whose value holds it, within it across.
        to_picture = dpi / 72
        astray = []
        for word, x0, y0, x1, y1 in words:
            if word in ("In", "boxes"):
                continue
            homes = [rect(f) for f in boxes() if word in f[5].split()]
            inside = any(l - slack <= x0 * to_picture and x1 * to_picture <= r + slack
                         and t - slack <= y0 * to_picture < b for l, t, r, b in homes)
            if not inside:
                astray.append((word, round(x0 * to_picture), round(y0 * to_picture)))
        check(words and not astray, "%s: every printed word starts inside its field's box (%d words; astray: %s)"
              % (layout, len(words or []), astray))
        # Ink: the over-full fields' text differs from their empty boxes only inside them.
        (width, height, full), (_, _, empty) = pictures[False], pictures[True]
        inked = [rect(f) for f in FULL]
        changed, outside = 0, []
        for y in range(height):
            for x in range(width):
                a, b = full(x, y)[:3], empty(x, y)[:3]
                if a == b or (min(a) >= INK and min(b) >= INK):
                    continue
                changed += 1
                if not any(l - slack <= x < r + slack and t - slack <= y < b_ + slack for l, t, r, b_ in inked):
                    outside.append((x, y))
        check(changed > 0 and not outside,
              "%s: the over-full fields' ink lies inside their boxes (%d pixels of it; outside: %d, first %s)"
              % (layout, changed, len(outside), outside[:8]))


def main():
    if missing_tools(("pdftotext", "pdftoppm")):
        print("0 passed, 1 failed")
        return 1
    check = Checks()
    with private_home("viewer_print_in_boxes_") as (home, env):
        prints(home, env, sys.argv[1], check)
    print(f"{check.passed} passed, {len(check.failures)} failed")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
