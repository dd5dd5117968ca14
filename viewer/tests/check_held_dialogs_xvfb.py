#!/usr/bin/env python3
"""check_held_dialogs_xvfb.py VIEWER FORM: what a person types after an input that opens a
dialog, held during a signing's wait in a real window under Xvfb, goes to that dialog after
the wait, as it does without a wait, and never into the form behind it.

In a private home with the test PKI whose only signer is under a silent list server, the
viewer opens FORM (two signature buttons, checkCRLDistributionPoints on; its field holding
"hello world", a Cancel button added). The person, with xdotool, presses the first
signature's button and Sign (the listing waits 5 s for the silent list), closes the dialog
with Escape and, inside the wait:
  - clicks the field, presses Ctrl+P and types "qz": after the wait the print dialog opens
    (the keys go to it); the person closes it with Escape and saves with Ctrl+S: the field
    holds "hello world";
  - clicks the signature button, presses Escape (which closes the signature dialog the
    click opens), clicks the field, types "m" and presses Ctrl+S;
  - presses Ctrl+O and Escape (which closes the Open dialog), then the field, "m", Ctrl+S;
  - types "x" into the field, clicks Cancel and presses Escape (which answers the question
    about the changes with Cancel), then the field, "m", Ctrl+S;
  - clicks the tool bar's Save As (the viewer binds no key to it), types "qz" (into the file
    dialog's name) and presses Escape (which closes the file dialog), then the field, "m",
    Ctrl+S: the field holds "hello worldm".
Each is made the same way without a wait too. A held row whose inputs ended past the wait's
first 4 s (a busy machine) missed its phase and is made again, four times at most. The save is the phase the viewer reports: once
the file is written, everything before it was delivered. Either way the file then holds the
same field value and no dialog is left up. A display, Xvfb, xdotool and openssl are needed:
without them the check fails.
"""
import os
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import viewer_check_main, wait_for, xdotool  # noqa: E402
from check_save_fifo_xvfb import SAVE_AS  # noqa: E402
from check_signing_pings_xvfb import FIRST_BUTTON, key  # noqa: E402
from held_in_wait import form_window, in_silent_home, sign_and_escape  # noqa: E402

# Where the field and the added Cancel button stand in the window (below the signature
# buttons).
FIELD, CANCEL = (48, 77), (28, 155)
VALUE = "hello world"


def with_cancel(form, port):
    with open(form) as f:
        text = f.read()
    text = text.replace("<value>Ada Lovelace</value>", "<value>%s</value>" % VALUE, 1)
    extra = '<button sid="CANCEL"><value>Cancel</value><type>cancel</type></button>\n</page>'
    return text.replace("</page>", extra, 1)


def others(viewer_pid, main):
    """The viewer's shown windows other than its form's."""
    found = xdotool("search", "--onlyvisible", "--pid", viewer_pid).stdout.split()
    return [w for w in found if w != main]


def field_saved(path):
    """The field's value in the saved form, or None."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    at = text.find('sid="NAME"')
    start = text.find("<value>", at)
    end = text.find("</value>", start)
    return text[start + len("<value>"):end] if at >= 0 and start >= 0 and end >= 0 else None


def click(window, where):
    xdotool("mousemove", "--window", window, where[0], where[1], "click", "1")


# Each row: its name, and the inputs made after the wait's start (or without one), as
# (what, argument) steps: a click at a place, keys, or a pause for the dialog the person
# waits to see when no wait holds the input.
ROWS = [
    ("a click in the field, Ctrl+P and qz", [("click", FIELD), ("keys", ["ctrl+p"]), ("dialog", None),
                                             ("keys", ["q", "z"])], "print"),
    ("a click on the signature button and Escape", [("click", FIRST_BUTTON), ("dialog", None), ("keys", ["Escape"])],
     "save"),
    ("Ctrl+O and Escape", [("keys", ["ctrl+o"]), ("dialog", None), ("keys", ["Escape"])], "save"),
    ("a key, the Cancel button and Escape", [("click", FIELD), ("keys", ["End", "x"]), ("click", CANCEL),
                                            ("dialog", None), ("keys", ["Escape"])], "save"),
    ("Save As, qz and Escape", [("click", FIELD), ("click", SAVE_AS), ("dialog", None), ("keys", ["q", "z"]),
                                ("keys", ["Escape"])], "save"),
]


def run_row(check, viewer, form_text, home, env, row, held):
    name, steps, ending = row
    what = "%s (%s)" % (name, "held in a wait" if held else "without a wait")
    target = os.path.join(home, "form.xfdl")
    with form_window(check, what, viewer, form_text, home, env) as (process, window):
        if not window:
            return None
        time.sleep(0.5)
        began = sign_and_escape(check, what, window) if held else None
        if held and began is None:
            return None
        before = os.path.getmtime(target)
        to = window  # where the keys go: the form's window, or the dialog once it is up
        for kind, arg in steps:
            if kind == "click":
                click(window, arg)
                time.sleep(0.3)
            elif kind == "keys":
                key(to, *arg)
                time.sleep(0.2)
            elif not held:
                # Without a wait the person sees the dialog before going on; held, it is not
                # up yet.
                up = wait_for(lambda: others(process.pid, window), 15, interval=0.05)
                check(up, "%s: the dialog shows" % what)
                time.sleep(0.5)
                if up:
                    to = up[0]
        if held:
            inside = time.monotonic() - began
            if inside >= INSIDE_S:
                # The machine was too busy for the inputs to land inside the wait (5 s from
                # Sign): the row missed its phase and is made again.
                print("%s: the inputs ended %.1f s after Sign, past the wait's first %.1f s: made again"
                      % (what, inside, INSIDE_S))
                return AGAIN
            check(not others(process.pid, window), "%s: nothing was asked inside the wait" % what)
        if ending == "print":
            # The person closes the print dialog once it shows, and saves.
            up = wait_for(lambda: others(process.pid, window), 20, interval=0.05)
            if not check(up, "%s: the print dialog shows" % what):
                return None
            time.sleep(0.5)
            key(up[0], "Escape")
            check(wait_for(lambda: not others(process.pid, window), 5, interval=0.05),
                  "%s: Escape closes the print dialog" % what)
            key(window, "ctrl+s")
        else:
            # The field, a key and a save, after the dialog is gone.
            if not held:
                check(wait_for(lambda: not others(process.pid, window), 5, interval=0.05),
                      "%s: the dialog is gone" % what)
            click(window, FIELD)
            time.sleep(0.3)
            key(window, "End", "m", "ctrl+s")
        saved = wait_for(lambda: os.path.getmtime(target) != before, 20, interval=0.1)
        if not check(saved, "%s: the form is saved after the inputs: %s" % (what, others(process.pid, window))):
            return None
        time.sleep(0.5)
        left = others(process.pid, window)
        check(not left, "%s: no dialog is left up" % what)
        return field_saved(target), bool(left)


# A held row whose inputs ended past the wait's first 4 s missed its phase: it is made again,
# four times at most.
AGAIN = "again"
INSIDE_S = 4.0
ROW_TRIES = 4


def inner(viewer, form):
    def rows(check, text, home, env):
        for row in ROWS:
            plain = run_row(check, viewer, text, home, env, row, False)
            for _ in range(ROW_TRIES):
                held = run_row(check, viewer, text, home, env, row, True)
                if held != AGAIN:
                    break
            if not check(held != AGAIN, "%s: the inputs were made inside the wait" % row[0]):
                continue
            if plain is not None and held is not None:
                check(held == plain, "%s: held in a wait as without one: %r, %r" % (row[0], held, plain))
            if row[2] == "print" and held is not None:
                check(held[0] == VALUE, "%s: the keys went to the print dialog, not the field: %r" % (row[0], held[0]))
            if ("keys", ["q", "z"]) in row[1] and row[2] == "save" and held is not None:
                check(held[0] == VALUE + "m", "%s: the keys went to the dialog, not the field: %r" % (row[0], held[0]))
    return in_silent_home("tb_held_dialogs_", form, with_cancel, rows)


def main():
    return viewer_check_main(__file__, __doc__, inner, "tb_held_dialogs_run_", ("Xvfb", "xdotool", "openssl"), 300, 2)


if __name__ == "__main__":
    sys.exit(main())
