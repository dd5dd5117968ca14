#!/usr/bin/env python3
"""check_signed_xvfb.py VIEWER FORM [PICTURE]: a signed form whose signature does not hold
(it cannot be verified, or its signature item lost its data), opened in a real window under
Xvfb. With PICTURE, the form's window is pictured there (ImageMagick's import -window) once
the user has been told, for a look at what its signature button shows.

The viewer shows the form (xdotool finds its window by the form's title) and tells the
user: the signature check's finding becomes the error form of a relaunched viewer. The
error form's file is kept (a hard link made as soon as inotify sees it, before the
relaunched viewer reads and deletes it) and read with xml.etree: its message and its
Details name the signature that is invalid or could not be verified. The relaunched viewer's window comes up as well. A
display, xvfb-run and xdotool are needed: without them the check fails.
"""
import ctypes
import os
import select
import shutil
import struct
import subprocess
import sys
import threading
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from private_session import (Checks, end_programs_of_this_run, missing_tools, private_home,  # noqa: E402
                             programs_of_this_run, rerun_in_xvfb, stop, wait_for)

INVALID = "One or more digital signatures are invalid"
UNVERIFIED = "One or more digital signatures could not be verified"
IN_CLOSE_WRITE, IN_MOVED_TO = 0x8, 0x80


def windows(title):
    r = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], capture_output=True, text=True)
    return [w for w in r.stdout.split() if w]


def windows_of(pid):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    return [w for w in r.stdout.split() if w]


class Keeper:
    """Keeps every error form written into folder: a thread waits on inotify for each new
    file and links it to a name of its own at once (the relaunched viewer deletes the
    original as soon as it has read it)."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK)
        self.folder = folder
        self.libc.inotify_add_watch(self.fd, folder.encode(), IN_CLOSE_WRITE | IN_MOVED_TO)
        self.kept = []
        self.inodes = set()
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            if not select.select([self.fd], [], [], 0.1)[0]:
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            at = 0
            while at + 16 <= len(data):
                _, _, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                at += 16 + length
                if name.startswith("ZT_TMP_") and name.endswith(".xfdl"):
                    self.keep(os.path.join(self.folder, name))

    def keep(self, path):
        """Links the written file (the empty one the temporary name was made with is not
        the form)."""
        try:
            st = os.stat(path)
            if st.st_size == 0 or st.st_ino in self.inodes:
                return
            target = os.path.join(self.folder, "kept-%d.xfdl" % len(self.kept))
            os.link(path, target)
            self.inodes.add(st.st_ino)
            self.kept.append(target)
        except OSError:
            pass

    def stop(self):
        self.running = False
        self.thread.join()
        os.close(self.fd)


def painted_picture(picture):
    """Pictures the form's window, raised above the error form's, once it shows more than
    black (not yet painted)."""
    shown = windows("Signed claim")
    if not shown:
        return False
    subprocess.run(["xdotool", "windowraise", shown[0]], capture_output=True)
    if subprocess.run(["import", "-window", shown[0], picture], capture_output=True).returncode != 0:
        return False
    mean = subprocess.run(["convert", picture, "-format", "%[fx:mean]", "info:"], capture_output=True, text=True)
    return mean.returncode == 0 and float(mean.stdout or 0) > 0.05


def texts(form_path):
    """The error form's label and Details: (label, history), each on one line."""
    root = ET.parse(form_path).getroot()
    ns = root.tag[:root.tag.index("}") + 1] if root.tag.startswith("{") else ""
    found = {}
    for item in root.iter():
        sid = item.get("sid")
        if sid in ("ERROR_LABEL", "ERROR_HISTORY_FIELD"):
            value = item.find(ns + "value")
            found.setdefault(sid, value.text if value is not None and value.text else "")
    # The label is wrapped at 50 columns: blanks and line breaks count as one blank.
    return tuple(" ".join(found.get(sid, "").split()) for sid in ("ERROR_LABEL", "ERROR_HISTORY_FIELD"))


def inner(viewer, fixture, picture=None):
    home = os.environ["HOME"]
    check = Checks()
    form = os.path.join(home, "signed-unverifiable.xfdl")
    shutil.copy(fixture, form)
    keeper = Keeper(home)
    proc = subprocess.Popen([viewer, form])
    try:
        # A viewer that has ended will show nothing: the wait ends with it.
        shown = wait_for(lambda: windows("Signed claim") or proc.poll() is not None, 30)
        check(shown is not True and bool(shown), "the form is shown in its window")
        if proc.poll() is not None:
            print("the viewer ended (status %s)" % proc.returncode)
            return 1
        kept = wait_for(lambda: list(keeper.kept), 30)
        check(bool(kept), "an error form was written for the user")
        if kept:
            label, history = texts(kept[0])
            check(INVALID in label or UNVERIFIED in label, "the error form's message: %r" % label)
            check(INVALID in history or UNVERIFIED in history, "its Details: %r" % history)
        # The relaunched viewer shows the error form in a window of its own.
        others = wait_for(lambda: [p for p in programs_of_this_run(("lumaview",)) if p != proc.pid
                                   and windows_of(p)], 30)
        check(bool(others), "the error form's viewer shows a window")
        check(proc.poll() is None and bool(windows("Signed claim")), "the form stays shown")
        if picture:
            check(bool(wait_for(lambda: painted_picture(picture), 30)), "the form's window is pictured in %s" % picture)
    finally:
        keeper.stop()
        stop(proc)
        end_programs_of_this_run(("lumaview", "urlagent"))
    if check.status():
        return 1
    print("signed form: the changed signature is reported and the form stays shown")
    return 0


def main():
    if len(sys.argv) in (4, 5) and sys.argv[1] == "--inner":
        return inner(*sys.argv[2:])
    tools = ("Xvfb", "xdotool") + (("import", "convert") if len(sys.argv) > 3 else ())
    if missing_tools(tools):
        return 1
    with private_home("viewer_signed_", platform="xcb") as (_, env):
        return rerun_in_xvfb(__file__, [os.path.abspath(a) for a in sys.argv[1:4]], env, 240)


if __name__ == "__main__":
    sys.exit(main())
