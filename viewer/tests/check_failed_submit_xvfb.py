#!/usr/bin/env python3
"""check_failed_submit_xvfb.py VIEWER: after a done or submit button, a close asks exactly when
what was typed was neither sent nor saved, in a real window under Xvfb against a local web
server.

A form with a field (the page's first focus) and a button of type done or submit whose URL
names a Python http.server on the loopback address, or a port where nobody listens. In a
viewer of its own for each row, xdotool types "abc" into the field, Tab moves to the button
(the field's text is taken: the form is changed) and Return presses it. The request ends:
- success: the server takes the post and answers with a form (a second viewer shows it);
- a refused connection: nothing listens on the URL's port;
- an HTTP error: the server answers 500;
- the agent killed: the server holds the post unanswered and the URL agent is killed.
Once the viewer reports the request's end (its debug log, switched on by its switch file: the
agent's result taken, or the request failed for the agent's end), the main window is closed:
after success a submit's viewer ends without a question and a done's viewer has ended by
itself; after every other ending the viewer asks about the changes (its Cancel keeps it).
A failure's message (a box of the viewer, or the agent's error form in a viewer of its own)
is answered first. Phases are judged from what the viewer and the server report. A display,
Xvfb, xdotool and libX11 are needed: without them the check fails.
"""
import http.server
import os
import signal
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import (Checks, end_programs_of_this_run, programs_of_this_run, stop,  # noqa: E402
                             viewer_check_main, wait_for, xdotool)
from wm_ping import Pinger  # noqa: E402

NS = "http://www.tamberly.example/XFDL/6.5"
TITLE = "Changed form"
FORM = """<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="{ns}" version="6.5">
<globalpage sid="global"><global sid="global"><label>{title}</label></global></globalpage>
<page sid="PAGE1"><global sid="global"><label>{title}</label></global>
<field sid="NAME"><itemlocation><x>20</x><y>20</y><width>200</width></itemlocation><value>v</value></field>
<button sid="SEND"><itemlocation><x>20</x><y>60</y><width>120</width><height>30</height></itemlocation>
<type>{type}</type><url><ae>{url}</ae></url><value>Send</value></button>
</page></XFDL>
"""
RESULT_TAKEN = "CRequestList::HandleEvent type 4 "
AGENT_ENDED = "CRequestList::FailActiveRequest"


class Server(http.server.ThreadingHTTPServer):
    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.mode = "answer"
        self.posts = 0
        self.release = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.server.posts += 1
        if self.server.mode == "hold":
            self.server.release.wait(120)
            return
        if self.server.mode == "500":
            self.send_error(500)
            return
        body = FORM.format(ns=NS, title="Returned form", type="submit", url="http://127.0.0.1:9/").encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.xfdl")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Log:
    def __init__(self, home):
        folder = os.path.join(home, "log")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        os.close(os.open(os.path.join(folder, "lumaview.qvl"), os.O_CREAT | os.O_WRONLY, 0o600))
        os.environ["TAMBERLY_LOG_DIR"] = folder
        self.path = os.path.join(folder, "lumaview.log")
        self.start = 0

    def begin(self):
        self.start = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def says(self, what):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                f.seek(self.start)
                return what in f.read()
        except OSError:
            return False


def windows_of(pid):
    return [(w, xdotool("getwindowname", w).stdout.strip())
            for w in xdotool("search", "--onlyvisible", "--pid", pid).stdout.split()]


def free_port():
    """A port nobody listens on."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def dialogs(p, window):
    return [w for w, _ in windows_of(p.pid) if w != window]


def row(check, program, home, log, server, task, end):
    what = "%s, %s" % (task, end)
    url = "http://127.0.0.1:%d/post" % (free_port() if end == "a refused connection" else server.server_address[1])
    server.mode = {"an HTTP error": "500", "the agent killed": "hold"}.get(end, "answer")
    server.release.clear()
    posts = server.posts
    form = os.path.join(home, "changed-%s-%d.xfdl" % (task, time.monotonic_ns()))
    with open(form, "w") as f:
        f.write(FORM.format(ns=NS, title=TITLE, type=task, url=url))
    log.begin()
    p = subprocess.Popen([program, form])
    try:
        shown = wait_for(lambda: [w for w, t in windows_of(p.pid) if t == TITLE], 60, interval=0.05)
        if not check(shown, "the form is shown (%s)" % what):
            return
        window = shown[0]
        xdotool("windowfocus", "--sync", window)
        time.sleep(0.3)
        xdotool("type", "--delay", "20", "abc")
        xdotool("key", "Tab")
        time.sleep(0.2)
        xdotool("key", "Return")
        if end == "the agent killed":
            if not check(wait_for(lambda: server.posts > posts, 60, interval=0.05), "the server took the post (%s)" % what):
                return
            for pid in programs_of_this_run(("urlagent",)):
                os.kill(pid, signal.SIGKILL)
            ended = wait_for(lambda: log.says(AGENT_ENDED), 60, interval=0.05)
        else:
            ended = wait_for(lambda: log.says(RESULT_TAKEN), 60, interval=0.05)
        if not check(ended, "the viewer reports the request's end (%s)" % what):
            return
        if end == "success" and task == "done":
            check(wait_for(lambda: p.poll() is not None, 20, interval=0.05),
                  "a done that was sent ends its viewer (%s)" % what)
            return
        # A message of the viewer's about the failure is answered.
        time.sleep(0.5)
        for d in dialogs(p, window):
            xdotool("windowfocus", "--sync", d)
            xdotool("key", "Return")
        check(wait_for(lambda: not dialogs(p, window), 20, interval=0.05), "the failure's message goes (%s)" % what)
        Pinger(window).close()
        if end == "success":
            check(wait_for(lambda: p.poll() is not None, 20, interval=0.05),
                  "a close after the form was sent ends the viewer without asking (%s)" % what)
            return
        question = wait_for(lambda: dialogs(p, window) or p.poll() is not None, 20, interval=0.05)
        if not check(isinstance(question, list) and p.poll() is None,
                     "a close after the request failed asks about what was typed (%s)" % what):
            return
        xdotool("windowfocus", "--sync", question[0])
        time.sleep(0.2)
        xdotool("key", "Escape")
        check(wait_for(lambda: not dialogs(p, window), 20, interval=0.05) and p.poll() is None,
              "the question's Cancel keeps the viewer (%s)" % what)
    finally:
        server.release.set()
        stop(p)
        # The agent, the returned form's and the error form's viewers end with the row.
        end_programs_of_this_run(("lumaview", "urlagent"))


def inner(program):
    check = Checks()
    home = os.environ["HOME"]
    log = Log(home)
    # The loopback server is reached directly.
    for name in ("http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"):
        os.environ.pop(name, None)
    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        for task in ("submit", "done"):
            for end in ("success", "a refused connection", "an HTTP error", "the agent killed"):
                row(check, program, home, log, server, task, end)
    finally:
        server.shutdown()
    return check.report()


if __name__ == "__main__":
    sys.exit(viewer_check_main(__file__, __doc__, inner, "tb_failed_submit_", ("Xvfb", "xdotool"), 280))
