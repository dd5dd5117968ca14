#!/usr/bin/env python3
"""check_typing_xvfb.py VIEWER SAMPLE TYPING FOLDER: what a person types stays typed, in
real windows under Xvfb, driven by xdotool and judged by the saved file, read back with
xml.etree.

SAMPLE is examples/forms/sample.xfdl, TYPING viewer/tests/forms/typing.xfdl. Each viewer
runs on a copy of its form and saves it with Ctrl+S:

- the sample: "Days requested" selected, 5x typed (the x is refused) and a click into
  "Daily rate": the file holds 5 days and a total of 600. A click into "Full name", End,
  abc, Ctrl+= (the zoom), XYZ, Ctrl+S, cd, Ctrl+S: the file holds "Ada LovelaceabcXYZ",
  then "Ada LovelaceabcXYZcd" (the commits of the zoom and the save kept the caret);
- the typing form, once for each way of leaving the typing to a commit (Ctrl+S in the
  field, a click into another field, Tab): 42x in an empty integer field, 12 over the 5 of
  a field from 1 to 10, 7x in the last two free positions of the masked telephone number
  (555) 000-0000, then 5551234567 over all of it: the file holds 42, 1, "(555) 000-0070"
  and "(555) 123-4567",
  what the field shows (each refused key undid itself alone; the mask's typing counts as
  typed); then abc, Ctrl+=, XYZ, Ctrl+S, de, Ctrl+S at
  the end of a field of several lines: its two lines with abcXYZde after them.

The last picture of the typing form is kept as FOLDER/typing.png. Where items are comes
from the forms (pane margins 4 and 5); the sample's origin is the top left of its page's
colour, the typing form's its red box. A display, Xvfb, xdotool and ImageMagick's import
are needed: without them the check fails.
"""
import os
import shutil
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import Checks, end_programs_of_this_run, missing_tools, private_home, rerun_in_xvfb, wait_for  # noqa: E402
from check_page_pixels import child, colour_of, location  # noqa: E402
from check_fill_mouse_xvfb import Viewer, centre_right, items  # noqa: E402
from check_sample_shots_xvfb import origin_of, page_of, place  # noqa: E402


def in_body(box):
    """A point in the lower right part of an item's box: in its body, below any label."""
    x, y, w, h = box
    return x + w * 3 // 4, y + h * 3 // 4


def saved(v, sids):
    """Ctrl+S, then the values of the items named in the file the save wrote (None when
    no save came)."""
    before = os.stat(v.path).st_mtime_ns
    v.key("ctrl+s")
    return wait_for(lambda: os.stat(v.path).st_mtime_ns != before and v.saved_values(sids), 15)


def the_sample(program, form, home, check):
    root = ET.parse(form).getroot()
    page = page_of(root, "PAGE1")
    background = colour_of(child(child(page, "global"), "bgcolor"), {})
    v = Viewer(program, form, home, "sample.xfdl", "Employee")
    try:
        if not check(v.win, "the sample's window shows"):
            return
        v.origin = wait_for(lambda: (lambda shot: shot and origin_of(shot, background))(v.shot()), 20)
        if not check(v.origin, "the sample's page shows"):
            return
        v.click(*in_body(place(page, "DAYS")))
        v.key("ctrl+a")
        v.type("5x")
        v.click(*in_body(place(page, "RATE")))
        values = saved(v, ("DAYS", "TOTAL"))
        check(values == {"DAYS": "5", "TOTAL": "600"},
              "5x typed over the days, the x refused, and a click into the rate: 5 days and 600 saved: %s"
              % (values,))
        v.click(*in_body(place(page, "NAME")))
        v.key("End")
        v.type("abc")
        v.key("ctrl+equal")
        v.type("XYZ")
        values = saved(v, ("NAME",))
        check(values == {"NAME": "Ada LovelaceabcXYZ"},
              "abc, the zoom, XYZ: both typed at the end of the name: %s" % (values,))
        v.type("cd")
        values = saved(v, ("NAME",))
        check(values == {"NAME": "Ada LovelaceabcXYZcd"}, "cd after the save goes on at the end: %s" % (values,))
    finally:
        v.close()


# The typing form's cases, in order in one viewer: the field, the keys pressed first, the
# keys typed, the value saved. The telephone number's check refuses a letter once the
# number is complete: typed into its last free position.
CASES = (
    ("COUNT", (), "42x", "42"),
    ("SCORE", ("ctrl+a",), "12", "1"),
    ("PHONE", ("End", "Left", "Left"), "7x", "(555) 000-0070"),
    ("PHONE", ("ctrl+a",), "5551234567", "(555) 123-4567"),
)


def the_typing_form(program, form, home, folder, how, check):
    root = ET.parse(form).getroot()
    it = items(root)
    v = Viewer(program, form, home, "typing-%s.xfdl" % how, "Typing")
    try:
        if not check(v.win, "the typing form's window shows (%s)" % how):
            return
        if not check(v.find_origin(root), "the red box anchors the page (%s)" % how):
            return
        for sid, first, keys, want in CASES:
            v.click(*centre_right(location(it[sid])))
            if first:
                v.key(*first)
            v.type(keys)
            if how == "click":
                v.click(*centre_right(location(it["OTHER"])))
            elif how == "Tab":
                v.key("Tab")
            values = saved(v, (sid,))
            check(values == {sid: want}, "%s typed in %s, then %s: %r saved: %s" % (keys, sid, how, want, values))
        # The end of the notes' last line: the zoom's and the save's commits keep the caret.
        v.click(*centre_right(location(it["NOTES"])))
        v.key("ctrl+End")
        v.type("abc")
        v.key("ctrl+equal")
        v.type("XYZ")
        saved(v, ("NOTES",))
        v.type("de")
        values = saved(v, ("NOTES",))
        check(values == {"NOTES": "First line\nSecond lineabcXYZde"},
              "abc, the zoom, XYZ, a save, de: all at the end of the notes: %s" % (values,))
        if v.shot():
            os.makedirs(folder, exist_ok=True)
            shutil.copyfile(os.path.join(home, "shot-%d.png" % v.shots), os.path.join(folder, "typing.png"))
    finally:
        v.close()


def inner(program, sample, typing, folder):
    home = os.environ["HOME"]
    check = Checks()
    try:
        the_sample(program, sample, home, check)
        for how in ("Ctrl+S", "click", "Tab"):
            the_typing_form(program, typing, home, folder, how, check)
    finally:
        end_programs_of_this_run(("lumaview", "urlagent"))
    return check.report()


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--inner":
        return inner(*sys.argv[2:6])
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    if missing_tools(("Xvfb", "xdotool", "import")):
        return 1
    args = [os.path.abspath(a) for a in sys.argv[1:5]]
    with private_home("viewer_typing_", platform="xcb") as (_, env):
        return rerun_in_xvfb(__file__, args, env, 280)


if __name__ == "__main__":
    sys.exit(main())
