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
- Under the CGI server a word of the query is never a profile, an option or a file: a GET
  with "?<path of a Windows CGI profile>" posts nothing (a recording listener stands where
  the profile's address points) and writes nothing (the profile's output file stays
  absent), and no GET opens anything on the server's desktop (an `xdg-open` recorder is
  first on the server's PATH); each is answered with the error form.
- A CGI run answers without the user's event-channel identifier: two overlapping requests
  (the first waits in the middle of its body) and a request while the user's own agent runs
  are all answered; the user's agent, busy with nothing while requests come to the server,
  still ends after its 15-second idle time.
"""
import email.utils
import datetime
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

from cgi_peers import curl, opened_record, private_env, split, start_cgi_server

WAIT_SCALE = float(os.environ.get("TB_WAIT_SCALE", "1") or 1)


def wait_for(condition, seconds):
    """Polls the condition until it holds or the (scaled) time is up; its last value."""
    end = time.time() + seconds * WAIT_SCALE
    while True:
        value = condition()
        if value or time.time() > end:
            return value
        time.sleep(0.05)


class Recorder:
    """A listener that counts the connections made to it (and reads what they send)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.settimeout(5)
            try:
                conn.recv(65536)
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok")
            except OSError:
                pass
            conn.close()


def channel_socket(runtime, identifier):
    """The event channel's socket of the identifier under the runtime folder, if one is there."""
    for folder, _, names in os.walk(runtime):
        if identifier in names and stat.S_ISSOCK(os.lstat(os.path.join(folder, identifier)).st_mode):
            return os.path.join(folder, identifier)
    return None


def children_running(parent, program):
    """The processes of `program` whose parent is `parent`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == parent and os.path.realpath("/proc/%s/exe" % entry) == program:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


def reading_standard_input(pid):
    """Whether the process waits for its input: in read(0, ...), or in poll or ppoll on one
    descriptor (x86-64 numbers), as the agent waits for a request body with a time limit."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            call = f.read().split()
        if len(call) > 1 and call[0] == "0":
            return int(call[1], 16) == 0
        return len(call) > 2 and call[0] in ("7", "271") and int(call[2], 16) == 1
    except (OSError, ValueError):
        return False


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
        # Anything handed to the desktop would reach the openers' recorders first.
        env = private_env(root, stage)
        opened = opened_record(root)
        # The server's log holds what the programs write to standard error.
        log = open(os.path.join(root, "server.log"), "wb")
        server, port = start_cgi_server(www, env, log)
        if port is None:
            check(False, "the CGI server starts")
            return 1
        base = "http://127.0.0.1:%d/cgi-bin/" % port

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
        # 5. Words of the query are the client's: never a profile, an option or a file, and
        # nothing goes to the server's desktop.
        recorder = Recorder()
        secret = os.path.join(root, "secret.txt")
        with open(secret, "w") as f:
            f.write("not for the client")
        taken = os.path.join(root, "taken.out")
        profile = os.path.join(root, "query-profile.ini")
        with open(profile, "w") as f:
            f.write("[CGI]\r\nCGI Version=CGI/1.1\r\nRequest Method=POST\r\n"
                    "Logical Path=http://127.0.0.1:%d/collect\r\nContent Type=text/plain\r\n"
                    "[System]\r\nContent File=%s\r\nOutput File=%s\r\n" % (recorder.port, secret, taken))
        for query in (profile, "hello", "-v", profile + "+text/plain"):
            code, answer = curl(base + "urlagent?" + query)
            fields, body = split(answer)
            check(fields.get("status") == "500" and fields.get("content-type") == "application/vnd.xfdl",
                  "GET ?%s is answered by the CGI module with the error form: %r" % (query, answer[:300]))
        check(recorder.connections == 0, "nothing is posted for a query naming a profile (%d connections)"
              % recorder.connections)
        check(not os.path.lexists(taken), "the profile's output file is not written")
        check(not os.path.exists(opened), "nothing is handed to xdg-open on the server: %r"
              % (open(opened).read() if os.path.exists(opened) else ""))

        # 6. Two overlapping requests: the first waits for the rest of its body while the
        # second comes and goes.
        first = socket.create_connection(("127.0.0.1", port), timeout=120)
        first.sendall(b"POST /cgi-bin/urlagent HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      b"Content-Length: 6\r\n\r\na=")
        waiting = wait_for(lambda: [p for p in children_running(server.pid, os.path.realpath(agent))
                                    if reading_standard_input(p)], 60)
        check(bool(waiting), "the first request's run waits for the rest of its body")
        code, answer = curl(base + "urlagent", "-d", "b=2")
        fields, body = split(answer)
        check(fields.get("content-length") == str(len(body)) and fields.get("status") == "500",
              "the second request is answered while the first runs: %r" % answer[:300])
        chunks = []
        try:
            first.sendall(b"1&c=3")
            first.shutdown(socket.SHUT_WR)
            while True:
                data = first.recv(65536)
                if not data:
                    break
                chunks.append(data)
        except OSError as e:
            check(False, "the first request's connection stays until its answer (%s)" % e)
        first.close()
        fields, body = split(b"".join(chunks))
        check(fields.get("content-length") == str(len(body)) and fields.get("status") == "500",
              "the first request is answered too: %r" % b"".join(chunks)[:300])

        # 7. The user's own agent runs under its identifier: a CGI request is answered, and
        # the user's agent, which nothing asks, ends after its idle time all the same.
        user_env = dict(env)
        user = subprocess.Popen([agent], env=user_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        started = time.time()
        ended = []
        watcher = threading.Thread(target=lambda: (user.wait(), ended.append(time.time())), daemon=True)
        watcher.start()
        claimed = wait_for(lambda: channel_socket(os.path.join(root, "run"), "urlagent"), 60)
        check(claimed, "the user's agent answers under its identifier")
        answered = 0
        for _ in range(4):
            results = []
            threads = [threading.Thread(target=lambda: results.append(curl(base + "urlagent", "-d", "x=1")))
                       for _ in range(3)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            answered += sum(1 for c, a in results
                            if c == 0 and split(a)[0].get("content-length") == str(len(split(a)[1]))
                            and split(a)[0].get("status") == "500")
        check(answered == 12, "every CGI request is answered while the user's agent runs (%d of 12)" % answered)
        watcher.join(timeout=15 + 30 * WAIT_SCALE)
        if not ended:
            user.kill()
            user.wait()
            check(False, "the user's agent ends after its idle time")
        else:
            lived = ended[0] - started
            check(lived >= 14, "the user's agent stays for its idle time (ended after %.1f s)" % lived)
            check(user.returncode == 0, "the user's agent ends with 0 (%r): %r"
                  % (user.returncode, user.stderr.read()[-2000:]))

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
