#!/usr/bin/env python3
"""check_wheel_field_xvfb.py VIEWER [FOLDER]: the wheel over a field of one line whose text
is a little taller than its box, in a real window under Xvfb, driven by xdotool and judged
by screenshots.

The check writes a page much taller than the window with the ruler of check_scroll_xvfb.py
beside two fields of one line, 24 pixels high, whose 14-point text is a little taller than
their boxes (their editors could scroll it by a few pixels). The first field gets the
keyboard focus by a click (its editor is up, its caret at the end of its text); the
pointer goes over it and one notch of the wheel turns down, then the same over the second
field, which the user has not clicked. Each time:

- the page scrolls by the platform's step (Qt's three lines a notch, 16 pixels a line), as
  the ruler shows, and stays there after a tick of the page timer;
- the field's text does not move in its box: the picture of the field's first letters,
  taken where the field now is, is what it was before the notch.

Before, the editor of a field of one line took the notch and scrolled its text up by the
few pixels it had, and the page stayed. The pictures after the notches are kept in FOLDER
(wheel-field-1.png, wheel-field-2.png).

A display, Xvfb, xdotool and ImageMagick's import are needed: without them the check fails.
"""
import os
import shutil
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import Checks, end_programs_of_this_run, picturing_check_main, wait_for, xdotool  # noqa: E402
from check_scroll_xvfb import (FIELDS, LINE, MARGIN_X, MARGIN_Y, RED_BOX, ROW, RULER_W, RULER_X, WHEEL_LINES,  # noqa: E402
                               Viewer, form_text, place, ruler_colour)

# The two fields of one line: where they are, and their text in a font a little taller
# than the box (a line of 14-point Helvetica and the editor's margins overflow its 24
# pixels by a few).
TALL = ((20, 60, 200, 24, "Wheel over me"), (20, 140, 200, 24, "Wheel here too"))
FONT = "<fontinfo><ae>Helvetica</ae><ae>14</ae><ae>plain</ae></fontinfo>"
LETTERS = 40  # the part of a field judged: its first letters, left of any caret


def tall_text_form():
    items = ['<global sid="global"><label>Wheel field</label></global>', RED_BOX]
    for n, (x, y, w, h, text) in enumerate(TALL, 1):
        items.append('<field sid="TALL%d">%s%s<value>%s</value></field>' % (n, place(x, y, w, h), FONT, text))
    for f in range(FIELDS):
        items.append('<box sid="R%d">%s<bgcolor><ae>%d</ae><ae>%d</ae><ae>%d</ae></bgcolor></box>'
                     % ((f, place(RULER_X, 20 + ROW * f, RULER_W, ROW)) + ruler_colour(f)))
    return form_text("Wheel field", '<page sid="P1">%s</page>' % "".join(items))


def letters(v, field, scrolled):
    """The pixels of the field's first letters in a screenshot, where the field is with
    the page scrolled by `scrolled` pixels, or None."""
    picture = v.shot()
    if not picture:
        return None
    width, height, pixel = picture
    x, y, w, h = field[:4]
    left, top = v.origin[0] + MARGIN_X + x, v.origin[1] + MARGIN_Y + y - scrolled
    if top < 0 or top + h > height:
        return None
    return tuple(pixel(left + i, top + j) for j in range(h) for i in range(LETTERS))


def caret_shows(v, field):
    """True when a screenshot shows a caret in the field right of its first letters (a
    dark column across most of the field's height), the page at its top."""
    picture = v.shot()
    if not picture:
        return False
    pixel = picture[2]
    x, y, w, h = field[:4]
    left, top = v.origin[0] + MARGIN_X + x, v.origin[1] + MARGIN_Y + y
    return any(sum(max(pixel(left + i, top + j)) < 100 for j in range(2, h - 2)) >= h * 3 // 4 - 2
               for i in range(LETTERS, w - 3))


def wheel_over(v, n, field, check, folder):
    what = "a notch of the wheel over field %d%s" % (n, " (its editor has the focus)" if n == 1 else "")
    before = v.scrolled()
    looks = letters(v, field, before or 0)
    if not check(before is not None and looks, "%s: the ruler and the field show before" % what):
        return
    x, y, w, h = field[:4]
    xdotool("mousemove", "--window", v.win, v.origin[0] + MARGIN_X + x + w // 2, v.origin[1] + MARGIN_Y + y + h // 2 - before)
    xdotool("click", "5")
    first, later = v.settled(before)
    want = WHEEL_LINES * LINE
    check(first is not None and first == before + want and later == first,
          "%s moves the page %d pixels and it stays (it moved %s, then stood at %s)"
          % (what, want, first is not None and first - before, later is not None and later - before))
    now = letters(v, field, later or 0)
    check(now == looks, "%s leaves the field's text where it was in its box" % what)
    if folder:
        shutil.copyfile(os.path.join(v.home, "scroll-%d.png" % v.shots), os.path.join(folder, "wheel-field-%d.png" % n))


def inner(program, folder):
    home = os.environ["HOME"]
    check = Checks()
    path = os.path.join(home, "wheel.xfdl")
    with open(path, "w") as f:
        f.write(tall_text_form())
    v = Viewer(program, path, "Wheel field", home)
    try:
        if not check(v.win, "the window shows") or not check(v.find_origin(), "the red box anchors the page"):
            return 1
        # A click at the right end of the first field: its editor, the caret after the text.
        x, y, w, h = TALL[0][:4]
        v.click(v.origin[0] + MARGIN_X + x + w - 10, v.origin[1] + MARGIN_Y + y + h // 2)
        if not check(wait_for(lambda: caret_shows(v, TALL[0]), 10), "a click puts the caret into the first field"):
            return 1
        for n, field in enumerate(TALL, 1):
            wheel_over(v, n, field, check, folder)
    finally:
        v.close()
        end_programs_of_this_run(("lumaview", "urlagent"))
    return check.report()


def main():
    return picturing_check_main(__file__, inner, "viewer_wheel_field_")


if __name__ == "__main__":
    sys.exit(main())
