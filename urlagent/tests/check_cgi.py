#!/usr/bin/env python3
"""check_cgi.py URLAGENT CGI_ECHO STAGE: the agent as a CGI program under Python's
http.server.CGIHTTPRequestHandler, asked with curl, and as a Windows CGI program with
profile files written here.

- `curl -sD - -d a=1` to the agent: the request has no address the agent can serve, so
  the answer is the error form with "Status: 500"; its Content-length is the body's
  length and its Expires parses with email.utils.parsedate_to_datetime as today's date at
  00:00:00 GMT.
- A body that ends before its Content-Length (the client half-closes its socket) is
  answered with the error form naming what arrived.
- cgi_echo (the agent's CGI module with an entry point that answers the body) gives the
  body back byte for byte, under the module's headers or, as raw data, under its own.
- The agent started with a profile file answers into the profile's output file, with or
  without headers.
"""
import email.utils
import datetime
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# The server: Python's CGI handler as it stands. The handler drops to the user "nobody"
# when it can; here the programs run as the test's own user, whose folders they use.
SERVER = r"""
import http.server, os, sys
os.setuid = lambda uid: None
os.chdir(sys.argv[1])
class Server(http.server.ThreadingHTTPServer):
    pass
httpd = Server(("127.0.0.1", 0), http.server.CGIHTTPRequestHandler)
print("PORT", httpd.server_address[1], flush=True)
httpd.serve_forever()
"""


def main():
    agent, echo, stage = sys.argv[1:4]
    if not shutil.which("curl"):
        print("FAIL: curl is needed for this test (scripts/install-deps.sh installs it)")
        return 1
    root = tempfile.mkdtemp(prefix="urlagent_cgi_")
    failures = []
    passed = []
    server = None

    def check(ok, what):
        if ok:
            passed.append(what)
        else:
            failures.append(what)
            print("FAIL:", what)

    try:
        www = os.path.join(root, "www")
        cgibin = os.path.join(www, "cgi-bin")
        os.makedirs(cgibin)
        os.symlink(agent, os.path.join(cgibin, "urlagent"))
        os.symlink(echo, os.path.join(cgibin, "echo"))
        for d in ("home", "tmp", "config", "share", "state"):
            os.makedirs(os.path.join(root, d))
        os.makedirs(os.path.join(root, "run"), mode=0o700)
        env = dict(os.environ, HOME=root + "/home", XDG_RUNTIME_DIR=root + "/run", TMPDIR=root + "/tmp",
                   XDG_CONFIG_HOME=root + "/config", XDG_DATA_HOME=root + "/share", XDG_STATE_HOME=root + "/state",
                   TAMBERLY_INI=os.path.join(stage, "bin", "TamberlyAPI.ini"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "GATEWAY_INTERFACE"):
            env.pop(name, None)
        # The server's log holds what the programs write to standard error.
        log = open(os.path.join(root, "server.log"), "wb")
        server = subprocess.Popen([sys.executable, "-u", "-c", SERVER, www], env=env, stdout=subprocess.PIPE,
                                  stderr=log)
        ready, _, _ = select.select([server.stdout], [], [], 30)
        line = server.stdout.readline().decode() if ready else ""
        m = re.match(r"PORT (\d+)", line)
        if not m:
            check(False, "the CGI server starts (got %r)" % line)
            return 1
        base = "http://127.0.0.1:%s/cgi-bin/" % m.group(1)

        def curl(url, *args):
            p = subprocess.run(["curl", "-sS", "-m", "120", "-D", "-"] + list(args) + [url], capture_output=True,
                               timeout=150)
            return p.returncode, p.stdout

        def split(answer):
            head, _, body = answer.partition(b"\r\n\r\n")
            fields = {}
            for raw in head.split(b"\r\n")[1:]:
                name, _, value = raw.decode("latin-1").partition(":")
                fields.setdefault(name.strip().lower(), value.strip())
            return fields, body

        def check_expires(fields, what):
            value = fields.get("expires", "")
            try:
                when = email.utils.parsedate_to_datetime(value)
            except (TypeError, ValueError):
                check(False, "%s: Expires %r is an HTTP-date" % (what, value))
                return
            today = datetime.datetime.now(datetime.timezone.utc).date()
            check(when.tzinfo is not None and when.utcoffset() == datetime.timedelta(0),
                  "%s: Expires %r is in GMT" % (what, value))
            check(value.endswith(" GMT"), "%s: Expires %r names GMT" % (what, value))
            check((when.hour, when.minute, when.second) == (0, 0, 0), "%s: Expires at 00:00:00" % what)
            check(when.date() in (today, today - datetime.timedelta(days=1)), "%s: Expires today (%r)" % (what, value))

        # 1. A form post to the agent.
        code, answer = curl(base + "urlagent", "-d", "a=1")
        check(code == 0, "curl reaches the agent (%d)" % code)
        fields, body = split(answer)
        check(fields.get("status") == "500", "the agent's error answer has Status 500: %r" % answer[:300])
        check(fields.get("content-type") == "application/vnd.xfdl", "the error form's type: %r" % fields)
        check(fields.get("content-length") == str(len(body)),
              "Content-length %r = body length %d" % (fields.get("content-length"), len(body)))
        check(body.startswith(b"<?xml") and b"<XFDL" in body, "the body is the error form: %r" % body[:80])
        check_expires(fields, "agent")

        # 2. A body shorter than its Content-Length: answered, not waited for.
        port = int(m.group(1))
        with socket.create_connection(("127.0.0.1", port), timeout=120) as s:
            s.sendall(b"POST /cgi-bin/urlagent HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      b"Content-Length: 100\r\n\r\na=1")
            s.shutdown(socket.SHUT_WR)
            chunks = []
            started = time.time()
            while time.time() - started < 120:
                data = s.recv(65536)
                if not data:
                    break
                chunks.append(data)
        fields, body = split(b"".join(chunks))
        check(fields.get("status") == "500", "a short body is answered with Status 500: %r" % fields)
        check(b"ended after 3 of 100 bytes" in body, "the error form names the short body")
        check(fields.get("content-length") == str(len(body)), "short body: Content-length = body length")

        # 3. The echo program: the body comes back byte for byte.
        data = bytes(range(256)) * 300 + b"\r\n.\r\n\x00end"
        bodyfile = os.path.join(root, "body.bin")
        with open(bodyfile, "wb") as f:
            f.write(data)
        code, answer = curl(base + "echo", "--data-binary", "@" + bodyfile, "-H",
                            "Content-Type: application/octet-stream")
        fields, body = split(answer)
        check(code == 0 and body == data, "echo: the body is byte-equal (%d of %d bytes)" % (len(body), len(data)))
        check(fields.get("content-length") == str(len(data)), "echo: Content-length %r" % fields.get("content-length"))
        check(fields.get("content-type") == "application/octet-stream", "echo: Content-type %r" % fields)
        check_expires(fields, "echo")

        code, answer = curl(base + "echo?raw", "--data-binary", "@" + bodyfile)
        fields, body = split(answer)
        check(code == 0 and body == data, "raw data: the body is byte-equal (%d of %d bytes)" % (len(body), len(data)))
        check(fields.get("x-echo") == "raw" and "expires" not in fields,
              "raw data: only the program's own headers: %r" % fields)

        code, answer = curl(base + "echo", "-d", "a=1")
        fields, body = split(answer)
        check(body == b"a=1" and fields.get("content-length") == "3", "echo of -d a=1: %r" % answer[-120:])

        # 4. Windows CGI: the agent with a profile file.
        for drop in ("no", "Yes"):
            profile = os.path.join(root, "request-%s.ini" % drop)
            content = os.path.join(root, "content.inp")
            output = os.path.join(root, "answer-%s.out" % drop)
            with open(content, "wb") as f:
                f.write(b"a=1")
            with open(profile, "w") as f:
                f.write("[CGI]\r\nCGI Version=CGI/1.1\r\nRequest Method=POST\r\nLogical Path=/x\r\n"
                        "Content Type=application/x-www-form-urlencoded\r\nServer Name=127.0.0.1\r\n"
                        "Server Port=1\r\n[System]\r\nContent File=%s\r\nOutput File=%s\r\n"
                        "[Vexo]\r\nDrop Headers=%s\r\n" % (content, output, drop))
            p = subprocess.run([agent, profile], env=env, capture_output=True, timeout=120)
            answer = open(output, "rb").read() if os.path.exists(output) else b""
            if drop == "no":
                fields, body = split(b"HTTP\r\n" + answer)
                check(fields.get("status") == "500" and fields.get("content-length") == str(len(body)),
                      "WinCGI: the error form with Status 500 in the output file: %r" % answer[:200])
                check_expires(fields, "WinCGI")
            else:
                check(answer.startswith(b"<?xml"), "WinCGI: Drop Headers=Yes writes the form alone: %r" % answer[:80])
            check(p.stdout == b"", "WinCGI: nothing on standard output")
            check(b"Sanitizer" not in p.stderr and b"runtime error:" not in p.stderr,
                  "WinCGI: no sanitizer report: %r" % p.stderr[-2000:])
            check(os.path.exists(content), "WinCGI: the server's content file stays")
        server.terminate()
        server.wait(timeout=30)
        server = None
        log.close()
        text = open(os.path.join(root, "server.log"), "rb").read()
        check(b"urlagent: " in text, "the agent's error report reaches the server's error log")
        check(b"Sanitizer" not in text and b"runtime error:" not in text,
              "the CGI programs run without sanitizer reports: %r" % text[-3000:])
    finally:
        if server:
            server.terminate()
            server.wait(timeout=30)
        shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
