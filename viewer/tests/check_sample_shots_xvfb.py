#!/usr/bin/env python3
"""check_sample_shots_xvfb.py VIEWER FORM FOLDER: the sample form in a real window under
Xvfb, both of its pages pictured, and its page-flip buttons clicked both ways.

The viewer opens a copy of FORM (examples/forms/sample.xfdl). Its window, found by the
first page's title "Employee", is pictured once the page is painted (the page's
background fills the pane and the "Next page" button's face shows where the form places
it) and kept as FOLDER/sample-page1.png. A click on that button turns to the second page
(the window's title becomes "Approval"), which is pictured as FOLDER/sample-page2.png; a
click on its "Previous page" button turns back (the title is "Employee" again).

Where the buttons are comes from the form: the chain of "absolute", "below", "after",
"offset" and "extent" entries that places them, with the pane margins 4 and 5; the page's
origin in the window is the top left corner of the page's background colour. The pictures
are the window's own (ImageMagick's import -window), so they are cropped to it.

The test suite writes the pictures into the build tree; docs/viewer.md shows copies of
them from docs/images, refreshed by running this script with docs/images as FOLDER.
A display, Xvfb, xdotool and ImageMagick's import are needed: without them the check
fails.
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
from private_session import run_viewer_checks, stop, viewer_check_main, wait_for, window, xdotool  # noqa: E402
from check_page_pixels import child, colour_of, local, read_png  # noqa: E402

MARGIN_X, MARGIN_Y = 4, 5


def page_of(root, sid):
    return [p for p in root if local(p.tag) == "page" and p.get("sid") == sid][0]


def place(page, sid, boxes=None):
    """(x, y, w, h) of an item in pane pixels at 100 %, from its itemlocation entries:
    "absolute", "offset", "extent" and "below" or "after" an item placed the same way."""
    boxes = {} if boxes is None else boxes
    if sid in boxes:
        return boxes[sid]
    item = [i for i in page if i.get("sid") == sid][0]
    x = y = w = h = None
    for entry in child(item, "itemlocation"):
        parts = [(c.text or "").strip() for c in entry]
        if parts[0] == "absolute":
            x, y = int(parts[1]) + MARGIN_X, int(parts[2]) + MARGIN_Y
        elif parts[0] == "offset":
            x, y = x + int(parts[1]), y + int(parts[2])
        elif parts[0] == "extent":
            w, h = int(parts[1]), int(parts[2])
        elif parts[0] == "below":
            rx, ry, rw, rh = place(page, parts[1], boxes)
            x, y = rx, ry + rh + 5
        elif parts[0] == "after":
            rx, ry, rw, rh = place(page, parts[1], boxes)
            x, y = rx + rw + 4, ry
        else:
            raise SystemExit("%s: an entry this check does not place: %s" % (sid, parts[0]))
    if None in (x, y, w, h):
        raise SystemExit("%s: not placed by its own entries" % sid)
    boxes[sid] = (x, y, w, h)
    return boxes[sid]


class Viewer:
    def __init__(self, program, form, home):
        self.path = os.path.join(home, "sample.xfdl")
        shutil.copyfile(form, self.path)
        self.process = subprocess.Popen([program, self.path])
        self.home = home
        self.shots = 0
        self.win = wait_for(lambda: window("Employee"), 30)
        if self.win:
            xdotool("windowactivate", "--sync", self.win)

    def close(self):
        stop(self.process)

    def shot(self):
        """(path, (width, height, pixel)) of the window now, or None."""
        self.shots += 1
        path = os.path.join(self.home, "shot-%d.png" % self.shots)
        if subprocess.run(["import", "-window", self.win, "PNG24:" + path], capture_output=True).returncode:
            return None
        try:
            return path, read_png(path)
        except SystemExit:
            return None

    def click(self, x, y):
        xdotool("mousemove", "--window", self.win, x, y)
        xdotool("click", "1")


def origin_of(picture, background):
    """The top left corner of the page's background in the picture: the first row with a
    run of 40 pixels of that colour, and the run's left end."""
    width, height, pixel = picture
    for y in range(height):
        run = 0
        for x in range(width):
            run = run + 1 if pixel(x, y) == background else 0
            if run == 40:
                return x - 39, y
    return None


def painted_shot(v, page, button, background):
    """A picture of the window once the page is painted: its background shows and the
    button's face (not the page's colour) is at the button's centre. (path, origin, centre
    of the button in window pixels) or None."""
    def attempt():
        taken = v.shot()
        if not taken:
            return None
        path, picture = taken
        origin = origin_of(picture, background)
        if origin is None:
            return None
        x, y, w, h = place(page, button)
        cx, cy = origin[0] + x + w // 2, origin[1] + y + h // 2
        width, height, pixel = picture
        if not (0 <= cx < width and 0 <= cy < height) or pixel(cx, cy) == background:
            return None
        return path, origin, (cx, cy)
    return wait_for(attempt, 20)


def inner(program, form, folder):
    home = os.environ["HOME"]
    root = ET.parse(form).getroot()
    page1, page2 = page_of(root, "PAGE1"), page_of(root, "PAGE2")
    background = colour_of(child(child(page1, "global"), "bgcolor"), {})
    os.makedirs(folder, exist_ok=True)

    def parts(check):
        v = Viewer(program, form, home)
        try:
            if check(v.win, "the viewer's window titled Employee shows"):
                first = painted_shot(v, page1, "NEXT", background)
                if check(first, "the first page is painted with its Next page button"):
                    shutil.copyfile(first[0], os.path.join(folder, "sample-page1.png"))
                    v.click(*first[2])
                    check(wait_for(lambda: window("Approval"), 20), "Next page turns to the page titled Approval")
                    second = painted_shot(v, page2, "BACK", background)
                    if check(second, "the second page is painted with its Previous page button"):
                        shutil.copyfile(second[0], os.path.join(folder, "sample-page2.png"))
                        v.click(*second[2])
                        check(wait_for(lambda: window("Employee"), 20), "Previous page turns back to Employee")
        finally:
            v.close()
    return run_viewer_checks(parts)


def main():
    return viewer_check_main(__file__, __doc__, inner, "viewer_sample_shots_", ("Xvfb", "xdotool", "import"), 120, 3)


if __name__ == "__main__":
    sys.exit(main())
