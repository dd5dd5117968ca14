#!/usr/bin/env python3
"""check_held_wheel_xvfb.py VIEWER FORM: wheel notches held during a signing's wait in a real
window under Xvfb scroll the page after it as they do without a wait, and the click made
after them presses what they scrolled under the pointer.

In a private home with the test PKI whose only signer is under a silent list server, the
viewer opens FORM (two signature buttons, checkCRLDistributionPoints on) with a tall page
added: a field and a button that does nothing, and 144 pixels below them (three notches of
three lines of 16 pixels) a Submit button that posts to a local http.server. The person,
with xdotool, puts the pointer on the field or on the button, turns the wheel down three
notches and clicks: the page has scrolled Submit under the pointer, and the click posts once.
Without a wait; and inside the wait of a signing (its button, Sign, whose listing waits 5 s
for the silent list, and Escape): nothing is posted inside the wait, and after it the page
scrolls and the click posts once, as without the wait (the notches over the button used to
be lost, and the click pressed the button). The page's origin in the window is found from a
red box in the window's picture. A display, Xvfb, xdotool, ImageMagick's import and openssl
are needed: without them the check fails.
"""
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import viewer_check_main, wait_for, xdotool  # noqa: E402
from check_page_pixels import find_anchor, read_png  # noqa: E402
from check_signing_pings_xvfb import VIEWER_DIALOG, shown  # noqa: E402
from held_in_wait import form_window, in_silent_home, posts, sign_and_escape  # noqa: E402

# Page pixels of the added items; Submit lies three notches (144 pixels) below both.
FIELD, BUTTON = (375, 214), (375, 264)

def place(x, y, w, h):
    return ('<itemlocation><ae><ae>absolute</ae><ae>%d</ae><ae>%d</ae></ae>'
            '<ae><ae>extent</ae><ae>%d</ae><ae>%d</ae></ae></itemlocation>' % (x, y, w, h))


def with_tall_page(form, port):
    with open(form) as f:
        text = f.read()
    extra = ('<box sid="RED">%s<bgcolor><ae>255</ae><ae>0</ae><ae>0</ae></bgcolor><borderwidth>0</borderwidth></box>\n'
             '<field sid="START">%s<value>over a field</value></field>\n'
             '<button sid="NOTHING">%s<value>Nothing</value><type>select</type></button>\n'
             '<button sid="SUBMIT">%s<value>Submit</value><type>submit</type>'
             '<url><ae>http://127.0.0.1:%d/post</ae></url></button>\n'
             '<label sid="END">%s<value>The end of a tall page</value></label>\n</page>'
             % (place(300, 0, 12, 12), place(300, 200, 150, 28), place(300, 250, 150, 28),
                place(300, 344, 150, 78), port, place(300, 1500, 150, 28)))
    return text.replace("</page>", extra, 1)


def origin(window, home, root):
    """The page's origin in the window, from the red box in its picture."""
    path = os.path.join(home, "shot.png")

    def attempt():
        if subprocess.run(["import", "-window", window, "PNG24:" + path], capture_output=True).returncode:
            return None
        try:
            return find_anchor(root, "RED", {}, 100, *read_png(path))
        except SystemExit:
            return None
    return wait_for(attempt, 20)


def run_row(check, viewer, form_text, start, waited, home, env):
    """One row; False when it missed its phase (the input came after the wait's first 4 s)
    and must be made again."""
    name = "%s, %s" % ("the pointer on the field" if start == FIELD else "the pointer on the button",
                       "in a signing's wait" if waited else "without a wait")
    root = ET.fromstring(form_text)
    before = len(posts)
    with form_window(check, name, viewer, form_text, home, env) as (_, window):
        if not window:
            return True
        at = origin(window, home, root)
        if not check(at, "%s: the page's red box shows" % name):
            return True
        began = time.monotonic()
        if waited:
            began = sign_and_escape(check, name, window)
            if began is None:
                return True
        xdotool("mousemove", "--window", window, at[0] + start[0], at[1] + start[1])
        time.sleep(0.3)
        for _ in range(3):
            xdotool("click", "5")  # a notch down
            time.sleep(0.15)
        time.sleep(0.3)
        xdotool("click", "1")
        if waited:
            inside = time.monotonic() - began
            if inside >= 4.0:
                # Too busy a machine for the notches and the click to land inside the wait (5 s
                # from Sign): the row missed its phase and is made again.
                print("%s: the click came %.1f s after Sign, past the wait's first 4 s: the row is made again"
                      % (name, inside))
                return False
            check(len(posts) == before, "%s: nothing was posted inside the wait" % name)
        check(wait_for(lambda: len(posts) > before, 20, interval=0.1),
              "%s: the click after the notches pressed Submit" % name)
        time.sleep(1.5)
        check(len(posts) == before + 1, "%s: Submit posted once (%d)" % (name, len(posts) - before))
        check(not shown(VIEWER_DIALOG), "%s: no signing dialog shows after the click" % name)
    return True


# How many times a row that missed its phase is made at most.
ROW_TRIES = 4


def inner(viewer, form):
    def rows(check, text, home, env):
        for waited in (False, True):
            for start in (FIELD, BUTTON):
                tries = 1
                while not run_row(check, viewer, text, start, waited, home, env):
                    tries += 1
                    if not check(tries <= ROW_TRIES, "%d tries of a row all missed the wait" % ROW_TRIES):
                        break
    return in_silent_home("tb_held_wheel_", form, with_tall_page, rows)


def main():
    return viewer_check_main(__file__, __doc__, inner, "tb_held_wheel_run_", ("Xvfb", "xdotool", "import", "openssl"),
                             240, 2)


if __name__ == "__main__":
    sys.exit(main())
