"""Runs the submission example and reads what it wrote with Python's own parsers.

    check_submit.py <tb_submit> <output folder>

The URL-encoded body is read with urllib.parse.parse_qsl (Latin-1, as the body is) and
html.unescape; the multipart body with email's HTTP policy, given the content type the
program printed; the UFDL 3.0 text must be strict UTF-8 with CR LF line ends. The
upgrade's log must tell of the upgrade from 5.0 to 6.5.
"""
import email.parser
import email.policy
import html
import os
import subprocess
import sys
import urllib.parse

program, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
run = subprocess.run([program, folder], capture_output=True, text=True)
sys.stdout.write(run.stdout)
sys.stderr.write(run.stderr)
if run.returncode != 0:
    sys.exit("tb_submit failed with %d" % run.returncode)

types = {}
for line in run.stdout.splitlines():
    for name in ("submit.urlencoded", "submit.multipart", "submit.ufdl"):
        prefix = os.path.join(folder, name) + ": "
        if line.startswith(prefix):
            types[name] = line[len(prefix):]


def read(name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


failures = []
# The values the sample form transmits, named by page and item (it has two pages): the
# approver's empty value is not sent, nor are labels and other options; the popup sends its
# chosen cell's value.
expected = [("PAGE1-NAME", "Ada Lovelace"), ("PAGE1-KIND", "Annual leave"), ("PAGE1-DAYS", "3"), ("PAGE1-RATE", "120"),
            ("PAGE1-TOTAL", "360"), ("PAGE1-PAID", "on")]

body = read("submit.urlencoded")
pairs = [(html.unescape(k), html.unescape(v))
         for k, v in urllib.parse.parse_qsl(body.decode("ascii"), keep_blank_values=True, encoding="latin-1",
                                            strict_parsing=True)]
if pairs != expected:
    failures.append("URL-encoded: %r" % (pairs,))
if types.get("submit.urlencoded") != "application/x-www-form-urlencoded":
    failures.append("URL-encoded: content type %r" % types.get("submit.urlencoded"))

ctype = types.get("submit.multipart", "")
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b"Content-Type: " + ctype.encode("ascii") + b"\r\n\r\n" + read("submit.multipart"))
if not message.is_multipart():
    failures.append("multipart: not read as multipart (%r)" % ctype)
else:
    parts = [(part.get_param("name", header="content-disposition"), part.get_content())
             for part in message.iter_parts()]
    # Without a format option on the form, the marking for a multipart body keeps every
    # option with a value (labels too): the values above are among the parts.
    for pair in expected:
        if pair not in parts:
            failures.append("multipart: %r missing from %r" % (pair, parts))

text = read("submit.ufdl")
try:
    decoded = text.decode("utf-8", "strict")
except UnicodeDecodeError as e:
    failures.append("UFDL: not UTF-8: %s" % e)
    decoded = ""
if not decoded.startswith('version = "6.5.0";\r\n'):
    failures.append("UFDL: no version line")
if decoded.replace("\r\n", "").find("\n") >= 0 or decoded.replace("\r\n", "").find("\r") >= 0:
    failures.append("UFDL: a line end other than CR LF")
for line in ('     NAME = new field', '          value = "Ada Lovelace";'):
    if line + "\r\n" not in decoded:
        failures.append("UFDL: line %r missing" % line)
if types.get("submit.ufdl") != "application/vexo_form":
    failures.append("UFDL: content type %r" % types.get("submit.ufdl"))

if "Upgrading Form from 5.0.0 to 6.5.0" not in run.stdout:
    failures.append("upgrade: no log of the upgrade from 5.0.0 to 6.5.0")

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
