#!/usr/bin/env python3
"""check_temporary_read_xvfb.py VIEWER: a temporary document (`-t`, as a server's answer opens)
is deleted however its read ends, in a real window under Xvfb.

The form's first page holds one field and a second page of 230,000 fields makes the file
about 50 MB (nine times fewer fields in a build whose waits are scaled, TB_WAIT_SCALE), so
its opening is nearly all the read. Each run copies it and opens the copy with `-t`; its
read ends:
- finished (a form of the same kind with 10 fields): the window takes the form's title;
  the copy is gone;
- refused: the copy is not a form; once the viewer has taken the failed read, the copy is
  gone;
- closed: the window is closed (WM_DELETE_WINDOW) while the form is read; the viewer ends and
  the copy is gone;
- SIGTERM while the form is read: the viewer ends and the copy is gone.
The phase is judged from what the viewer reports, never from a time measured before: its
debug log (switched on by its switch file) says when the reading thread starts the read and
when the window took its result. A close or SIGTERM is made once the read has started and
the result has not been taken; when the viewer's log then shows the result taken before the
viewer ended, the phase was missed and the run is made again (a few times at most). A
display, Xvfb, xdotool and libX11 are needed: without them the check fails.
"""
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import SCALE, Checks, end_programs_of_this_run, stop, viewer_check_main, wait_for, xdotool  # noqa: E402
from wm_ping import Pinger  # noqa: E402

TITLE = "Temporary form"
READ_STARTS = "CFormViewer::OnOpenDocument"
RESULT_TAKEN = "CFormViewer::ReadingThreadProc taken"
ATTEMPTS = 5


def write_form(path, fields=230000):
    """A first page of one field, then a second page of many fields."""
    fields = max(1, fields // (1 if SCALE == 1 else 9))
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" '
                'version="6.5">\n<globalpage sid="global"><global sid="global"><formid><title>%s</title>'
                '</formid></global></globalpage>\n<page sid="PAGE1"><global sid="global"><label>%s</label>'
                '</global>\n<field sid="NAME"><itemlocation><x>10</x><y>10</y><width>200</width>'
                '</itemlocation><value>v</value></field>\n</page>\n<page sid="PAGE2"><global sid="global">'
                '<label>Rest</label></global>\n' % (TITLE, TITLE))
        pad = "x" * 180
        for i in range(fields):
            f.write('<field sid="F%d"><value>%s</value></field>\n' % (i, pad))
        f.write("</page></XFDL>\n")


class Log:
    """The viewer's debug log: switched on for the run, read from where the last run left it."""

    def __init__(self, home):
        self.folder = os.path.join(home, "log")
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        os.close(os.open(os.path.join(self.folder, "lumaview.qvl"), os.O_CREAT | os.O_WRONLY, 0o600))
        os.environ["TAMBERLY_LOG_DIR"] = self.folder
        self.path = os.path.join(self.folder, "lumaview.log")
        self.start = 0

    def begin(self):
        """A new run: what the log says from now on is this run's."""
        self.start = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def text(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                f.seek(self.start)
                return f.read()
        except OSError:
            return ""

    def says(self, what):
        return what in self.text()


def windows_of(pid):
    return [(w, xdotool("getwindowname", w).stdout.strip())
            for w in xdotool("search", "--onlyvisible", "--pid", pid).stdout.split()]


def start(program, source, home, log, name):
    """The viewer on a copy of source opened with -t: the process, the copy's path and its
    window (or None)."""
    copy = os.path.join(home, "ZT_TMP_%s_%d.xfdl" % (name, time.monotonic_ns()))
    shutil.copyfile(source, copy)
    log.begin()
    p = subprocess.Popen([program, "-t", copy])
    shown = wait_for(lambda: windows_of(p.pid), 30, interval=0.02)
    return p, copy, (shown[0][0] if shown else None)


def ended_during_read(check, program, source, home, log, name, end_it):
    """Ends the run (end_it(process, window)) while its read is under way, as the viewer's log
    tells it: the viewer ends and the copy is gone. A run whose result was taken before the
    viewer ended missed the phase and is made again."""
    for attempt in range(ATTEMPTS):
        p, copy, window = start(program, source, home, log, "%s%d" % (name, attempt))
        try:
            if not check(window, "the window shows (%s)" % name):
                return
            # The read has started and its result is not taken yet.
            reading = wait_for(lambda: log.says(READ_STARTS) or log.says(RESULT_TAKEN), 30, interval=0.005)
            if not check(reading, "the viewer reports the read (%s)" % name):
                return
            if log.says(RESULT_TAKEN):
                continue
            end_it(p, window)
            ended = wait_for(lambda: p.poll() is not None, 30, interval=0.02)
            if log.says(RESULT_TAKEN) and attempt + 1 < ATTEMPTS:
                continue  # the read ended before the close took effect: another run
            check(not log.says(RESULT_TAKEN), "the run ended while the form was read (%s)" % name)
            check(ended, "the viewer ends (%s)" % name)
            check(not os.path.exists(copy), "the temporary form is deleted (%s)" % name)
            return
        finally:
            stop(p)
            if os.path.exists(copy):
                os.unlink(copy)
    check(False, "the read was under way in none of %d runs (%s)" % (ATTEMPTS, name))


def close(p, window):
    try:
        Pinger(window).close()
    except RuntimeError:
        pass


def terminate(p, window):
    p.terminate()


def inner(program):
    check = Checks()
    home = os.environ["HOME"]
    log = Log(home)
    source = os.path.join(home, "large.xfdl")
    write_form(source)
    print("the form: %d MB" % (os.path.getsize(source) // 1000000))

    # Finished: the form is shown, its copy is gone (a small form: the debug log makes the
    # read of the large one long).
    small = os.path.join(home, "small.xfdl")
    write_form(small, fields=9 * 10)
    p, copy, window = start(program, small, home, log, "finished")
    try:
        if check(window, "the window shows (finished)"):
            check(wait_for(lambda: [t for _, t in windows_of(p.pid)] == [TITLE], 120, interval=0.05),
                  "the form is shown (finished): %s" % windows_of(p.pid))
            check(log.says(RESULT_TAKEN), "the viewer reports the read taken (finished): %s" % log.text()[-2000:])
            check(not os.path.exists(copy), "the temporary form is deleted once read (finished)")
    finally:
        stop(p)

    # Refused: not a form; once the failed read is taken, the copy is gone.
    broken = os.path.join(home, "broken.xfdl")
    with open(broken, "w") as f:
        f.write("this is not a form\n")
    p, copy, window = start(program, broken, home, log, "refused")
    try:
        if check(window, "the window shows (refused)"):
            check(wait_for(lambda: log.says(RESULT_TAKEN), 60, interval=0.05), "the viewer reports the refused read")
            check(not os.path.exists(copy), "the temporary form is deleted once refused")
    finally:
        stop(p)
        # The error form the refusal brought up runs in a viewer of its own.
        end_programs_of_this_run(("lumaview",))

    # Closed, and ended by SIGTERM, while the form is read.
    ended_during_read(check, program, source, home, log, "closed during the read", close)
    ended_during_read(check, program, source, home, log, "SIGTERM during the read", terminate)
    return check.report()


if __name__ == "__main__":
    sys.exit(viewer_check_main(__file__, __doc__, inner, "tb_temporary_read_", ("Xvfb", "xdotool"), 110))
