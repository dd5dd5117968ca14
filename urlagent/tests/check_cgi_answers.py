#!/usr/bin/env python3
"""check_cgi_answers.py URLAGENT STAGE ARCHIVE_FORM: what a web server gets back from the
agent's runs, with a local HTTP server (port 0) as the address the requests post to and
recorders in place of `xdg-open` and `xdg-email` on PATH.

- Windows CGI posting to the server, which answers with a form: with [Vexo]
  "Drop Headers=No" the output file holds the module's headers and the server's form byte
  for byte; with "Drop Headers=YES" the form alone; with "Launch Viewer=yes" the same as
  with headers (a run for a web server shows nothing). An HTML answer goes to the output
  file too, never to the desktop (a viewer's answer of that kind is shown like a link);
  an answer typed "application/vexo_rawdata" goes as "application/octet-stream" under
  the module's headers, never as headers of its own.
- A profile whose address is a link (no content file) is answered with the error form
  "a program run by a web server hands nothing to a desktop": the web-server gate is what
  keeps that link from `xdg-open`.
- Every run is made twice: with the user's offline archive empty, and with a stored
  request in it (`$XDG_DATA_HOME/Tamberly/Viewer 6.5/archive/archive.xfdl`, the archive's
  form filled as the archive fills it). The stored request changes nothing: no question,
  the stored form is neither sent nor touched, the answer is the same.
- A profile whose address is the stored request's own send address (its token included)
  is refused: nothing is sent from the archive.
- With the preference networkAccess "OFFLINE" a web server's request is refused, not
  stored in the user's archive.
- Plain CGI under Python's CGI server (curl -d a=1): with a stored request in the archive
  the answer is the same error as without (its address, the query, posts nowhere), not the
  desktop's refusal of an archive question.
After every run nothing has reached the desktop's openers.
"""
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

from cgi_peers import curl, desktop_handed, private_env, split, start_cgi_server

NO_DESKTOP = b"a program run by a web server hands nothing to a desktop"
NO_ARCHIVE = b"a program run by a web server neither stores requests in the offline archive nor sends from it"

FORM = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
        b'<XFDL xmlns="http://www.tamberly.example/XFDL/6.0" version="6.0">'
        b'<globalpage sid="global"><global sid="global"></global></globalpage>'
        b'<page sid="page1"><global sid="global"></global>'
        b'<field sid="ANSWER"><value>the server\'s answer</value></field></page></XFDL>\n')
HTML = b"<!DOCTYPE html>\n<title>answer</title><p>the server's answer</p>\n"
# An answer that claims the agent's own raw-data type, whose body would then be the web
# server's headers.
RAW = b"Status: 302 Found\r\nLocation: http://elsewhere.example/\r\n\r\n"


class AnswerServer:
    """A local HTTP server: POST /form answers with FORM, POST /html with HTML, POST /raw
    with RAW; every request
    is recorded as (method, path, body)."""

    def __init__(self):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, code, type_, body):
                self.send_response(code)
                self.send_header("Content-Type", type_)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                owner.requests.append(("GET", self.path, b""))
                self.answer(200, "text/html", HTML)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                owner.requests.append(("POST", self.path, body))
                if self.path == "/form":
                    self.answer(200, "application/vnd.xfdl", FORM)
                elif self.path == "/html":
                    self.answer(200, "text/html; charset=utf-8", HTML)
                elif self.path == "/raw":
                    self.answer(200, "application/vexo_rawdata", RAW)
                else:
                    self.answer(404, "text/plain", b"no such place")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def take(self):
        """The requests recorded since the last call."""
        got, self.requests = self.requests, []
        return got


def stored_request(template, address):
    """The archive's form as the archive fills it for a request to `address`."""
    with open(template, "rb") as f:
        form = f.read()

    def fill(sid, value):
        nonlocal form
        form = re.sub(rb'(<label sid="' + sid + rb'">.*?<value>)(</value>)', lambda m: m.group(1) + value + m.group(2),
                      form, count=1, flags=re.S)

    fill(b"DATE_VALUE", b"Thu Dec 31 2026 01:00:00 AM")
    fill(b"SIZE_VALUE", b"3")
    fill(b"URL_VALUE", address.encode())
    send = b"application:urlagent/archive_send/archive.xfdl/" + os.urandom(16).hex().encode()
    form = form.replace(b"<url><ae></ae></url>", b"<url><ae>" + send + b"</ae></url>", 1)
    # The request's data ("a=2") enclosed in the group "enclosure".
    enclosure = (b'      <data sid="DATA1"><filename>request.htm</filename>'
                 b'<mimetype>application/x-www-form-urlencoded</mimetype>'
                 b'<mimedata xfdl:encoding="base64">YT0y</mimedata><datagroup><ae>enclosure</ae></datagroup></data>\n')
    at = form.rindex(b"   </page>")
    return form[:at] + enclosure + form[at:]


def main():
    agent, stage, template = (os.path.abspath(a) for a in sys.argv[1:4])
    if not shutil.which("curl"):
        print("FAIL: curl is needed for this test (scripts/install-deps.sh installs it)")
        return 1
    root = tempfile.mkdtemp(prefix="urlagent_cgi_answers_")
    failures = []
    passed = []
    cgi = None

    def check(ok, what):
        if ok:
            passed.append(what)
        else:
            failures.append(what)
            print("FAIL:", what)

    try:
        env = private_env(root, stage)
        peer = AnswerServer()
        # The user's archive folder (the viewer makes it at its start) and the stored request.
        archive = os.path.join(root, "share", "Tamberly", "Viewer 6.5", "archive")
        os.makedirs(archive)
        stored = stored_request(template, peer.url + "/stored")
        prefs = os.path.join(root, "share", "Tamberly", "Viewer 6.5", "prefs")
        os.makedirs(prefs)

        def set_archive(holding):
            for name in os.listdir(archive):
                os.unlink(os.path.join(archive, name))
            if holding:
                with open(os.path.join(archive, "archive.xfdl"), "wb") as f:
                    f.write(stored)

        def archive_unchanged(holding, what):
            names = sorted(os.listdir(archive))
            check(names == (["archive.xfdl"] if holding else []), "%s: the archive holds what it held: %r"
                  % (what, names))
            if holding and names == ["archive.xfdl"]:
                with open(os.path.join(archive, "archive.xfdl"), "rb") as f:
                    check(f.read() == stored, "%s: the stored request is untouched" % what)

        def nothing_on_the_desktop(what):
            handed = desktop_handed(root, clear=True)
            check(not handed, "%s: nothing reaches the desktop: %r" % (what, handed))

        runs = [0]

        def wincgi(address, body=b"a=1", vexo=""):
            """One Windows CGI run: (exit status, the output file's bytes or None, stdout, stderr)."""
            runs[0] += 1
            n = runs[0]
            profile = os.path.join(root, "request%d.ini" % n)
            output = os.path.join(root, "answer%d.out" % n)
            system = "Output File=%s\r\n" % output
            if body is not None:
                content = os.path.join(root, "content%d.inp" % n)
                with open(content, "wb") as f:
                    f.write(body)
                system += "Content File=%s\r\n" % content
            with open(profile, "w") as f:
                f.write("[CGI]\r\nCGI Version=CGI/1.1\r\nRequest Method=POST\r\nLogical Path=%s\r\n"
                        "Content Type=application/x-www-form-urlencoded\r\nServer Name=127.0.0.1\r\n"
                        "Server Port=80\r\nExecutable Path=/cgi-bin/urlagent\r\n[System]\r\n%s[Vexo]\r\n%s"
                        % (address, system, vexo))
            p = subprocess.run([agent, profile], env=env, capture_output=True, timeout=120)
            answer = None
            if os.path.exists(output):
                with open(output, "rb") as f:
                    answer = f.read()
            return p.returncode, answer, p.stdout, p.stderr

        def with_headers(answer, type_, body, what):
            fields, got = split(b"HTTP\r\n" + (answer or b""))
            check("status" not in fields, "%s: no error status: %r" % (what, (answer or b"")[:600]))
            check(fields.get("content-type") == type_, "%s: Content-type %r" % (what, fields.get("content-type")))
            check(fields.get("content-length") == str(len(body)),
                  "%s: Content-length %r" % (what, fields.get("content-length")))
            check(got == body, "%s: the server's answer byte for byte: %r" % (what, got[:300]))

        cases = [
            ("Drop Headers=No", "/form", "Drop Headers=No\r\n",
             lambda a, w: with_headers(a, "application/vnd.xfdl", FORM, w)),
            ("Drop Headers=YES", "/form", "Drop Headers=YES\r\n",
             lambda a, w: check(a == FORM, "%s: the form alone: %r" % (w, (a or b"")[:300]))),
            ("Launch Viewer=yes", "/form", "Launch Viewer=yes\r\n",
             lambda a, w: with_headers(a, "application/vnd.xfdl", FORM, w)),
            ("an HTML answer", "/html", "", lambda a, w: with_headers(a, "text/html", HTML, w)),
            ("an answer typed as the agent's raw data", "/raw", "",
             lambda a, w: with_headers(a, "application/octet-stream", RAW, w)),
        ]
        for holding in (False, True):
            state = "stored request" if holding else "empty archive"
            for name, path, vexo, expect in cases:
                what = "WinCGI %s (%s)" % (name, state)
                set_archive(holding)
                code, answer, out, err = wincgi(peer.url + path, vexo=vexo)
                expect(answer, what)
                check(code == 0, "%s: exit status 0 (%d): %r" % (what, code, err[-1500:]))
                check(out == b"", "%s: nothing on standard output" % what)
                check(b"Sanitizer" not in err and b"runtime error:" not in err,
                      "%s: no sanitizer report: %r" % (what, err[-2000:]))
                sent = peer.take()
                check(sent == [("POST", path, b"a=1")], "%s: one post of the request, nothing stored: %r"
                      % (what, sent))
                archive_unchanged(holding, what)
                nothing_on_the_desktop(what)

            # A link: without data the address would be shown on the desktop.
            what = "WinCGI a link (%s)" % state
            set_archive(holding)
            code, answer, out, err = wincgi(peer.url + "/page", body=None)
            fields, body = split(b"HTTP\r\n" + (answer or b""))
            check(fields.get("status") == "500" and NO_DESKTOP in body,
                  "%s: the error form names the refusal: %r" % (what, (answer or b"")[:600]))
            check(peer.take() == [], "%s: the link is not fetched" % what)
            archive_unchanged(holding, what)
            nothing_on_the_desktop(what)

        # The stored request's own send address, token and all: the archive is not a web
        # server's to send from.
        send = re.search(rb"<url><ae>application:urlagent/([^<]*)</ae></url>", stored).group(1).decode()
        set_archive(True)
        code, answer, out, err = wincgi(send)
        fields, body = split(b"HTTP\r\n" + (answer or b""))
        check(fields.get("status") == "500" and NO_ARCHIVE in body,
              "WinCGI archive_send: the error form names the refusal: %r" % (answer or b"")[:600])
        check(peer.take() == [], "WinCGI archive_send: the stored request is not sent")
        archive_unchanged(True, "WinCGI archive_send")
        nothing_on_the_desktop("WinCGI archive_send")

        # Offline: a web server's request is refused, not stored for the desktop user.
        with open(os.path.join(prefs, "prefs.config"), "w") as f:
            f.write("networkAccess=OFFLINE\n")
        set_archive(True)
        code, answer, out, err = wincgi(peer.url + "/form")
        fields, body = split(b"HTTP\r\n" + (answer or b""))
        check(fields.get("status") == "500" and NO_ARCHIVE in body,
              "WinCGI offline: the error form names the refusal: %r" % (answer or b"")[:600])
        check(peer.take() == [], "WinCGI offline: nothing is posted")
        archive_unchanged(True, "WinCGI offline")
        nothing_on_the_desktop("WinCGI offline")
        os.unlink(os.path.join(prefs, "prefs.config"))

        # Plain CGI: its address is the query, which posts nowhere; a stored request in the
        # archive does not change the answer.
        www = os.path.join(root, "www")
        os.makedirs(os.path.join(www, "cgi-bin"))
        os.symlink(agent, os.path.join(www, "cgi-bin", "urlagent"))
        log = open(os.path.join(root, "server.log"), "wb")
        cgi, port = start_cgi_server(www, env, log)
        check(port is not None, "the CGI server starts")
        if port is not None:
            texts = {}
            for holding in (False, True):
                what = "CGI -d a=1 (%s)" % ("stored request" if holding else "empty archive")
                set_archive(holding)
                code, answer = curl("http://127.0.0.1:%d/cgi-bin/urlagent" % port, "-d", "a=1")
                fields, body = split(answer)
                check(code == 0 and fields.get("status") == "500" and body.startswith(b"<?xml"),
                      "%s: the error form: %r" % (what, answer[:300]))
                check(NO_DESKTOP not in body, "%s: not the desktop's refusal" % what)
                texts[holding] = re.sub(rb"<value>[^<]*\d\d:\d\d[^<]*</value>", b"", body)
                check(peer.take() == [], "%s: nothing is posted" % what)
                archive_unchanged(holding, what)
                nothing_on_the_desktop(what)
            check(texts[False] == texts[True], "CGI: the same answer with and without a stored request")
        log.close()
    finally:
        if cgi:
            cgi.terminate()
            cgi.wait(timeout=30)
        shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
