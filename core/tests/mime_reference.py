#!/usr/bin/env python3
"""Reference answers of Python's standard library for the MIME tests. Reads requests,
one a line, tab-separated, and prints one answer line each:

  type SUFFIX          mimetypes.MimeTypes(filenames=()) type of "file.SUFFIX", or "-"
  params TEXT          email.message.Message().get_params() after the type: k=v pairs
                       joined by tabs (values unquoted), or "-" for none
  param TEXT ATTR      Message.get_param(ATTR) of TEXT, or "-"
  tspecials            email._header_value_parser.TSPECIALS as one sorted string
Texts are hex-encoded on both sides so that any byte survives the line format.
"""
import email.message
import mimetypes
import sys
from email._header_value_parser import TSPECIALS

types = mimetypes.MimeTypes(filenames=())


def unhex(s):
    return bytes.fromhex(s).decode("latin-1")


def tohex(s):
    return s.encode("latin-1").hex()


for line in sys.stdin:
    parts = line.rstrip("\n").split("\t")
    kind = parts[0]
    if kind == "type":
        print(types.guess_type("file." + parts[1])[0] or "-")
    elif kind == "params":
        m = email.message.Message()
        m["Content-Type"] = unhex(parts[1])
        got = m.get_params()[1:]
        print("\t".join(tohex(k) + "=" + tohex(v) for k, v in got) or "-")
    elif kind == "param":
        m = email.message.Message()
        m["Content-Type"] = unhex(parts[1])
        v = m.get_param(unhex(parts[2]))
        print("-" if v is None else tohex(v if isinstance(v, str) else email.utils.collapse_rfc2231_value(v)))
    elif kind == "tspecials":
        print(tohex("".join(sorted(TSPECIALS))))
    sys.stdout.flush()
