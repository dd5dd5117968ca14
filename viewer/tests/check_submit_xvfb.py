#!/usr/bin/env python3
"""check_submit_xvfb.py VIEWER: a submit button pressed in a real window under Xvfb.

The viewer opens a form whose submit button posts to a Python http.server on the loopback
address; xdotool presses Enter on the button (the page's first focus). The URL agent posts
the form, the server reads the posted XFDL with xml.etree and finds the form's values, and
answers with another form, which the viewer opens in a second viewer: xdotool finds its
window by that form's title. A display, xvfb-run and xdotool are needed: without them the
check fails.
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

NS = "http://www.tamberly.example/XFDL/6.5"

FORM = """<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="{ns}" version="6.5">
   <globalpage sid="global"><global sid="global"><formid><title>Submit</title><serialnumber>SB-1</serialnumber><version>1.0</version></formid></global></globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>{title}</label></global>
      <button sid="SEND">
         <itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>20</ae></ae><ae><ae>extent</ae><ae>120</ae><ae>40</ae></ae></itemlocation>
         <type>submit</type><url><ae>http://127.0.0.1:{port}/post</ae></url><value>Send</value>
      </button>
      <field sid="NAME"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>80</ae></ae></itemlocation><value>{value}</value></field>
   </page>
</XFDL>
"""

posted = []


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        posted.append(self.rfile.read(length))
        body = FORM.format(ns=NS, title="Returned form", port=1, value="Back").encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.xfdl")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def windows(title):
    r = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], capture_output=True, text=True)
    return [w for w in r.stdout.split() if w]


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return None


def programs_of_this_run():
    """The viewers and URL agents of this run: those whose environment names this run's
    runtime folder."""
    marker = ("XDG_RUNTIME_DIR=" + os.environ["XDG_RUNTIME_DIR"]).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            if os.path.basename(os.readlink("/proc/%s/exe" % entry)) not in ("lumaview", "urlagent"):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def end(pid):
    try:
        os.kill(pid, 15)
    except OSError:
        return
    for _ in range(50):
        if not os.path.exists("/proc/%d" % pid):
            return
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass
        time.sleep(0.1)


def inner(viewer):
    home = os.environ["HOME"]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    form = os.path.join(home, "submit.xfdl")
    with open(form, "w") as f:
        f.write(FORM.format(ns=NS, title="Submit test", port=server.server_address[1], value="Ann Smith"))
    first = subprocess.Popen([viewer, form])
    second_pid = None
    try:
        win = wait_for(lambda: windows("Submit test"), 30)
        if not win:
            print("no window titled Submit test")
            return 1
        time.sleep(1.0)  # the page is built and the button has the focus
        subprocess.run(["xdotool", "windowactivate", "--sync", win[0]], capture_output=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", win[0]], capture_output=True)
        subprocess.run(["xdotool", "key", "--window", win[0], "Return"], check=True)
        if not wait_for(lambda: posted, 30):
            print("nothing was posted")
            return 1
        root = ET.fromstring(posted[0])
        values = [v.text for v in root.iter("{%s}value" % NS)]
        if "Ann Smith" not in values:
            print("the posted form lacks the field's value:", values)
            return 1
        second = wait_for(lambda: windows("Returned form"), 30)
        if not second:
            print("no second viewer titled Returned form")
            return 1
        r = subprocess.run(["xdotool", "getwindowpid", second[0]], capture_output=True, text=True)
        second_pid = int(r.stdout.strip()) if r.stdout.strip().isdigit() else None
        if second_pid == first.pid:
            print("the returned form replaced the first viewer's form")
            return 1
        print("posted %d bytes with the field's value; the returned form opened in viewer %s" %
              (len(posted[0]), second_pid))
        return 0
    finally:
        if second_pid:
            end(second_pid)
        first.terminate()
        try:
            first.wait(10)
        except subprocess.TimeoutExpired:
            first.kill()
        # The URL agent and anything else the viewers started end with the run.
        for pid in programs_of_this_run():
            end(pid)
        server.shutdown()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        return inner(sys.argv[2])
    viewer = sys.argv[1]
    for tool in ("xvfb-run", "xdotool"):
        if not shutil.which(tool):
            print("%s is missing" % tool)
            return 1
    home = tempfile.mkdtemp(prefix="viewer_submit_")
    try:
        run = os.path.join(home, "run")
        os.mkdir(run, 0o700)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/share", XDG_CONFIG_HOME=home + "/config",
                   XDG_STATE_HOME=home + "/state", XDG_RUNTIME_DIR=run, TMPDIR=home, QT_QPA_PLATFORM="xcb")
        env.pop("http_proxy", None)
        env.pop("HTTP_PROXY", None)
        r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable,
                            os.path.abspath(__file__), "--inner", viewer], env=env, timeout=240)
        return r.returncode
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
