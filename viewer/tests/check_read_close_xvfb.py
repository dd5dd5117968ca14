#!/usr/bin/env python3
"""check_read_close_xvfb.py VIEWER: a large form's read ended every way a person ends it, in a
real window under Xvfb.

The viewer reads a form of about 50 MB (its first page small, a second page of 230,000
fields) off its UI thread, its window up meanwhile and titled by the file. First the read is
left to end: the window takes the form's title, and the close that follows (WM_DELETE_WINDOW,
as a window manager sends it) ends the viewer. Then the window is closed at several moments of
the read (just after it shows, and at a fifth, two fifths, three fifths and four fifths of the
read's length): the window leaves the screen at once and the viewer ends at once, before the
read would have ended; no window comes back with the form's title. Keys typed during the read
and then a close keep what was typed: the window stays, and once the form is read the viewer
asks whether to save the changes, with the window on the screen. SIGTERM during the read ends
the viewer at once. A display, Xvfb, xdotool and libX11 are needed: without them the check
fails.
"""
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import SCALE, Checks, stop, viewer_check_main, wait_for, xdotool  # noqa: E402
from wm_ping import Pinger  # noqa: E402

TITLE = "Large form"
FIELDS = 230000


def write_large_form(path):
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" '
                'version="6.5">\n<globalpage sid="global"><global sid="global"><formid><title>%s</title>'
                '</formid></global></globalpage>\n<page sid="PAGE1"><global sid="global"><label>%s</label>'
                '</global>\n<field sid="NAME"><itemlocation><x>10</x><y>10</y><width>200</width></itemlocation>'
                '<value>v</value></field>\n</page>\n<page sid="PAGE2"><global sid="global"><label>Rest</label>'
                '</global>\n' % (TITLE, TITLE))
        pad = "x" * 180
        for i in range(FIELDS):
            f.write('<field sid="F%d"><value>%s</value></field>\n' % (i, pad))
        f.write("</page></XFDL>\n")


def windows_of(pid):
    """(id, title) of the process's shown windows."""
    return [(w, xdotool("getwindowname", w).stdout.strip())
            for w in xdotool("search", "--onlyvisible", "--pid", pid).stdout.split()]


def start(program, form):
    """The viewer on the form, its window, and the time the window showed."""
    p = subprocess.Popen([program, form])
    shown = wait_for(lambda: windows_of(p.pid), 30, interval=0.02)
    return p, (shown[0][0] if shown else None), time.monotonic()


def close(window):
    pinger = Pinger(window)
    pinger.close()


def inner(program):
    check = Checks()
    home = os.environ["HOME"]
    form = os.path.join(home, "large.xfdl")
    write_large_form(form)
    print("form of %d MB" % (os.path.getsize(form) // 1000000))

    # The read left to end: its length, and a close afterwards ends the viewer.
    p, window, shown = start(program, form)
    try:
        if not check(window, "the window shows while the form is read"):
            return check.report()
        read = wait_for(lambda: [t for _, t in windows_of(p.pid) if t == TITLE], 120, interval=0.05)
        length = time.monotonic() - shown
        check(read, "the read ends with the window titled by the form")
        print("the read took %.1f s" % length)
        close(window)
        check(wait_for(lambda: p.poll() is not None, 10, interval=0.05), "a close after the read ends the viewer")
    finally:
        stop(p)

    # Closes at several moments of the read.
    for share in (0.0, 0.2, 0.4, 0.6, 0.8):
        p, window, shown = start(program, form)
        try:
            if not check(window, "the window shows (close at %.0f%% of the read)" % (share * 100)):
                continue
            time.sleep(max(0.0, share * length - (time.monotonic() - shown)))
            if not check(windows_of(p.pid) and windows_of(p.pid)[0][1] != TITLE,
                         "the form is still being read at %.0f%% of the read" % (share * 100)):
                continue
            closed = time.monotonic()
            close(window)
            # Until the viewer ends, or well after the read would have ended: when the window
            # left the screen, whether one came back, and when the viewer ended.
            gone, back, ended = None, [], None
            finish = closed + length * (1 - share) + 1.5 * SCALE
            while time.monotonic() < finish:
                if p.poll() is not None:
                    ended = time.monotonic() - closed
                    break
                shownNow = [t for _, t in windows_of(p.pid)]
                if gone is None and not shownNow:
                    gone = time.monotonic() - closed
                elif gone is not None:
                    back += shownNow
                time.sleep(0.02)
            what = "a close at %.0f%% of the read" % (share * 100)
            check(gone is not None and gone < 0.5 * SCALE or ended is not None and ended < 0.5 * SCALE,
                  "%s takes the window from the screen at once" % what)
            check(ended is not None and ended < 1.0 * SCALE,
                  "%s ends the viewer at once, not after the read (%s)" % (what, "%.1f s" % ended if ended else "runs on"))
            check(not back, "no window comes back after %s: %s" % (what, sorted(set(back))))
        finally:
            stop(p)

    # Keys typed during the read, then a close: what was typed is kept, and asked about.
    p, window, shown = start(program, form)
    try:
        if check(window, "the window shows (typing during the read)"):
            xdotool("windowfocus", window)
            time.sleep(min(0.3, length / 4))
            xdotool("type", "--delay", "20", "abc")
            close(window)
            time.sleep(0.3)
            check(windows_of(p.pid), "a close after typing during the read keeps the window")
            # The question is a window of its own beside the form's.
            question = wait_for(lambda: [t for w, t in windows_of(p.pid) if w != window], length + 30, interval=0.1)
            check(question, "once read, the viewer asks about what was typed: %s" % windows_of(p.pid))
            check(p.poll() is None and window in [w for w, _ in windows_of(p.pid)],
                  "the viewer waits for the answer with the form's window on the screen")
    finally:
        stop(p)

    # SIGTERM during the read.
    p, window, shown = start(program, form)
    try:
        if check(window, "the window shows (SIGTERM during the read)"):
            time.sleep(min(0.3, length / 4))
            p.terminate()
            check(wait_for(lambda: p.poll() is not None, 3, interval=0.05), "SIGTERM during the read ends the viewer")
    finally:
        stop(p)
    return check.report()


if __name__ == "__main__":
    sys.exit(viewer_check_main(__file__, __doc__, inner, "tb_read_close_", ("Xvfb", "xdotool"), 600))
