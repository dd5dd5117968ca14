#!/usr/bin/env python3
"""check_popup_xvfb.py VIEWER [FOLDER]: a click outside an open popup list, in a real
window under Xvfb, driven by xdotool and judged by screenshots and the saved file.

The check writes a form with a popup and, beside it (clear of its list below it), a check
box and a button; boxes whose colours computes set show the check box's value (sea green
when on) and whether the button is held down (orange while its activated is "maybe"), and
a field counts the button's clicks (a compute adds 1 each time its activated turns on).
For each of the two items the popup's list is opened by a click; a moment later, as a
person clicks, the button goes down on the item (the list closes: the viewer shows one
window again) and comes up there. The click reaches the item whole, once:

- the check box is checked, the button's count is 1;
- neither is left held down: after a tick of the page timer the button's activated is not
  "maybe", and each item's picture is the one it has when ordinary means leave it in the
  same state (the button after a click, raised, not sunken; the check box checked again
  by Space, its face white, not the light grey of one held down);
- Ctrl+S saves the count and the check box's value (the file read back with xml.etree);
- the next click, with no list open, is the item's own: the check box unchecked, the
  count 2, nothing held.

Before, the click's release was lost whenever it came after the list had closed (a
person's click always does), and Qt's replay of the press came after the release: either
way the item was left held down, the check box unchecked and the button never clicked.
The picture after each click beside the list is kept in FOLDER (popup-check.png,
popup-button.png).

A display, Xvfb, xdotool and ImageMagick's import are needed: without them the check fails.
"""
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import Checks, end_programs_of_this_run, picturing_check_main, wait_for, xdotool  # noqa: E402
from check_page_pixels import child, local  # noqa: E402
from check_scroll_xvfb import MARGIN_X, MARGIN_Y, RED_BOX, Viewer, form_text, place  # noqa: E402

SEAGREEN, ORANGE = (46, 139, 87), (255, 165, 0)
POPUP = (20, 40, 150, 24)
CHECK = (200, 42, 20, 20)     # beside the popup, clear of its list below it
BUTTON = (240, 38, 100, 28)
SHOW = (360, 20, 60, 60)      # sea green while the check box is on
HELD = (440, 20, 60, 60)      # orange while the button is held down
COUNT = (360, 100, 100, 24)   # the button's clicks
# A click adds 1 when the button's activated turns from off to on (its task runs).
COUNTING = "toggle(BTN.activated, 'off', 'on') == '1' ? (COUNT.value + '1') : COUNT.value"


def popup_form():
    cells = "".join('<cell sid="C%d"><group>G</group><value>Choice %d</value><type>select</type></cell>' % (i, i)
                    for i in range(1, 7))
    items = ('<global sid="global"><label>Popup click</label></global>'
             + RED_BOX + cells +
             '<popup sid="P">' + place(*POPUP) + '<group>G</group><label>Pick</label><value></value></popup>'
             '<check sid="CHK">' + place(*CHECK) + '<value>off</value></check>'
             '<button sid="BTN">' + place(*BUTTON) + '<value>Press</value><type>select</type></button>'
             '<box sid="SHOW">' + place(*SHOW) +
             '<bgcolor><ae xfdl:compute="CHK.value == \'on\' ? \'seagreen\' : \'white\'">white</ae></bgcolor></box>'
             '<box sid="HELD">' + place(*HELD) +
             '<bgcolor><ae xfdl:compute="BTN.activated == \'maybe\' ? \'orange\' : \'white\'">white</ae></bgcolor></box>'
             '<field sid="COUNT">' + place(*COUNT) + '<value xfdl:compute="' + COUNTING + '">0</value></field>')
    return form_text("Popup click", '<page sid="P1">%s</page>' % items)


def windows_of(pid):
    return len(xdotool("search", "--onlyvisible", "--pid", pid).stdout.split())


def saved_values(path):
    """The values of the page's items in the saved file, or None while it cannot be read."""
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError):
        return None
    page = [p for p in root if local(p.tag) == "page"][0]
    out = {}
    for item in page:
        v = child(item, "value")
        if item.get("sid") and v is not None:
            out[item.get("sid")] = v.text or ""
    return out


class Page:
    """The popup form in a viewer: where its items are in the window, and what it shows."""

    def __init__(self, v):
        self.v = v

    def at(self, box):
        x, y, w, h = box
        return self.v.origin[0] + x + MARGIN_X + w // 2, self.v.origin[1] + y + MARGIN_Y + h // 2

    def state(self):
        """(check box on, button held, the check box's picture, the button's picture) from a
        screenshot, or None."""
        picture = self.v.shot()
        if not picture:
            return None
        pixel = picture[2]
        x0, y0 = self.v.origin[0] + MARGIN_X, self.v.origin[1] + MARGIN_Y

        def crop(box):
            x, y, w, h = box
            return tuple(pixel(x0 + i, y0 + j) for j in range(y, y + h) for i in range(x, x + w))
        return pixel(*self.at(SHOW)) == SEAGREEN, pixel(*self.at(HELD)) == ORANGE, crop(CHECK), crop(BUTTON)

    def keep(self, folder, name):
        if folder:
            shutil.copyfile(os.path.join(self.v.home, "scroll-%d.png" % self.v.shots), os.path.join(folder, name))


def click_beside_the_list(page, pid, box, check, what):
    """The list opened, a click on `box`, its button coming up once the list has closed,
    as a person's click does."""
    v = page.v
    v.click(*page.at(POPUP))
    if not check(wait_for(lambda: windows_of(pid) == 2, 10), "%s: a click opens the popup's list" % what):
        return False
    xdotool("mousemove", "--window", v.win, *page.at(box))
    xdotool("mousedown", "1")
    closed = wait_for(lambda: windows_of(pid) == 1, 10)
    xdotool("mouseup", "1")
    return check(closed, "%s: the press on it closes the list" % what)


def saved(v, path):
    before = os.stat(path).st_mtime_ns
    xdotool("key", "ctrl+s")
    return wait_for(lambda: os.stat(path).st_mtime_ns != before and saved_values(path), 15)


def the_check_box(page, pid, path, folder, check):
    if not click_beside_the_list(page, pid, CHECK, check, "the check box"):
        return
    what = "the check box clicked beside the open list"
    checked = wait_for(lambda: (lambda s: s and s[0])(page.state()), 10)
    subprocess.run(["sleep", "1.5"])  # a tick of the page timer
    after = page.state()
    page.keep(folder, "popup-check.png")
    check(checked and after and after[0], "%s is checked and stays so: the box is sea green" % what)
    values = saved(page.v, path)
    check(values and values.get("CHK") == "on", "%s: the saved file holds it on: %s" % (what, values))
    # An ordinary click turns it off, and Space on again as the first click left it.
    page.v.click(*page.at(CHECK))
    check(wait_for(lambda: (lambda s: s and not s[0])(page.state()), 10),
          "the next click is the check box's own: unchecked")
    xdotool("key", "space")
    ordinary = wait_for(lambda: (lambda s: s if s and s[0] else None)(page.state()), 10)
    check(ordinary, "Space checks it again")
    subprocess.run(["sleep", "1.5"])  # a tick of the page timer
    ordinary = page.state()
    check(after and ordinary and after[2] == ordinary[2],
          "%s shows as when Space checked it (up, its face not the light grey of one held down)" % what)


def the_button(page, pid, path, folder, check):
    if not click_beside_the_list(page, pid, BUTTON, check, "the button"):
        return
    what = "the button clicked beside the open list"

    def counted(n):
        values = saved(page.v, path)
        return check(values and values.get("COUNT") == str(n), "%s: the saved count is %d: %s" % (what, n, values))
    up = wait_for(lambda: (lambda s: s and not s[1])(page.state()), 10)
    subprocess.run(["sleep", "1.5"])  # a tick of the page timer
    after = page.state()
    page.keep(folder, "popup-button.png")
    check(up and after and not after[1],
          "%s is not held down: its activated is not maybe (the box is not orange)" % what)
    counted(1)
    page.v.click(*page.at(BUTTON))
    subprocess.run(["sleep", "1.5"])
    ordinary = page.state()
    check(ordinary and not ordinary[1], "the next click is the button's own: nothing held")
    check(after and ordinary and after[3] == ordinary[3],
          "%s shows as after an ordinary click (raised, not sunken)" % what)
    what = "the button clicked again"
    counted(2)


def inner(program, folder):
    home = os.environ["HOME"]
    check = Checks()
    try:
        for part in (the_check_box, the_button):
            path = os.path.join(home, "popup.xfdl")
            with open(path, "w") as f:
                f.write(popup_form())
            v = Viewer(program, path, "Popup click", home)
            try:
                if not check(v.win, "the window shows") or not check(v.find_origin(), "the red box anchors the page"):
                    return 1
                part(Page(v), v.process.pid, path, folder, check)
            finally:
                v.close()
    finally:
        end_programs_of_this_run(("lumaview", "urlagent"))
    return check.report()


def main():
    return picturing_check_main(__file__, inner, "viewer_popup_")


if __name__ == "__main__":
    sys.exit(main())
