"""What the checks of input held during a signing's wait share, in a real window under Xvfb:
a local http.server that counts the posts a Submit makes, a private home with the test PKI
whose only signer is under a silent list server, the viewer opened on a form there, and the
signing whose listing waits for the silent list."""
import contextlib
import ctypes
import ctypes.util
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
# Two presses of a button no further apart than this, by the X server's clock, are a double
# click to Qt (its interval on X11 without a settings daemon, as under Xvfb).
DOUBLE_CLICK_S = 0.4


class Clicker:
    """Clicks of the pointer's first button through the X server's test extension (libXtst
    through ctypes), each bracketed by this process's clock: the server stamps a press when
    it takes it, which is after the request was sent and before the round trip that follows
    it returns. So the time between two presses, by the server's clock (the one Qt judges a
    double click by), lies between the brackets' near and far ends, however busy the
    machine is."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.t = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                                 ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        self.t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_ulong]
        self.t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no display for the clicks")

    def click(self, window, where):
        """Moves the pointer to where in the window and clicks, all on this connection (so
        in that order): (sent, taken), the times before the press was sent and after the
        server had taken the click."""
        root = self.x.XDefaultRootWindow(self.display)
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if not self.x.XTranslateCoordinates(self.display, int(window), root, where[0], where[1],
                                            ctypes.byref(x), ctypes.byref(y), ctypes.byref(child)):
            raise RuntimeError("the window %s is not on the screen" % window)
        self.t.XTestFakeMotionEvent(self.display, -1, x.value, y.value, 0)
        self.x.XSync(self.display, 0)
        sent = time.monotonic()
        self.t.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.t.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x.XSync(self.display, 0)
        return sent, time.monotonic()

    def close(self):
        self.x.XCloseDisplay(self.display)


def apart(first, second):
    """(shortest, longest) time the server can have seen between two clicks' presses."""
    return second[0] - first[1], second[1] - first[0]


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
