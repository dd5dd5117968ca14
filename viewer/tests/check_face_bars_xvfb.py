#!/usr/bin/env python3
"""check_face_bars_xvfb.py VIEWER [FOLDER]: a press on the scroll bar of a field that has
never had the focus (the pane paints its face: no widget until it is pressed) acts on the
bar at once, in a real window under Xvfb, driven by xdotool at a person's pace and judged
by screenshots and the saved file.

The form holds pairs of like fields of several lines: two pairs with a vertical bar beside
24 lines (one "always", one as needed), two with a horizontal bar ("always") below two long
lines that do not wrap. For each bar and each press, a drag of the thumb and a click on
the arrow at its end, one field of a pair is pressed while it shows its face, and its twin
the same way once a click into its text has given it the focus (its editor up). Each time:

- the field pressed while never focused scrolls (its bar's picture changes) and as far as
  the same press scrolls the focused twin (the two bars' pictures are alike);
- nothing of its text is selected: a Z typed at once after the press goes in beside its
  text, and the file saved with Ctrl+S holds the field's text with one Z in it.

Before, the press went to the text of the editor made for the face: a drag selected lines
(the Z then took their place) and the arrow's first click put the caret at the end of the
last line shown without scrolling. The last picture is kept in FOLDER (face-bars.png).

A display, Xvfb, xdotool and ImageMagick's import are needed: without them the check fails.
"""
import os
import shutil
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import Checks, end_programs_of_this_run, picturing_check_main, wait_for, xdotool  # noqa: E402
from check_page_pixels import child, saved_first_page  # noqa: E402
from check_scroll_xvfb import MARGIN_X, MARGIN_Y, RED_BOX, Viewer, form_text, place  # noqa: E402

BORDER, BAR = 2, 16  # a field's border and its bar's thickness at 100 %
LINES = "\n".join("Line %02d of the list" % n for n in range(1, 25))
WIDE = ("Alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho\n"
        "sigma tau upsilon phi chi psi omega and a few more words to scroll across")
VERTICAL = "<scrollvert>always</scrollvert>"
AS_NEEDED = ""  # the vertical bar shows when the text is longer than the box
HORIZONTAL = "<scrollhoriz>always</scrollhoriz><scrollvert>never</scrollvert>"

# (sid, x, y, width, height, options, value): the field that takes the first focus, then
# for each bar and press the field pressed while never focused and its twin.
FIRST = ("FIRST", 20, 20, 120, 24, "", "first")
CASES = (
    ("vertical", "drag", ("VN1", 20, 60, 150, 160, VERTICAL, LINES), ("VT1", 340, 60, 150, 160, VERTICAL, LINES)),
    ("vertical", "arrow", ("VN2", 180, 60, 150, 160, AS_NEEDED, LINES), ("VT2", 500, 60, 150, 160, AS_NEEDED, LINES)),
    ("horizontal", "drag", ("HN1", 20, 240, 200, 60, HORIZONTAL, WIDE), ("HT1", 20, 320, 200, 60, HORIZONTAL, WIDE)),
    ("horizontal", "arrow", ("HN2", 240, 240, 200, 60, HORIZONTAL, WIDE), ("HT2", 240, 320, 200, 60, HORIZONTAL, WIDE)),
)
AWAY = (680, 20)  # a point of the page with no item, where the mouse rests for a picture


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def bars_form():
    fields = [FIRST] + [f for case in CASES for f in case[2:]]
    items = ['<global sid="global"><label>Face bars</label></global>', RED_BOX]
    for sid, x, y, w, h, options, value in fields:
        items.append('<field sid="%s">%s%s<value>%s</value></field>' % (sid, place(x, y, w, h), options, escape(value)))
    return form_text("Face bars", '<page sid="P1">%s</page>' % "".join(items))


def bar_rect(field, orientation):
    """The bar's rectangle in page pixels: inside the border, at the right or the bottom."""
    _, x, y, w, h = field[:5]
    if orientation == "vertical":
        return x + w - BORDER - BAR, y + BORDER, BAR, h - 2 * BORDER
    return x + BORDER, y + h - BORDER - BAR, w - 2 * BORDER, BAR


class Window:
    def __init__(self, v):
        self.v = v

    def at(self, x, y):
        """The window's pixel of page pixel (x, y)."""
        return self.v.origin[0] + MARGIN_X + x, self.v.origin[1] + MARGIN_Y + y

    def move(self, x, y):
        xdotool("mousemove", "--window", self.v.win, *self.at(x, y))
        time.sleep(0.08)

    def rest(self):
        """The mouse away from every item, and time for the bars to look as they do at rest."""
        self.move(*AWAY)
        time.sleep(0.6)

    def picture(self, rect):
        shot = self.v.shot()
        if not shot:
            return None
        pixel = shot[2]
        x, y, w, h = rect
        left, top = self.at(x, y)
        return tuple(pixel(left + i, top + j) for j in range(h) for i in range(w))

    def settled(self, rect):
        """The picture of rect once two screenshots a moment apart agree (the bar repainted
        at rest after the press), or None."""
        last = [self.picture(rect)]

        def same():
            time.sleep(0.3)
            now = self.picture(rect)
            agree = now is not None and now == last[0]
            last[0] = now
            return agree
        return last[0] if wait_for(same, 10) else None

    def press(self, field, orientation, how):
        """A person's press on the field's bar: the thumb dragged 40 pixels along it in small
        steps, or a click on the arrow at its end."""
        x, y, w, h = bar_rect(field, orientation)
        vertical = orientation == "vertical"
        if how == "arrow":
            self.move(x + w - BAR // 2, y + h - BAR // 2)
            xdotool("mousedown", "1")
            time.sleep(0.12)
            xdotool("mouseup", "1")
            return
        # The thumb lies at the bar's start, past the arrow there, and is longer than 20.
        px, py = (x + BAR // 2, y + BAR + 8) if vertical else (x + BAR + 8, y + BAR // 2)
        self.move(px, py)
        xdotool("mousedown", "1")
        time.sleep(0.15)
        for step in range(1, 9):
            self.move(px + (0 if vertical else 5 * step), py + (5 * step if vertical else 0))
        time.sleep(0.15)
        xdotool("mouseup", "1")


def saved_values(path, sids):
    page = saved_first_page(path)
    if page is None:
        return None
    out = {}
    for item in page:
        if item.get("sid") in sids:
            v = child(item, "value")
            out[item.get("sid")] = (v.text or "") if v is not None else ""
    return out if len(out) == len(sids) else None


def inner(program, folder):
    home = os.environ["HOME"]
    check = Checks()
    path = os.path.join(home, "face-bars.xfdl")
    with open(path, "w") as f:
        f.write(bars_form())
    v = Viewer(program, path, "Face bars", home)
    try:
        if not check(v.win, "the window shows") or not check(v.find_origin(), "the red box anchors the page"):
            return 1
        win = Window(v)
        win.rest()
        for orientation, how, never, twin in CASES:
            what = "a %s on the %s bar" % ("drag of the thumb" if how == "drag" else "click on the arrow", orientation)
            rect_n, rect_t = bar_rect(never, orientation), bar_rect(twin, orientation)
            before = win.settled(rect_n)
            win.press(never, orientation, how)
            win.rest()
            after = win.settled(rect_n)
            # At once after the press: what would replace a selection.
            xdotool("type", "--delay", "60", "Z")
            # The twin focused by a click into its text, at its first line's start.
            xdotool("mousemove", "--window", v.win, *win.at(twin[1] + BORDER + 3, twin[2] + BORDER + 4))
            xdotool("click", "1")
            time.sleep(0.4)
            win.press(twin, orientation, how)
            win.rest()
            focused = win.settled(rect_t)
            check(before is not None and after is not None and after != before,
                  "%s of a field never focused scrolls it at once" % what)
            check(after is not None and after == focused,
                  "%s of a field never focused scrolls it as far as the same press scrolls a focused one" % what)
        before = os.stat(path).st_mtime_ns
        xdotool("key", "--delay", "60", "ctrl+s")
        sids = [f[0] for case in CASES for f in case[2:]]
        values = wait_for(lambda: os.stat(path).st_mtime_ns != before and saved_values(path, sids), 15)
        if check(values, "the form is saved"):
            for orientation, how, never, twin in CASES:
                got = values[never[0]]
                check(got.count("Z") == 1 and got.replace("Z", "", 1) == never[6],
                      "the Z typed after the %s press on the %s bar of a field never focused goes in beside its "
                      "text, no text selected (%r)" % (how, orientation, got[:60]))
                check(values[twin[0]] == twin[6], "its focused twin keeps its text")
        if folder:
            shutil.copyfile(os.path.join(home, "scroll-%d.png" % v.shots), os.path.join(folder, "face-bars.png"))
    finally:
        v.close()
        end_programs_of_this_run(("lumaview", "urlagent"))
    return check.report()


def main():
    return picturing_check_main(__file__, inner, "viewer_face_bars_")


if __name__ == "__main__":
    sys.exit(main())
