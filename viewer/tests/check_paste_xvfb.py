#!/usr/bin/env python3
"""check_paste_xvfb.py VIEWER SAMPLE: what a person pastes is saved in a file that opens
again, in real windows under Xvfb, driven by xdotool and judged by the saved file, read
back with xml.etree and opened again in the viewer.

SAMPLE is examples/forms/sample.xfdl. Another program (a Tk window of Python's) holds
"Ada" U+FFFF "X" on the clipboard, then "Ada" U+0001 "X": each is pasted with Ctrl+V over
the whole of "Full name" in a viewer on a copy of the sample, and Ctrl+S saves the copy
over itself. U+FFFF, like U+0001, is no character XML can carry: the field's editor makes
it a blank, as it does a control character, and the file holds "Ada X", reads back, and
opens again in a viewer (its window titled by the form). A display, Xvfb, xdotool, Tk and
ImageMagick's import are needed: without them the check fails.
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
from private_session import (Checks, end_programs_of_this_run, missing_tools, private_home, rerun_in_xvfb,  # noqa: E402
                             stop, wait_for)
from check_page_pixels import child, colour_of  # noqa: E402
from check_fill_mouse_xvfb import Viewer  # noqa: E402
from check_sample_shots_xvfb import origin_of, page_of, place  # noqa: E402

# The other program: it takes the clipboard with the text of its argument (code points in
# hexadecimal, joined by commas), says "ready" and serves the clipboard until it is ended.
HOLDER = r"""
import sys, tkinter
text = ''.join(chr(int(c, 16)) for c in sys.argv[1].split(','))
root = tkinter.Tk()
root.withdraw()
root.clipboard_clear()
root.clipboard_append(text)
root.update()
print('ready', flush=True)
root.after(120000, root.destroy)
root.mainloop()
"""


def holding(text):
    """A process that holds `text` on the clipboard, once it says so (None when it cannot)."""
    codes = ",".join("%x" % ord(c) for c in text)
    p = subprocess.Popen([sys.executable, "-c", HOLDER, codes], stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    if line.strip() != "ready":
        stop(p)
        return None
    return p


def in_body(box):
    x, y, w, h = box
    return x + w * 3 // 4, y + h * 3 // 4


def one_paste(program, form, home, pasted, label, check):
    root = ET.parse(form).getroot()
    page = page_of(root, "PAGE1")
    background = colour_of(child(child(page, "global"), "bgcolor"), {})
    holder = holding(pasted)
    if not check(holder, "another program holds %s on the clipboard" % label):
        return
    name = "pasted-%s.xfdl" % label.replace("+", "")
    v = Viewer(program, form, home, name, "Employee")
    try:
        if not check(v.win, "the sample's window shows (%s)" % label):
            return
        v.origin = wait_for(lambda: (lambda shot: shot and origin_of(shot, background))(v.shot()), 20)
        if not check(v.origin, "the sample's page shows (%s)" % label):
            return
        v.click(*in_body(place(page, "NAME")))
        v.key("ctrl+a")
        v.key("ctrl+v")
        time.sleep(0.3)
        before = os.stat(v.path).st_mtime_ns
        v.key("ctrl+s")
        values = wait_for(lambda: os.stat(v.path).st_mtime_ns != before and v.saved_values(("NAME",)), 15)
        check(values == {"NAME": "Ada X"},
              "Ada %s X pasted over the name and saved: the file reads back with a blank in its place: %s"
              % (label, values))
    finally:
        v.close()
        stop(holder)
    # The saved file opens again: a viewer's window on it, titled by the form.
    again = Viewer(program, v.path, home, "again-" + name, "Employee")
    try:
        check(again.win, "the saved file opens again in the viewer (%s)" % label)
    finally:
        again.close()


def inner(program, sample):
    home = os.environ["HOME"]
    check = Checks()
    try:
        one_paste(program, sample, home, "Ada\uffffX", "U+FFFF", check)
        one_paste(program, sample, home, "Ada\u0001X", "U+0001", check)
    finally:
        end_programs_of_this_run(("lumaview", "urlagent"))
    return check.report()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inner":
        return inner(*sys.argv[2:4])
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    if missing_tools(("Xvfb", "xdotool", "import")):
        return 1
    try:
        import tkinter  # noqa: F401
    except ImportError:
        print("FAILED: Python's tkinter is needed to hold the clipboard")
        return 1
    args = [os.path.abspath(a) for a in sys.argv[1:3]]
    with private_home("viewer_paste_", platform="xcb") as (_, env):
        return rerun_in_xvfb(__file__, args, env, 200)


if __name__ == "__main__":
    sys.exit(main())
