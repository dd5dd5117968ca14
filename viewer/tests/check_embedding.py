#!/usr/bin/env python3
"""check_embedding.py VIEWER FORM NEWER_FORM FUNCTIONS_FORM: a test host embeds the staged
viewer over a socket pair, as a browser host does. It hands the form over as UTF-16LE bytes
made by iconv, sets an XML instance holding "é€", saves, and reads the saved bytes with
xmllint: well-formed, and the instance's text comes back. It also checks the exact bytes of
the answers, the refusal of a bad instance name, of a window size out of bounds and of a
form newer than the viewer (a failure status, never success), that only a socket is
served, that a host offering a display site of its own answers the calls made to the
viewer's display site, that a FIFO or a folder given to LoadFile is refused at once, and that the computes of a form handed over whole learn an eclipse
host and the host's parameters."""
import os
import socket
import struct
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from private_session import SCALE, Checks, missing_tools, private_home, stop  # noqa: E402

# Time the viewer may take to answer a frame, or to end after Close.
ANSWER_LIMIT_S = 60 * SCALE


def main():
    if missing_tools(("iconv", "xmllint")):
        return 1
    with private_home("viewer_embed_") as (home, env):
        return embed(home, env)


def embed(home, env):
    viewer, form, newer, functions = sys.argv[1:5]
    check = Checks()

    # Only an inherited socket is served: a pipe is refused.
    r, w = os.pipe()
    p = subprocess.run([viewer, "--embedding", "--ipc-fd=%d" % r], pass_fds=[r], env=env,
                       capture_output=True, timeout=ANSWER_LIMIT_S)
    check(p.returncode == 2 and b"not the host's socket" in p.stderr, "a pipe is refused: %r" % p.stderr)
    os.close(r)
    os.close(w)

    host, child = socket.socketpair()
    proc = subprocess.Popen([viewer, "--embedding", "--ipc-fd=%d" % child.fileno()], pass_fds=[child.fileno()],
                            env=env, stderr=subprocess.PIPE)
    child.close()
    host.settimeout(ANSWER_LIMIT_S)
    try:
        return session(check, proc, host, home, (form, newer, functions))
    finally:
        stop(proc)
        host.close()


def session(check, proc, host, home, forms):
    """The host's side of the session with the viewer proc over the socket host."""
    form, newer, functions = forms

    def send(kind, payload=b""):
        host.sendall(struct.pack("<IH", len(payload) + 2, kind) + payload)

    def receive():
        head = b""
        while len(head) < 4:
            chunk = host.recv(4 - len(head))
            if not chunk:
                raise EOFError("the viewer closed the socket")
            head += chunk
        (n,) = struct.unpack("<I", head)
        body = b""
        while len(body) < n:
            chunk = host.recv(n - len(body))
            if not chunk:
                raise EOFError("the viewer closed the socket")
            body += chunk
        return head + body

    def text(s):
        data = s.encode("utf-8")
        return struct.pack("<I", len(data)) + data

    stream = subprocess.run(["iconv", "-f", "UTF-8", "-t", "UTF-16LE", form], check=True,
                            capture_output=True).stdout
    send(1, stream)
    check(receive() == bytes([8, 0, 0, 0, 0x81, 0, 1, 0, 0, 0, 0, 0]), "LoadStream answers success")
    check(receive() == bytes([6, 0, 0, 0, 0x82, 0, 0, 0, 0, 0]), "FormLoaded with status 0")
    status = receive()
    check(status[4:6] == b"\x83\x00", "a StatusText follows")

    send(4, struct.pack("<H", 2))
    check(receive() == bytes([8, 0, 0, 0, 0x81, 0, 4, 0, 0, 0, 0, 0]), "SetHostMode")
    send(4, struct.pack("<H", 9))
    check(receive() == bytes([8, 0, 0, 0, 0x81, 0, 4, 0, 0xFE, 0xFF, 0xFF, 0xFF]), "an unknown host mode is refused")
    send(5, struct.pack("<H", 1) + text("retain_viewer") + text("true"))
    check(receive()[4:] == bytes([0x81, 0, 5, 0, 0, 0, 0, 0]), "SetContainerParams")
    send(6, struct.pack("<Q", 0))
    check(receive()[4:] == bytes([0x81, 0, 6, 0, 0, 0, 0, 0]), "SetContainerWindow")
    for size, answer in ((struct.pack("<II", 700, 500), 0), (struct.pack("<II", 0, 500), -2),
                         (struct.pack("<II", 700, 32768), -2), (struct.pack("<I", 700), -2)):
        send(12, size)
        check(receive()[4:] == struct.pack("<HHi", 0x81, 12, answer), "SetContainerSize %r: %d" % (size, answer))

    instance = '<leave xmlns=""><name>Zoé €uro</name><days>4</days><notes>é€</notes></leave>'
    wide = instance.encode("utf-16-le")
    send(3, struct.pack("<H", 1) + text("leave") + struct.pack("<I", len(wide)) + wide + text(""))
    check(receive()[4:] == bytes([0x81, 0, 3, 0, 0, 0, 0, 0]), "SetXMLInstance replaces the instance")
    send(3, struct.pack("<H", 1) + text("../leave") + struct.pack("<I", len(wide)) + wide + text(""))
    check(receive()[4:] == bytes([0x81, 0, 3, 0, 0xFE, 0xFF, 0xFF, 0xFF]), "a bad instance name is refused")

    send(7)
    data = receive()
    check(data[4:6] == b"\x84\x00", "Save answers with the form's bytes")
    check(receive()[4:] == bytes([0x81, 0, 7, 0, 0, 0, 0, 0]), "Save succeeds")
    saved = os.path.join(home, "saved.xfdl")
    with open(saved, "wb") as f:
        f.write(data[6:])
    check(data[6:8] == b"\xff\xfe", "the saved form is UTF-16LE with its byte order mark")
    lint = subprocess.run(["xmllint", "--noout", saved], capture_output=True)
    check(lint.returncode == 0, "xmllint --noout: %r" % lint.stderr)
    xpath = 'string(//*[local-name()="instance"][@id="leave"]//*[local-name()="notes"])'
    got = subprocess.run(["xmllint", "--xpath", xpath, saved], capture_output=True)
    check(got.stdout.decode("utf-8").strip() == "é€", "the instance reads back: %r" % got.stdout)
    bound = 'string(//*[local-name()="field"][@sid="NAME"]/*[local-name()="value"])'
    got = subprocess.run(["xmllint", "--xpath", bound, saved], capture_output=True)
    check(got.stdout.decode("utf-8").strip() == "Zoé €uro", "the bound field follows: %r" % got.stdout)

    # A form newer than the viewer is a failure, never success.
    send(2, text(newer))
    check(receive()[4:] == bytes([0x81, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF]), "LoadFile of a 6.6 form fails")
    check(receive()[4:] == bytes([0x82, 0, 0xFF, 0xFF, 0xFF, 0xFF]), "FormLoaded reports the failure")
    send(7)
    check(receive()[4:] == bytes([0x81, 0, 7, 0, 0xFD, 0xFF, 0xFF, 0xFF]), "Save without a form fails")

    # A FIFO and a folder are refused at once: the viewer reads regular files only and never
    # waits on one (a FIFO without a writer once held it for good), and the session goes on.
    fifo = os.path.join(home, "pipe.xfdl")
    os.mkfifo(fifo, 0o600)
    for path in (fifo, home):
        send(2, text(path))
        check(receive()[4:] == bytes([0x81, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF]), "LoadFile of %s fails" % path)
        check(receive()[4:] == bytes([0x82, 0, 0xFF, 0xFF, 0xFF, 0xFF]), "FormLoaded reports the failure")

    # A form opened from a file is entered in the plug-in map (0600) under the page the host
    # named (up to its first "?"), never under the file's path; without a page it has no entry.
    # The file is read off the viewer's UI thread; a frame sent meanwhile is answered after
    # the LoadFile's answers, in order.
    entry = os.path.join(home, "run/tamberly/viewer/pluginmap", str(proc.pid))
    send(2, text(form))
    send(4, struct.pack("<H", 2))
    check(receive()[4:] == bytes([0x81, 0, 2, 0, 0, 0, 0, 0]), "LoadFile of a readable form")
    check(receive()[4:] == bytes([0x82, 0, 0, 0, 0, 0]), "FormLoaded")
    receive()
    check(receive()[4:] == bytes([0x81, 0, 4, 0, 0, 0, 0, 0]), "the frame sent meanwhile is answered after it")
    check(not os.path.exists(entry), "a form without a page has no plug-in map entry")
    send(2, text(form) + text("https://forms.example/dir/form.xfdl?session=1"))
    check(receive()[4:] == bytes([0x81, 0, 2, 0, 0, 0, 0, 0]), "LoadFile of a readable form with its page")
    check(receive()[4:] == bytes([0x82, 0, 0, 0, 0, 0]), "FormLoaded")
    receive()
    check(os.path.exists(entry) and open(entry).read() == "https://forms.example/dir/form.xfdl",
          "the plug-in map names the page without its query")
    check(os.path.exists(entry) and (os.stat(entry).st_mode & 0o777) == 0o600, "the map entry is 0600")

    # The host offers a display site of its own: a call to the viewer's display site (as
    # the URL agent makes it) reaches the host over this connection with its fields, and the
    # host's answer and outcome reach the caller.
    send(9, struct.pack("<H", 1))
    check(receive()[4:] == bytes([0x81, 0, 9, 0, 0, 0, 0, 0]), "OfferDisplaySite")
    send(9, struct.pack("<H", 2))
    check(receive()[4:] == bytes([0x81, 0, 9, 0, 0xFE, 0xFF, 0xFF, 0xFF]), "an unknown offer is refused")

    def big(data):
        return struct.pack(">I", len(data)) + data

    site_path = os.path.join(home, "run/tamberly/displaysite", str(proc.pid))
    caller = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    caller.settimeout(ANSWER_LIMIT_S)
    caller.connect(site_path)
    url = b"https://example.test/shown?x=1"
    call = bytes([2]) + big(url) + big(b"_self") + big(b"cookie")
    caller.sendall(big(call))
    forwarded = receive()
    (kind, number) = struct.unpack("<HI", forwarded[4:10])
    check(kind == 0x86 and forwarded[10:] == text(url.decode()) + text("_self"),
          "DisplayURL reaches the host as SiteDisplayURL: %r" % forwarded)
    send(10, struct.pack("<IHiH", number, 0, 0, 0))
    send(11, struct.pack("<IH", number, 0) + text("the page refused it"))
    answered = b""
    while True:
        chunk = caller.recv(4096)
        if not chunk:
            break
        answered += chunk
    caller.close()
    want = (big(bytes([0x80, 0, 0, 0, 0, 0, 0])) +
            big(bytes([0x81, 0]) + big(b"cookie") + big(b"the page refused it")))
    check(answered == want, "the caller gets the host's answer, then its outcome: %r" % answered)

    # A host that says nothing of itself and hands a form over whole is an eclipse host;
    # the form's computes ask for that and for a parameter the host passed.
    send(4, struct.pack("<H", 0))
    check(receive()[4:] == bytes([0x81, 0, 4, 0, 0, 0, 0, 0]), "SetHostMode 0")
    send(5, struct.pack("<H", 1) + text("colour") + text("blue"))
    check(receive()[4:] == bytes([0x81, 0, 5, 0, 0, 0, 0, 0]), "SetContainerParams colour")
    send(1, subprocess.run(["iconv", "-f", "UTF-8", "-t", "UTF-16LE", functions], check=True,
                           capture_output=True).stdout)
    check(receive()[4:] == bytes([0x81, 0, 1, 0, 0, 0, 0, 0]), "LoadStream of the functions form")
    check(receive()[4:] == bytes([0x82, 0, 0, 0, 0, 0]), "FormLoaded")
    receive()
    send(7)
    data = receive()
    check(receive()[4:] == bytes([0x81, 0, 7, 0, 0, 0, 0, 0]), "Save of the functions form")
    with open(saved, "wb") as f:
        f.write(data[6:])
    for sid, want in (("ENV", "eclipse"), ("PARAM", "blue")):
        value = 'string(//*[local-name()="field"][@sid="%s"]/*[local-name()="value"])' % sid
        got = subprocess.run(["xmllint", "--xpath", value, saved], capture_output=True)
        check(got.stdout.decode("utf-8").strip() == want, "%s computes %r: %r" % (sid, want, got.stdout))

    send(8)
    check(receive()[4:] == bytes([0x81, 0, 8, 0, 0, 0, 0, 0]), "Close")
    try:
        rc = proc.wait(timeout=ANSWER_LIMIT_S)
    except subprocess.TimeoutExpired:
        rc = None
        stop(proc)
    check(rc == 0, "the viewer ends after Close (status %r)" % rc)
    check(not os.path.exists(entry), "the map entry goes with the viewer")
    err = proc.stderr.read().decode("utf-8", "replace")
    check("é€" not in err and "Zo" not in err, "the instance's text is never logged")
    if check.status():
        return 1
    print("embedding: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
