#!/usr/bin/env python3
"""check_signing_pings_xvfb.py VIEWER FORM: a person signs in a real window under Xvfb while
the signer's revocation list server is silent, slow (4 s) or answers at once, and a
_NET_WM_PING goes to the form's window every 100 ms (wm_ping.py): the window answers each
ping within 200 ms throughout.

For each kind of server, in a private home with the test PKI (make_signing_pki.py) whose
only signer is one under that server's list (listed_signer.py), the viewer opens FORM (two
signature buttons, checkCRLDistributionPoints on) and the person, with xdotool:
  - presses the first signature's button, Sign, types the key's password, and OK: the
    form is signed;
  - presses the second button and signs again (a change after which the first signature
    is checked anew);
  - presses the first button again after the change and closes its dialog;
  - saves the form (ctrl+s) and checks the saved file holds both signatures;
  - opens the saved form again and, while its signatures are checked, closes the window
    (WM_DELETE_WINDOW, as a window manager sends it): the viewer ends.
A display, xvfb-run, xdotool and libX11 are needed: without them the check fails.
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
from private_session import SCALE, has_ended, stop, wait_for, xdotool  # noqa: E402
from wm_ping import Pinger  # noqa: E402

PASSWORD = "viewer-secret"
# A person's limit of a frozen window. A build under a sanitizer runs the window's own work
# several times slower (and its suite shares the machine): there the limit is 2 s, still
# well below the wait of a silent or slow list (5 s, 4 s) that a frozen window shows.
ANSWERS_WITHIN = 0.2 if SCALE == 1 else 2.0
TITLE = "Signing twice"
# Where the form's buttons stand in its window (the page's first items, at 100 %).
FIRST_BUTTON, SECOND_BUTTON = (22, 103), (39, 129)
SIGNER = "Listed Signer"
# The key's password is asked in a dialog named by the signer (the one identity of the
# store is taken without a choice).
VIEWER_DIALOG, PASSWORD_DIALOG = "Digital Signature Viewer", SIGNER


def shown(title):
    found = xdotool("search", "--onlyvisible", "--name", "^%s$" % title).stdout.split()
    return found[0] if found else None


def key(window, *keys):
    """Keys typed into the window, as a person types them (no window manager runs: the
    window is given the focus directly)."""
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "--clearmodifiers", *keys)


def prepare(home, kind):
    """The private home's PKI, its signer under a list server of the kind, and the viewer's
    preferences; (server process, environment additions)."""
    app = os.path.join(home, "appdata")
    subprocess.run([sys.executable, os.path.join(HERE, "make_signing_pki.py"), home + "/work", app, PASSWORD],
                   check=True)
    # The signer under the list server is the only one to choose.
    os.remove(os.path.join(app, "tamberly", "certificates", "MY", "signer.p12"))
    served = os.path.join(home, "served")
    os.makedirs(served)
    server = subprocess.Popen([sys.executable, "-B", os.path.join(HERE, "listed_signer.py"), "serve", served, kind],
                              stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    subprocess.run([sys.executable, "-B", os.path.join(HERE, "listed_signer.py"), "issue", home + "/work", app,
                    PASSWORD, SIGNER, "http://127.0.0.1:%d/root.crl" % port, served + "/root.crl"],
                   check=True)
    prefs = os.path.join(app, "Tamberly", "Viewer 6.5", "prefs")
    os.makedirs(prefs)
    with open(os.path.join(prefs, "prefs.config"), "w") as f:
        f.write("checkCRLDistributionPoints = on\n")
    return server, {"TAMBERLY_APPDATA_DIR": app}


def requests(home):
    try:
        with open(os.path.join(home, "served.log")) as f:
            return f.read().count("\n")
    except OSError:
        return 0


def run_kind(check, viewer, form, kind, home, env):
    server, more = prepare(home, kind)
    env = dict(env, **more)
    target = os.path.join(home, "form.xfdl")
    shutil.copy(form, target)
    process = subprocess.Popen([viewer, target], env=env)
    pinger = None
    try:
        window = wait_for(lambda: shown(TITLE), 30)
        if not check(window, "%s: the form's window is shown" % kind):
            return
        pinger = Pinger(window).start()
        time.sleep(0.5)
        check(pinger.answered() > 0, "%s: the window answers pings before anything is pressed" % kind)

        def step(what, action, done, seconds=30):
            """Runs action and waits for done; the pings' longest wait meanwhile is checked."""
            pinger.reset()
            began = time.monotonic()
            action()
            ok = wait_for(done, seconds, interval=0.05)
            took = time.monotonic() - began
            longest = pinger.longest()
            print("%s: %s: %.1f s, the longest ping %.0f ms" % (kind, what, took, longest * 1000))
            check(ok, "%s: %s" % (kind, what))
            check(longest < ANSWERS_WITHIN, "%s: the window answers within %.0f ms while: %s (the longest %.0f ms)"
                  % (kind, ANSWERS_WITHIN * 1000, what, longest * 1000))
            return ok

        def press(where):
            xdotool("mousemove", "--window", window, where[0], where[1], "click", "1")

        def sign(where, what):
            if not step(what + ": the button pressed", lambda: press(where), lambda: shown(VIEWER_DIALOG)):
                return False
            if not step(what + ": Sign", lambda: key(shown(VIEWER_DIALOG), "alt+s"), lambda: shown(PASSWORD_DIALOG)):
                return False
            def password():
                d = shown(PASSWORD_DIALOG)
                xdotool("windowfocus", "--sync", d)
                xdotool("type", PASSWORD)
                key(d, "Return")
            if not step(what + ": the password given", password,
                        lambda: not shown(PASSWORD_DIALOG) and shown(VIEWER_DIALOG), seconds=40):
                return False
            return step(what + ": OK", lambda: key(shown(VIEWER_DIALOG), "Return"), lambda: not shown(VIEWER_DIALOG))

        asked = requests(home)
        if not sign(FIRST_BUTTON, "signing"):
            return
        check(requests(home) - asked == 1, "%s: one signing asks the signer's list once (%d)"
              % (kind, requests(home) - asked))
        if not sign(SECOND_BUTTON, "a further signature"):
            return
        step("the first button pressed after the change", lambda: press(FIRST_BUTTON), lambda: shown(VIEWER_DIALOG))
        # The dialog shows at once; its OK closes it (when the check is still going, too).
        step("its dialog closed", lambda: key(shown(VIEWER_DIALOG), "Escape"), lambda: not shown(VIEWER_DIALOG))
        # The check the press started runs on (up to a list's wait) with the window answering.
        step("the check after the change runs out", lambda: time.sleep(6), lambda: True)
        def saved():
            with open(target, encoding="utf-8", errors="replace") as f:
                text = f.read()
            return 'sid="SIGFIRST"' in text and 'sid="SIGSECOND"' in text
        check(not saved(), "%s: the form is not saved before ctrl+s" % kind)
        step("saving", lambda: key(window, "ctrl+s"), saved)
        # The signed form opened again and its window closed while its signatures are
        # checked: the viewer ends.
        pinger.stop()
        pinger = None
        stop(process)
        process = subprocess.Popen([viewer, target], env=env)
        window = wait_for(lambda: shown(TITLE), 30, interval=0.05)
        if not check(window, "%s: the signed form's window is shown" % kind):
            return
        pinger = Pinger(window).start()
        time.sleep(0.3)
        began = time.monotonic()
        pinger.close()
        ended = wait_for(lambda: process.poll() is not None, 12, interval=0.05)
        took = time.monotonic() - began
        print("%s: the window closed while the signed form is checked: the viewer ended after %.1f s" % (kind, took))
        check(ended, "%s: a close during the wait closes the window" % kind)
    finally:
        if pinger:
            pinger.stop()
        stop(process)
        stop(server)


def inner(viewer, form):
    check = Checks()
    try:
        for kind in ("silent", "after:4", "answering"):
            with private_home("tb_signing_pings_", platform="xcb") as (home, env):
                run_kind(check, viewer, form, kind, home, env)
    finally:
        end_programs_of_this_run(("lumaview",))
    return check.report()


def main():
    return viewer_check_main(__file__, __doc__, inner, "tb_signing_pings_run_", ("Xvfb", "xdotool", "openssl"), 270, 2)


if __name__ == "__main__":
    sys.exit(main())
