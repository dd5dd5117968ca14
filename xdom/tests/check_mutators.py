#!/usr/bin/env python3
"""Refuses calls of Xerces-C's tree mutators, and of its makers of elements and attributes,
outside the module's mutation facade.

Every change of a tree must go through events/mutation.cpp, which raises the mutation
events; a direct call elsewhere would change the tree silently. Usage:
check_mutators.py <xdom source folder>. Exit status 1 lists the offending lines."""
import pathlib
import re
import sys

FACADE = pathlib.PurePosixPath("events/mutation.cpp")
MUTATORS = [
    "insertBefore", "appendChild", "replaceChild", "removeChild",
    "setAttribute", "setAttributeNS", "setAttributeNode", "setAttributeNodeNS",
    "removeAttribute", "removeAttributeNS", "removeAttributeNode",
    "setNodeValue", "setData", "appendData", "insertData", "deleteData", "replaceData",
    "splitText", "setTextContent", "normalize", "normalizeDocument", "renameNode", "adoptNode",
    "setValue", "setPrefix", "setIdAttribute", "setIdAttributeNS", "setIdAttributeNode",
    "replaceWholeText",
]
CALL = re.compile(r"(->|\.)\s*(" + "|".join(MUTATORS) + r")\s*\(")
# The makers of elements and attributes, whose names the facade judges by the reserved
# names of XML with namespaces; allowed besides only where the module makes nodes of the
# form's own XFDL namespace under names of its own tables (an upgrade's global items, the
# controlled options).
CREATORS = ["createElement", "createElementNS", "createAttribute", "createAttributeNS"]
CREATE = re.compile(r"(->|\.)\s*(" + "|".join(CREATORS) + r")\s*\(")
OWN_NAMES = {pathlib.PurePosixPath("works/upgrade.cpp"), pathlib.PurePosixPath("works/controlled.cpp")}


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def main():
    root = pathlib.Path(sys.argv[1])
    bad = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".h", ".hpp") or path.relative_to(root).as_posix() == str(FACADE):
            continue
        lines = strip_comments(path.read_text(encoding="utf-8")).split("\n")
        for number, line in enumerate(lines, 1):
            m = CALL.search(line)
            if m:
                bad.append(f"{path.relative_to(root)}:{number}: {m.group(2)} outside the mutation facade")
            m = CREATE.search(line)
            if m and pathlib.PurePosixPath(path.relative_to(root).as_posix()) not in OWN_NAMES:
                bad.append(f"{path.relative_to(root)}:{number}: {m.group(2)} outside the mutation facade")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
