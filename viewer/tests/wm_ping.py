"""A window manager's ping of a window under X (libX11 through ctypes), for the viewer's
window tests: how long the window could not take an event.

A window that takes part in _NET_WM_PING (its WM_PROTOCOLS holds the atom) answers a
ClientMessage of type WM_PROTOCOLS whose data is (_NET_WM_PING, timestamp, window) by
sending it back to the root window with the event mask StructureNotify|
SubstructureRedirect (Qt's xcb platform does so), which reaches every client that selected
either on the root. The pinger selects StructureNotify only: a client selecting SubstructureRedirect becomes the
display's window manager, and the other windows' maps (the viewer's dialogs) would wait for
it to carry them out.

    pinger = Pinger(window_id)   # fails when the window does not take part in the ping
    pinger.start()               # a ping every 100 ms on a thread of its own
    ...
    pinger.longest()             # the longest wait for an answer so far, in seconds (a
                                 # ping not answered yet counts from its sending)
    pinger.close()               # asks the window to close (WM_DELETE_WINDOW)
    pinger.stop()
"""
import ctypes
import ctypes.util
import select
import threading
import time

ClientMessage = 33
StructureNotifyMask = 1 << 17
XA_ATOM = 4


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


# A window gone while pings to it are on their way is no fault of the pinger: X errors are
# ignored (libX11's own handler ends the process).
_IGNORE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)


def _x11():
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    x = ctypes.CDLL(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XSendEvent.restype = ctypes.c_int
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XSetErrorHandler(_IGNORE)
    return x


class Pinger:
    def __init__(self, window, every=0.1):
        self.x = _x11()
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no display to ping on")
        self.window = int(window)
        self.every = every
        self.root = self.x.XDefaultRootWindow(self.display)
        self.protocols = self.x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.ping = self.x.XInternAtom(self.display, b"_NET_WM_PING", 0)
        if self.ping not in self._atoms(self.window, self.protocols):
            raise RuntimeError("window 0x%x does not take part in _NET_WM_PING" % self.window)
        self.x.XSelectInput(self.display, self.root, StructureNotifyMask)
        self.x.XSync(self.display, 0)
        self.lock = threading.Lock()
        self.sent = {}          # timestamp -> time sent, of the pings not answered yet
        self.gaps = []          # the waits of the answered pings
        self.worst = 0.0
        self.running = False
        self.thread = None
        self.stamp = 1

    def _atoms(self, window, prop):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.display, window, prop, 0, 64, 0, XA_ATOM, ctypes.byref(kind),
                                     ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data:
            return []
        atoms = [ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[i] for i in range(count.value)]
        self.x.XFree(data)
        return atoms

    def _send(self):
        ev = XEvent()
        ev.xclient.type = ClientMessage
        ev.xclient.window = self.window
        ev.xclient.message_type = self.protocols
        ev.xclient.format = 32
        ev.xclient.l[0] = self.ping
        ev.xclient.l[1] = self.stamp
        ev.xclient.l[2] = self.window
        with self.lock:
            self.sent[self.stamp] = time.monotonic()
        self.stamp += 1
        self.x.XSendEvent(self.display, self.window, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.display)

    def _read(self):
        ev = XEvent()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(ev))
            c = ev.xclient
            if ev.type != ClientMessage or c.message_type != self.protocols or c.l[0] != self.ping:
                continue
            if (c.l[2] & 0xffffffff) != self.window:
                continue
            now = time.monotonic()
            with self.lock:
                began = self.sent.pop(c.l[1] & 0xffffffff, None)
                if began is not None:
                    self.gaps.append(now - began)
                    self.worst = max(self.worst, now - began)

    def _run(self):
        fd = self.x.XConnectionNumber(self.display)
        due = time.monotonic()
        while self.running:
            now = time.monotonic()
            if now >= due:
                self._send()
                due = now + self.every
            # An answer libX11 already read from the connection (while it flushed the ping)
            # waits in its own queue, where select does not see it: taken first, or it would
            # be timed up to the next ping's sending.
            self._read()
            select.select([fd], [], [], max(0.0, min(due - time.monotonic(), self.every)))
            self._read()

    def close(self):
        """Asks the window to close as a window manager does (WM_DELETE_WINDOW)."""
        ev = XEvent()
        ev.xclient.type = ClientMessage
        ev.xclient.window = self.window
        ev.xclient.message_type = self.protocols
        ev.xclient.format = 32
        ev.xclient.l[0] = self.x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        ev.xclient.l[1] = 0
        self.x.XSendEvent(self.display, self.window, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.display)

    def start(self):
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        return self

    def longest(self):
        """The longest wait for an answer so far, the pings still unanswered included."""
        now = time.monotonic()
        with self.lock:
            waiting = [now - t for t in self.sent.values()]
            return max([self.worst] + waiting)

    def answered(self):
        with self.lock:
            return len(self.gaps)

    def reset(self):
        """Forgets what was measured (the pings on their way are still timed)."""
        with self.lock:
            self.gaps = []
            self.worst = 0.0

    def stop(self):
        self.running = False
        if self.thread:
            self.thread.join()
        self.x.XCloseDisplay(self.display)
