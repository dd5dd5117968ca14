#!/usr/bin/env python3
"""check_plugin_xvfb.py PLUGHOST PLUGIN FORM TITLE: the staged plug-in with the real viewer
under Xvfb.

The test host loads the plug-in with a window of its own (640x480) and streams it the form;
the plug-in starts the installation's viewer embedded in that window. xwininfo -tree on the
host's window shows, inside it, a viewable window of the viewer's process (its _NET_WM_PID,
read with xprop) named by the form's title, at the host window's top left corner and of its
size. A resize through the
host (NPP_SetWindow with 800x600) is seen in the viewer window's geometry. Destroy ends the
viewer on its own, the host ends within a bounded time, and the download is gone. Waits
scale with TB_WAIT_SCALE (sanitizer builds). xvfb-run, xwininfo and xprop are needed:
without them the check fails.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SCALE = max(1, int(os.environ.get("TB_WAIT_SCALE", "1")))
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds * SCALE
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(0.2)


def log_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def children_of(pid, name):
    """The processes started by pid whose program is named name."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid and os.path.basename(os.readlink("/proc/%s/exe" % entry)) == name:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return found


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


def inner(plughost, plugin, form, title):
    home = os.environ["HOME"]
    calls = os.path.join(home, "calls.jsonl")
    logs = os.path.join(home, "logs")
    os.mkdir(logs, 0o700)
    with open(os.path.join(logs, "plughost.qvl"), "w") as f:
        f.write("on\n")
    env = dict(os.environ, TAMBERLY_LOG_DIR=logs)
    host = subprocess.Popen([plughost, "--plugin", plugin, "--file", form, "--window", "--control", "--log", calls],
                            stdin=subprocess.PIPE, env=env)
    try:
        # The plug-in answers when the viewer has loaded the form (up to a minute a step).
        ready = wait_for(lambda: host.poll() is not None or
                         any(c["call"] == "host:Ready" for c in log_lines(calls)), 180)
        lines = log_lines(calls)
        if not check(ready and host.poll() is None, "the host handed the form over and waits: %r" % lines):
            return
        window = [c["id"] for c in lines if c["call"] == "host:Window"]
        if not check(window and window[0] != 0, "the host opened its window: %r" % lines):
            return
        host_window = window[0]
        check(any(c["call"] == "Status" and "Form Ready" in (c["text"] or "") for c in lines), "Form Ready shown: %r" % lines)
        viewers = children_of(host.pid, "lumaview")
        if not check(len(viewers) == 1, "one viewer started by the host: %r" % viewers):
            return
        viewer = viewers[0]

        for width, height, command in ((640, 480, None), (800, 600, b"resize 800 600\n")):
            if command:
                host.stdin.write(command)
                host.stdin.flush()
            seen = wait_for(lambda: (lambda v: v if v and v[1:] == (title, width, height, 0, 0) else None)(
                viewer_window(host_window, viewer)), 60)
            last = viewer_window(host_window, viewer)
            tree = subprocess.run(["xwininfo", "-tree", "-id", str(host_window)], capture_output=True,
                                  text=True).stdout
            if check(seen, "the viewer's window %r inside the host's at %dx%d+0+0: %r\n%s" % (title, width, height, last, tree)):
                check(viewable(seen[0]), "the viewer's window %s is shown" % seen[0])
                print("host window %s at %dx%d:%s" % (host_window, width, height, tree))

        host.stdin.write(b"destroy\n")
        host.stdin.close()
        try:
            code = host.wait(timeout=60 * SCALE)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "the host ended after Destroy: %r" % code)
        lines = log_lines(calls)
        check(any(c["call"] == "host:NPP_Destroy" and c["result"] == 0 for c in lines), "NPP_Destroy succeeded")
        check(not os.path.exists("/proc/%d" % viewer), "the viewer ended")
        with open(os.path.join(logs, "plughost.log"), encoding="utf-8", errors="replace") as f:
            trace = f.read()
        check("did not end in time" not in trace, "the viewer ended on Close, not stopped:\n" + trace)
        check(not glob.glob(os.path.join(home, "ZLK*")), "the download is deleted")
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--inner":
        inner(*sys.argv[2:6])
        return 1 if failures else 0
    plughost, plugin, form, title = sys.argv[1:5]
    for tool in ("xvfb-run", "xwininfo", "xprop"):
        if not shutil.which(tool):
            print("%s is missing (scripts/install-deps.sh)" % tool)
            return 1
    home = tempfile.mkdtemp(prefix="plugin_xvfb_")
    try:
        run = os.path.join(home, "run")
        os.mkdir(run, 0o700)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/share", XDG_CONFIG_HOME=home + "/config",
                   XDG_STATE_HOME=home + "/state", XDG_RUNTIME_DIR=run, TMPDIR=home, QT_QPA_PLATFORM="xcb")
        env.pop("TAMBERLY_PLUGIN_VIEWER", None)
        r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable,
                            os.path.abspath(__file__), "--inner", plughost, plugin, form, title],
                           env=env, timeout=420 * SCALE)
        return r.returncode
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
