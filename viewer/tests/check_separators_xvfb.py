#!/usr/bin/env python3
"""check_separators_xvfb.py VIEWER [FOLDER]: fields of one line holding a line separator
(U+2028) and a paragraph separator (U+2029) show their words alike before the focus, with
it and after it, keep them through a key and a paste, and save and print them, in a real
window under Xvfb, driven by xdotool at a person's pace, judged by screenshots, the saved
file and the printed form (pdftotext -bbox).

The check writes a form of three fields of one line, 360 by 24 pixels, justified left,
centred and right, each holding "first line" U+2028 "second" U+2029 "third word"; an empty
field of one line to paste into; and a field to click into elsewhere. The page opens with
the focus in the left field.

- The words of each field stand in the same columns of the screen before its first click
  (the left field: with the focus the page opens with), with the focus and after the focus
  left it: one line of ink, "first line second third word", each time. Before, the editor
  broke the line at the separators and showed "first line" alone, from the first click (and
  for the field the page opens with, from the start) for as long as the viewer ran.
- Ctrl+End and an X typed in each field add the X (the editor counted three lines in a box
  of one and refused every key); another program holds "one" U+2028 "two" U+2029 "three"
  on the clipboard, and Ctrl+V pastes it into the empty field. Ctrl+S saves the form: the
  three fields hold their text and the X, the pasted field what was pasted, separators and
  all (before, they were saved as line feeds).
- The saved form printed with --print-output shows each field's words on one line.

The last picture is kept as FOLDER/separators.png. A display, Xvfb, xdotool, ImageMagick's
import, Tk (to hold the clipboard) and pdftotext are needed: without them the check fails.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import SCALE, Checks, end_programs_of_this_run, missing_tools, picturing_check_main, stop, xdotool  # noqa: E402
from check_scroll_xvfb import MARGIN_X, MARGIN_Y  # noqa: E402
from check_shorten_xvfb import click as click_at, justified_form, printed_lines, printed_words, saved_by_ctrl_s, viewer_on  # noqa: E402
from check_paste_xvfb import holding  # noqa: E402

TITLE = "Separators"
VALUE = "first line\u2028second\u2029third word"
PASTED = "one\u2028two\u2029three"
# (sid, justification, x, y, width, height)
FIELDS = (("LEFT", "left", 20, 30, 360, 24), ("CENTER", "center", 20, 70, 360, 24),
          ("RIGHT", "right", 20, 110, 360, 24))
PASTE = ("PASTE", "left", 20, 150, 360, 24)
OTHER = (420, 30, 120, 24)
INK = 140  # a channel below this is the text's ink (black on white)


def separators_form():
    return justified_form(TITLE, [(field, VALUE) for field in FIELDS] + [(PASTE, "")], OTHER)


def click(v, box):
    click_at(v, box, 0.9, 0.3)


def ink(v, field):
    """The first and last columns and the first and last rows of ink inside the field's
    border, from the box's corner, or None."""
    picture = v.shot()
    if not picture:
        return None
    _, _, _, _, w, h = field
    left, top = v.origin[0] + MARGIN_X + field[2], v.origin[1] + MARGIN_Y + field[3]
    pixel = picture[2]
    dark = [(i, j) for i in range(3, w - 3) for j in range(3, h - 3) if min(pixel(left + i, top + j)) < INK]
    if not dark:
        return None
    columns = sorted(i for i, _ in dark)
    rows = sorted(j for _, j in dark)
    return columns[0], columns[-1], rows[0], rows[-1]


def alike(a, b):
    """Two spans of ink within the caret's width of each other (the caret may stand at the
    text's ends)."""
    return a and b and all(abs(p - q) <= 3 for p, q in zip(a, b))


def inner(program, folder):
    check = Checks()
    if missing_tools(("pdftotext",)):
        return 1
    holder = None
    home, path, v = viewer_on(program, "separators.xfdl", separators_form(), TITLE)
    try:
        if not check(v.win, "the window shows") or not check(v.find_origin(), "the red box anchors the page"):
            return check.report()
        time.sleep(1.0 * SCALE)
        before = {field[0]: ink(v, field) for field in FIELDS}
        for field in FIELDS:
            sid = field[0]
            click(v, field[2:])
            during = ink(v, field)
            click(v, OTHER)
            after = ink(v, field)
            check(alike(before[sid], during) and alike(before[sid], after),
                  "%s: its words stand alike before the focus%s (ink %s), with it (%s) and after it (%s)"
                  % (sid, " (the focus the page opens with)" if sid == "LEFT" else "", before[sid], during, after))
            span = before[sid]
            check(span and span[1] - span[0] > 100,
                  "%s: the line shows every word: its ink runs %s pixels across" % (sid, span and span[1] - span[0]))
        for field in FIELDS:
            click(v, field[2:])
            xdotool("key", "--delay", "120", "ctrl+End")
            xdotool("type", "--delay", "120", "X")
            click(v, OTHER)
        holder = holding(PASTED)
        if check(holder, "another program holds the text on the clipboard"):
            click(v, PASTE[2:])
            xdotool("key", "--delay", "120", "ctrl+v")
            click(v, OTHER)
        spans = {field[0]: ink(v, field) for field in FIELDS + (PASTE,)}
        values = saved_by_ctrl_s(path)
        if check(values, "Ctrl+S saved the form"):
            for sid, *_ in FIELDS:
                check(values.get(sid) == VALUE + "X", "%s: saved with its separators and the X typed: %r"
                      % (sid, values.get(sid)))
            check(values.get("PASTE") == PASTED, "PASTE: saved as pasted, separators and all: %r"
                  % values.get("PASTE"))
        for field in FIELDS + (PASTE,):
            span = spans[field[0]]
            check(span and span[3] - span[2] < field[5] - 6 and span[1] - span[0] > 60,
                  "%s: one line of ink across the field after the edits (%s)" % (field[0], span))
        if folder and v.shots:
            shutil.copyfile(os.path.join(home, "scroll-%d.png" % v.shots), os.path.join(folder, "separators.png"))
    finally:
        v.close()
        if holder:
            stop(holder)
        end_programs_of_this_run(("lumaview", "urlagent"))
    words = printed_words(program, path, home)
    if not check(isinstance(words, list) and words, "the saved form prints: %s"
                 % (words if not isinstance(words, list) else "")):
        return check.report()
    lines = [" ".join(t for _, t in line) for line in printed_lines(words)]
    want = ["first line second third wordX elsewhere"] + ["first line second third wordX"] * 2 + ["one two three"]
    check(lines == want, "each field prints its words on one line: %s" % lines)
    return check.report()


def main():
    return picturing_check_main(__file__, inner, "viewer_separators_", seconds=180)


if __name__ == "__main__":
    sys.exit(main())
