#!/usr/bin/env python3
"""check_save_then_type_xvfb.py VIEWER: an edit made right after Ctrl+S is kept, in a real window
under Xvfb with xdotool.

A form of one field F (holding "q"), a check box C and a list L of two cells, and the same form
with 10,000 fields more. In one viewer per form each row types "z" into F, presses Ctrl+S and,
0, 30, 60, 100 or 400 ms later (a fast typist going on after a save), makes one edit: a key
("w"), a paste (Ctrl+V of the "q" copied at the start), a Backspace, a check box (Tab, Space,
back), a list choice (Tab, Tab, Down, back). Once the viewer reports the change pass after the
save (its debug log, switched on by its switch file), the window is closed: the viewer asks
about the changes (the edit is neither saved nor lost), the question's Cancel keeps it, and a
second Ctrl+S writes the edit (F, C and L as a model of the keys says). A viewer that ends at
the close instead lost the edit: that is a failure, and the next row starts a new viewer on
what the file holds. The phases are judged from what the viewer reports (the file written,
the log's line of the pass, the question's window), never from a time measured before. A
display, Xvfb, xdotool and libX11 are needed: without them the check fails.
"""
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import SCALE, Checks, stop, viewer_check_main, wait_for, xdotool  # noqa: E402
from wm_ping import Pinger  # noqa: E402

TITLE = "Marks"
PASS_AFTER_SAVE = "CPageViewer: the form is unchanged"
DELAYS_MS = (0, 30, 60, 100, 400)


def write_form(path, more):
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" '
                'version="6.5"><globalpage sid="global"><global sid="global"><label>%s</label></global>'
                '</globalpage><page sid="PAGE1"><global sid="global"><label>%s</label></global>\n'
                '<field sid="F"><itemlocation><x>10</x><y>10</y><width>300</width></itemlocation>'
                '<value>q</value></field>\n'
                '<check sid="C"><itemlocation><x>10</x><y>50</y><width>40</width></itemlocation>'
                '<value>off</value></check>\n'
                '<list sid="L"><itemlocation><x>10</x><y>90</y><width>100</width><height>60</height>'
                '</itemlocation><group>G</group><value></value></list>\n'
                '<cell sid="A"><group>G</group><value>alpha</value></cell>\n'
                '<cell sid="B"><group>G</group><value>beta</value></cell>\n' % (TITLE, TITLE))
        for i in range(more):
            f.write('<field sid="M%d"><itemlocation><x>400</x><y>%d</y><width>100</width></itemlocation>'
                    '<value>m</value></field>\n' % (i, 10 + 30 * i))
        f.write("</page></XFDL>\n")


def saved_values(path):
    """F's, C's and L's values in the file."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    out = []
    for sid in ("F", "C", "L"):
        m = re.search(r'<(?:field|check|list) sid="%s">.*?<value>(.*?)</value>' % sid, text, re.S)
        m2 = re.search(r'<(?:field|check|list) sid="%s">.*?<value/>' % sid, text, re.S)
        out.append(m.group(1) if m and (not m2 or m.start() <= m2.start()) else "")
    return tuple(out)


class Log:
    def __init__(self, home):
        self.folder = os.path.join(home, "log")
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        os.close(os.open(os.path.join(self.folder, "lumaview.qvl"), os.O_CREAT | os.O_WRONLY, 0o600))
        os.environ["TAMBERLY_LOG_DIR"] = self.folder
        self.path = os.path.join(self.folder, "lumaview.log")

    def count(self, what):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return f.read().count(what)
        except OSError:
            return 0


def windows_of(pid):
    return [(w, xdotool("getwindowname", w).stdout.strip())
            for w in xdotool("search", "--onlyvisible", "--pid", pid).stdout.split()]


class Viewer:
    """The viewer on the form's file, its window focused on F with the caret at the end, and a
    model of what F, C and L hold."""

    def __init__(self, check, program, path):
        self.path = path
        self.values = list(saved_values(path))
        self.p = subprocess.Popen([program, path])
        shown = wait_for(lambda: [w for w, t in windows_of(self.p.pid) if t == TITLE], 120, interval=0.05)
        self.window = shown[0] if shown else None
        if check(self.window, "the form is shown"):
            xdotool("windowfocus", "--sync", self.window)
            time.sleep(0.3)
            # "q" on the clipboard for the pastes; the caret at F's end.
            xdotool("key", "--window", self.window, "End", "shift+Home", "ctrl+c", "End")

    def alive(self):
        return self.window and self.p.poll() is None

    def key(self, *keys):
        xdotool("key", "--delay", "0", *keys)

    def save(self, log):
        """Ctrl+S: the file written; the count of passes after a save before it."""
        passes = log.count(PASS_AFTER_SAVE)
        before = os.stat(self.path).st_mtime_ns
        self.key("ctrl+s")
        return before, passes

    def written(self, before, log, passes):
        """The save wrote the file and the viewer's pass after it ran."""
        return wait_for(lambda: os.stat(self.path).st_mtime_ns != before and log.count(PASS_AFTER_SAVE) > passes,
                        30, interval=0.02)

    def stop(self):
        stop(self.p)


def edit(v, kind):
    """Makes the edit and follows it in the model."""
    if kind == "a key":
        v.key("w")
        v.values[0] += "w"
    elif kind == "a paste":
        v.key("ctrl+v")
        v.values[0] += "q"
    elif kind == "a Backspace":
        v.key("BackSpace")
        v.values[0] = v.values[0][:-1]
    elif kind == "a check box":
        v.key("Tab", "space", "shift+Tab", "End")
        v.values[1] = "off" if v.values[1] == "on" else "on"
    elif kind == "a list choice":
        v.key("Tab", "Tab", "Down", "shift+Tab", "shift+Tab", "End")
        v.values[2] = "A" if v.values[2] == "" else "B"


def row(check, v, log, kind, delay_ms, what):
    """One row in a live viewer; False when the viewer ended (the edit lost)."""
    v.key("z")
    v.values[0] += "z"
    before, passes = v.save(log)
    time.sleep(delay_ms / 1000.0)
    edit(v, kind)
    if not check(v.written(before, log, passes), "the save wrote the form and the viewer's pass followed (%s)" % what):
        return v.alive()
    # The close asks: the edit is neither saved nor lost.
    Pinger(v.window).close()
    question = wait_for(lambda: [w for w, _ in windows_of(v.p.pid) if w != v.window] or v.p.poll() is not None,
                        20, interval=0.05)
    if not check(isinstance(question, list) and v.p.poll() is None,
                 "a close after %s asks about it" % what):
        return False
    xdotool("windowfocus", "--sync", question[0])
    time.sleep(0.2)
    xdotool("key", "Escape")
    check(wait_for(lambda: not [w for w, _ in windows_of(v.p.pid) if w != v.window], 20, interval=0.05)
          and v.p.poll() is None, "the question's Cancel keeps the viewer (%s)" % what)
    xdotool("windowfocus", "--sync", v.window)
    time.sleep(0.2)
    before, passes = v.save(log)
    check(v.written(before, log, passes), "the second save wrote the form (%s)" % what)
    check(saved_values(v.path) == tuple(v.values),
          "the second save writes the edit (%s): %s, expected %s" % (what, saved_values(v.path), tuple(v.values)))
    return v.alive()


def inner(program):
    check = Checks()
    home = os.environ["HOME"]
    log = Log(home)
    plans = [
        (0, [(kind, d) for kind in ("a key", "a paste", "a Backspace") for d in DELAYS_MS] +
            [(kind, d) for kind in ("a check box", "a list choice") for d in (0, 400)]),
        (10000, [("a key", 0), ("a paste", 100), ("a Backspace", 400), ("a check box", 0)]),
    ]
    for more, rows in plans:
        path = os.path.join(home, "marks-%d.xfdl" % more)
        write_form(path, more)
        v = None
        try:
            for kind, delay in rows:
                what = "%s %d ms after Ctrl+S, %d fields" % (kind, delay, more + 1)
                if v is None or not v.alive():
                    if v is not None:
                        v.stop()
                    v = Viewer(check, program, path)
                    if not v.alive():
                        break
                row(check, v, log, kind, delay, what)
        finally:
            if v is not None:
                v.stop()
    return check.report()


if __name__ == "__main__":
    sys.exit(viewer_check_main(__file__, __doc__, inner, "tb_save_then_type_", ("Xvfb", "xdotool"), 250))
