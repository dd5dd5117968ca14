#!/usr/bin/env python3
"""check_plugin_xvfb.py PLUGHOST PLUGIN FORM TITLE: the staged plug-in with the real viewer
under Xvfb.

The test host loads the plug-in with a window of its own (640x480) and streams it the form;
the plug-in starts the installation's viewer embedded in that window. xwininfo -tree on the
host's window shows, inside it, a viewable window of the viewer's process (its _NET_WM_PID,
read with xprop) named by the form's title, at the host window's top left corner and of its
size. A resize through the
host (NPP_SetWindow with 800x600) is seen in the viewer window's geometry. Destroy ends the
viewer on its own, the host ends within a bounded time, and the download is gone. A second
host's viewer, shown inside its window, ends on SIGTERM within a minute. Waits
scale with TB_WAIT_SCALE (sanitizer builds). Xvfb, xwininfo and xprop are needed:
without them the check fails.
"""
import glob
import json
import os
import re
import signal
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from private_session import (SCALE, Checks, children_of, has_ended, missing_tools, private_home,  # noqa: E402
                             rerun_in_xvfb, stop, wait_for)

check = Checks()


def log_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


TREE_LINE = re.compile(r'^(\s+)(0x[0-9a-f]+) (?:"(.*?)"|\(has no name\)): .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)'
                       r"\s+\+-?\d+\+-?\d+\s*$")


def windows_inside(host):
    """(indent, id, name, width, height, x, y) of each window under host, by xwininfo -tree."""
    r = subprocess.run(["xwininfo", "-tree", "-id", str(host)], capture_output=True, text=True)
    out = []
    for line in r.stdout.splitlines():
        m = TREE_LINE.match(line)
        if m:
            out.append((len(m.group(1)), m.group(2), m.group(3), int(m.group(4)), int(m.group(5)),
                        int(m.group(6)), int(m.group(7))))
    return out


def window_pid(window):
    r = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], capture_output=True, text=True)
    m = re.search(r"=\s*(\d+)", r.stdout)
    return int(m.group(1)) if m else None


def viewer_window(host, viewer_pid):
    """The viewer's window directly inside the host's: (id, name, width, height, x, y)."""
    inside = windows_inside(host)
    if not inside:
        return None
    top = min(w[0] for w in inside)
    for indent, window, name, width, height, x, y in inside:
        if indent == top and window_pid(window) == viewer_pid:
            return window, name, width, height, x, y
    return None


def viewable(window):
    r = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True)
    return "Map State: IsViewable" in r.stdout


def start_host(plughost, plugin, form, calls, env):
    """Starts the test host on the form; (host, host's window, viewer) once the viewer has
    taken the form, else (host, None, None) after a failed check."""
    host = subprocess.Popen([plughost, "--plugin", plugin, "--file", form, "--window", "--control", "--log", calls],
                            stdin=subprocess.PIPE, env=env)
    # The plug-in answers when the viewer has loaded the form (up to a minute a step).
    ready = wait_for(lambda: host.poll() is not None or
                     any(c["call"] == "host:Ready" for c in log_lines(calls)), 180)
    lines = log_lines(calls)
    if not check(ready and host.poll() is None, "the host handed the form over and waits: %r" % lines):
        return host, None, None
    window = [c["id"] for c in lines if c["call"] == "host:Window"]
    if not check(window and window[0] != 0, "the host opened its window: %r" % lines):
        return host, None, None
    check(any(c["call"] == "Status" and "Form Ready" in (c["text"] or "") for c in lines), "Form Ready shown: %r" % lines)
    viewers = children_of(host.pid, "lumaview")
    if not check(len(viewers) == 1, "one viewer started by the host: %r" % viewers):
        return host, None, None
    return host, window[0], viewers[0]


def shown_inside(host_window, viewer, title, width, height):
    """Waits for the viewer's window inside the host's at width x height +0+0, checks it
    and that it is shown; True when it is."""
    seen = wait_for(lambda: (lambda v: v if v and v[1:] == (title, width, height, 0, 0) else None)(
        viewer_window(host_window, viewer)), 60)
    last = viewer_window(host_window, viewer)
    tree = subprocess.run(["xwininfo", "-tree", "-id", str(host_window)], capture_output=True, text=True).stdout
    if not check(seen, "the viewer's window %r inside the host's at %dx%d+0+0: %r\n%s" % (title, width, height, last, tree)):
        return False
    print("host window %s at %dx%d:%s" % (host_window, width, height, tree))
    return check(viewable(seen[0]), "the viewer's window %s is shown" % seen[0])


def destroy(host, logs, what):
    """Destroys the plug-in's instance through the host and checks that the host ends and
    that no viewer had to be stopped."""
    host.stdin.write(b"destroy\n")
    host.stdin.close()
    try:
        code = host.wait(timeout=60 * SCALE)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "%s: the host ended after Destroy: %r" % (what, code))
    with open(os.path.join(logs, "plughost.log"), encoding="utf-8", errors="replace") as f:
        trace = f.read()
    check("did not end in time" not in trace, "%s: the viewer ended on its own, not stopped:\n%s" % (what, trace))


def inner(plughost, plugin, form, title):
    home = os.environ["HOME"]
    logs = os.path.join(home, "logs")
    os.mkdir(logs, 0o700)
    with open(os.path.join(logs, "plughost.qvl"), "w") as f:
        f.write("on\n")
    env = dict(os.environ, TAMBERLY_LOG_DIR=logs)

    # The viewer inside the host's window follows its size; Destroy ends it.
    calls = os.path.join(home, "calls.jsonl")
    host, host_window, viewer = start_host(plughost, plugin, form, calls, env)
    try:
        if not viewer:
            return
        shown_inside(host_window, viewer, title, 640, 480)
        host.stdin.write(b"resize 800 600\n")
        host.stdin.flush()
        shown_inside(host_window, viewer, title, 800, 600)
        destroy(host, logs, "Destroy")
        lines = log_lines(calls)
        check(any(c["call"] == "host:NPP_Destroy" and c["result"] == 0 for c in lines), "NPP_Destroy succeeded")
        check(not os.path.exists("/proc/%d" % viewer), "the viewer ended")
        check(not glob.glob(os.path.join(home, "ZLK*")), "the download is deleted")
    finally:
        stop(host)

    # SIGTERM ends the viewer inside the host's window on its own (a quit would be refused
    # by that window, which is no longer top-level).
    os.unlink(os.path.join(logs, "plughost.log"))
    calls = os.path.join(home, "calls-sigterm.jsonl")
    host, host_window, viewer = start_host(plughost, plugin, form, calls, env)
    try:
        if not viewer or not shown_inside(host_window, viewer, title, 640, 480):
            return
        os.kill(viewer, signal.SIGTERM)
        check(wait_for(lambda: has_ended(viewer), 60), "the viewer inside the host's window ended on SIGTERM")
        destroy(host, logs, "SIGTERM")
    finally:
        stop(host)


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--inner":
        inner(*sys.argv[2:6])
        return check.status()
    if missing_tools(("Xvfb", "xwininfo", "xprop")):
        return 1
    with private_home("plugin_xvfb_", platform="xcb") as (_, env):
        env.pop("TAMBERLY_PLUGIN_VIEWER", None)
        return rerun_in_xvfb(__file__, sys.argv[1:5], env, 420)


if __name__ == "__main__":
    sys.exit(main())
