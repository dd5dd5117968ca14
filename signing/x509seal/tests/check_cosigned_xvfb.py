#!/usr/bin/env python3
"""check_cosigned_xvfb.py VIEWER FORM TITLE: a signed form one of whose signers is revoked,
opened in a real window under Xvfb as a person opens it. The viewer shows the form (xdotool
finds its window by TITLE) and tells the user that a signature does not hold: its check's
finding becomes the error form of a relaunched viewer, which is kept as it is written (the
watch of check_signed_xvfb.py) and read with xml.etree. Prints the error form's message and
Details, one line each ("message: ...", "details: ..."), and exits 0 when the user was told
that a signature is invalid or could not be verified. The user's stores, configuration and
list servers are the caller's (its environment, kept: only the home and the per-user folders
of the session are made private). A display, xvfb-run and xdotool are needed: without them
the check fails.
"""
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "scripts"))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "viewer", "tests"))
from private_session import (Checks, end_programs_of_this_run, missing_tools, private_home,  # noqa: E402
                             rerun_in_xvfb, stop, wait_for)
from check_signed_xvfb import INVALID, UNVERIFIED, Keeper, texts, windows  # noqa: E402


def inner(viewer, fixture, title):
    home = os.environ["HOME"]
    check = Checks()
    form = os.path.join(home, "cosigned.xfdl")
    shutil.copy(fixture, form)
    keeper = Keeper(home)
    proc = subprocess.Popen([viewer, form])
    try:
        shown = wait_for(lambda: windows(title) or proc.poll() is not None, 60)
        check(shown is not True and bool(shown), "the form is shown in its window")
        if proc.poll() is not None:
            print("the viewer ended (status %s)" % proc.returncode)
            return 1
        # The read and the viewer's check each wait for the silent list server once.
        kept = wait_for(lambda: list(keeper.kept), 60)
        check(bool(kept), "an error form was written for the user")
        if kept:
            label, history = texts(kept[0])
            print("message: %s" % label)
            print("details: %s" % history)
            check(INVALID in label or UNVERIFIED in label, "the error form's message: %r" % label)
        check(proc.poll() is None and bool(windows(title)), "the form stays shown")
    finally:
        keeper.stop()
        stop(proc)
        end_programs_of_this_run(("lumaview", "urlagent"))
    return check.report()


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--inner":
        return inner(*sys.argv[2:])
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    if missing_tools(("Xvfb", "xdotool")):
        return 1
    with private_home("viewer_cosigned_", platform="xcb") as (_, env):
        return rerun_in_xvfb(__file__, [os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]],
                             env, 240)


if __name__ == "__main__":
    sys.exit(main())
