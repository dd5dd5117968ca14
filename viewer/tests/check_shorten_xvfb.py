#!/usr/bin/env python3
"""check_shorten_xvfb.py VIEWER [FOLDER]: a field of one line whose text is wider than its
box can be shortened in every justification, in a real window under Xvfb, driven by
xdotool at a person's pace, judged by the saved file, screenshots and the printed form
(pdftotext -bbox).

The check writes a form of three fields of one line, 200 by 24 pixels, justified left,
centred and right, each holding the same 5,000 characters of words, and a fourth field to
click into. In each of the three, a click puts the caret in the text, Shift+Right five
times selects five characters and Delete deletes them; then a Q is typed, and a click
into the fourth field leaves the field. Ctrl+S saves.

- The saved value of the centred and the right-justified field is the value less the five
  characters (the Q is refused: the text is kept within the box, and only a shorter text
  gets in); the left-justified field's is that with the Q in their place (its line
  scrolls sideways and takes it). Before, the centred and right-justified fields undid the
  Delete, without a word, and kept all 5,000 characters.
- On the screen each field shows the start of its line at the box's left edge, whatever
  its justification: its ink starts in the same column in all three, and runs across the
  box.
- The saved form printed with --print-output shows the same: each field's first printed
  word is the value's first word, and starts where the left-justified field's does (half
  a point apart at most).

The last picture is kept as FOLDER/shorten.png. A display, Xvfb, xdotool, ImageMagick's
import and pdftotext are needed: without them the check fails.
"""
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import SCALE, Checks, end_programs_of_this_run, missing_tools, picturing_check_main, wait_for, xdotool  # noqa: E402
from check_scroll_xvfb import MARGIN_X, MARGIN_Y, RED_BOX, Viewer, form_text, place  # noqa: E402

TITLE = "Shorten"
VALUE = "".join("word%d " % i for i in range(1000))[:5000]
# (sid, justification, x, y, width, height)
FIELDS = (("LEFT", "left", 20, 30, 200, 24), ("CENTER", "center", 20, 70, 200, 24), ("RIGHT", "right", 20, 110, 200, 24))
OTHER = (300, 30, 120, 24)
INK = 140  # a channel below this is the text's ink (black on white)


def justified_form(title, fields, other):
    """A form of one page: the red box, and for each ((sid, justification, x, y, width,
    height), value) a field of one line so justified holding the value; then a field to
    click into elsewhere (the box `other`)."""
    items = ['<global sid="global"><label>%s</label></global>' % title, RED_BOX]
    for (sid, justify, x, y, w, h), value in fields:
        items.append('<field sid="%s">%s<justify>%s</justify><value>%s</value></field>'
                     % (sid, place(x, y, w, h), justify, value))
    items.append('<field sid="OTHER">%s<value>elsewhere</value></field>' % place(*other))
    return form_text(title, '<page sid="P1">%s</page>' % "".join(items))


def shorten_form():
    return justified_form(TITLE, [(field, VALUE) for field in FIELDS], OTHER)


def viewer_on(program, name, text, title):
    """The form text written into the home as `name`, and a viewer opened on it: the
    home, the file's path and the viewer."""
    home = os.environ["HOME"]
    path = os.path.join(home, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return home, path, Viewer(program, path, title, home)


def click(v, box, at=0.75, pause=0.0):
    """Clicks into the box (x, y, width, height on the page) at `at` of its width, halfway
    down, and waits `pause` seconds (scaled) after."""
    x, y, w, h = box
    xdotool("mousemove", "--window", v.win, v.origin[0] + MARGIN_X + x + int(w * at),
            v.origin[1] + MARGIN_Y + y + h // 2)
    xdotool("click", "1")
    if pause:
        time.sleep(pause * SCALE)


def saved_values(path):
    """The fields' values in the saved file, or None while it cannot be read."""
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError):
        return None
    out = {}
    for item in root.iter():
        if item.tag.endswith("}field") and item.get("sid"):
            value = [c for c in item if c.tag.endswith("}value")]
            out[item.get("sid")] = (value[0].text or "") if value else ""
    return out


def saved_by_ctrl_s(path):
    """Ctrl+S typed: the fields' values saved in the file at the path once it changes, or
    None when it did not within 15 s."""
    before = os.stat(path).st_mtime_ns
    xdotool("key", "ctrl+s")
    return wait_for(lambda: os.stat(path).st_mtime_ns != before and saved_values(path), 15 * SCALE)


def shortened(value, by, inserted=""):
    """Whether `value` is VALUE with `by` characters replaced by `inserted` somewhere."""
    if len(value) != len(VALUE) - by + len(inserted):
        return False
    start = next((i for i in range(len(value)) if i >= len(VALUE) or value[i] != VALUE[i]), len(value))
    return any(VALUE[:i] + inserted + VALUE[i + by:] == value for i in range(max(0, start - by - 1), start + 1))


def ink_start(v, field):
    """The first and last columns of ink inside the field's border, from the box's left
    edge, or None."""
    picture = v.shot()
    if not picture:
        return None
    _, _, _, _, w, h = field
    left, top = v.origin[0] + MARGIN_X + field[2], v.origin[1] + MARGIN_Y + field[3]
    pixel = picture[2]
    columns = [i for i in range(2, w - 2) if any(min(pixel(left + i, top + j)) < INK for j in range(3, h - 3))]
    return (columns[0], columns[-1]) if columns else None


def printed_words(program, path, home):
    out = os.path.join(home, "shorten.pdf")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    p = subprocess.run([program, "--print-output", out, "--print", path], env=env, capture_output=True, text=True,
                       timeout=120 * SCALE)
    if p.returncode != 0 or not os.path.exists(out):
        return "--print failed: %d %s" % (p.returncode, p.stderr)
    boxes = subprocess.run(["pdftotext", "-bbox", out, "-"], capture_output=True, text=True).stdout
    return [(m.group(3), float(m.group(1)), float(m.group(2)))
            for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)</word>',
                                 boxes)]


def printed_lines(words):
    """The printed words (printed_words) by their lines, top to bottom: each line's
    (x, text) from the left."""
    rows = {}
    for text, x, y in words:
        rows.setdefault(round(y), []).append((x, text))
    return [sorted(rows[y]) for y in sorted(rows)]


def inner(program, folder):
    check = Checks()
    if missing_tools(("pdftotext",)):
        return 1
    home, path, v = viewer_on(program, "shorten.xfdl", shorten_form(), TITLE)
    try:
        if not check(v.win, "the window shows") or not check(v.find_origin(), "the red box anchors the page"):
            return check.report()
        for field in FIELDS:
            click(v, field[2:])
            xdotool("key", "--delay", "120", *(["shift+Right"] * 5), "Delete")
            xdotool("type", "--delay", "120", "Q")
            click(v, OTHER)
        values = saved_by_ctrl_s(path)
        if check(values, "Ctrl+S saved the form"):
            for sid, justify, *_ in FIELDS:
                got = values.get(sid, "")
                if justify == "left":
                    check(shortened(got, 5, "Q"), "%s: five characters deleted and a Q typed in their place (%d "
                          "characters saved)" % (sid, len(got)))
                else:
                    check(shortened(got, 5), "%s: five characters deleted, the Q refused (%d characters saved)"
                          % (sid, len(got)))
        spans = {field[0]: ink_start(v, field) for field in FIELDS}
        left = spans["LEFT"]
        for sid, _, _, _, w, _ in FIELDS:
            span = spans[sid]
            check(span and left and abs(span[0] - left[0]) <= 1 and span[1] >= w // 2,
                  "%s: the screen shows the line's start at the box's left edge, across the box (ink in "
                  "columns %s, the left field's %s)" % (sid, span, left))
        if folder and v.shots:
            shutil.copyfile(os.path.join(home, "scroll-%d.png" % v.shots), os.path.join(folder, "shorten.png"))
    finally:
        v.close()
        end_programs_of_this_run(("lumaview", "urlagent"))
    words = printed_words(program, path, home)
    if not check(isinstance(words, list) and words, "the saved form prints: %s" % (words if not isinstance(words, list) else "")):
        return check.report()
    # The printed lines, top to bottom, are the three fields' (and the other field's, at the right).
    lines = printed_lines(words)
    firsts = [line[0] for line in lines if line[0][1] != "elsewhere"]
    if check(len(firsts) == len(FIELDS), "three printed lines of the fields: %s" % firsts):
        for (sid, *_), (x, text) in zip(FIELDS, firsts):
            check(text == VALUE.split()[0] and abs(x - firsts[0][0]) <= 0.5,
                  "%s: its printed line starts with %r at the box's left edge, as on the screen (%r at %.2f, the "
                  "left field's at %.2f)" % (sid, VALUE.split()[0], text, x, firsts[0][0]))
    return check.report()


def main():
    return picturing_check_main(__file__, inner, "viewer_shorten_", seconds=180)


if __name__ == "__main__":
    sys.exit(main())
