"""Runs the data-model example and checks what it printed and wrote.

The instance after the change carries the new name (the binding took it from the field);
the submitted data is the instance without the notes, whose field the submit button's
transmit filter leaves out. Both are compared as Canonical XML by Python's
xml.etree.ElementTree.canonicalize, so layout does not matter.

    check_bindmodel.py <tb_bindmodel> <form> <output-folder>
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET


def canonical(text):
    return ET.canonicalize(text, strip_text=True)


def main():
    program, form, folder = sys.argv[1:4]
    os.makedirs(folder, exist_ok=True)
    run = subprocess.run([program, form, folder], capture_output=True, text=True)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        sys.exit("the example failed")
    if "PAGE1.NAME = \"Grace Hopper\"" not in run.stdout:
        sys.exit("the field was not reported as set")
    if "submission send (application/xml" not in run.stdout:
        sys.exit("the submission's content type was not application/xml")
    with open(os.path.join(folder, "leave-instance.xml"), encoding="utf-8") as f:
        instance = f.read()
    expected = ("<leave><name>Grace Hopper</name><days>3</days>"
                "<notes>Ask about the overlap</notes></leave>")
    if canonical(instance) != canonical(expected):
        sys.exit("instance after the change: %r" % instance)
    with open(os.path.join(folder, "leave-data.xml"), encoding="utf-8") as f:
        data = f.read()
    if canonical(data) != canonical("<leave><name>Grace Hopper</name><days>3</days></leave>"):
        sys.exit("submitted data: %r" % data)
    print("data model example: ok")


if __name__ == "__main__":
    main()
