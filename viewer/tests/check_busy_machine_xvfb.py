#!/usr/bin/env python3
"""check_busy_machine_xvfb.py VIEWER: the checks under Xvfb that are most sensitive to
the machine's speed pass with every processor busy.

A busy loop runs on every processor (os.cpu_count(), at the ordinary priority) while three
checks run at once, each as CTest runs it, each on an X server of its own: the closes at each
tenth of an opening of a form read as a server's answer (check_read_close_xvfb.py with
TB_READ_CLOSE_TEMPORARY=1), presses held during a signing's wait and counted as posts
(check_held_presses_xvfb.py), and keys and clicks as fast as a person's
(check_keys_in_order_xvfb.py). Each must pass as it passes on an idle machine: a check that
judges a phase by what the viewer shows, and bounds its waits rather than timing them, does.
The loops end with the checks (and with this check, however it ends: each is started with
the parent-death signal), so the load costs the checks' own time on each processor and no
more.
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from private_session import SCALE, Checks, missing_tools  # noqa: E402

# The checks' own limits are what bound them; this only keeps a hung one from running on.
LIMIT_S = 400
PR_SET_PDEATHSIG = 1


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def busy_loops(count):
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"], preexec_fn=die_with_parent)
            for _ in range(count)]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    viewer = os.path.abspath(sys.argv[1])
    if missing_tools(("Xvfb", "xdotool", "import", "openssl")):
        return 1
    forms = os.path.join(HERE, "forms")
    checks = [
        ("closes at each tenth of an opening read as a server's answer",
         [os.path.join(HERE, "check_read_close_xvfb.py"), viewer], {"TB_READ_CLOSE_TEMPORARY": "1"}),
        ("presses held during a signing's wait",
         [os.path.join(HERE, "check_held_presses_xvfb.py"), viewer, os.path.join(forms, "signing_twice.xfdl")], {}),
        ("keys and clicks as fast as a person's", [os.path.join(HERE, "check_keys_in_order_xvfb.py"), viewer], {}),
    ]
    check = Checks()
    loops = busy_loops(os.cpu_count() or 2)
    started = time.monotonic()
    try:
        running = []
        for what, args, more in checks:
            p = subprocess.Popen([sys.executable] + args, env=dict(os.environ, **more), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, preexec_fn=die_with_parent)
            running.append((what, p))
        for what, p in running:
            try:
                out, _ = p.communicate(timeout=max(1.0, started + LIMIT_S * SCALE - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                out, _ = p.communicate()
                out += "\n(ended after %d s)" % (LIMIT_S * SCALE)
            if not check(p.returncode == 0, "%s, with %d processors busy: exit %d" % (what, len(loops), p.returncode)):
                print(out[-6000:])
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    print("the checks took %.0f s beside %d busy loops" % (time.monotonic() - started, len(loops)))
    return check.report()


if __name__ == "__main__":
    sys.exit(main())
