#!/usr/bin/env python3
"""Checks the canonical-form example.

    check_canonical.py TOOL FORM GOLDEN_DIR OUT_DIR

Runs TOOL on FORM into OUT_DIR, then:
- the XFDL outputs (xfdl.c14n, xfdl44.c14n) must equal the golden files byte for byte;
- the W3C output (w3c.c14n) must equal `xmllint --c14n` of the form as the submission
  sends it: the item that the submit button's filter leaves out is removed with the
  white-space text and the comment just before it (Python's xml.dom.minidom), and every
  comment is dropped (the identifier without comments).
With TB_UPDATE_GOLDEN=1 in the environment the golden files are written instead of read.
"""
import os
import subprocess
import sys
import tempfile
import xml.dom.minidom as minidom

LEFT_OUT_SID = "NOTES"


def fail(message):
    print("check_canonical: " + message)
    sys.exit(1)


def submitted_form(form):
    doc = minidom.parse(form)
    for element in doc.getElementsByTagName("field"):
        if element.getAttribute("sid") != LEFT_OUT_SID:
            continue
        parent = element.parentNode
        before = element.previousSibling
        if before is not None and before.nodeType == before.TEXT_NODE and not before.data.strip():
            comment = before.previousSibling
            parent.removeChild(before)
            if comment is not None and comment.nodeType == comment.COMMENT_NODE:
                parent.removeChild(comment)
        parent.removeChild(element)

    def drop_comments(node):
        for child in list(node.childNodes):
            if child.nodeType == child.COMMENT_NODE:
                node.removeChild(child)
            else:
                drop_comments(child)

    drop_comments(doc)
    return doc.toxml(encoding="utf-8")


def main():
    tool, form, golden, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    run = subprocess.run([tool, form, out], capture_output=True, text=True)
    sys.stdout.write(run.stdout)
    if run.returncode != 0:
        fail("the example failed:\n" + run.stderr)

    update = os.environ.get("TB_UPDATE_GOLDEN") == "1"
    for name in ("xfdl.c14n", "xfdl44.c14n"):
        with open(os.path.join(out, name), "rb") as f:
            written = f.read()
        path = os.path.join(golden, name)
        if update:
            os.makedirs(golden, exist_ok=True)
            with open(path, "wb") as f:
                f.write(written)
            continue
        with open(path, "rb") as f:
            expected = f.read()
        if written != expected:
            fail("%s differs from %s:\n%r\n%r" % (name, path, written, expected))
        print("%s equals the golden file" % name)

    with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as f:
        f.write(submitted_form(form))
        filtered = f.name
    try:
        expected = subprocess.run(["xmllint", "--nonet", "--c14n", filtered], capture_output=True, check=True).stdout
    finally:
        os.unlink(filtered)
    with open(os.path.join(out, "w3c.c14n"), "rb") as f:
        written = f.read()
    if written != expected:
        fail("w3c.c14n differs from xmllint --c14n:\n%r\n%r" % (written, expected))
    print("w3c.c14n equals xmllint --c14n")


if __name__ == "__main__":
    main()
