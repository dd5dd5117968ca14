#!/usr/bin/env python3
"""A web server for the request queue's end-to-end test.

post_recorder.py PORT_FILE RECORD ANSWER

Serves on 127.0.0.1 (a free port, written to PORT_FILE once listening). Each POST is
read as the form's values (urllib.parse.parse_qs of the urlencoded body) and appended to
RECORD as one line of JSON: {"path", "type", "values"}; the answer is the file ANSWER as
"application/vnd.xfdl". Ends after the first POST, or by itself after 60 s without one."""
import http.server
import json
import sys
import os
import time
import urllib.parse

port_file, record, answer = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("latin-1")
        values = urllib.parse.parse_qs(body, keep_blank_values=True)
        with open(record, "a") as f:
            f.write(json.dumps({"path": self.path, "type": self.headers.get("Content-Type", ""),
                                "values": values}) + "\n")
        with open(answer, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.xfdl")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        # One submission is all the test sends.
        self.server.done = True

    def log_message(self, *args):
        pass


httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
httpd.done = False
httpd.timeout = 1
with open(port_file + ".tmp", "w") as f:
    f.write(str(httpd.server_address[1]))
os.rename(port_file + ".tmp", port_file)
end = time.monotonic() + 60
while not httpd.done and time.monotonic() < end:
    httpd.handle_request()
httpd.server_close()
