#!/usr/bin/env python3
"""check_screen_reader_xvfb.py VIEWER SAMPLE: what a screen reader hears of the focused
items, read as one reads them: over AT-SPI, in a real window under Xvfb.

The check runs in a D-Bus session of its own (dbus-run-session) and, as a screen reader's
session does, says that a screen reader is on (the property ScreenReaderEnabled of the
accessibility bus's org.a11y.Status, which starts at-spi2-core's bus and registry); the
viewer's Qt then joins the accessibility bus. The client (pyatspi, python3-pyatspi) listens
for the focus changes a screen reader follows, while xdotool moves the focus with Tab
through page 1 of examples/forms/sample.xfdl (SAMPLE). Each of a field, the popup, the check
box and the button is named as a person hears it, by its label (a button by its caption),
and its description says what the item tells of itself (its kind and its value or state).

Then a form that is not well formed opens as the error form of a second viewer: its window
(titled Error) is described by the message, which names the form and the parser's reason,
as the window opens; Details takes the focus to the error history, a text named
"Detailed Error History" that holds the message, and never to the tool bar.

Debian's interpreter runs it: python3-pyatspi installs its module there. A display, Xvfb,
xdotool, dbus-run-session and the AT-SPI client are needed: without them the check fails.
"""
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from private_session import (SCALE, SCREEN, XVFB_RUN, Checks, end_programs_of_this_run, missing_tools,  # noqa: E402
                             private_home, stop, wait_for, xdotool)

# The focus stops looked for on page 1 of the sample: (item, role, name, words of the
# description).
EXPECTED = [
    ("KIND", "combo box", "Kind of leave", "Annual leave"),
    ("NAME", "text", "Full name", "edit field contains Ada Lovelace"),
    ("PAID", "check box", "Paid leave", "checkbox checked"),
    ("NEXT", "push button", "Next page >", "Next page > button"),
]
# Tabs given at most: the page's seven focus stops, twice round.
MAX_TABS = 14
# The longest walk over the accessible tree that finds the viewer's application.
MAX_NODES = 200


def screen_reader_on():
    """Says on the session bus, as a screen reader's session does, that a screen reader
    runs; the accessibility bus starts. True when it was said."""
    r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                        "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status",
                        "ScreenReaderEnabled", "<true>"], capture_output=True, text=True, timeout=30 * SCALE)
    if r.returncode:
        print(r.stderr)
    return r.returncode == 0


class FocusListener:
    """The focus changes the accessibility bus reports: (role, name, description) of each
    object that gained the focus, read when the change came, as a screen reader reads it."""

    def __init__(self, pyatspi, GLib):
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.seen = []
        pyatspi.Registry.registerEventListener(self.on_event, "object:state-changed:focused")

    def on_event(self, event):
        if not event.detail1:
            return
        try:
            s = event.source
            self.seen.append((s.getRoleName(), s.name or "", s.description or ""))
        except Exception as e:  # the object may be gone already
            self.seen.append(("gone", str(e), ""))

    def pump(self, seconds):
        """Dispatches what the bus sent for up to seconds, or until a new change came."""
        count = len(self.seen)
        end = time.monotonic() + seconds * SCALE
        while time.monotonic() < end and len(self.seen) == count:
            while self.context.iteration(False):
                pass
            time.sleep(0.02)
        return len(self.seen) > count


def viewer_application(pyatspi):
    """The accessible application of the viewer on the bus, or None."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(min(desktop.childCount, MAX_NODES)):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "lumaview":
            return app
    return None


def application_of_window(pyatspi, title):
    """The viewer's accessible application whose frame is titled `title`, and that frame."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(min(desktop.childCount, MAX_NODES)):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != "lumaview":
            continue
        for j in range(min(app.childCount, MAX_NODES)):
            frame = app.getChildAtIndex(j)
            if frame is not None and frame.getRoleName() == "frame" and frame.name == title:
                return app, frame
    return None


# A form whose field is never closed: the reader refuses it at its first line.
MALFORMED = "<?xml version='1.0'?><XFDL><page sid='P'><field sid='F'><value>x</value></page></XFDL>\n"
HISTORY = "Detailed Error History"


# A folder whose name alone is wider than the error message's label (50 columns), so that
# the label's wrap cuts the form's path inside a word.
LONG_FOLDER = "a-folder-whose-name-runs-past-the-width-of-the-error-label"


def error_form_is_read(pyatspi, GLib, home, program, check):
    folder = os.path.join(home, LONG_FOLDER)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "malformed.xfdl")
    with open(path, "w") as f:
        f.write(MALFORMED)
    viewer = subprocess.Popen([program, path])
    try:
        win = wait_for(lambda: (lambda f: f[0] if f else None)(
            xdotool("search", "--onlyvisible", "--name", "^Error$").stdout.split()), 30)
        if not check(win, "the error form's window shows"):
            return
        found = wait_for(lambda: application_of_window(pyatspi, "Error"), 30)
        if not check(found, "the error form's viewer is on the accessibility bus"):
            return
        _, frame = found
        described = wait_for(lambda: frame.description, 10) or ""
        check("Unable to load form." in described and path in described and "field" in described,
              "the error form's window is described by its message, the path whole: %r" % described)
        listener = FocusListener(pyatspi, GLib)
        xdotool("windowactivate", "--sync", win)
        xdotool("windowfocus", "--sync", win)
        listener.pump(5)
        for _ in range(MAX_TABS):
            if listener.seen and listener.seen[-1][0] == "push button" and listener.seen[-1][1].startswith("Details"):
                break
            xdotool("key", "Tab")
            listener.pump(5)
        if not check(listener.seen and listener.seen[-1][1].startswith("Details"),
                     "Tab reaches Details: %s" % listener.seen):
            return
        before = len(listener.seen)
        xdotool("key", "space")
        wait_for(lambda: listener.pump(1) or (listener.seen[-1][1] == HISTORY), 10)
        after = listener.seen[before:]
        check(after and after[-1][:2] == ("text", HISTORY),
              "Details takes the focus to the error history, named %r: %s" % (HISTORY, after))
        check(after and "Unable to load form." in after[-1][2], "the history holds the message: %s" % after[-1:])
        check(not any(role == "combo box" for role, _, _ in after), "the focus never goes to the tool bar: %s" % after)
    finally:
        stop(viewer)
        end_programs_of_this_run(("lumaview",))


def inner(program, sample):
    check = Checks()
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import GLib
        import pyatspi
    except (ImportError, ValueError) as e:
        check(False, "the AT-SPI client (python3-pyatspi, scripts/install-deps.sh): %s" % e)
        return check.report()
    if not check(screen_reader_on(), "the session says a screen reader is on"):
        return check.report()
    home = os.environ["HOME"]
    path = os.path.join(home, "sample.xfdl")
    shutil.copyfile(sample, path)
    viewer = subprocess.Popen([program, path])
    try:
        win = wait_for(lambda: (lambda f: f[0] if f else None)(
            xdotool("search", "--onlyvisible", "--name", "^Employee$").stdout.split()), 30)
        if not check(win, "the viewer's window shows"):
            return check.report()
        app = wait_for(lambda: viewer_application(pyatspi), 30)
        if not check(app, "the viewer is on the accessibility bus"):
            return check.report()
        listener = FocusListener(pyatspi, GLib)
        xdotool("windowactivate", "--sync", win)
        xdotool("windowfocus", "--sync", win)
        wanted = {(role, name) for _, role, name, _ in EXPECTED}
        for _ in range(MAX_TABS):
            if wanted <= {(role, name) for role, name, _ in listener.seen}:
                break
            xdotool("key", "Tab")
            listener.pump(5)
        for item, role, name, words in EXPECTED:
            heard = [s for s in listener.seen if s[0] == role and s[1] == name]
            check(heard, "%s is a %s named %r when it has the focus (heard: %s)" % (item, role, name, listener.seen))
            check(heard and words in heard[0][2],
                  "%s's description says %r: %r" % (item, words, heard[0][2] if heard else None))
        check(all(name for _, name, _ in listener.seen), "no focused item is unnamed: %s" % listener.seen)
    finally:
        stop(viewer)
        end_programs_of_this_run(("lumaview",))
    error_form_is_read(pyatspi, GLib, home, program, check)
    return check.report()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inner":
        return inner(*sys.argv[2:])
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    if missing_tools(("Xvfb", "xdotool", "dbus-run-session", "gdbus")):
        return 1
    with private_home("viewer_screen_reader_", platform="xcb") as (_, env):
        # The screen reader's session: a session bus of the check's own, inside the X server.
        r = subprocess.run(["sh", XVFB_RUN, SCREEN, "dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                            "--inner"] + [os.path.abspath(a) for a in sys.argv[1:]], env=env, timeout=240 * SCALE)
        return r.returncode


if __name__ == "__main__":
    sys.exit(main())
