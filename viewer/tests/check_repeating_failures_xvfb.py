#!/usr/bin/env python3
"""check_repeating_failures_xvfb.py VIEWER: a task that fails, repeated every second by a timed
action, shows its failure once, in real windows under Xvfb with the real URL agent.

For every task word of the viewer's own table (the `type` words of
viewer/src/items/activated_event.cpp) a form holds a repeating action of that type whose task
fails: a submit, done or replace posts to a port nobody listens on (127.0.0.1:9), a link asks
for a file that is not there, a page switch names a page the form lacks, and every other task
is given the same URL. The URL agent answers each failed request with an error form of its
spool (`lumaview -error .../zec/spool/urlagent-XXXX.xfdl`). A second form of each word holds a
button of that type, which the person presses once with xdotool. Every viewer runs in a runtime
folder of its own (its own channel, agent and spool), all of them at once, for 30 s: the
viewers each one started (error forms, returned forms) are counted, and the shown windows of
its programs. A failure is shown once: at most one viewer is started for it, and no more than
three windows are ever shown (the form's, a dialog of its task, the failure's).

A display, Xvfb and xdotool are needed: without them the check fails.
"""
import os
import re
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from private_session import SCALE, Checks, viewer_check_main, wait_for, xdotool  # noqa: E402

SECONDS = 30
# How long all the forms' windows may take to show and take the focus, together.
PRESS_S = 90
# A port on the loopback address nobody listens on: the agent's post fails at once.
DEAD_URL = "http://127.0.0.1:9/x"

FORM = """<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" version="6.5">
<globalpage sid="global"><global sid="global"><formid><title>{title}</title></formid></global></globalpage>
<page sid="PAGE1"><global sid="global"><label>{title}</label></global>
{item}
<field sid="NAME"><itemlocation><x>10</x><y>60</y><width>200</width></itemlocation><value>v</value></field>
</page></XFDL>
"""


def task_words():
    """The task words of the viewer's table, in its order."""
    with open(os.path.join(HERE, "..", "src", "items", "activated_event.cpp")) as f:
        return re.findall(r'\{"(\w+)",\s*task_type::', f.read())


def failing_url(word, home):
    """Where a task of the word goes so that it fails."""
    if word == "link":
        return "file://" + os.path.join(home, "not-there.xfdl")
    if word == "pagedone":
        return "#NOPAGE"
    return DEAD_URL


def write_form(home, word, button):
    kind = "button" if button else "action"
    title = "%s %s" % (kind.capitalize(), word)
    url = "<url><ae>%s</ae></url>" % failing_url(word, home)
    if button:
        item = ('<button sid="B"><itemlocation><x>10</x><y>10</y><width>120</width><height>30</height></itemlocation>'
                '<value>%s</value><type>%s</type>%s</button>' % (word, word, url))
    else:
        item = '<action sid="TICK"><delay><ae>repeat</ae><ae>1</ae></delay><type>%s</type>%s</action>' % (word, url)
    path = os.path.join(home, "%s-%s.xfdl" % (kind, word))
    with open(path, "w") as f:
        f.write(FORM.format(title=title, item=item))
    return path, title


def processes_by_runtime(names):
    """{runtime folder: [pids]} of the processes of the named programs, by the runtime folder
    their environment names: one pass over the process table for every run at once (a pass
    per run and program, twice a second, was most of the check's work on a busy machine)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            if os.path.basename(os.readlink("/proc/%d/exe" % pid)) not in names:
                continue
            with open("/proc/%d/environ" % pid, "rb") as f:
                for item in f.read().split(b"\0"):
                    if item.startswith(b"XDG_RUNTIME_DIR="):
                        found.setdefault(item[len(b"XDG_RUNTIME_DIR="):].decode(errors="replace"), []).append(pid)
                        break
        except OSError:
            continue
    return found


def shown_windows(pids):
    out = []
    for pid in pids:
        out += xdotool("search", "--onlyvisible", "--pid", pid).stdout.split()
    return out


class Run:
    """One viewer on one form in a runtime folder of its own."""

    def __init__(self, program, home, word, button):
        self.word, self.button = word, button
        self.path, self.title = write_form(home, word, button)
        self.runtime = os.path.join(home, "run-%s-%s" % ("button" if button else "action", word))
        os.mkdir(self.runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("http_proxy", None)
        env.pop("HTTP_PROXY", None)
        self.process = subprocess.Popen([program, self.path], env=env)
        self.started = set()  # the other viewers it started
        self.most_windows = 0

    def name(self):
        return "%s %s" % ("a button" if self.button else "a repeating action", self.word)

    def look(self, viewers):
        """viewers: the viewers of the run's runtime folder now."""
        self.started.update(p for p in viewers if p != self.process.pid)
        self.most_windows = max(self.most_windows, len(shown_windows(viewers)))


def end_all(runs):
    """Ends every run's programs at once: the forms' viewers first (they start no more),
    then every viewer and agent of their runtime folders, SIGTERM and then, for what is left
    after END_S, SIGKILL."""
    for run in runs:
        if run.process.poll() is None:
            run.process.terminate()
    deadline = time.monotonic() + END_S * SCALE
    for run in runs:
        try:
            run.process.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            run.process.kill()
            run.process.wait()
    folders = {run.runtime for run in runs}

    def left():
        by_runtime = processes_by_runtime(("lumaview", "urlagent"))
        return [pid for folder in folders for pid in by_runtime.get(folder, [])]

    for pid in left():
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    if not wait_for(lambda: not left(), END_S):
        for pid in left():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


# How long the programs of the runs may take to end after SIGTERM, all of them together.
END_S = 10


def press_once(run, check, until):
    """The person presses the form's button (its first focus) once, with Return; the waits
    for its window and its focus end at until (monotonic) at the latest."""
    left = max(0.0, until - time.monotonic()) / SCALE
    window = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^%s$" % run.title).stdout.split(), left)
    if not check(window, "%s: the form's window shows" % run.name()):
        return
    window = window[0]

    def focused():
        xdotool("windowfocus", window)
        return xdotool("getwindowfocus").stdout.strip() == window

    left = max(0.0, until - time.monotonic()) / SCALE
    if check(wait_for(focused, left), "%s: the window takes the keyboard focus" % run.name()):
        time.sleep(0.3)
        xdotool("key", "--window", window, "Return")


def inner(program):
    check = Checks()
    home = os.environ["HOME"]
    words = task_words()
    check(len(words) >= 15, "the table of task words was read: %s" % words)
    runs = []
    try:
        for word in words:
            runs.append(Run(program, home, word, False))
            runs.append(Run(program, home, word, True))
        # Every window has its time to show from the start: the presses, one after another,
        # share one limit rather than each waiting its own.
        until = time.monotonic() + PRESS_S * SCALE
        for run in runs:
            if run.button:
                press_once(run, check, until)
        finish = time.monotonic() + SECONDS * SCALE
        while time.monotonic() < finish:
            by_runtime = processes_by_runtime(("lumaview",))
            for run in runs:
                run.look(by_runtime.get(run.runtime, []))
            time.sleep(0.5)
        for run in runs:
            check(len(run.started) <= 1, "%s shows its failure once: %d viewers started in %d s"
                  % (run.name(), len(run.started), SECONDS))
            check(run.most_windows <= 3, "%s: at most three windows shown at once, not %d"
                  % (run.name(), run.most_windows))
    finally:
        end_all(runs)
    return check.report()


if __name__ == "__main__":
    # The check's own limit: the windows' shows, the 30 s, the end and the starts, well within
    # CTest's time-out (viewer/program/CMakeLists.txt), so that a run that overruns reports
    # itself, and ends what it started (scripts/xvfb_run.sh).
    sys.exit(viewer_check_main(__file__, __doc__, inner, "tb_repeating_failures_", ("Xvfb", "xdotool"),
                               PRESS_S + SECONDS + 4 * END_S + 120))
