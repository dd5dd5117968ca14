#!/usr/bin/env python3
"""A stand-in display site for the agent's tests (docs/display_site.md).

site_standin.py SOCKET RECORD MODE AVAILABLE RESULT [ERROR_DATA_LENGTH]

Listens on SOCKET (bound under a temporary name and renamed once listening, so a test
that sees the name can connect). Each call is appended to RECORD as one line: its type
in decimal, then "|" and the hexadecimal bytes of each string, and for PostURL one more
field with the data file's content. MODE is the
answer to DisplayURL and PostURL: ok, notimpl or fail; "showonly" answers PostURL with
NOTIMPL and DisplayURL with OK. DisplayURL of a "file://" URL also records the file's
content as one more field. AVAILABLE (0/1) answers
IsAvailable. RESULT is what follows an OK: true, false (with ERROR_DATA_LENGTH bytes of
"e" as error data, default 5) or none (no HandleResult ever)."""
import os
import socket
import struct
import sys
import urllib.parse


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def string(s):
    return struct.pack(">I", len(s)) + s


def answer(result, available=0):
    return frame(bytes([0x80, result]) + struct.pack(">i", -7 if result == 2 else 0) + bytes([available]))


def main():
    path, record, mode, available, result = sys.argv[1:6]
    error_length = int(sys.argv[6]) if len(sys.argv) > 6 else 5
    tmp = path + ".binding"
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    srv.bind(tmp)
    srv.listen(8)
    os.rename(tmp, path)
    held = []
    while True:
        conn, _ = srv.accept()
        while True:
            head = read_exact(conn, 4)
            if head is None:
                break
            payload = read_exact(conn, struct.unpack(">I", head)[0])
            kind = payload[0]
            strings, at = [], 1
            while at < len(payload):
                n = struct.unpack(">I", payload[at:at + 4])[0]
                strings.append(payload[at + 4:at + 4 + n].decode())
                at += 4 + n
            fields = [str(kind)] + [s.encode().hex() for s in strings]
            if kind == 3:
                with open(strings[2], "rb") as f:
                    fields.append(f.read().hex())
                if mode == "ok":
                    os.unlink(strings[2])
            if kind == 2 and strings and strings[0].startswith("file://"):
                with open(urllib.parse.unquote(strings[0][len("file://"):]), "rb") as f:
                    fields.append(f.read().hex())
            with open(record, "a") as f:
                f.write("|".join(fields) + "\n")
            if kind == 1:
                conn.sendall(answer(0, int(available)))
                continue
            if mode == "showonly":
                code = 1 if kind == 3 else 0
            else:
                code = {"ok": 0, "notimpl": 1, "fail": 2}[mode]
            conn.sendall(answer(code))
            if code == 0 and result != "none":
                success = 1 if result == "true" else 0
                data = b"" if success else b"e" * error_length
                conn.sendall(frame(bytes([0x81, success]) + string(b"") + string(data)))
            if code == 0 and result == "none":
                held.append(conn)
            break
        if conn not in held:
            conn.close()


if __name__ == "__main__":
    main()
