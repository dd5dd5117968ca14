"""Runs the outline example on the sample form and on a file nested 10,000 levels deep,
with the program's stack limited to 512 KB (far less than a walk that recursed once per
level would need), and compares what it printed with the outline that Python's
xml.dom.minidom gives of the same file.

The deep file must either come out in full or be refused by the reader with a message;
the example must never die of a signal on it.

    check_formtree.py <tb_formtree> <sample form> <work directory>
"""
import os
import resource
import subprocess
import sys
import xml.dom.minidom as minidom

DEEP_LEVELS = 10000
STACK_LIMIT = 512 * 1024


def blank(text):
    return all(c in " \t\r\n" for c in text)


def outline(path):
    """The lines the example prints, computed from the file with minidom."""
    document = minidom.parse(path)
    lines = [path]
    counts = dict(elements=0, attributes=0, texts=0, comments=0, instructions=0, items=0)
    stack = [(node, 1) for node in reversed(document.childNodes)]
    while stack:
        node, depth = stack.pop()
        stack.extend((child, depth + 1) for child in reversed(node.childNodes))
        if node.nodeType == node.COMMENT_NODE:
            counts["comments"] += 1
        elif node.nodeType == node.PROCESSING_INSTRUCTION_NODE:
            counts["instructions"] += 1
        elif node.nodeType in (node.TEXT_NODE, node.CDATA_SECTION_NODE):
            if not blank(node.data):
                counts["texts"] += 1
        elif node.nodeType == node.ELEMENT_NODE:
            counts["elements"] += 1
            counts["attributes"] += node.attributes.length
            sid = node.getAttribute("sid")
            line = "  " * depth + (node.localName or node.tagName)
            if sid:
                counts["items"] += 1
                line += " sid=" + sid
            kids = node.childNodes
            if kids and all(k.nodeType in (k.TEXT_NODE, k.CDATA_SECTION_NODE) for k in kids):
                text = "".join(k.data for k in kids)
                if not blank(text):
                    line += ' = "%s"' % text
            lines.append(line)
    lines.append("elements %(elements)d, attributes %(attributes)d, text nodes %(texts)d, comments %(comments)d, "
                 "processing instructions %(instructions)d, items with a sid %(items)d" % counts)
    return lines


def small_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (STACK_LIMIT, STACK_LIMIT))


def check(program, path, may_refuse):
    run = subprocess.run([program, path], capture_output=True, text=True, preexec_fn=small_stack)
    if run.returncode < 0:
        sys.exit("%s: the example died of signal %d" % (path, -run.returncode))
    if run.returncode != 0:
        if may_refuse and "tb_formtree: " in run.stderr:
            print("%s: refused by the reader: %s" % (path, run.stderr.strip()))
            return
        sys.exit("%s: the example failed (%d): %s" % (path, run.returncode, run.stderr))
    expected = outline(path)
    got = run.stdout.splitlines()
    if got != expected:
        for number, (a, b) in enumerate(zip(got, expected)):
            if a != b:
                sys.exit("%s: line %d is %r, expected %r" % (path, number + 1, a, b))
        sys.exit("%s: %d lines, expected %d" % (path, len(got), len(expected)))
    print("%s: %d lines as expected" % (path, len(got)))


def calls_the_factory_function(program):
    """The example makes its builder with the load-and-save factory's C function, as a
    program of the library does, never through the object's method table."""
    imported = subprocess.run(["nm", "-D", "--undefined-only", program], check=True,
                              capture_output=True, text=True).stdout.split()
    if "DOMImplementationLS_CreateDOMBuilder" not in imported:
        sys.exit(f"{program} does not call DOMImplementationLS_CreateDOMBuilder")


def main():
    program, sample, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    calls_the_factory_function(program)
    check(program, sample, False)
    deep = os.path.join(work, "deep.xml")
    with open(deep, "w") as out:
        out.write("<a>" * DEEP_LEVELS + '<b sid="DEEP">text</b>' + "</a>" * DEEP_LEVELS + "\n")
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 4 * DEEP_LEVELS))
    check(program, deep, True)


if __name__ == "__main__":
    main()
