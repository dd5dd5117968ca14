"""Runs the Java DOM example and checks it with independent readers:

- the outline it printed (one line per element, indented by depth, with its "sid") is the
  outline Python's xml.etree.ElementTree gives of the same file;
- the canonical bytes it wrote equal `xmllint --c14n` of the form with its comments
  removed (W3C Canonical XML 1.0 without comments; xmllint keeps comments).

Reading a form writes its version option (the "version" element of the global item of the
global page) as the full version, "6.5.0" for a 6.5 form. The example runs on a copy of the
form that states it so already, so the document it walks is the file as written.

    check_java_dom.py <canonical output> -- <java command line ... form output>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.dom.minidom as minidom
import xml.etree.ElementTree as ET


def fail(text):
    print("FAILED " + text)
    sys.exit(1)


def outline(path):
    lines = []
    stack = [(ET.parse(path).getroot(), 0)]
    while stack:
        element, depth = stack.pop()
        name = element.tag.split("}")[-1]
        sid = element.get("sid")
        lines.append("  " * depth + name + (" " + sid if sid else ""))
        stack.extend((child, depth + 1) for child in reversed(list(element)))
    return lines


def without_comments(path):
    doc = minidom.parse(path)

    def drop(node):
        for child in list(node.childNodes):
            if child.nodeType == child.COMMENT_NODE:
                node.removeChild(child)
            else:
                drop(child)

    drop(doc)
    return doc.toxml(encoding="utf-8")


def versioned_copy(form, folder):
    """A copy of the form whose global item states the version option as the reader writes it."""
    doc = minidom.parse(form)
    root = doc.documentElement
    ns = root.namespaceURI
    full = ".".join((root.getAttribute("version").split(".") + ["0", "0"])[:3])
    for page in root.childNodes:
        if page.nodeType != page.ELEMENT_NODE or page.localName != "globalpage":
            continue
        for item in page.childNodes:
            if item.nodeType != item.ELEMENT_NODE or item.localName != "global":
                continue
            if any(c.nodeType == c.ELEMENT_NODE and c.localName == "version" and c.namespaceURI == ns
                   for c in item.childNodes):
                continue
            last = item.lastChild  # the white space before the closing tag
            indent = last.data if last is not None and last.nodeType == last.TEXT_NODE else "\n"
            version = doc.createElementNS(ns, "version")
            version.appendChild(doc.createTextNode(full))
            item.insertBefore(doc.createTextNode(indent + "   "), last)
            item.insertBefore(version, last)
    path = os.path.join(folder, os.path.basename(form))
    with open(path, "wb") as f:
        f.write(doc.toxml(encoding="UTF-8"))
    return path


def main():
    output = sys.argv[1]
    command = sys.argv[3:]
    folder = tempfile.mkdtemp(prefix="java-dom-")
    form = command[-2] = versioned_copy(command[-2], folder)
    run = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        fail(f"the example exited with {run.returncode}:\n{run.stdout}\n{run.stderr}")
    lines = run.stdout.splitlines()
    want = [form] + outline(form) + ["wrote " + output]
    if lines != want:
        fail("the outline differs from ElementTree's:\n" + "\n".join(lines) + "\n---\n" + "\n".join(want))
    with tempfile.NamedTemporaryFile(suffix=".xml") as plain:
        plain.write(without_comments(form))
        plain.flush()
        expected = subprocess.run(["xmllint", "--c14n", plain.name], capture_output=True, check=True).stdout
    with open(output, "rb") as f:
        got = f.read()
    if got != expected:
        fail(f"the canonical bytes differ from xmllint --c14n ({len(got)} and {len(expected)} bytes)")
    shutil.rmtree(folder)
    print("the Java DOM example: the outline agrees with ElementTree, the bytes with xmllint --c14n")


if __name__ == "__main__":
    main()
