#!/usr/bin/env python3
"""check_submit_xvfb.py VIEWER: a submit button pressed in a real window under Xvfb.

The viewer opens a form whose submit button posts to a Python http.server on the loopback
address; once its window shows and has the keyboard focus, xdotool presses Enter on the
button (the page's first focus), once. The URL agent posts
the form, the server reads the posted XFDL with xml.etree and finds the form's values, and
answers with another form, which the viewer opens in a second viewer: xdotool finds its
window by that form's title. Every wait is on a condition, scaled by TB_WAIT_SCALE. A
display, xvfb-run and xdotool are needed: without them the check fails.
"""
import http.server
import os
import subprocess
import sys
import threading
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from private_session import end, end_programs_of_this_run, missing_tools, private_home, rerun_in_xvfb, stop, wait_for  # noqa: E402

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
    """The shown windows titled title. The viewer gives its window the shown page's title
    once the page is built and its first focus chosen."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], capture_output=True,
                       text=True)
    return [w for w in r.stdout.split() if w]


def has_focus(window):
    """Gives the window the keyboard focus and tells whether the X server says it has it."""
    subprocess.run(["xdotool", "windowfocus", window], capture_output=True)
    r = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True)
    return r.stdout.strip() == window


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
        # The page is built and its button (the first focus) focused: Return goes to it once
        # the window has the keyboard focus.
        if not wait_for(lambda: has_focus(win[0]), 30):
            print("the window titled Submit test never had the keyboard focus")
            return 1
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
        stop(first)
        # The URL agent and anything else the viewers started end with the run.
        end_programs_of_this_run(("lumaview", "urlagent"))
        server.shutdown()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        return inner(sys.argv[2])
    if missing_tools(("Xvfb", "xdotool")):
        return 1
    with private_home("viewer_submit_", platform="xcb") as (_, env):
        env.pop("http_proxy", None)
        env.pop("HTTP_PROXY", None)
        return rerun_in_xvfb(__file__, sys.argv[1:2], env, 240)


if __name__ == "__main__":
    sys.exit(main())
