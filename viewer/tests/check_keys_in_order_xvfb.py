#!/usr/bin/env python3
"""check_keys_in_order_xvfb.py VIEWER: every key and click a person makes is acted on, in
order, however large the page: real windows under Xvfb, driven by xdotool as fast as a
person types and clicks, judged by the saved file (read back with xml.etree) and by the
window's title.

The check writes its forms:

- a page of N fields (50 and 20,000), one under the other. In one viewer of each: a click
  into the first field, then keys 20 ms apart and a digit, then Ctrl+S. Ten Tabs put the
  digit into the tenth field after the first; ten Tabs and three Shift+Tabs into the
  seventh; a Shift+Tab into the last field (the tab order wraps round). Then, five times,
  a click into one of the second to sixth fields and ten Tabs and a digit in one burst, no
  gap between the keys: each puts its digit into the tenth field after the one clicked (a
  Tab's step posted behind the keys left the digit in a field short of it, the keys that
  came meanwhile going to the field the Tab left, while keys 20 ms apart never queued
  behind one). The file holds each digit in its field and nothing in any other;
- a page of a field A, a popup, a field D, a list, a field R and a check box, in that
  order; a field shows its face until the focus first comes to it. Two Tabs from A put the
  digit into D (the second from the popup), two from D into R (the second from the list),
  four Shift+Tabs from R into A (through the list and the popup);
- 20 pages, each with a "Next" button in the same place that turns to the next page, and
  the page's number as its title: 19 clicks on it 0.12 s apart (each click lands on the
  next page's button, as quickly as the one before) reach the 20th page.

Where items are comes from the forms (pane margins 4 and 5); the page's origin is its red
box. A display, Xvfb, xdotool and ImageMagick's import are needed: without them the check
fails.
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import run_viewer_checks, stop, viewer_check_main, wait_for, window, xdotool  # noqa: E402
from check_page_pixels import local, read_png, saved_first_page  # noqa: E402
from check_scroll_xvfb import RED_BOX, place  # noqa: E402

MARGIN_X, MARGIN_Y = 4, 5
ROW = 30
RED = (255, 0, 0)
FIELD_X, FIELD_Y, FIELD_W, FIELD_H = 20, 20, 200, 24
NEXT_X, NEXT_Y, NEXT_W, NEXT_H = 20, 20, 100, 28
PAGES = 20
KEY_GAP_MS = 20
CLICK_GAP_MS = 120

BURSTS = 5

# The cases of one viewer, in order: the field clicked into, the keys after the click, the
# digit typed then, the field that takes it (negative: counted from the last) and the gap
# between the keys in ms. A burst (no gap: the keys and the digit as one xdotool call, as a
# program sends them) is typed several times, from fields of its own: a Tab's step that
# waited behind the keys left the digit in a field short of the tenth.
# The wrap to the last field comes last: the page is scrolled to it after.
CASES = (
    (0, ["Tab"] * 10, "9", 10, KEY_GAP_MS),
    (0, ["Tab"] * 10 + ["shift+Tab"] * 3, "7", 7, KEY_GAP_MS),
) + tuple((n, ["Tab"] * 10, str(n), n + 10, 0) for n in range(1, BURSTS + 1)) + (
    (0, ["shift+Tab"], "5", -1, KEY_GAP_MS),
)
# The cases of the popup's page, in order: the field clicked into, the keys then, the digit
# typed and the field that takes it.
POPUP_CASES = (
    ("A", ["Tab", "Tab"], "9", "D"),
    ("D", ["Tab", "Tab"], "5", "R"),
    ("R", ["shift+Tab"] * 4, "7", "A"),
)
POPUP_ROWS = ("A", "K", "D", "L", "R", "X")


def form_text(title, pages):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" version="6.5"><globalpage sid="global">'
            '<global sid="global"><formid><title>%s</title><serialnumber>S-1</serialnumber>'
            '<version>1.0</version></formid></global></globalpage>%s</XFDL>\n' % (title, pages))


def fields_form(count):
    items = ['<global sid="global"><label>Fields %d</label></global>' % count, RED_BOX]
    items += ['<field sid="F%d">%s<value></value></field>' % (f, place(FIELD_X, FIELD_Y + ROW * f, FIELD_W, FIELD_H))
              for f in range(count)]
    return form_text("Fields", '<page sid="P1">%s</page>' % "".join(items))


def popup_form():
    y = {sid: FIELD_Y + ROW * row for row, sid in enumerate(POPUP_ROWS)}
    items = ['<global sid="global"><label>Popup</label></global>', RED_BOX]
    for sid in POPUP_ROWS:
        where = place(FIELD_X, y[sid], FIELD_W, FIELD_H)
        if sid == "K":
            items.append('<popup sid="K">%s<group>G</group><label>Kind</label><value>C1</value></popup>'
                         '<cell sid="C1"><group>G</group><value>One</value></cell>'
                         '<cell sid="C2"><group>G</group><value>Two</value></cell>' % where)
        elif sid == "L":
            items.append('<list sid="L">%s<group>H</group><label>List</label><value>E1</value></list>'
                         '<cell sid="E1"><group>H</group><value>Eins</value></cell>'
                         '<cell sid="E2"><group>H</group><value>Zwei</value></cell>' % where)
        elif sid == "X":
            items.append('<check sid="X">%s<value>off</value></check>' % where)
        else:
            items.append('<field sid="%s">%s<value></value></field>' % (sid, where))
    return form_text("Popup", '<page sid="P1">%s</page>' % "".join(items)), y


def pages_form():
    pages = []
    for p in range(1, PAGES + 1):
        items = ['<global sid="global"><label>Page %d</label></global>' % p, RED_BOX]
        if p < PAGES:
            items.append('<button sid="NEXT">%s<value>Next</value><type>pagedone</type><url><ae>#P%d</ae></url>'
                         '</button>' % (place(NEXT_X, NEXT_Y, NEXT_W, NEXT_H), p + 1))
        else:
            items.append('<label sid="LAST">%s<value>The last page</value></label>'
                         % place(NEXT_X, NEXT_Y, NEXT_W, NEXT_H))
        pages.append('<page sid="P%d">%s</page>' % (p, "".join(items)))
    return form_text("Pages", "".join(pages))


class Viewer:
    """A viewer on a form the check wrote, its window found by the first page's title."""

    def __init__(self, program, home, name, text, title):
        self.path = os.path.join(home, name)
        with open(self.path, "w") as f:
            f.write(text)
        self.home = home
        self.process = subprocess.Popen([program, self.path])
        # A page of thousands of fields takes a while to read and build (more under a
        # sanitizer, which the wait scales for).
        self.win = wait_for(lambda: window(title), 90)
        self.origin = None
        if self.win:
            xdotool("windowactivate", "--sync", self.win)
            xdotool("windowfocus", "--sync", self.win)
            self.origin = wait_for(self.find_origin, 60)

    def close(self):
        stop(self.process)

    def find_origin(self):
        """Where the page's (0, 0) is in the window, from its red box."""
        path = os.path.join(self.home, "keys.png")
        if subprocess.run(["import", "-window", self.win, "PNG24:" + path], capture_output=True).returncode:
            return None
        width, height, pixel = read_png(path)
        for y in range(min(height, 200)):
            for x in range(min(width, 200)):
                if pixel(x, y) == RED:
                    return x - MARGIN_X, y - MARGIN_Y
        return None

    def click(self, x, y, repeat=1):
        xdotool("mousemove", "--window", self.win, self.origin[0] + MARGIN_X + x, self.origin[1] + MARGIN_Y + y)
        if repeat == 1:
            xdotool("click", "1")
        else:
            xdotool("click", "--repeat", repeat, "--delay", CLICK_GAP_MS, "1")

    def filled(self):
        """The fields of the saved file that hold a value, by name (None while it cannot be
        read)."""
        page = saved_first_page(self.path)
        if page is None:
            return None
        out = {}
        for item in page:
            value = [c for c in item if local(c.tag) == "value"]
            if local(item.tag) == "field" and value and value[0].text:
                out[item.get("sid")] = value[0].text
        return out

    def save(self):
        before = os.stat(self.path).st_mtime_ns
        xdotool("key", "ctrl+s")
        return wait_for(lambda: os.stat(self.path).st_mtime_ns != before and self.filled(), 60)


def tab_steps(program, home, count, check):
    v = Viewer(program, home, "fields-%d.xfdl" % count, fields_form(count), "Fields %d" % count)
    try:
        if not check(v.win and v.origin, "the page of %d fields shows" % count):
            return
        want = {}
        for start, keys, digit, field, gap in CASES:
            v.click(FIELD_X + FIELD_W * 3 // 4, FIELD_Y + ROW * start + FIELD_H // 2)
            # Each key pressed and let go, `gap` ms apart.
            xdotool("key", "--delay", gap, *(keys + [digit]))
            want["F%d" % (field % count)] = digit
            got = v.save()
            check(got == want, "%d fields: %s then %s, %d ms apart: the digits saved in %s (saved: %s)"
                  % (count, " ".join(keys), digit, gap, sorted(want), got))
    finally:
        v.close()


def popup_steps(program, home, check):
    text, y = popup_form()
    v = Viewer(program, home, "popup.xfdl", text, "Popup")
    try:
        if not check(v.win and v.origin, "the page with a popup and a list shows"):
            return
        want = {}
        for start, keys, digit, field in POPUP_CASES:
            v.click(FIELD_X + FIELD_W * 3 // 4, y[start] + FIELD_H // 2)
            xdotool("key", "--delay", KEY_GAP_MS, *(keys + [digit]))
            want[field] = digit
            got = v.save()
            check(got == want, "from %s past the popup and the list: %s then %s: the digits saved in %s (saved: %s)"
                  % (start, " ".join(keys), digit, sorted(want), got))
    finally:
        v.close()


def quick_clicks(program, home, check):
    v = Viewer(program, home, "pages.xfdl", pages_form(), "Page 1")
    try:
        if not check(v.win and v.origin, "the first of %d pages shows" % PAGES):
            return
        v.click(NEXT_X + NEXT_W // 2, NEXT_Y + NEXT_H // 2, PAGES - 1)
        reached = wait_for(lambda: window("Page %d" % PAGES), 20)
        title = xdotool("getwindowname", v.win).stdout.strip()
        check(reached, "%d clicks on Next %d ms apart reach page %d (the window shows %r)"
              % (PAGES - 1, CLICK_GAP_MS, PAGES, title))
    finally:
        v.close()


def inner(program):
    home = os.environ["HOME"]

    def parts(check):
        for count in (50, 20000):
            tab_steps(program, home, count, check)
        popup_steps(program, home, check)
        quick_clicks(program, home, check)
    return run_viewer_checks(parts)


def main():
    return viewer_check_main(__file__, __doc__, inner, "viewer_keys_", ("Xvfb", "xdotool", "import"), 400)


if __name__ == "__main__":
    sys.exit(main())
