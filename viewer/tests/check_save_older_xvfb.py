#!/usr/bin/env python3
"""check_save_older_xvfb.py VIEWER FORM: a form of an older XFDL version, saved by a person,
opens again. In a real window under Xvfb, driven by xdotool.

FORM is examples/forms/leave-5.0.xfdl (XFDL 5.0, its "saveformat" asc-gzip). The viewer runs
on a copy of it: Tab from the name into "Days", End, 4 typed after the 3, Tab, Ctrl+S; the
save asks for a file (a form before 6.5 always does), Return takes the proposed one, and
Alt+Y answers that it replaces the file. The file is then written as the form's
"saveformat" says (its first line the MIME type with the asc-gzip encoding), and the
viewer reads it again: printed from the command line without a window into a PDF, whose
text pdftotext gives, it shows 34 days and the summary the form's compute makes of them.
A display, Xvfb, xdotool and pdftotext are needed: without them the check fails.
"""
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from private_session import SCALE, run_viewer_checks, stop, viewer_check_main, wait_for, window, xdotool  # noqa: E402

TITLE = "Employee"  # the label of the form's first page


def shown_windows():
    """The windows shown now, with a name."""
    return set(xdotool("search", "--onlyvisible", "--name", ".").stdout.split())


def new_window(before):
    """A window shown now that was not among before (given the focus), or None."""
    new = sorted(shown_windows() - before)
    if not new:
        return None
    xdotool("windowfocus", "--sync", new[-1])
    return new[-1]


def key(*keys):
    xdotool("key", "--delay", "80", *keys)


def printed_text(program, form, home):
    """The text of the form as the viewer prints it from the command line (no window), or
    None with the viewer's output when it cannot."""
    pdf = os.path.join(home, "saved.pdf")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    p = subprocess.run([program, "--print-output", pdf, "--print", form], env=env, capture_output=True, text=True,
                       timeout=60 * SCALE)
    if p.returncode != 0 or not os.path.exists(pdf):
        return None, (p.stdout + p.stderr).strip()
    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True).stdout
    return text, ""


def the_save(program, form, home, check):
    path = os.path.join(home, os.path.basename(form))
    shutil.copyfile(form, path)
    process = subprocess.Popen([program, path], cwd=home)
    try:
        win = wait_for(lambda: window(TITLE, visible=False), 30)
        if not check(win, "the older form's window shows"):
            return
        xdotool("windowactivate", "--sync", win)
        xdotool("windowfocus", "--sync", win)
        before = os.stat(path).st_mtime_ns
        shown = shown_windows()
        # The name field has the focus from the start: Tab reaches the days.
        key("Tab", "End")
        xdotool("type", "--delay", "80", "4")
        key("Tab", "ctrl+s")
        dialog = wait_for(lambda: new_window(shown), 20)
        if not check(dialog, "the save asks for a file"):
            return
        key("Return")
        confirm = wait_for(lambda: new_window(shown | {dialog}), 20)
        if not check(confirm, "the file dialog asks whether to replace the file"):
            return
        key("alt+y")
        saved = wait_for(lambda: os.stat(path).st_mtime_ns != before, 20)
        if not check(saved, "the save replaced the file"):
            return
    finally:
        stop(process)
    with open(path, "rb") as f:
        first = f.readline().decode("latin-1").strip()
    check(first == 'application/x-xfdl;content-encoding="asc-gzip"',
          "the file is written as its saveformat says: %r" % first)
    text, why = printed_text(program, path, home)
    if not check(text is not None, "the viewer reads the saved file again: %s" % why):
        return
    check("34" in text and "Ada Lovelace asks for 34 days" in text,
          "the saved form shows 34 days and its summary: %r" % text[:400])


def inner(program, form):
    home = os.environ["HOME"]
    return run_viewer_checks(lambda check: the_save(program, form, home, check))


def main():
    return viewer_check_main(__file__, __doc__, inner, "viewer_save_older_", ("Xvfb", "xdotool", "pdftotext"), 200, 2)


if __name__ == "__main__":
    sys.exit(main())
