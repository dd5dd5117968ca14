"""Runs the security example and checks the lines it printed.

The SHA-256 digest of "abc" is compared with Python's hashlib (computed here); both
engines come from the factory the example registered; the data path reads both common
names of the signing certificate's subject; a signature holding garbage has state 2 (not
valid); the lint rule on fields reports each field of the form once, in document order
(the fields' references are taken from the form by Python's xml.etree), and the check
ends with 0.

    check_security.py <tb_security> <form>
"""
import hashlib
import subprocess
import sys
import xml.etree.ElementTree as ET


def field_references(form):
    references = []
    for page in ET.parse(form).getroot():
        if page.tag.split("}")[-1] != "page":
            continue
        for item in page:
            if item.tag.split("}")[-1] == "field":
                references.append("%s.%s" % (page.get("sid"), item.get("sid")))
    return references


def main():
    program, form = sys.argv[1:3]
    run = subprocess.run([program, form], capture_output=True, text=True)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        sys.exit("the example failed")
    lines = run.stdout.splitlines()
    expected = [
        "engine by name: Example",
        "engine by vote: Example",
        "sha256(abc): " + hashlib.sha256(b"abc").hexdigest(),
        "SigningCert: Subject: CN: Ada Lovelace, Example Signer",
        "garbage signature state: 2",
    ]
    expected += ["lint problem: %s severity 3: field %s is checked" % (r, r) for r in field_references(form)]
    expected.append("lint check: 0")
    if lines != expected:
        sys.exit("printed:\n%s\nexpected:\n%s" % ("\n".join(lines), "\n".join(expected)))
    print("security example: ok")


if __name__ == "__main__":
    main()
