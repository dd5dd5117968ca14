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
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from private_session import SCALE, Checks, end, stop, viewer_check_main, wait_for, xdotool  # noqa: E402

SECONDS = 30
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


def processes_of(runtime, name):
    """The processes of the named program whose environment names the runtime folder."""
    marker = ("XDG_RUNTIME_DIR=" + runtime).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            if os.path.basename(os.readlink("/proc/%d/exe" % pid)) != name:
                continue
            with open("/proc/%d/environ" % pid, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(pid)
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

    def look(self):
        viewers = processes_of(self.runtime, "lumaview")
        self.started.update(p for p in viewers if p != self.process.pid)
        self.most_windows = max(self.most_windows, len(shown_windows(viewers)))

    def end(self):
        # The form's viewer first: it starts no more.
        stop(self.process)
        for pid in processes_of(self.runtime, "lumaview") + processes_of(self.runtime, "urlagent"):
            end(pid)


def press_once(run, check):
    """The person presses the form's button (its first focus) once, with Return."""
    window = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^%s$" % run.title).stdout.split(), 30)
    if not check(window, "%s: the form's window shows" % run.name()):
        return
    window = window[0]

    def focused():
        xdotool("windowfocus", window)
        return xdotool("getwindowfocus").stdout.strip() == window

    if check(wait_for(focused, 30), "%s: the window takes the keyboard focus" % run.name()):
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
        for run in runs:
            if run.button:
                press_once(run, check)
        finish = time.monotonic() + SECONDS * SCALE
        while time.monotonic() < finish:
            for run in runs:
                run.look()
            time.sleep(0.5)
        for run in runs:
            check(len(run.started) <= 1, "%s shows its failure once: %d viewers started in %d s"
                  % (run.name(), len(run.started), SECONDS))
            check(run.most_windows <= 3, "%s: at most three windows shown at once, not %d"
                  % (run.name(), run.most_windows))
    finally:
        for run in runs:
            run.end()
    return check.report()


if __name__ == "__main__":
    sys.exit(viewer_check_main(__file__, __doc__, inner, "tb_repeating_failures_", ("Xvfb", "xdotool"),
                               SECONDS * 4 + 240))
