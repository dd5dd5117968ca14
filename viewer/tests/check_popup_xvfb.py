#!/usr/bin/env python3
"""check_popup_xvfb.py VIEWER: a click outside an open popup list, in a real window under
Xvfb, driven by xdotool and judged by screenshots.

The check writes a form with a popup, a check box and a box whose colour a compute sets
from the check box (sea green when it is on). The popup's list is opened by a click, then
the check box is clicked while the list is open: the list closes (the viewer shows one
window again) and the click reaches the check box whole, so the box turns sea green; a
second click, with no list open, turns it white again. Before, the list closed and the
check box was left held down, unchecked.

A display, Xvfb, xdotool and ImageMagick's import are needed: without them the check fails.
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import Checks, end, missing_tools, private_home, programs_of_this_run, rerun_in_xvfb, wait_for  # noqa: E402
from check_scroll_xvfb import MARGIN_X, MARGIN_Y, Viewer, form_text, xdotool  # noqa: E402

SEAGREEN, WHITE = (46, 139, 87), (255, 255, 255)
POPUP = (20, 40, 150, 24)
CHECK = (200, 42, 20, 20)  # beside the popup, clear of its list below it
SHOW = (260, 20, 80, 80)


def place(box):
    x, y, w, h = box
    return ('<itemlocation><ae><ae>absolute</ae><ae>%d</ae><ae>%d</ae></ae>'
            '<ae><ae>extent</ae><ae>%d</ae><ae>%d</ae></ae></itemlocation>' % (x, y, w, h))


def popup_form():
    cells = "".join('<cell sid="C%d"><group>G</group><value>Choice %d</value><type>select</type></cell>' % (i, i)
                    for i in range(1, 7))
    items = ('<global sid="global"><label>Popup click</label></global>'
             '<box sid="RED">' + place((0, 0, 12, 12)) + '<bgcolor><ae>255</ae><ae>0</ae><ae>0</ae></bgcolor></box>'
             + cells +
             '<popup sid="P">' + place(POPUP) + '<group>G</group><label>Pick</label><value></value></popup>'
             '<check sid="CHK">' + place(CHECK) + '<value>off</value></check>'
             '<box sid="SHOW">' + place(SHOW) +
             '<bgcolor><ae xfdl:compute="CHK.value == \'on\' ? \'seagreen\' : \'white\'">white</ae></bgcolor></box>')
    return form_text("Popup click", '<page sid="P1">%s</page>' % items)


def windows_of(pid):
    return len(xdotool("search", "--onlyvisible", "--pid", pid).stdout.split())


def inner(program):
    home = os.environ["HOME"]
    check = Checks()
    path = os.path.join(home, "popup.xfdl")
    with open(path, "w") as f:
        f.write(popup_form())
    v = Viewer(program, path, "Popup click", home)
    try:
        if not check(v.win, "the window shows") or not check(v.find_origin(), "the red box anchors the page"):
            return 1

        def at(box):
            x, y, w, h = box
            return v.origin[0] + x + MARGIN_X + w // 2, v.origin[1] + y + MARGIN_Y + h // 2

        def show_colour():
            picture = v.shot()
            return picture and picture[2](*at(SHOW))

        pid = v.process.pid
        v.click(*at(POPUP))
        check(wait_for(lambda: windows_of(pid) == 2, 10), "a click opens the popup's list (a window of its own)")
        v.click(*at(CHECK))
        check(wait_for(lambda: windows_of(pid) == 1, 10), "a click on the check box closes the list")
        check(wait_for(lambda: show_colour() == SEAGREEN, 10),
              "the click reached the check box: the box is sea green (it is %s)" % (show_colour(),))
        v.click(*at(CHECK))
        check(wait_for(lambda: show_colour() == WHITE, 10),
              "the next click is the check box's own: white again (it is %s)" % (show_colour(),))
    finally:
        v.close()
        for p in programs_of_this_run(("lumaview", "urlagent")):
            end(p)
    print("%d passed, %d failed" % (check.passed, len(check.failures)))
    return check.status()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        return inner(sys.argv[2])
    if missing_tools(("Xvfb", "xdotool", "import")):
        return 1
    with private_home("viewer_popup_", platform="xcb") as (_, env):
        return rerun_in_xvfb(__file__, sys.argv[1:2], env, 120)


if __name__ == "__main__":
    sys.exit(main())
