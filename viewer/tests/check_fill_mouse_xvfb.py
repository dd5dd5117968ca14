#!/usr/bin/env python3
"""check_fill_mouse_xvfb.py VIEWER FORM: a form filled as a person fills it, in real windows
under Xvfb, driven by xdotool and judged by screenshots and by the saved file.

FORM is fill-mouse.xfdl. Each part runs a viewer of its own on a copy of the form:

- by mouse: a click into A, 12 typed, a click into B, 30 typed, a click back into A: the
  total field shows the colour its compute gives to 42 (the click took B's 30). A click
  into A, End and 9 typed, a click on the button to the second page and one on the button back: the
  page shows A's 129 in the total's colour, and the form's save button, clicked, writes the
  file, which xml.etree reads back with 129, 30 and their total 159;
- by keys: 7 typed into the first field, Tab, 8 typed, Ctrl+S at once: the file holds 7, 8
  and 15 (the save took the field's text first, and the key reached the window);
- the look: at 100 % and at 150 % (three Ctrl+= typed in a field, which the window takes):
  a field with no borderwidth anywhere has its sunken border (grey and black at its top and
  left, white at its bottom and right edges), a field whose borderwidth is 0 has none and is
  inset by 2 pixels, a field's label shows its text in the label's colour above the field,
  and an empty date combo box has an edit part to type into, as wide as an empty field.

Where items are comes from the form (absolute and extent, pane margins 4 and 5, the zoom),
the page's origin from the red box. A display, Xvfb, xdotool and ImageMagick's import
are needed: without them the check fails.
"""
import os
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import run_viewer_checks, stop, viewer_check_main, wait_for, window, xdotool  # noqa: E402
from check_page_pixels import child, find_anchor, local, location, read_png, saved_first_page  # noqa: E402

NS = "{http://www.tamberly.example/XFDL/6.5}"
PAGE_BACKGROUND = (176, 196, 222)
SEAGREEN = (46, 139, 87)
GREY, BLACK, WHITE, LIGHT_GREY = (128, 128, 128), (0, 0, 0), (255, 255, 255), (192, 192, 192)
YELLOW = (255, 255, 0)


class Viewer:
    """A viewer on a copy of the form, its window found by the form's first page title."""

    def __init__(self, program, form, home, name, title="Fill by mouse"):
        self.path = os.path.join(home, name)
        shutil.copyfile(form, self.path)
        self.process = subprocess.Popen([program, self.path])
        self.win = wait_for(lambda: window(title, visible=False), 30)
        self.shots = 0
        self.home = home
        self.origin = None
        if self.win:
            xdotool("windowactivate", "--sync", self.win)
            xdotool("windowfocus", "--sync", self.win)

    def close(self):
        stop(self.process)

    def shot(self):
        """(width, height, pixel) of the window now, or None when import failed."""
        self.shots += 1
        path = os.path.join(self.home, "shot-%d.png" % self.shots)
        if subprocess.run(["import", "-window", self.win, "PNG24:" + path], capture_output=True).returncode:
            return None
        return read_png(path)

    def find_origin(self, root):
        """The page's origin in the window, once the red box shows."""
        def attempt():
            picture = self.shot()
            if not picture:
                return None
            try:
                return find_anchor(root, "RED", {}, 100, *picture)
            except SystemExit:
                return None
        self.origin = wait_for(attempt, 20)
        return self.origin

    def click(self, x, y):
        """A left click at page pixel (x, y) of the shown page (its zoom's pixels)."""
        xdotool("mousemove", "--window", self.win, self.origin[0] + x, self.origin[1] + y)
        xdotool("click", "1")

    def type(self, text):
        xdotool("type", "--delay", "60", text)

    def key(self, *keys):
        xdotool("key", "--delay", "60", *keys)

    def saved_values(self, sids=("A", "B", "TOTAL")):
        """The values of the first page's items named in the file, or None while it cannot
        be read."""
        page = saved_first_page(self.path)
        if page is None:
            return None
        out = {}
        for item in page:
            if item.get("sid") in sids:
                v = child(item, "value")
                out[item.get("sid")] = (v.text or "") if v is not None else ""
        return out


def items(root):
    page = [p for p in root if local(p.tag) == "page"][0]
    return {i.get("sid"): i for i in page if i.get("sid")}


def centre_right(place, zoom=100):
    """A point in the right part of an item's box (past any text), at the zoom."""
    x, y, w, h = place
    return zoom * (x + w * 3 // 4) // 100, zoom * (y + h // 2) // 100


def by_mouse(program, form, root, home, check):
    v = Viewer(program, form, home, "mouse.xfdl")
    try:
        if not check(v.win, "the viewer's window shows"):
            return
        if not check(v.find_origin(root), "the red box anchors the page"):
            return
        it = items(root)
        total = location(it["TOTAL"])

        def total_colour():
            picture = v.shot()
            if not picture:
                return None
            _, _, pixel = picture
            tx, ty = centre_right(total)
            return pixel(v.origin[0] + tx, v.origin[1] + ty)

        v.click(*centre_right(location(it["A"])))
        v.type("12")
        v.click(*centre_right(location(it["B"])))
        v.type("30")
        v.click(*centre_right(location(it["A"])))
        seen = wait_for(lambda: total_colour() == SEAGREEN and SEAGREEN, 10)
        check(seen, "clicks from field to field took 12 and 30: the total is seagreen (it is %s)" % (total_colour(),))
        # 9 at the end of A; the page flips by mouse before anything else takes it. The
        # click lands where the last one did, and when the screenshot before it was quick the
        # two make a double click that selects A's text: End puts the cursor after it.
        v.click(*centre_right(location(it["A"])))
        v.key("End")
        v.type("9")
        v.click(*centre_right(location(it["NEXT"])))
        if not check(wait_for(lambda: window("Second page", visible=False), 10), "the button shows the second page"):
            return
        v.click(*centre_right(location(items_of_page(root, 2)["BACK"])))
        if not check(wait_for(lambda: window("Fill by mouse", visible=False), 10), "the button brings the first page back"):
            return
        check(wait_for(lambda: total_colour() == SEAGREEN and SEAGREEN, 10),
              "after the flip and back the total is still seagreen")
        before = os.path.getmtime(v.path)
        v.click(*centre_right(location(it["SAVE"])))
        values = wait_for(lambda: os.path.getmtime(v.path) != before and v.saved_values(), 15)
        check(values == {"A": "129", "B": "30", "TOTAL": "159"},
              "the saved file holds what was typed (129, 30 and 159): %s" % (values,))
    finally:
        v.close()


def items_of_page(root, n):
    page = [p for p in root if local(p.tag) == "page"][n - 1]
    return {i.get("sid"): i for i in page if i.get("sid")}


def by_keys(program, form, root, home, check):
    v = Viewer(program, form, home, "keys.xfdl")
    try:
        if not check(v.win, "the viewer's window shows"):
            return
        if not check(v.find_origin(root), "the red box anchors the page"):
            return
        # The first field has the focus from the start.
        before = os.path.getmtime(v.path)
        v.type("7")
        v.key("Tab")
        v.type("8")
        v.key("ctrl+s")
        values = wait_for(lambda: os.path.getmtime(v.path) != before and v.saved_values(), 15)
        check(values == {"A": "7", "B": "8", "TOTAL": "15"},
              "Ctrl+S in a field saved what it holds (7, 8 and 15): %s" % (values,))
    finally:
        v.close()


def look_at(v, root, zoom, check):
    """The borders, the inset, the label and the combo box's edit part at the zoom."""
    it = items(root)

    def z(value):
        return zoom * value // 100

    def samples():
        picture = v.shot()
        if not picture:
            return None
        width, height, pixel = picture
        ox, oy = v.origin

        def at(x, y):
            return pixel(ox + x, oy + y) if 0 <= ox + x < width and 0 <= oy + y < height else None

        out = {}
        x, y, w, h = location(it["A"])
        left, top, right, bottom = z(x), z(y), z(x) + z(w) - 1, z(y) + z(h) - 1
        mid_x, mid_y = (left + right) // 2, (top + bottom) // 2
        out["border"] = [at(left, mid_y), at(left + 1, mid_y), at(mid_x, top), at(mid_x, top + 1),
                         at(right, mid_y), at(right - 1, mid_y), at(mid_x, bottom), at(mid_x, bottom - 1)]
        x, y, w, h = location(it["PLAIN"])
        out["inset"] = [at(z(x), z(y + h // 2)), at(z(x) + 1, z(y + h // 2)), at(z(x + 2) + 2, z(y + h // 2)),
                        at(z(x + w // 2), z(y) + 1), at(z(x + w // 2), z(y + 2) + 2)]
        # The label's text: a blue pixel in the top part of the item's box.
        x, y, w, h = location(it["NAMED"])
        out["label"] = any(
            (lambda p: p is not None and p[2] > 160 and p[0] < 120 and p[1] < 120)(at(px, py))
            for px in range(z(x), z(x + w)) for py in range(z(y), z(y + h * 2 // 5)))
        # The empty date combo box: its edit part (white) reaches well beyond a button's width.
        x, y = location_point(it["WHEN"])
        out["combo"] = [at(z(x + 10), z(y + 10)), at(z(x + 60), z(y + 10)), at(z(x + 120), z(y + 10))]
        return out

    want = {
        "border": [GREY, BLACK, GREY, BLACK, WHITE, LIGHT_GREY, WHITE, LIGHT_GREY],
        "inset": [PAGE_BACKGROUND, PAGE_BACKGROUND, YELLOW, PAGE_BACKGROUND, YELLOW],
        "label": True,
        "combo": [WHITE, WHITE, WHITE],
    }
    got = wait_for(lambda: (lambda s: s if s == want else None)(samples()), 10) or samples()
    for key, expected in want.items():
        check(got and got.get(key) == expected,
              "%s at %d %%: want %s, the screen shows %s" % (key, zoom, expected, got and got.get(key)))


def location_point(item):
    """The absolute point of an item without an extent, in pane pixels at 100 %."""
    loc = child(item, "itemlocation")
    for entry in loc:
        parts = [(c.text or "").strip() for c in entry]
        if parts and parts[0] == "absolute":
            return int(parts[1]) + 4, int(parts[2]) + 5
    raise SystemExit("no absolute entry")


def the_look(program, form, root, home, check):
    v = Viewer(program, form, home, "look.xfdl")
    try:
        if not check(v.win, "the viewer's window shows"):
            return
        if not check(v.find_origin(root), "the red box anchors the page"):
            return
        look_at(v, root, 100, check)
        # The zoom keys typed in a field go to the window: 110, 125, 150 %.
        v.click(*centre_right(location(items(root)["A"])))
        v.key("ctrl+equal", "ctrl+equal", "ctrl+equal")
        look_at(v, root, 150, check)
    finally:
        v.close()


def inner(program, form):
    home = os.environ["HOME"]
    root = ET.parse(form).getroot()

    def parts(check):
        for part in (by_mouse, by_keys, the_look):
            part(program, form, root, home, check)
    return run_viewer_checks(parts)


def main():
    return viewer_check_main(__file__, __doc__, inner, "viewer_fill_mouse_", ("Xvfb", "xdotool", "import"), 240, 2)


if __name__ == "__main__":
    sys.exit(main())
