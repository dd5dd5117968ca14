"""What the checks of input held during a signing's wait share, in a real window under Xvfb:
a local http.server that counts the posts a Submit makes, a private home with the test PKI
whose only signer is under a silent list server, the viewer opened on a form there, and the
signing whose listing waits for the silent list."""
import contextlib
import http.server
import os
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import Checks, end_programs_of_this_run, private_home  # noqa: E402
from private_session import stop, wait_for, xdotool  # noqa: E402
from check_signing_pings_xvfb import FIRST_BUTTON, TITLE, VIEWER_DIALOG, key, prepare, shown  # noqa: E402

# The times of the posts the local server was sent, in order.
posts = []


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        posts.append(time.monotonic())
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def in_silent_home(prefix, form, form_with, rows):
    """Runs rows(check, text, home, env) in a private home (prefix names it) whose signer is
    under a silent list server, text being form_with(FORM, the local server's port); the
    report of the checks."""
    check = Checks()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        with private_home(prefix, platform="xcb") as (home, env):
            env.pop("http_proxy", None)
            env.pop("HTTP_PROXY", None)
            list_server, more = prepare(home, "silent")
            env = dict(env, **more)
            text = form_with(form, server.server_address[1])
            try:
                rows(check, text, home, env)
            finally:
                stop(list_server)
    finally:
        server.shutdown()
        end_programs_of_this_run(("lumaview", "urlagent"))
    return check.report()


@contextlib.contextmanager
def form_window(check, name, viewer, form_text, home, env):
    """The viewer opened on the form text (written into the home): its process and its
    window, or None for the window where it did not show (a failed check). The viewer and
    the URL agent are ended after."""
    target = os.path.join(home, "form.xfdl")
    with open(target, "w") as f:
        f.write(form_text)
    process = subprocess.Popen([viewer, target], env=env)
    try:
        window = wait_for(lambda: shown(TITLE), 30)
        check(window, "%s: the form's window is shown" % name)
        yield process, window
    finally:
        stop(process)
        end_programs_of_this_run(("urlagent",))


def sign_and_escape(check, name, window):
    """Presses the first signature's button and, in its dialog, Sign (the listing waits
    5 s for the silent list), then closes the dialog with Escape: the time Sign was
    pressed, or None where the dialog did not show (a failed check)."""
    xdotool("mousemove", "--window", window, FIRST_BUTTON[0], FIRST_BUTTON[1], "click", "1")
    dialog = wait_for(lambda: shown(VIEWER_DIALOG), 20, interval=0.05)
    if not check(dialog, "%s: the signing dialog shows" % name):
        return None
    time.sleep(1.0)
    began = time.monotonic()
    key(shown(VIEWER_DIALOG), "alt+s")  # Sign: the listing waits for the silent list
    time.sleep(0.5)
    key(shown(VIEWER_DIALOG) or dialog, "Escape")
    check(wait_for(lambda: not shown(VIEWER_DIALOG), 3, interval=0.05), "%s: Escape closes the dialog" % name)
    return began
