#!/usr/bin/env python3
"""Reads one mail message with Python's email package and prints what the tests compare.

usage: check_mail.py <message file> [<TZ> <unix time>]

Prints lines "name=value": the message's type, whether its boundary has the expected
form, each header the tests look at, the text part (hex of its decoded bytes, its
charset), and per enclosure its type, file name and data (hex). With a zone and a time,
"date_expected" is email.utils.format_datetime of that moment in that zone and
"date_parsed" the message's Date header, each as seconds and UTC offset.
"""
import email
import email.policy
import email.utils
import os
import re
import sys
import time
from datetime import datetime

raw = open(sys.argv[1], "rb").read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
out = []
out.append("type=" + msg.get_content_type())
b = msg.get_boundary() or ""
out.append("boundary_ok=%d" % bool(re.fullmatch(r"sarvekURL-boundary-[0-9a-f]{32}", b)))
plain = email.message_from_bytes(raw)  # the address headers as they were written
for h in ("From", "To", "CC", "Bcc", "Subject"):
    v = msg.get(h) if h == "Subject" else plain.get(h)
    out.append("%s=%s" % (h.lower(), "" if v is None else str(v).encode("utf-8").hex()))
out.append("defects=%d" % sum(len(p.defects) for p in msg.walk()))
parts = list(msg.iter_parts()) if msg.is_multipart() else []
out.append("parts=%d" % len(parts))
out.append("boundary=" + b)
if parts:
    t = parts[0]
    out.append("text_type=" + t.get_content_type())
    out.append("text_charset=" + (t.get_content_charset() or ""))
    out.append("text=" + (t.get_payload(decode=True) or b"").hex())
    for i, p in enumerate(parts[1:]):
        out.append("enc%d_type=%s" % (i, p.get_content_type()))
        out.append("enc%d_name=%s" % (i, (p.get_filename() or "").encode("utf-8").hex()))
        out.append("enc%d_data=%s" % (i, (p.get_payload(decode=True) or b"").hex()))
if len(sys.argv) > 3:
    os.environ["TZ"] = sys.argv[2]
    time.tzset()
    when = int(sys.argv[3])
    exp = email.utils.parsedate_to_datetime(email.utils.format_datetime(datetime.fromtimestamp(when).astimezone()))
    got = email.utils.parsedate_to_datetime(str(msg["Date"]))
    out.append("date_expected=%d %s" % (exp.timestamp(), exp.utcoffset()))
    out.append("date_parsed=%d %s" % (got.timestamp(), got.utcoffset()))
print("\n".join(out))
