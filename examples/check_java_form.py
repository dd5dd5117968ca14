"""Runs the Java form example and checks what it printed and wrote against Python's
xml.etree.ElementTree reading the same files.

- The values it listed for the input form are the values ElementTree reads (items whose
  value is computed are checked against the compute's outcome on the original and the
  changed form).
- The written form holds the new value in the item the example set, every other item's
  value is the input's, and the example read the new value back.

    check_java_form.py <output form> -- <java command line ...>

The Java command line gets the input form and the output form as its last two arguments
from the caller (so the same line is the one the README shows).
"""
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.tamberly.example/XFDL/6.5}"
COMPUTE = "{http://www.tamberly.example/XFDL/6.5}compute"


def fail(text):
    print("FAILED " + text)
    sys.exit(1)


def items(path):
    """{(page sid, item sid): (tag, value text or None, computed)} of the form's pages."""
    root = ET.parse(path).getroot()
    out = {}
    for page in root.findall(NS + "page"):
        for item in page:
            tag = item.tag[len(NS):] if item.tag.startswith(NS) else item.tag
            if tag == "global":
                continue
            value = item.find(NS + "value")
            text = None if value is None else (value.text or "")
            out[(page.get("sid"), item.get("sid"))] = (tag, text, value is not None and COMPUTE in value.attrib)
    return out


def listed(lines, start):
    """{(page, item): value or ""} of a listing the example printed from line `start`."""
    out, page, i = {}, None, start
    while i < len(lines) and lines[i].startswith("  "):
        line = lines[i]
        if not line.startswith("    "):
            page = line.split()[1]
        else:
            parts = line.strip().split(" ", 2)
            value = ""
            if len(parts) == 3:
                value = parts[2][len('= "'):-1]
            out[(page, parts[1])] = value
        i += 1
    return out, i


def main():
    output = sys.argv[1]
    command = sys.argv[3:]
    source = command[-2]
    run = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        fail(f"the example exited with {run.returncode}:\n{run.stdout}\n{run.stderr}")
    lines = run.stdout.splitlines()
    if not lines or lines[0] != source:
        fail("the listing does not start with the input form:\n" + run.stdout)
    before, end = listed(lines, 1)
    original = items(source)
    for key, (tag, text, computed) in original.items():
        if key not in before:
            fail(f"{key} is not listed")
        if not computed and text is not None and before[key] != text:
            fail(f"{key}: listed {before[key]!r}, ElementTree reads {text!r}")
    if before.get(("PAGE2", "STATUS")) != "Awaiting approval":
        fail("the status computed on the input form: " + repr(before.get(("PAGE2", "STATUS"))))

    written = items(output)
    if written[("PAGE2", "APPROVER")][1] != "Grace Hopper":
        fail("the written approver: " + repr(written[("PAGE2", "APPROVER")]))
    for key, (tag, text, computed) in original.items():
        if key != ("PAGE2", "APPROVER") and not computed and written.get(key, (None, None))[1] != text:
            fail(f"{key} changed in the written form: {written.get(key)!r}")
    expected = [f"wrote {output}", 'PAGE2.APPROVER = "Grace Hopper"', f"{output}, as read back:"]
    if lines[end:end + 3] != expected:
        fail("the lines after the listing: " + repr(lines[end:end + 3]))
    after, _ = listed(lines, end + 3)
    if after.get(("PAGE2", "STATUS")) != "Approved by Grace Hopper":
        fail("the status computed on the written form: " + repr(after.get(("PAGE2", "STATUS"))))
    print("the Java form example: the listing and the written form agree with ElementTree")


if __name__ == "__main__":
    main()
