#!/usr/bin/env python3
"""check_read_close_xvfb.py VIEWER: a form's opening ended every way a person ends it, and the
question about unsaved changes kept up until it is answered, in a real window under Xvfb.

Two forms are opened, each off the viewer's UI thread with its window up meanwhile and titled
by the file: one whose first page is small (one field; a second page of 230,000 fields makes
the file about 50 MB, so its opening is nearly all the file's read) and one whose first page
is large (5,000 fields of 2,400 characters on page 1, about 12 MB: the file's read ends early
and most of the opening is the making of the first page and its layout). With
TB_READ_CLOSE_TEMPORARY=1 every form is opened as a server's answer is (`-t`, a copy deleted
once read).

For each form the opening is first left to end: the window takes the form's title, and a
close (WM_DELETE_WINDOW, as a window manager sends it) ends the viewer. Then the window is
closed at each tenth of the time until the form shows: the viewer ends (at once while the file
is read; once the first page's making, which holds the UI thread, is over) and no window comes
back. The phase is what the viewer shows (the window titled by the form once it is shown): an
opening that shows the form before the moment came out quicker than the shortest seen, which
it shortens, and the close is tried again on another opening, within a limited time; the
viewer's end is waited for within bounds, never judged by a share of a time measured before. Keys typed during the opening and then a close keep what was typed: the window stays, and
once the form is shown the viewer asks whether to save the changes, with the window on the
screen (with the form whose first page is small, and with a first page of 20,001 fields of
2,400 characters, 51 MB). While that question is up, further closes (at once, 3 s later, and the close command
Alt+F4) are refused: the viewer stays at its question, and its Yes saves what was typed. The
same holds for a close after typing into the shown form, for a second form that File > Open
brings up in a viewer of its own, and for the question a form's cancel button asks. File > Open of the form whose first page is large in an
empty window, closed at several moments of its opening, ends the viewer and no window comes
back. File > Open reads the file off the window's thread as the command line does: with the
form whose first page is small the window says that it reads the file (titled by the file),
answers the window system's pings meanwhile, and a close then ends the viewer at once. SIGTERM during the read ends the viewer at once. In a build whose waits are scaled
(TB_WAIT_SCALE, the sanitizers' builds) every form has nine times fewer fields. A display, Xvfb, xdotool and libX11 are needed: without them the check fails.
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
from private_session import SCALE, Checks, has_ended, stop, viewer_check_main, wait_for, xdotool  # noqa: E402
from wm_ping import Pinger  # noqa: E402

TITLE = "Large form"
TEMPORARY = os.environ.get("TB_READ_CLOSE_TEMPORARY") == "1"
HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" '
        'version="6.5">\n<globalpage sid="global"><global sid="global"><formid><title>%s</title>'
        '</formid></global></globalpage>\n<page sid="PAGE1"><global sid="global"><label>%s</label>'
        '</global>\n' % (TITLE, TITLE))


# A build that runs slower (the sanitizers': SCALE above 1) gets forms nine times smaller: a
# read and a page's making take some ten times as long under either sanitizer, so that each
# opening then lasts about as long as in a plain build and has the same phases.
SIZE_DIVISOR = 1 if SCALE == 1 else 9


def scaled(fields):
    return max(1, int(fields // SIZE_DIVISOR))


def write_small_first_page(path, fields=230000):
    """A first page of one field, then a second page of many fields."""
    fields = scaled(fields)
    with open(path, "w") as f:
        f.write(HEAD)
        f.write('<field sid="NAME"><itemlocation><x>10</x><y>10</y><width>200</width></itemlocation>'
                '<value>v</value></field>\n</page>\n<page sid="PAGE2"><global sid="global"><label>Rest'
                '</label></global>\n')
        pad = "x" * 180
        for i in range(fields):
            f.write('<field sid="F%d"><value>%s</value></field>\n' % (i, pad))
        f.write("</page></XFDL>\n")


def write_large_first_page(path, fields=5000, length=2400):
    """A first page of many fields with long values, one under the other."""
    fields = scaled(fields)
    with open(path, "w") as f:
        f.write(HEAD)
        pad = "x" * length
        for i in range(fields):
            f.write('<field sid="F%d"><itemlocation><x>10</x><y>%d</y><width>200</width></itemlocation>'
                    '<value>%s</value></field>\n' % (i, 10 + 30 * i, pad))
        f.write("</page></XFDL>\n")


def windows_of(pid):
    """(id, title) of the process's shown windows."""
    return [(w, xdotool("getwindowname", w).stdout.strip())
            for w in xdotool("search", "--onlyvisible", "--pid", pid).stdout.split()]


def start(program, form, temporary=TEMPORARY):
    """The viewer on the form (on a copy it deletes, when temporary), its window, and the
    time the window showed."""
    args = [program]
    if temporary:
        copy = os.path.join(os.path.dirname(form), "tmp_copy_%d.xfdl" % time.monotonic_ns())
        shutil.copyfile(form, copy)
        args += ["-t", copy]
    else:
        args.append(form)
    p = subprocess.Popen(args)
    shown = wait_for(lambda: windows_of(p.pid), 30, interval=0.02)
    return p, (shown[0][0] if shown else None), time.monotonic()


def close(window):
    """Asks the window to close as a window manager does; False when it is gone."""
    try:
        Pinger(window).close()
        return True
    except RuntimeError:
        return False


def closed_and_watched(p, window, seconds):
    """Closes the window and watches the viewer for the seconds after: the seconds after
    the close when its windows were gone (or None), the titles of windows shown again after
    that, and the seconds after the close when it ended (or None: it runs on)."""
    closed = time.monotonic()
    close(window)
    gone, back, ended = None, [], None
    while time.monotonic() < closed + seconds:
        if p.poll() is not None:
            ended = time.monotonic() - closed
            break
        now = [t for _, t in windows_of(p.pid)]
        if gone is None and not now:
            gone = time.monotonic() - closed
        elif gone is not None:
            back += now
        time.sleep(0.02)
    return gone, back, ended


def form_shown(p):
    return [t for _, t in windows_of(p.pid)] == [TITLE]


def opening_length(check, program, form, name):
    """Opens the form and leaves the opening to end: (the time until the form shows, the
    time the viewer took to end after a close then), or None; a close afterwards ends the
    viewer."""
    p, window, shown = start(program, form)
    try:
        if not check(window, "the window shows while the %s is opened" % name):
            return None
        read = wait_for(lambda: form_shown(p), 120, interval=0.02)
        length = time.monotonic() - shown
        check(read, "the opening of the %s ends with the window titled by the form" % name)
        print("the %s took %.1f s to show" % (name, length))
        closed = time.monotonic()
        close(window)
        # A bound, not a judgement of speed: the viewer lets go of the whole form as it ends,
        # which a busy machine makes slow.
        ended = wait_for(lambda: p.poll() is not None, 60, interval=0.05)
        ending = time.monotonic() - closed
        check(ended, "a close after the %s is shown ends the viewer" % name)
        return length, ending
    finally:
        stop(p)


def wait_short_of_showing(p, since, seconds):
    """Waits until seconds after since, watching the form's window: the time the form
    showed when it did before, else None."""
    while time.monotonic() < since + seconds:
        if form_shown(p):
            return time.monotonic() - since
        time.sleep(0.01)
    return None


# How long the openings of one close may be tried again, at most, beyond the opening's length
# (scaled): each try is an opening cut short, so the retries end well before the check's limit.
RETRY_S = 60


def close_during_opening(check, program, form, name, length, share, at_once, ending):
    """Closes the window at share of the opening: the viewer ends, and no window comes back.
    at_once: the whole opening is the file's read, so the window goes and the viewer ends at
    once (no later than twice the time it took to end once the form was shown, and a second
    at least: a close that waited for the read would end it later); otherwise no later than
    the opening would have ended. length is a list holding the shortest opening seen. The
    phase is judged by what the viewer shows: an opening that came out quicker (the form
    shown before the moment, or at it) missed the phase, and it is measured again: the
    shortest opening seen shortens, and the close is tried again until it lands while the
    form is not shown yet, for a limited time."""
    what = "a close at %.0f%% of the opening of the %s" % (share * 100, name)
    limit = time.monotonic() + (RETRY_S + 10 * length[0]) * SCALE
    missed = 0
    while True:
        p, window, shown = start(program, form)
        if not window:
            break
        quicker = wait_short_of_showing(p, shown, share * length[0])
        if quicker is None and not form_shown(p):
            break  # the form is not shown yet: the close lands in the opening
        # Missed: the form showed before the moment, or as it came.
        missed += 1
        length[0] = min(length[0], quicker if quicker is not None else time.monotonic() - shown)
        stop(p)
        if time.monotonic() >= limit:
            check(False, "%s: the form is not shown yet at the close (%d openings within %d s all showed it "
                  "before the moment)" % (what, missed, (RETRY_S + 10 * length[0]) * SCALE))
            return
    if missed:
        print("%s: %d openings came out quicker, measured again (%.2f s)" % (what, missed, length[0]))
    try:
        if not check(window, "the window shows (%s)" % what):
            return
        # A bound on the watch, not a judgement: the viewer's end is what is watched for, and
        # the watch ends with it. The bound holds a slower opening than the shortest one seen
        # (a busy machine's), since the viewer ends once its first page is made.
        gone, back, ended = closed_and_watched(p, window, 3 * length[0] + 60.0 * SCALE)
        spent = "%.1f s" % ended if ended is not None else "runs on"
        if at_once:
            soon = max(1.0 * SCALE, 2 * ending)
            check(gone is not None and gone < soon or ended is not None and ended < soon,
                  "%s takes the window from the screen at once (within %.1f s)" % (what, soon))
            check(ended is not None and ended < soon, "%s ends the viewer at once (%s; within %.1f s)" % (what, spent, soon))
        else:
            check(ended is not None, "%s ends the viewer once the first page is made (%s)" % (what, spent))
        check(not back, "no window comes back after %s: %s" % (what, sorted(set(back))))
    finally:
        stop(p)


def question_window(p, window):
    found = [w for w, _ in windows_of(p.pid) if w != window]
    return found[0] if found else None


def question_kept(check, program, form, name, length, during):
    """Types "abc" (during the opening, or once the form is shown), closes: the question comes
    with the window on the screen. Further closes keep it up; its Yes saves what was typed."""
    p, window, shown = start(program, form, temporary=False)
    what = "typed %s the opening of the %s" % ("during" if during else "after", name)
    try:
        if not check(window, "the window shows (%s)" % what):
            return
        xdotool("windowfocus", window)
        if during:
            time.sleep(min(0.3, length / 4))
        else:
            check(wait_for(lambda: form_shown(p), length + 30, interval=0.05), "the form shows (%s)" % what)
            time.sleep(0.3)
            xdotool("windowfocus", window)
        xdotool("type", "--delay", "20", "abc")
        close(window)
        question = wait_for(lambda: question_window(p, window), length + 30, interval=0.05)
        if not check(question, "once shown, the viewer asks about what was %s: %s" % (what, windows_of(p.pid))):
            return
        # Further closes of the main window while the question is up: at once, 3 s later,
        # and the close command.
        check(close(window), "the window is there for a second close (%s)" % what)
        time.sleep(0.5)
        check(p.poll() is None and question_window(p, window),
              "a second close at once leaves the question up (%s)" % what)
        time.sleep(2.5)
        check(close(window), "the window is there for a third close (%s)" % what)
        time.sleep(0.5)
        check(p.poll() is None and question_window(p, window),
              "a second close 3 s later leaves the question up (%s)" % what)
        xdotool("windowfocus", window)
        xdotool("key", "alt+F4")
        time.sleep(0.5)
        question = question_window(p, window)
        check(p.poll() is None and question, "the close command leaves the question up (%s)" % what)
        check(window in [w for w, _ in windows_of(p.pid)],
              "the form's window stays on the screen under the question (%s)" % what)
        if not question:
            return
        # Yes (the default button) saves into the form's file, and the viewer ends.
        before = os.path.getmtime(form)
        xdotool("windowfocus", question)
        time.sleep(0.2)
        xdotool("key", "Return")
        check(wait_for(lambda: p.poll() is not None, 60, interval=0.1),
              "the question's Yes saves and ends the viewer (%s)" % what)
        with open(form, "rb") as f:
            saved = f.read()
        check(os.path.getmtime(form) != before and b"abc" in saved, "what was %s is saved" % what)
    finally:
        stop(p)


def open_through_dialog(p, window, path):
    """File > Open (ctrl+o) in the viewer's window, the form's path typed into the dialog;
    True once the dialog took it."""
    xdotool("windowfocus", window)
    xdotool("key", "ctrl+o")
    dialog = wait_for(lambda: question_window(p, window), 20, interval=0.05)
    if not dialog:
        return False
    xdotool("windowfocus", dialog)
    time.sleep(0.3)
    xdotool("type", "--delay", "5", path)
    xdotool("key", "Return")
    return bool(wait_for(lambda: not question_window(p, window), 20, interval=0.02))


# How many openings through File > Open one close is tried with at most.
OPEN_TRIES = 12


def close_during_open(check, program, form, name, shares):
    """File > Open of the form in an empty viewer, left to end, then closed at shares of the
    time until the form shows: the viewer ends and no window comes back. Open reads the file
    off the UI thread, then sets up and makes the page on it: a close is taken at once during
    the read, and once the page is made after it."""
    lengths = []
    runs = [(None, 0), (None, 0)] + [(share, attempt) for share in shares for attempt in range(OPEN_TRIES)]
    done = set()
    for share, attempt in runs:
        if share in done:
            continue
        what = ("File > Open of the %s" % name) if share is None else \
            ("a close at %.0f%% of File > Open of the %s" % (share * 100, name))
        p = subprocess.Popen([program])
        shown = wait_for(lambda: windows_of(p.pid), 30, interval=0.02)
        window = shown[0][0] if shown else None
        try:
            if not check(window, "the empty window shows (%s)" % what):
                continue
            time.sleep(0.3)
            if not check(open_through_dialog(p, window, form), "the Open dialog takes the path (%s)" % what):
                continue
            asked = time.monotonic()
            if share is None:
                check(wait_for(lambda: form_shown(p), 60, interval=0.02), "%s shows the form" % what)
                lengths.append(time.monotonic() - asked)
                print("%s took %.1f s" % (what, lengths[-1]))
                close(window)
                check(wait_for(lambda: p.poll() is not None, 60, interval=0.05), "a close after %s ends the viewer" % what)
                continue
            if not lengths:
                continue
            # An opening quicker than the shortest seen (the form shown before the moment, or
            # as it came) missed the phase: it shortens the shortest and is tried again.
            quicker = wait_short_of_showing(p, asked, share * min(lengths))
            if quicker is None and form_shown(p):
                quicker = time.monotonic() - asked
            if quicker is not None and attempt < OPEN_TRIES - 1:
                lengths.append(quicker)
                continue
            done.add(share)
            length = min(lengths)
            if not check(quicker is None, "the form is not shown yet at %s (%d openings all came out quicker)"
                         % (what, OPEN_TRIES)):
                continue
            gone, back, ended = closed_and_watched(p, window, 3 * length + 60.0 * SCALE)
            check(ended is not None, "%s ends the viewer" % what)
            check(not back, "no window comes back after %s: %s" % (what, sorted(set(back))))
        finally:
            stop(p)


def open_read_answers(check, program, form, name):
    """File > Open of the form in an empty viewer: the viewer says that it reads the file
    (its window titled by the file), the window answers the pings sent while it says so,
    and a close then ends the viewer at once, no window coming back."""
    what = "File > Open of the %s" % name
    reading = os.path.basename(form)
    p = subprocess.Popen([program])
    shown = wait_for(lambda: windows_of(p.pid), 30, interval=0.02)
    window = shown[0][0] if shown else None
    try:
        if not check(window, "the empty window shows (%s)" % what):
            return
        time.sleep(0.3)
        if not check(open_through_dialog(p, window, form), "the Open dialog takes the path (%s)" % what):
            return
        if not check(wait_for(lambda: [t for _, t in windows_of(p.pid)] == [reading], 10, interval=0.01),
                     "%s says that the file is read (the window titled by the file): %s" % (what, windows_of(p.pid))):
            return
        pinger = Pinger(window).start()
        try:
            # The pings are answered while the viewer still says that it reads.
            while [t for _, t in windows_of(p.pid)] == [reading] and pinger.answered() < 3:
                time.sleep(0.01)
            answered = pinger.answered()
            still = [t for _, t in windows_of(p.pid)] == [reading]
        finally:
            pinger.stop()
        check(still and answered >= 3, "the window answers during the read of %s (%d pings answered%s)"
              % (what, answered, "" if still else ", the read over"))
        if not check(still, "the read of %s lasts past the pings" % what):
            return
        gone, back, ended = closed_and_watched(p, window, 5.0 * SCALE)
        spent = "%.1f s" % ended if ended is not None else "runs on"
        check(ended is not None and ended < 1.0 * SCALE, "a close during the read of %s ends the viewer at once (%s)"
              % (what, spent))
        check(not back, "no window comes back after a close during the read of %s: %s" % (what, sorted(set(back))))
    finally:
        stop(p)


def second_form_question(check, program, first, second, name):
    """A second form opened through File > Open comes up in a viewer of its own; typed into
    and closed there, it asks, and further closes of its window leave the question up until
    its Yes saves."""
    p, window, _ = start(program, first, temporary=False)
    other = None
    try:
        if not check(window and wait_for(lambda: form_shown(p), 60, interval=0.05), "the first form shows"):
            return
        if not check(open_through_dialog(p, window, second), "the Open dialog takes the second form"):
            return
        found = wait_for(lambda: [w for w in xdotool("search", "--onlyvisible", "--name", "^%s$" % SECOND).stdout.split()],
                         60, interval=0.05)
        if not check(found, "the second form shows in a window of its own"):
            return
        win = found[0]
        other = int(xdotool("getwindowpid", win).stdout.strip() or 0)
        if not check(other and other != p.pid, "the second form's window is another viewer's"):
            return
        time.sleep(0.3)
        xdotool("windowfocus", win)
        xdotool("type", "--delay", "20", "abc")
        close(win)
        asks = lambda: [w for w in xdotool("search", "--onlyvisible", "--pid", other).stdout.split() if w != win]
        if not check(wait_for(asks, 20, interval=0.05), "the second form's viewer asks about what was typed"):
            return
        before = os.path.getmtime(second)
        for when in ("at once", "3 s later"):
            check(close(win), "the second form's window is there for a close %s" % when)
            time.sleep(0.5 if when == "at once" else 3.0)
            check(not has_ended(other) and asks(), "a further close %s leaves the second form's question up" % when)
        question = asks()
        if not question:
            return
        xdotool("windowfocus", question[0])
        time.sleep(0.2)
        xdotool("key", "Return")
        check(wait_for(lambda: has_ended(other), 60, interval=0.1), "the second form's Yes saves and ends its viewer")
        with open(second, "rb") as f:
            check(os.path.getmtime(second) != before and b"abc" in f.read(), "what was typed into the second form is saved")
    finally:
        if other and not has_ended(other):
            os.kill(other, 15)
        stop(p)


SECOND = "Second form"
CANCELLED = "Cancelled form"


def cancel_button_question(check, program, form):
    """Typed into, the form's cancel button asks about the changes; further closes of the
    window leave the question up until its Yes saves, and the cancel then ends the viewer."""
    p, window, _ = start(program, form, temporary=False)
    try:
        if not check(window and wait_for(lambda: [t for _, t in windows_of(p.pid)] == [CANCELLED], 60, interval=0.05),
                     "the form with a cancel button shows"):
            return
        time.sleep(0.3)
        xdotool("windowfocus", window)
        xdotool("type", "--delay", "20", "abc")
        xdotool("key", "Tab")
        time.sleep(0.2)
        xdotool("key", "space")
        question = wait_for(lambda: question_window(p, window), 20, interval=0.05)
        if not check(question, "the cancel button asks about what was typed"):
            return
        before = os.path.getmtime(form)
        for when in ("at once", "3 s later"):
            check(close(window), "the window is there for a close %s under the cancel's question" % when)
            time.sleep(0.5 if when == "at once" else 3.0)
            check(p.poll() is None and question_window(p, window),
                  "a close %s leaves the cancel button's question up" % when)
        question = question_window(p, window)
        if not question:
            return
        xdotool("windowfocus", question)
        time.sleep(0.2)
        xdotool("key", "Return")
        check(wait_for(lambda: p.poll() is not None, 60, interval=0.1), "the cancel's Yes saves and ends the viewer")
        with open(form, "rb") as f:
            check(os.path.getmtime(form) != before and b"abc" in f.read(), "what was typed before the cancel is saved")
    finally:
        stop(p)


def inner(program):
    check = Checks()
    home = os.environ["HOME"]
    forms = [("form whose first page is small", os.path.join(home, "small_first.xfdl"), write_small_first_page, True),
             ("form whose first page is large", os.path.join(home, "large_first.xfdl"), write_large_first_page, False)]
    for name, path, write, at_once in forms:
        write(path)
        print("%s: %d MB" % (name, os.path.getsize(path) // 1000000))
    print("opened as a server's answer (-t)" if TEMPORARY else "opened from the command line")

    # Every form, a close at each tenth of its opening.
    lengths = {}
    for name, path, _, at_once in forms:
        # The shorter of two openings: the first of a run may be slower (caches are cold).
        measured = [opening_length(check, program, path, name) for _ in range(2)]
        if None in measured:
            continue
        shortest = [min(m[0] for m in measured)]
        ending = max(m[1] for m in measured)
        for tenth in range(10):
            close_during_opening(check, program, path, name, shortest, tenth / 10, at_once, ending)
        lengths[name] = shortest[0]

    # The question about what was typed stays up until it is answered: with the form whose
    # first page is small, and with a first page of 20,001 fields of 2,400 characters (51 MB).
    if not TEMPORARY:
        largest = os.path.join(home, "largest_first.xfdl")
        questioned = [(forms[0][0], forms[0][1], forms[0][2], lengths.get(forms[0][0])),
                      ("form whose first page holds 20,001 fields", largest,
                       lambda path: write_large_first_page(path, fields=20001), None)]
        for name, path, write, length in questioned:
            write(path)
            if length is None:
                measured = opening_length(check, program, path, name)
                length = measured[0] if measured else None
            if length is None:
                continue
            for during in (True, False):
                write(path)
                question_kept(check, program, path, name, length, during)

    # File > Open: the opening of a form in an empty window closed at several moments, and
    # the question of a second form's own viewer.
    if not TEMPORARY:
        close_during_open(check, program, forms[1][1], forms[1][0], (0.3, 0.6, 0.9))
        open_read_answers(check, program, forms[0][1], forms[0][0])
        second = os.path.join(home, "second.xfdl")
        with open(second, "w") as f:
            f.write(HEAD.replace(TITLE, SECOND) + '<field sid="F"><itemlocation><x>10</x><y>10</y><width>200</width>'
                    '</itemlocation><value>v</value></field>\n</page></XFDL>\n')
        first = os.path.join(home, "first.xfdl")
        write_small_first_page(first, fields=1000)
        second_form_question(check, program, first, second, forms[0][0])
        cancelled = os.path.join(home, "cancelled.xfdl")
        with open(cancelled, "w") as f:
            f.write(HEAD.replace(TITLE, CANCELLED) + '<field sid="F"><itemlocation><x>10</x><y>10</y><width>200</width>'
                    '</itemlocation><value>v</value></field>\n<button sid="CANCEL"><itemlocation><x>10</x><y>50</y>'
                    '</itemlocation><value>Cancel</value><type>cancel</type></button>\n</page></XFDL>\n')
        cancel_button_question(check, program, cancelled)

    # SIGTERM during the read.
    name, path = forms[0][0], forms[0][1]
    p, window, shown = start(program, path)
    try:
        if check(window, "the window shows (SIGTERM during the read)"):
            time.sleep(min(0.3, lengths.get(name, 1.0) / 4))
            p.terminate()
            check(wait_for(lambda: p.poll() is not None, 3, interval=0.05), "SIGTERM during the read ends the viewer")
    finally:
        stop(p)
    return check.report()


if __name__ == "__main__":
    sys.exit(viewer_check_main(__file__, __doc__, inner, "tb_read_close_", ("Xvfb", "xdotool"), 280))
