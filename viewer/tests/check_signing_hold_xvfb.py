#!/usr/bin/env python3
"""check_signing_hold_xvfb.py VIEWER FORM: while a signing waits for a silent list server in a
real window under Xvfb, with its dialog closed during the wait, nothing the person does acts
on the form before the wait is over, and the window answers every _NET_WM_PING (wm_ping.py).

In a private home with the test PKI whose only signer is one under a silent list server, the
viewer opens FORM (two signature buttons, checkCRLDistributionPoints on) and the person, with
xdotool, presses the first signature's button and Sign (the listing waits 5 s), closes the
dialog with Escape, then saves (ctrl+s) and presses the signature's button again. Until the
wait is over the file is not written and no second signing dialog shows; after it, the save
and the press are carried out in their turn (the file is written, the dialog shows, and its
Escape closes it), and no error form is started. A display, xvfb-run, xdotool and libX11 are
needed: without them the check fails.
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
from private_session import Checks, end_programs_of_this_run, private_home, viewer_check_main  # noqa: E402
from private_session import programs_of_this_run, stop, wait_for, xdotool  # noqa: E402
from wm_ping import Pinger  # noqa: E402
from check_signing_pings_xvfb import ANSWERS_WITHIN, FIRST_BUTTON, TITLE, VIEWER_DIALOG  # noqa: E402
from check_signing_pings_xvfb import key, prepare, shown  # noqa: E402


def error_forms():
    """The viewers this run started on an error form (their command lines name -error): other
    tests running beside this one start error forms of their own."""
    found = 0
    for pid in programs_of_this_run(["lumaview"]):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if b"-error" in words:
            found += 1
    return found


def inner(viewer, form):
    check = Checks()
    try:
        with private_home("tb_signing_hold_", platform="xcb") as (home, env):
            server, more = prepare(home, "silent")
            env = dict(env, **more)
            target = os.path.join(home, "form.xfdl")
            shutil.copy(form, target)
            written = os.stat(target).st_mtime_ns
            process = subprocess.Popen([viewer, target], env=env)
            pinger = None
            try:
                window = wait_for(lambda: shown(TITLE), 30)
                if not check(window, "the form's window is shown"):
                    return check.report()
                pinger = Pinger(window).start()
                time.sleep(0.5)

                def press(where):
                    xdotool("mousemove", "--window", window, where[0], where[1], "click", "1")

                press(FIRST_BUTTON)
                dialog = wait_for(lambda: shown(VIEWER_DIALOG), 20, interval=0.05)
                if not check(dialog, "the signing dialog shows"):
                    return check.report()
                # The dialog fills in once the signature is checked (nothing signed yet: at once).
                time.sleep(1.0)
                pinger.reset()
                began = time.monotonic()
                key(shown(VIEWER_DIALOG), "alt+s")  # Sign: the listing waits for the silent list
                time.sleep(0.5)
                key(shown(VIEWER_DIALOG) or dialog, "Escape")
                check(wait_for(lambda: not shown(VIEWER_DIALOG), 3, interval=0.05),
                      "Escape closes the dialog during the wait")
                key(window, "ctrl+s")
                time.sleep(0.2)
                press(FIRST_BUTTON)
                # Inside the wait: nothing was saved and no second ceremony started.
                time.sleep(1.5)
                inside = time.monotonic() - began
                check(inside < 4.5, "the steps were taken inside the wait (%.1f s)" % inside)
                check(os.stat(target).st_mtime_ns == written, "ctrl+s did not save inside the wait")
                check(not shown(VIEWER_DIALOG), "no second signing dialog inside the first's wait")
                # After the wait: the save and the press in their turn.
                check(wait_for(lambda: os.stat(target).st_mtime_ns != written, 15, interval=0.1),
                      "the save was carried out after the wait")
                again = wait_for(lambda: shown(VIEWER_DIALOG), 15, interval=0.05)
                check(again, "the press was carried out after the wait")
                if again:
                    time.sleep(0.3)
                    key(again, "Escape")
                    check(wait_for(lambda: not shown(VIEWER_DIALOG), 3, interval=0.05), "its Escape closes it")
                time.sleep(6)  # its check runs out
                longest = pinger.longest()
                print("the longest ping: %.0f ms" % (longest * 1000))
                check(longest < ANSWERS_WITHIN, "the window answers within %.0f ms (the longest %.0f ms)"
                      % (ANSWERS_WITHIN * 1000, longest * 1000))
                with open(target, encoding="utf-8", errors="replace") as f:
                    check("<pagehashes>" not in f.read(), "no half-made signature was saved")
                if not check(error_forms() == 0, "no error form was started"):
                    for w in xdotool("search", "--onlyvisible", "--name", ".").stdout.split():
                        print("shown:", xdotool("getwindowname", w).stdout.strip())
                # Ended as at a logout while a signing dialog is up: no error form outlives it.
                press(FIRST_BUTTON)
                if check(wait_for(lambda: shown(VIEWER_DIALOG), 15, interval=0.05), "the dialog shows again"):
                    process.terminate()
                    check(wait_for(lambda: process.poll() is not None, 10, interval=0.05), "SIGTERM ends the viewer")
                    time.sleep(1.0)
                    check(error_forms() == 0, "no error form outlives a viewer ended by SIGTERM")
            finally:
                if pinger:
                    pinger.stop()
                stop(process)
                stop(server)
    finally:
        end_programs_of_this_run(("lumaview",))
    return check.report()


def main():
    return viewer_check_main(__file__, __doc__, inner, "tb_signing_hold_run_", ("Xvfb", "xdotool", "openssl"), 120, 2)


if __name__ == "__main__":
    sys.exit(main())
