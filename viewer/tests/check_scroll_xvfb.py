#!/usr/bin/env python3
"""check_scroll_xvfb.py VIEWER: a long form scrolled as a person scrolls it, in a real
window under Xvfb, driven by xdotool and judged by screenshots.

The check writes a form of 20 pages of 50 fields each; beside the fields runs a ruler of
50 boxes, 40 pixels high, each of its own colour, so a screenshot tells how far the page
is scrolled (where one box of the ruler meets the next). With a field the user clicked
holding the keyboard focus, on the first page, on the page a button flipped to, at 150 % and after the
window was made smaller:

- a notch of the wheel moves the page by the platform's step (Qt's three lines a notch,
  16 pixels a line);
- the scroll bar's lower arrow moves it a line, a click in the trough under the thumb a
  page (16 lines), Page Down typed in the field a page; dragging the thumb moves it down;
- after each, the page stays where it went once the page timer has ticked (it used to go
  back to the focused field).

The window opens centred on the screen: the long form's (as high as the screen) across,
a short form's both ways. A window the user moved to (100, 100) and sized 700 x 600 stays
wholly on the screen (xwininfo's geometry) through a flip to the next long page and three
zooms, each of which fits the frame to the page again: it keeps the user's place across
and is moved up only as far as the page's height needs. A window moved while its page of
20,000 fields is being built (named after the file, not yet after the page) stays where it
was moved to once the page shows (it used to be centred again).

A display, Xvfb, xdotool and ImageMagick's import are needed: without them the check fails.
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import SCREEN, run_viewer_checks, stop, viewer_check_main, wait_for, window, xdotool  # noqa: E402
from check_page_pixels import read_png  # noqa: E402

PAGES, FIELDS = 20, 50
MOVED_TO, MOVED_SIZE = (100, 100), (700, 600)
ROW = 40                 # the fields' and the ruler's pitch
RULER_X, RULER_W = 240, 40
MARGIN_X, MARGIN_Y = 4, 5  # where the pane puts a page's (0, 0)
LINE = 16                # a scroll line in pixels
WHEEL_LINES = 3          # Qt's lines a notch without a desktop's own setting
PAGE_LINES = 16
RED = (255, 0, 0)
SCREEN_W, SCREEN_H = (int(v) for v in SCREEN.split("x")[:2])


def ruler_colour(i):
    return (5 * i, 100, 200)


def place(x, y, w, h):
    """An item's location: its top left corner on the page and its size."""
    return ('<itemlocation><ae><ae>absolute</ae><ae>%d</ae><ae>%d</ae></ae>'
            '<ae><ae>extent</ae><ae>%d</ae><ae>%d</ae></ae></itemlocation>' % (x, y, w, h))


# The red box at the page's (0, 0) that shows a check where the page lies in the window.
RED_BOX = '<box sid="RED">%s<bgcolor><ae>255</ae><ae>0</ae><ae>0</ae></bgcolor></box>' % place(0, 0, 12, 12)


def long_form():
    pages = []
    for p in range(1, PAGES + 1):
        items = ['<global sid="global"><label>Long page %d</label></global>' % p, RED_BOX]
        for f in range(FIELDS):
            items.append('<field sid="F%d">%s<value>Page %d field %d</value></field>'
                         % (f, place(20, 20 + ROW * f, 200, 24), p, f))
            items.append('<box sid="R%d">%s<bgcolor><ae>%d</ae><ae>%d</ae><ae>%d</ae></bgcolor></box>'
                         % ((f, place(RULER_X, 20 + ROW * f, RULER_W, ROW)) + ruler_colour(f)))
        if p < PAGES:
            items.append('<button sid="NEXT">%s<value>Next page</value><type>pagedone</type><url><ae>#P%d</ae></url>'
                         '</button>' % (place(300, 20, 100, 28), p + 1))
        pages.append('<page sid="P%d">%s</page>' % (p, "".join(items)))
    return form_text("Long", "".join(pages))


def short_form():
    return form_text("Short", '<page sid="P1"><global sid="global"><label>Short page</label></global>'
                     '<field sid="F">%s<value>One</value></field></page>' % place(20, 20, 200, 24))


def form_text(title, pages):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" xmlns:xfdl="http://www.tamberly.example/XFDL/6.5" '
            'version="6.5"><globalpage sid="global"><global sid="global"><formid><title>%s</title>'
            '<serialnumber>S-1</serialnumber><version>1.0</version></formid></global></globalpage>%s</XFDL>\n'
            % (title, pages))


def geometry(win):
    """(x, y, width, height) of a window, from xwininfo."""
    out = subprocess.run(["xwininfo", "-id", win], capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
    try:
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))
    except (KeyError, ValueError):
        return None


class Viewer:
    def __init__(self, program, path, title, home):
        self.process = subprocess.Popen([program, path])
        self.win = wait_for(lambda: window(title), 30)
        self.home = home
        self.shots = 0
        self.zoom = 100
        self.origin = None
        if self.win:
            xdotool("windowfocus", "--sync", self.win)

    def close(self):
        stop(self.process)

    def shot(self):
        self.shots += 1
        path = os.path.join(self.home, "scroll-%d.png" % self.shots)
        if subprocess.run(["import", "-window", self.win, "PNG24:" + path], capture_output=True).returncode:
            return None
        return read_png(path)

    def find_origin(self):
        """The page's origin in the window at its zoom, while the page is at its top."""
        def attempt():
            picture = self.shot()
            if not picture:
                return None
            width, height, pixel = picture
            for y in range(height):
                for x in range(width // 2):
                    if pixel(x, y) == RED:
                        return x - self.zoom * MARGIN_X // 100, y - self.zoom * MARGIN_Y // 100
            return None
        self.origin = wait_for(attempt, 20)
        return self.origin

    def z(self, v):
        return self.zoom * v // 100

    def scrolled(self):
        """How far the page is scrolled, in pixels: where two boxes of the ruler meet."""
        picture = self.shot()
        if not picture or not self.origin:
            return None
        width, height, pixel = picture
        x = self.origin[0] + self.z(RULER_X + MARGIN_X + RULER_W // 2)
        if not 0 <= x < width:
            return None
        previous = None  # the box seen last (a box's edge line lies between two boxes)
        for y in range(max(0, self.origin[1]), height):
            c = pixel(x, y)
            if c[1:] != (100, 200) or c[0] % 5:
                continue
            index = c[0] // 5
            if previous is not None and index == previous + 1:
                meets = self.z(20 + ROW * index + MARGIN_Y)  # the page's pixel where box `index` starts
                return meets - (y - self.origin[1])
            previous = index
        return None

    def settled(self, before):
        """The scroll once it has moved from `before` (or not, within 5 s), and again after
        a tick of the page timer (1 s), which used to take the page back."""
        def moved():
            now = self.scrolled()
            return now if now is not None and now != before else None
        first = wait_for(moved, 5)
        if first is None:
            first = self.scrolled()
        subprocess.run(["sleep", "1.5"])
        return first, self.scrolled()

    def bar(self):
        """The vertical scroll bar's column, its arrows' centres and the thumb's middle."""
        picture = self.shot()
        if not picture:
            return None
        width, height, pixel = picture
        x = width - 8
        dark = [y for y in range(height) if max(pixel(x, y)) < 120]
        if len(dark) < 2:
            return None
        up, down = dark[0], dark[-1]
        light = [y for y in range(up + 8, down - 8) if min(pixel(x, y)) >= 240]
        thumb = light[len(light) // 2] if light else None
        return x, up, down, thumb

    def click(self, x, y):
        xdotool("mousemove", "--window", self.win, x, y)
        xdotool("click", "1")


def scroll_every_way(v, when, check):
    """Each way of scrolling from the page's top, judged by the ruler."""
    def step(what, act, want):
        before = v.scrolled()
        if not check(before is not None, "%s: the ruler shows before %s" % (when, what)):
            return
        act()
        first, later = v.settled(before)
        check(first is not None and first == before + want and later == first,
              "%s: %s moves the page %d pixels and it stays (it moved %s, then stood at %s)"
              % (when, what, want, first is not None and first - before, later is not None and later - before))

    bar = v.bar()
    if not check(bar and bar[3] is not None, "%s: the scroll bar with its arrows and thumb shows" % when):
        return
    x, up, down, thumb = bar
    # The thumb dragged down from the page's top, first (later steps may reach the end).
    before = v.scrolled()
    xdotool("mousemove", "--window", v.win, x, thumb)
    xdotool("mousedown", "1")
    for dy in (20, 40, 60):
        xdotool("mousemove", "--window", v.win, x, thumb + dy)
    xdotool("mouseup", "1")
    subprocess.run(["sleep", "0.7"])
    first = v.scrolled()
    subprocess.run(["sleep", "1.5"])
    later = v.scrolled()
    check(before is not None and first is not None and first > before and later == first,
          "%s: the dragged thumb moves the page down and it stays (%s, %s, %s)" % (when, before, first, later))
    mid_x, mid_y = v.origin[0] + v.z(150), v.origin[1] + v.z(300)
    step("a notch of the wheel", lambda: (xdotool("mousemove", "--window", v.win, mid_x, mid_y), xdotool("click", "5")),
         WHEEL_LINES * LINE)
    step("the lower arrow", lambda: v.click(x, down), LINE)
    step("the trough under the thumb", lambda: v.click(x, down - 30), PAGE_LINES * LINE)
    step("Page Down in the field", lambda: xdotool("key", "Next"), PAGE_LINES * LINE)


def to_top(v):
    xdotool("mousemove", "--window", v.win, v.origin[0] + v.z(150), v.origin[1] + v.z(300))
    for _ in range(40):
        xdotool("click", "4")


def focus_a_field(v):
    """A click into the second field, which then holds the keyboard focus (the page gave
    it to the first one)."""
    v.click(v.origin[0] + v.z(20 + MARGIN_X + 150), v.origin[1] + v.z(20 + ROW + MARGIN_Y + 12))


def long_pages(program, home, check):
    path = os.path.join(home, "long.xfdl")
    with open(path, "w") as f:
        f.write(long_form())
    v = Viewer(program, path, "Long page 1", home)
    try:
        if not check(v.win, "the long form's window shows"):
            return
        g = geometry(v.win)
        check(g and g[0] == (SCREEN_W - g[2]) // 2,
              "the long form's window is centred across the screen: %s" % (g,))
        if not check(v.find_origin(), "the red box anchors the first page"):
            return
        focus_a_field(v)
        scroll_every_way(v, "the first page", check)
        to_top(v)
        v.click(v.origin[0] + v.z(300 + MARGIN_X + 50), v.origin[1] + v.z(20 + MARGIN_Y + 14))
        if not check(wait_for(lambda: window("Long page 2"), 10), "the button flips to the second page"):
            return
        if not check(v.find_origin(), "the red box anchors the second page"):
            return
        focus_a_field(v)
        scroll_every_way(v, "after a flip", check)
        to_top(v)
        xdotool("key", "--delay", "100", "ctrl+equal", "ctrl+equal", "ctrl+equal")  # 110, 125, 150 %
        v.zoom = 150
        if not check(v.find_origin(), "the red box anchors the page at 150 %"):
            return
        focus_a_field(v)
        scroll_every_way(v, "at 150 %", check)
        to_top(v)
        xdotool("windowsize", "--sync", v.win, 500, 700)
        if not check(v.find_origin(), "the red box anchors the page in the smaller window"):
            return
        focus_a_field(v)
        scroll_every_way(v, "after a resize", check)
    finally:
        v.close()


def on_screen(g):
    return g is not None and g[0] >= 0 and g[1] >= 0 and g[0] + g[2] <= SCREEN_W and g[1] + g[3] <= SCREEN_H


def moved_window(program, home, check):
    path = os.path.join(home, "long.xfdl")
    with open(path, "w") as f:
        f.write(long_form())
    v = Viewer(program, path, "Long page 1", home)
    try:
        if not check(v.win and v.find_origin(), "the long form's window shows its first page"):
            return
        xdotool("windowmove", "--sync", v.win, *MOVED_TO)
        xdotool("windowsize", "--sync", v.win, *MOVED_SIZE)
        moved = wait_for(lambda: geometry(v.win) == MOVED_TO + MOVED_SIZE, 10)
        if not check(moved and v.find_origin(), "the user moves and sizes the window: %s" % (geometry(v.win),)):
            return
        v.click(v.origin[0] + v.z(300 + MARGIN_X + 50), v.origin[1] + v.z(20 + MARGIN_Y + 14))
        if not check(wait_for(lambda: window("Long page 2"), 10), "the button flips to the second page"):
            return

        def fitted(zoom, before):
            g = wait_for(lambda: geometry(v.win) if geometry(v.win) != before and on_screen(geometry(v.win)) else None,
                         10) or geometry(v.win)
            check(on_screen(g), "at %d %% the window is wholly on the screen: %s" % (zoom, g))
            check(g is not None and g[0] == MOVED_TO[0] and g[1] <= MOVED_TO[1],
                  "at %d %% the window keeps its place across and is moved up only: %s" % (zoom, g))
            return g
        g = fitted(100, MOVED_TO + MOVED_SIZE)
        for zoom in (110, 125, 150):
            xdotool("key", "ctrl+equal")
            g = fitted(zoom, g)
    finally:
        v.close()


def busy_form():
    """A form whose one page takes seconds to build: 20,000 fields in one place."""
    items = ['<global sid="global"><label>Busy page</label></global>']
    items += ['<field sid="F%d">%s<value>%d</value></field>' % (f, place(20, 20, 200, 24), f) for f in range(20000)]
    return form_text("Busy", '<page sid="P1">%s</page>' % "".join(items))


def moved_while_busy(program, home, check):
    path = os.path.join(home, "busy.xfdl")
    with open(path, "w") as f:
        f.write(busy_form())
    process = subprocess.Popen([program, path])
    try:
        def shown_window():
            found = xdotool("search", "--onlyvisible", "--pid", process.pid).stdout.split()
            return found[-1] if found else None
        win = wait_for(shown_window, 30, 0.02)
        if not check(win, "the busy form's window shows"):
            return
        # Moved while the viewer is busy building the page (the window is named after the
        # file once the form is read, and after the page once the page shows).
        name = lambda: xdotool("getwindowname", win).stdout.strip()  # noqa: E731
        building = wait_for(lambda: name() != "Untitled", 60, 0.02)
        xdotool("windowmove", "--sync", win, *MOVED_TO)
        moved = geometry(win)
        check(building and name() != "Busy page" and moved and moved[:2] == MOVED_TO,
              "the window is moved to %s before its page shows (%r, %s)" % (MOVED_TO, name(), moved))
        shown = wait_for(lambda: name() == "Busy page", 60)
        subprocess.run(["sleep", "1"])
        g = geometry(win)
        check(shown and g and g[:2] == MOVED_TO,
              "once the page shows the window stays where it was moved to: %s (%s)" % (g, name()))
    finally:
        stop(process)


def short_page(program, home, check):
    path = os.path.join(home, "short.xfdl")
    with open(path, "w") as f:
        f.write(short_form())
    v = Viewer(program, path, "Short page", home)
    try:
        if not check(v.win, "the short form's window shows"):
            return
        g = geometry(v.win)
        check(g and g[0] == (SCREEN_W - g[2]) // 2 and g[1] == (SCREEN_H - g[3]) // 2,
              "the short form's window is centred on the screen: %s" % (g,))
    finally:
        v.close()


def inner(program):
    home = os.environ["HOME"]

    def parts(check):
        for part in (short_page, moved_while_busy, moved_window, long_pages):
            part(program, home, check)
    return run_viewer_checks(parts)


def main():
    return viewer_check_main(__file__, __doc__, inner, "viewer_scroll_", ("Xvfb", "xdotool", "xwininfo", "import"), 240)


if __name__ == "__main__":
    sys.exit(main())
