#!/usr/bin/env python3
"""check_save_fifo_xvfb.py VIEWER FORM: a person saves a form into a FIFO that no program
reads, into a FIFO with a reader and into a character device, in a real window under Xvfb,
while a _NET_WM_PING goes to the form's window every 100 ms (wm_ping.py): the window answers
each ping within 100 ms throughout.

FORM is viewer/tests/forms/typing.xfdl (XFDL 6.5: Ctrl+S saves into the file it was read
from). For each target, the viewer opens a copy of FORM, a digit is typed into its first
field (the form is changed), and the file is then made the target (a FIFO; a character
device, /dev/null's, made with mknod). Each of the window's three saves is made:
  - Save (ctrl+s);
  - Save As (its tool bar button; the file dialog's Return takes the proposed file and
    alt+y answers that it replaces it);
  - the save of the changes question (the window asked to close, as a window manager asks;
    alt+y answers "Do you want to save changes?").
The pings are timed from the key that starts the save (for Save As, from the file
dialog's end) to its end. A FIFO no program reads is refused at once: a box says so (closed with Return), the window
stays open and the FIFO is left a FIFO. A FIFO with a reader gives the reader the form, and
a character device takes it; each stays what it was, and after the changes question the
viewer ends. A window that waits for a reader is released after 3 s by a reader the check
opens (then the longest ping shows the wait), so that the run goes on. A case whose longest
ping is over the limit is run again, up to three runs: a machine busy with other work can
hold the window's own work past 100 ms now and then, a window that waits on the target waits
in every run.
A display, Xvfb, xdotool and libX11 are needed: without them the check fails.
"""
import os
import shutil
import stat
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import Checks, end_programs_of_this_run, private_home, viewer_check_main  # noqa: E402
from private_session import SCALE, stop, wait_for, xdotool  # noqa: E402
from wm_ping import Pinger  # noqa: E402

# A person's limit of a frozen window. A build under a sanitizer runs the window's own work
# several times slower (and its suite shares the machine): there the limit is 2 s, still
# below the wait a window blocked on the FIFO's open shows before the check releases it.
ANSWERS_WITHIN = 0.1 if SCALE == 1 else 2.0
RELEASE_AFTER = 3 * SCALE
# Runs of a case whose longest ping is over the limit before it counts as a failure.
ATTEMPTS = 3
TITLE = "Typing"
# The tool bar's Save As button (the third, after Open and Save), in window coordinates.
SAVE_AS = (108, 19)


def shown_windows():
    return set(xdotool("search", "--onlyvisible", "--name", ".").stdout.split())


def shown(title):
    found = xdotool("search", "--onlyvisible", "--name", "^%s$" % title).stdout.split()
    return found[0] if found else None


def key(window, *keys):
    """Keys typed into the window (no window manager runs: the window is given the focus)."""
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "--clearmodifiers", *keys)


class Reader:
    """A program reading the FIFO: it opens it (waiting for a writer) and reads to its end."""

    def __init__(self, path):
        self.path, self.got, self.ended = path, b"", False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        with open(self.path, "rb") as f:
            self.got = f.read()
        self.ended = True


class Releaser:
    """After RELEASE_AFTER seconds, opens the FIFO for reading and drains it, so that a window
    blocked in the FIFO's open goes on; released tells whether it had to."""

    def __init__(self, path):
        self.path, self.released, self.done = path, False, threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        if self.done.wait(RELEASE_AFTER):
            return
        self.released = True
        fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
        try:
            end = time.monotonic() + 5 * SCALE
            while time.monotonic() < end and not self.done.is_set():
                try:
                    if not os.read(fd, 65536):
                        time.sleep(0.05)
                except BlockingIOError:
                    time.sleep(0.05)
        finally:
            os.close(fd)

    def stop(self):
        self.done.set()
        self.thread.join()


def longest_while_shown(pinger, window, seconds):
    """The longest wait for a ping's answer while the window is still shown (once it is
    gone, as after the changes question's save, pings go unanswered for no fault of the
    window); waits at most seconds (scaled) for it to go."""
    longest = 0.0
    end = time.monotonic() + seconds * SCALE
    while time.monotonic() < end:
        sample = pinger.longest()
        if window not in shown_windows():
            break
        longest = max(longest, sample)
        time.sleep(0.02)
    return longest


def make_target(path, kind):
    os.remove(path)
    if kind == "device":
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    else:
        os.mkfifo(path, 0o600)


def run_case(check, viewer, form, home, env, kind, door):
    what = "%s, %s" % (door, {"none": "a FIFO no program reads", "reader": "a FIFO with a reader",
                                "device": "a character device"}[kind])
    target = os.path.join(home, "typing.xfdl")
    if os.path.lexists(target):
        os.remove(target)
    shutil.copy(form, target)
    process = subprocess.Popen([viewer, target], env=env, cwd=home)
    pinger = releaser = None
    try:
        window = wait_for(lambda: shown(TITLE), 30)
        if not check(window, "%s: the form's window is shown" % what):
            return
        # The first field has the focus from the start: a digit changes the form.
        key(window, "7", "Tab")
        pinger = Pinger(window).start()
        time.sleep(0.3)
        make_target(target, kind)
        reader = Reader(target) if kind == "reader" else None
        releaser = Releaser(target) if kind == "none" else None
        before = shown_windows()
        pinger.reset()
        began = time.monotonic()

        def new_window(also=()):
            new = sorted(shown_windows() - before - set(also))
            return new[-1] if new else None

        if door == "Save":
            key(window, "ctrl+s")
        elif door == "Save As":
            xdotool("mousemove", "--window", window, SAVE_AS[0], SAVE_AS[1], "click", "1")
            dialog = wait_for(new_window, 20, interval=0.05)
            if not check(dialog, "%s: the file dialog is shown" % what):
                return
            key(dialog, "Return")
            confirm = wait_for(lambda: new_window((dialog,)), 20, interval=0.05)
            if not check(confirm, "%s: the file dialog asks whether to replace the file" % what):
                return
            # The pings are timed from the save's start, once the file dialog is gone (its
            # making and its end are no wait on the target; a ping on its way meanwhile is
            # still timed).
            key(confirm, "alt+y")
            wait_for(lambda: not ({dialog, confirm} & shown_windows()), 10, interval=0.02)
            pinger.reset()
            before |= {dialog, confirm}
        else:
            pinger.close()
            question = wait_for(new_window, 20, interval=0.05)
            if not check(question, "%s: the changes question is asked" % what):
                return
            pinger.reset()
            key(question, "alt+y")
            before |= {question}
        if kind == "none":
            box = wait_for(new_window, RELEASE_AFTER + 10, interval=0.05)
            check(box and not releaser.released, "%s: a box says at once that no program reads it" % what)
            time.sleep(0.3)
            longest = pinger.longest()
            if box:
                key(box, "Return")
            check(wait_for(lambda: not new_window(), 10, interval=0.05), "%s: the box is closed" % what)
            check(process.poll() is None, "%s: the window stays open" % what)
        elif door == "the changes question's Yes":
            # The save is made and the window closes; the viewer ends.
            longest = longest_while_shown(pinger, window, 20)
            check(wait_for(lambda: process.poll() is not None, 20, interval=0.05), "%s: the viewer ends" % what)
            if reader:
                check(wait_for(lambda: reader.ended, 20, interval=0.05) and b"<XFDL" in reader.got,
                      "%s: the reader receives the form" % what)
        else:
            if reader:
                check(wait_for(lambda: reader.ended, 20, interval=0.05) and b"<XFDL" in reader.got,
                      "%s: the reader receives the form" % what)
            time.sleep(0.5)
            longest = pinger.longest()
            check(not new_window(), "%s: no box is shown" % what)
            check(process.poll() is None, "%s: the window stays open" % what)
        took = time.monotonic() - began
        print("%s: %.1f s, the longest ping %.0f ms" % (what, took, longest * 1000))
        mode = os.lstat(target).st_mode
        check(stat.S_ISCHR(mode) if kind == "device" else stat.S_ISFIFO(mode), "%s: the target stays what it was" % what)
        return longest
    finally:
        if releaser:
            releaser.stop()
        if pinger:
            pinger.stop()
        stop(process)


def inner(viewer, form):
    check = Checks()
    check(os.geteuid() == 0, "the check runs as root, which makes the character device (mknod)")
    try:
        for kind in ("none", "reader", "device"):
            for door in ("Save", "Save As", "the changes question's Yes"):
                # A slow ping beside a machine busy with other work (the window making its
                # box, say) is measured again; a window that waits on its target waits
                # until the check releases it, in every run.
                for attempt in range(ATTEMPTS):
                    with private_home("tb_save_fifo_", platform="xcb") as (home, env):
                        longest = run_case(check, viewer, form, home, env, kind, door)
                    if longest is None or longest < ANSWERS_WITHIN:
                        break
                    print("%s, %s: measured again" % (door, kind))
                if longest is not None:
                    check(longest < ANSWERS_WITHIN, "%s, %s: the window answers within %.0f ms (the longest %.0f ms, "
                          "%d runs)" % (door, kind, ANSWERS_WITHIN * 1000, longest * 1000, attempt + 1))
    finally:
        end_programs_of_this_run(("lumaview",))
    return check.report()


def main():
    return viewer_check_main(__file__, __doc__, inner, "tb_save_fifo_run_", ("Xvfb", "xdotool"), 240, 2)


if __name__ == "__main__":
    sys.exit(main())
