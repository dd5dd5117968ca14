#!/usr/bin/env python3
"""check_held_presses_xvfb.py VIEWER FORM: presses held during a signing's wait in a real
window under Xvfb are each acted on after it, in order, also when another click follows them.

In a private home with the test PKI whose only signer is under a silent list server, the
viewer opens FORM (two signature buttons, checkCRLDistributionPoints on) with a Submit button
that posts to a local http.server and a Save button added. The person, with xdotool, presses
the first signature's button and Sign (the listing waits 5 s for the silent list), closes the
dialog with Escape and, inside the wait, clicks two things 0.3 s apart: Submit then the field,
Submit then Sign, Sign then Submit, Save then the field, Submit twice 0.15 s apart (a double
click, which a button takes as one click). Inside the wait nothing is posted and no dialog
shows; after it each press is acted on once, in order, the one after a dialog once the dialog
is closed: a Submit posts once (the server counts the posts), a Save asks for its file, a Sign
opens the signing dialog. The clicks go through the X server's test extension, each timed
from before it was sent to after the server had taken it, so the check knows whether the
server saw the two presses of Submit within the double-click interval however busy the
machine is; where it may not have, or where the presses ended too late to be inside the wait
(a late press acts at once, and a second post then is the check's own doing), the row is
made again (at most four times). A display, Xvfb, xdotool, libXtst and openssl are needed:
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
from check_signing_pings_xvfb import FIRST_BUTTON, VIEWER_DIALOG, key, shown  # noqa: E402
from held_in_wait import DOUBLE_CLICK_S, Clicker, apart, form_window, in_silent_home, posts, sign_and_escape  # noqa: E402

# Where the added buttons and the field stand in the window (below the signature buttons).
FIELD, SUBMIT, SAVE = (48, 77), (28, 155), (23, 181)
SIGN = FIRST_BUTTON

def with_buttons(form, port):
    with open(form) as f:
        text = f.read()
    extra = ('<button sid="SUBMIT"><value>Submit</value><type>submit</type>'
             '<url><ae>http://127.0.0.1:%d/post</ae></url></button>\n'
             '<button sid="SAVE"><value>Save</value><type>save</type></button>\n</page>' % port)
    return text.replace("</page>", extra, 1)


def others(viewer_pid, main):
    """The viewer's shown windows other than its form's."""
    found = xdotool("search", "--onlyvisible", "--pid", viewer_pid).stdout.split()
    return [(w, xdotool("getwindowname", w).stdout.strip()) for w in found if w != main]


def run_pair(check, viewer, form_text, first, second, home, env):
    """One row; False when the row must be made again: its presses ended past the wait's
    first 4 s, or two presses of one button that the X server may have seen further apart
    than a double click (the machine too busy)."""
    name = "%s then %s" % (first[0], second[0])
    before = len(posts)
    with form_window(check, name, viewer, form_text, home, env) as (process, window):
        if not window:
            return True
        time.sleep(0.5)
        clicker = Clicker()
        try:
            began = sign_and_escape(check, name, window)
            if began is None:
                return True
            one = clicker.click(window, first[1])
            # Another click 0.3 s later; the same button's second press sooner, to make a
            # double click.
            time.sleep(0.15 if first == second else 0.3)
            two = clicker.click(window, second[1])
        finally:
            clicker.close()
        time.sleep(0.5)
        inside = time.monotonic() - began
        if inside >= INSIDE_S:
            # The machine was too busy for the presses to land inside the wait (5 s from Sign,
            # which the viewer takes after it was sent): the row missed its phase.
            print("%s: the presses ended %.1f s after Sign, past the wait's first %.1f s: the row is made again"
                  % (name, inside, INSIDE_S))
            return False
        check(len(posts) == before, "%s: nothing was posted inside the wait" % name)
        check(not others(process.pid, window), "%s: nothing was asked inside the wait: %s"
              % (name, others(process.pid, window)))
        # After the wait: each press in its turn, the one after a dialog once it is closed.
        # Two presses of one button within the double-click interval (by the X server's
        # clock) are a double click, which a button takes as one click. Where the server may
        # have seen them further apart (the machine too busy), the row did not make the
        # double click it is about, and is made again.
        pressed = [first, second]
        if first == second:
            shortest, longest = apart(one, two)
            if longest > DOUBLE_CLICK_S:
                print("%s: the presses were %.2f to %.2f s apart, maybe past the double-click interval: "
                      "the row is made again" % (name, shortest, longest))
                return False
            pressed = [first]
        for what, _ in pressed:
            if what == "Submit":
                posted = before + 1
                check(wait_for(lambda: len(posts) >= posted, 20, interval=0.1),
                      "%s: a Submit posted after the wait" % name)
                before = len(posts)
            elif what == "Save":
                asked = wait_for(lambda: others(process.pid, window), 15, interval=0.1)
                if check(asked, "%s: the Save asked for its file after the wait" % name):
                    time.sleep(0.5)
                    key(asked[0][0], "Escape")
                    check(wait_for(lambda: not others(process.pid, window), 5, interval=0.1),
                          "%s: Escape ends the Save's question" % name)
            elif what == "Sign":
                again = wait_for(lambda: shown(VIEWER_DIALOG), 15, interval=0.1)
                if check(again, "%s: the Sign opened its dialog after the wait" % name):
                    time.sleep(0.5)
                    key(again, "Escape")
                    check(wait_for(lambda: not shown(VIEWER_DIALOG), 5, interval=0.1),
                          "%s: Escape closes the dialog" % name)
        time.sleep(1.5)
        check(len(posts) == before, "%s: each Submit posted once (%d more)" % (name, len(posts) - before))
    return True


# How many times a row that missed its phase (presses past the wait, or a double click the
# machine left undecided) is made at most.
ROW_TRIES = 4
# The presses must have ended this long after Sign at most to be inside its 5 s wait.
INSIDE_S = 4.0


def inner(viewer, form):
    submit, save, sign, field = ("Submit", SUBMIT), ("Save", SAVE), ("Sign", SIGN), ("the field", FIELD)

    def rows(check, text, home, env):
        for first, second in ((submit, field), (submit, sign), (sign, submit), (save, field), (submit, submit)):
            tries = 1
            while not run_pair(check, viewer, text, first, second, home, env):
                tries += 1
                if not check(tries <= ROW_TRIES, "%s then %s: %d tries of the row all missed its phase"
                             % (first[0], second[0], ROW_TRIES)):
                    break
    return in_silent_home("tb_held_presses_", form, with_buttons, rows)


def main():
    return viewer_check_main(__file__, __doc__, inner, "tb_held_presses_run_", ("Xvfb", "xdotool", "openssl"), 300, 2)


if __name__ == "__main__":
    sys.exit(main())
