#!/usr/bin/env python3
"""Loopback HTTP servers for the HTTP layer's tests.

Two servers on ports chosen by the system: the first (TLS when --cert and --key are given)
and a plain second one for redirects to another port. With --http10 both answer as
HTTP/1.0 servers do: never "100 Continue", and one request per connection. Every request is recorded as one
pair of files in the --record folder: request-NNN.req (a line "<port> <method> <path>",
then the headers as received) and request-NNN.body (the body's bytes). The ports
are printed as "PORTS <first> <second>" once both listen; the servers run until standard
input closes.

Paths:
  /html /xfdl /text      200 with a small body of that type
  /page                  200 text/html whose body is the request's body
  /gzip                  200 HTML sent with Content-Encoding: gzip
  /chunked               200 HTML sent chunked
  /status/<n>            that status (no body for 204)
  /auth                  401 with a Basic challenge unless an Authorization header came
  /auth-never            401 with a Basic challenge whatever came
  /redirect/<n>?to=<url> status n with Location <url>
  /loop                  302 to itself
  /silent                reads the request, never answers
  /stall                 answers 10 of 100 announced bytes, then nothing
  /cut                   answers 10 of 1000 announced bytes and closes
  /drop                  closes before asking for the body
  /readdrop              reads the body and closes without an answer
  /big                   200 with 2 MB of text
"""
import argparse
import gzip
import http.server
import os
import ssl
import sys
import threading
import urllib.parse

LOCK = threading.Lock()
STOP = threading.Event()
RECORD = None
COUNT = 0


def make_handler(port_of, protocol="HTTP/1.1"):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = protocol

        def log_message(self, *args):
            pass

        def handle_expect_100(self):
            if self.path.startswith("/drop"):
                self.record(b"")
                self.close_connection = True
                return False
            return super().handle_expect_100()

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                data = b""
                while True:
                    size = int(self.rfile.readline().strip().split(b";")[0], 16)
                    if size == 0:
                        self.rfile.readline()
                        return data
                    data += self.rfile.read(size)
                    self.rfile.readline()
            n = int(self.headers.get("Content-Length", "0"))
            return self.rfile.read(n) if n else b""

        def record(self, body):
            global COUNT
            with LOCK:
                COUNT += 1
                name = os.path.join(RECORD, "request-%03d" % COUNT)
                with open(name + ".body", "wb") as f:
                    f.write(body)
                with open(name + ".meta", "w") as f:
                    f.write("%d %s %s\n" % (port_of(self), self.command, self.path))
                    for k, v in self.headers.items():
                        f.write("%s: %s\n" % (k, v))
                os.rename(name + ".meta", name + ".req")

        def send(self, status, ctype, body, extra=()):
            self.send_response(status)
            if ctype:
                self.send_header("Content-Type", ctype)
            for k, v in extra:
                self.send_header(k, v)
            if status != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 204:
                self.wfile.write(body)

        def serve(self):
            body = self.read_body()
            self.record(body)
            url = urllib.parse.urlsplit(self.path)
            path = url.path
            if path == "/html":
                self.send(200, "text/html; charset=utf-8", b"<html><body>answer</body></html>")
            elif path == "/xfdl":
                self.send(200, "application/vnd.xfdl", b'<?xml version="1.0"?><XFDL version="7.0"/>')
            elif path == "/text":
                self.send(200, "text/plain", body)
            elif path == "/page":
                self.send(200, "text/html", body)
            elif path == "/gzip":
                self.send(200, "text/html", gzip.compress(b"<html>zipped</html>"), [("Content-Encoding", "gzip")])
            elif path == "/chunked":
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for part in (b"<html>", b"chunked", b"</html>"):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.write(b"0\r\n\r\n")
            elif path.startswith("/status/"):
                status = int(path[8:])
                self.send(status, "text/plain" if status != 204 else None, b"status body")
            elif path == "/auth":
                if self.headers.get("Authorization"):
                    self.send(200, "text/plain", self.headers["Authorization"].encode())
                else:
                    self.send(401, "text/plain", b"who are you", [("WWW-Authenticate", 'Basic realm="Test \\"realm\\""')])
            elif path == "/auth-never":
                self.send(401, "text/plain", b"never", [("WWW-Authenticate", 'Basic realm="never"')])
            elif path.startswith("/redirect/"):
                to = urllib.parse.parse_qs(url.query)["to"][0]
                self.send(int(path[10:]), "text/plain", b"elsewhere", [("Location", to)])
            elif path == "/loop":
                self.send(302, "text/plain", b"again", [("Location", "/loop")])
            elif path == "/silent":
                STOP.wait()
                self.close_connection = True
            elif path == "/stall":
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", "100")
                self.end_headers()
                self.wfile.write(b"0123456789")
                self.wfile.flush()
                STOP.wait()
                self.close_connection = True
            elif path == "/cut":
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"0123456789")
                self.wfile.flush()
                self.close_connection = True
            elif path == "/readdrop":
                self.close_connection = True
            elif path == "/big":
                self.send(200, "text/plain", b"x" * (2 << 20))
            else:
                self.send(404, "text/plain", b"no such path")

        do_POST = serve
        do_GET = serve
        do_PUT = serve

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and clients that leave early are part of the tests


def main():
    global RECORD
    ap = argparse.ArgumentParser()
    ap.add_argument("--record", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--http10", action="store_true")
    a = ap.parse_args()
    RECORD = a.record
    port_of = lambda h: h.server.server_address[1]
    protocol = "HTTP/1.0" if a.http10 else "HTTP/1.1"
    first = Server(("127.0.0.1", 0), make_handler(port_of, protocol))
    second = Server(("127.0.0.1", 0), make_handler(port_of, protocol))
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        first.socket = ctx.wrap_socket(first.socket, server_side=True)
    for s in (first, second):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("PORTS %d %d" % (first.server_address[1], second.server_address[1]), flush=True)
    sys.stdin.read()
    STOP.set()
    # Requests still held (silent, stalled) end with the process.
    os._exit(0)


if __name__ == "__main__":
    main()
