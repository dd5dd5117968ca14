#!/usr/bin/env python3
"""Signatures across two trees: forms signed by each tree verify in the other.

Signed forms travel between parties who do not upgrade together, so a form this tree signs
must verify in the tree before it, and the other way round; and the same file must read
into the same signed bytes in both. The program nodecompat_two_trees (this tree's build)
signs and verifies with whichever staged installation starts it, so one program runs
against both trees.

The forms: every form of the repository's examples and fixtures, and a plain form, a form of
items whose ends the read lays out otherwise (SHAPES) and examples/forms/signform.xfdl in
every version of the read's version table
(include/tamberly/xfdl_namespace.h); each as written and in four layouts of its items (on
one line; indented with the end tag on a line of its own, so the last child is text, with
tabs; indented with the end tag after the last option, so the last child is an element; and
indented with three spaces); and a form of each item shape where white space is data
(DATA_SHAPES), as written. Each is signed as read and after each change of the tree that the
program names (the rows of formnodes/tests/signed_changes.h, the functions that place a
node), by each tree, and verified by both after the signing's save and after one and two
more saves by the verifier; both trees must read every form into the same signed bytes and
the same tree. Those items that hold an option the signature covers, and items that take
layout, are also signed by a button that leaves out the options named "plainname" and then
given one by each function that places one itself (LEFT_OUT_SHAPES, LEFT_OUT_LAYOUT_SHAPES,
LEFT_OUT_CHANGES).

    check_two_trees.py --build BUILD --before STAGE [--golden FILE] [--work DIR] [--quick]

runs the whole check against the tree before's staged installation STAGE (e.g.
/work/before/build/stage) and this tree's BUILD/stage; it prints a table of the verdicts
and every case that fails, and exits 1 when any does. With --golden it also writes FILE (a
.tar.xz): a subset of the cases, the forms the tree before signed, the forms this tree
signed, and what the tree before read from each (the SHA-256 of the bytes a signature
covers, and its verdict).

    check_two_trees.py --build BUILD --check FILE [--stage STAGE]

is the check CI runs without the tree before: from the golden file, this tree must read the
same signed bytes as the tree before from every form of it, verify every form either tree
signed, and sign every case into the bytes the tree before read from the form this tree
signed when the golden file was made.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import xml.dom.minidom

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "examples"))
from signing_store import make_store  # noqa: E402

FOLDERS = ["examples/forms", "formnodes/tests/forms", "viewer/tests/forms", "msgs/resources/forms",
           "viewmsgs/resources/forms"]
BASE = "http://www.tamberly.example/XFDL/"
BUTTON_SID = "TWOTREESIGN"

PLAIN = """<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" xmlns:xfdl="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global">
      <global sid="global"><label>Plain</label></global>
   </globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>Plain</label></global>
      <field sid="NAME"><value>Ada</value></field>
      <field sid="DAYS"><label>Days</label><value>3</value></field>
      <button sid="SIGN"><type>signature</type><signature>SIG</signature><signformat>application/vnd.xfdl;engine="CryptoAPI"</signformat></button>
   </page>
</XFDL>
"""


# Items of the shapes whose ends the read lays out otherwise: the last option one the read
# keeps up ("version"), only such an option, none at all, a comment last; and the form's
# global item, which the read gives its "version" option, holding only that.
SHAPES = """<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global">
      <global sid="global"><version>6.5</version></global>
   </globalpage>
   <page sid="PAGE1">
      <global sid="global"/>
      <field sid="NAME"><value>Ada</value><version>6.5</version></field>
      <field sid="DAYS"><label>Days</label><value>3</value><!-- days --></field>
      <field sid="ONLY"><version>6.5</version></field>
      <field sid="EMPTY"/>
      <button sid="SIGN"><type>signature</type><signature>SIG</signature><signformat>application/vnd.xfdl;engine="CryptoAPI"</signformat></button>
   </page>
</XFDL>
"""


# Items where white space is data: under xml:space="preserve" (the item's, its page's, the
# root's) and holding text, each in a form of its own. Both trees read each of them into the
# same tree but one: an item whose text stands just before its last option, which the tree
# before reads with a line more before that option at each read (docs/signing.md), so that
# no signature over it verifies there after a save, its own neither; its cases are told
# apart as the departure.
DATA_SHAPES = [
    ("preserved-item", "", "", '<field sid="NAME" xml:space="preserve"><value>kept</value></field>'),
    ("preserved-item-lines", "", "",
     '<field sid="NAME" xml:space="preserve">\n         <value>kept</value>\n      </field>'),
    ("preserved-empty", "", "", '<field sid="NAME" xml:space="preserve"></field>'),
    ("preserved-page", "", ' xml:space="preserve"', '<field sid="NAME"><value>kept</value></field>'),
    ("preserved-form", ' xml:space="preserve"', "", '<field sid="NAME"><value>kept</value></field>'),
    ("preserved-form-lines", ' xml:space="preserve"', "",
     '<field sid="NAME">\n         <value>kept</value>\n      </field>'),
    ("text-end-tag-line", "", "", '<field sid="NAME">\n  note\n  <value>Ada</value>\n</field>'),
    ("text-then-options", "", "", '<field sid="NAME">note<value>Ada</value><label>L</label></field>'),
    ("text-last-option-line", "", "", '<field sid="NAME">note<value>Ada</value>\n <label>L</label></field>'),
    ("text-after-options", "", "", '<field sid="NAME"><value>Ada</value>note</field>'),
    ("text-before-last-option", "", "", '<field sid="NAME">note<value>Ada</value></field>'),
]
DATA_FORM = """<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5"%s>
   <globalpage sid="global">
      <global sid="global"><formid><title>T</title></formid></global>
   </globalpage>
   <page sid="PAGE1"%s>
      <global sid="global"><label>P</label></global>
      %s
      <field sid="OTHER"><acclabel>Other</acclabel><value>o</value></field>
      <button sid="SIGN"><type>signature</type><signature>SIG</signature><signformat>application/vnd.xfdl;engine="CryptoAPI"</signformat></button>
   </page>
</XFDL>
"""
# The items of DATA_SHAPES that hold an option the signature covers, and items that take
# layout (LEFT_OUT_LAYOUT_SHAPES), signed by a button that leaves out the options named
# "plainname", then given one by each function that places one itself (LEFT_OUT_CHANGES):
# every door places it before white space that ends the item, and after a last child that
# is an element with white space before it and none after it; the signature leaves out that
# white space with the option, so it verifies in both trees after every save. (In an item
# that holds nothing else the signature covers, it leaves out what follows the option too,
# the item's closing white space among it, in both trees.)
LEFT_OUT_SHAPES = ["preserved-item", "preserved-item-lines", "preserved-page", "preserved-form", "preserved-form-lines",
                   "text-end-tag-line", "text-then-options", "text-last-option-line"]
LEFT_OUT_LAYOUT_SHAPES = [
    ("layout-one-line", '<field sid="NAME"><label>L</label><value>Ada</value></field>'),
    ("layout-last-child-element", '<field sid="NAME">\n         <label>L</label>\n         <value>Ada</value></field>'),
    ("layout-lines", '<field sid="NAME">\n         <label>L</label>\n         <value>Ada</value>\n      </field>'),
    ("layout-comment-last", '<field sid="NAME"><label>L</label><value>Ada</value><!-- c --></field>'),
    ("layout-comment-before-end-tag-line",
     '<field sid="NAME">\n         <label>L</label>\n         <value>Ada</value>\n         <!-- c -->\n      </field>'),
]
LEFT_OUT_CHANGES = ["AppendChildWithWS, laid out", "ZFLCreateNode, last child", "ZFLSetLiteralByRef, a new option"]
# Of those, the items whose last child is an element: there the tree before puts white space
# after the option too, which its signature covers, so it does not verify its own signature
# after the change (told, not failed); this tree's verifies in both. So too the items whose
# comment ends them or comes before their closing white space: the tree before puts the
# option after it, and its signature leaves the comment out with the option; this tree puts
# the option before it.
LEFT_OUT_BEFORE_REFUSES = {"preserved-item", "preserved-page", "preserved-form", "text-then-options",
                           "text-last-option-line", "layout-one-line", "layout-last-child-element",
                           "layout-comment-last", "layout-comment-before-end-tag-line"}
LEFT_OUT_BUTTON = ('<signformat>application/vnd.xfdl;engine="CryptoAPI"</signformat>',
                   '<signformat>application/vnd.xfdl;engine="CryptoAPI"</signformat>'
                   '<signoptions><filter>omit</filter><optionref>plainname</optionref></signoptions>')
DEPARTURE = "text-before-last-option"
DATA_SHAPE_NAMES = {name for name, _, _, _ in DATA_SHAPES}
# The changes of those items kept in the golden file: an option appended by each kind of
# function (the DOM's without and with layout, the form node's by reference) and a comment.
GOLDEN_DATA_CHANGES = {"none", "AppendChild, a new option", "AppendChildWithWS, laid out", "ZFLSetLiteralByRef, a new option",
                       "AppendChild, a comment"}
# The number of saves after the signing's own after which each tree verifies a signed form.
SAVES = (1, 2)


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def version_rows():
    """The rows of the read's version table: (number, text)."""
    with open(os.path.join(SOURCE, "include/tamberly/xfdl_namespace.h")) as f:
        text = f.read()
    block = text[text.index("#define TB_XFDL_VERSION_ROWS"):]
    block = block[:block.index("\n\n")]
    return [(int(n, 16), t) for n, t in re.findall(r'ROW\((0x[0-9A-Fa-f]+)u?,\s*"([0-9.]+)"\)', block)]


def version_text(number):
    return "%d.%d.%d" % (number >> 24, (number >> 16) & 0xFF, (number >> 12) & 0xF)


# ---- layouts of the items ----

def _is_item(node):
    parent = node.parentNode
    return (node.nodeType == node.ELEMENT_NODE and parent is not None and parent.nodeType == node.ELEMENT_NODE
            and parent.parentNode is not None and parent.parentNode.nodeType == node.ELEMENT_NODE
            and parent.parentNode.parentNode is not None
            and parent.parentNode.parentNode.nodeType == node.DOCUMENT_NODE)


def _element_only(node):
    kids = node.childNodes
    return any(k.nodeType == k.ELEMENT_NODE for k in kids) and all(
        k.nodeType != k.TEXT_NODE and k.nodeType != k.CDATA_SECTION_NODE or not k.data.strip() for k in kids)


def _lay_out(doc, node, depth, unit, closing):
    """Gives the element-only content below `node` one child a line at its depth."""
    if not _element_only(node):
        return
    for k in list(node.childNodes):
        if k.nodeType == k.TEXT_NODE:
            node.removeChild(k)
    for k in list(node.childNodes):
        node.insertBefore(doc.createTextNode("\n" + unit * (depth + 1)), k)
        if k.nodeType == k.ELEMENT_NODE:
            _lay_out(doc, k, depth + 1, unit, True)
    if closing:
        node.appendChild(doc.createTextNode("\n" + unit * depth))


def _one_line(node):
    if not _element_only(node):
        return
    for k in list(node.childNodes):
        if k.nodeType == k.TEXT_NODE:
            node.removeChild(k)
        elif k.nodeType == k.ELEMENT_NODE:
            _one_line(k)


def _items(doc):
    out = []
    stack = [doc.documentElement]
    while stack:
        n = stack.pop()
        for k in n.childNodes:
            if k.nodeType == k.ELEMENT_NODE:
                if _is_item(k):
                    out.append(k)
                else:
                    stack.append(k)
    return out


LAYOUTS = ["as-written", "one-line", "indented-tabs", "last-child-element", "indented"]


def laid_out(data, layout):
    """The form's bytes with its items in `layout`."""
    if layout == "as-written":
        return data
    m = re.match(rb'<\?xml[^>]*encoding="([^"]+)"', data)
    encoding = m.group(1).decode() if m else "UTF-8"
    doc = xml.dom.minidom.parseString(data)
    for item in _items(doc):
        if layout == "one-line":
            _one_line(item)
        elif layout == "indented-tabs":
            _lay_out(doc, item, 2, "\t", True)
        elif layout == "last-child-element":
            _lay_out(doc, item, 2, "   ", False)
        else:
            _lay_out(doc, item, 2, "   ", True)
    return doc.toxml(encoding=encoding)


# ---- the cases ----

def signature_button(data):
    """The sid of the form's first signature button with its engine made "CryptoAPI", and
    the form; a button of our own is added to the first page when it has none."""
    text = data.decode("latin-1")
    for m in re.finditer(r'<button sid="([^"]+)">(.*?)</button>', text, re.S):
        if re.search(r"<type>\s*signature\s*</type>", m.group(2)):
            body = re.sub(r'engine=(&quot;|")[^"&]*(&quot;|")', r'engine=\1CryptoAPI\2', m.group(2))
            body = body.replace("@ENGINE@", "CryptoAPI")
            text = text[:m.start(2)] + body + text[m.end(2):]
            return m.group(1), text.encode("latin-1")
    m = re.search(r"</page>", text)
    if not m:
        return None, data
    button = ('<button sid="%s"><type>signature</type><signature>%sITEM</signature>'
              '<signformat>application/vnd.xfdl;engine="CryptoAPI"</signformat></button>' % (BUTTON_SID, BUTTON_SID))
    return BUTTON_SID, (text[:m.start()] + button + text[m.start():]).encode("latin-1")


def page_and_items(data, button):
    """The page of the button and two other items of it (the one changed and the one a
    moved or copied option comes from)."""
    doc = xml.dom.minidom.parseString(data)
    for page in doc.documentElement.childNodes:
        if page.nodeType != page.ELEMENT_NODE or page.localName != "page":
            continue
        sids = [k.getAttribute("sid") for k in page.childNodes
                if k.nodeType == k.ELEMENT_NODE and k.getAttribute("sid")]
        if button not in sids:
            continue
        others = [s for s in sids if s not in (button, "global")]
        item = others[0] if others else "global"
        other = others[1] if len(others) > 1 else "global"
        return page.getAttribute("sid"), item, other
    return None, None, None


def with_version(data, number, text):
    data = data.replace(('"' + BASE + '6.5"').encode(), ('"' + BASE + text + '"').encode())
    # Below 6.0 (whose forms are saved in their old layout, which names the version by the
    # attribute) and where several rows share a namespace: the "version" attribute too.
    if number < 0x06000300 or sum(1 for _, t in version_rows() if t == text) > 1:
        data = data.replace(b"<XFDL ", ('<XFDL version="%s" ' % version_text(number)).encode(), 1)
    return data


def cases(changes, quick):
    """(name, bytes, button ref, item ref, other ref, change) for every case."""
    out = []
    forms = [("plain", PLAIN.encode()), ("shapes", SHAPES.encode()),
             ("signform", open(os.path.join(SOURCE, "examples/forms/signform.xfdl"), "rb").read())]
    layouts = LAYOUTS if not quick else ["one-line", "last-child-element"]
    # The two forms in every version of the read's table, as read and after an append.
    for form, data in forms:
        for number, text in version_rows():
            for layout in layouts:
                for change in ["none", "AppendChild, a new option"]:
                    out.append(("%s@%s@%s" % (form, version_text(number), layout), with_version(data, number, text),
                                layout, change))
        # Every change, in 6.5.
        for layout in layouts:
            for change in changes:
                if change != "AppendChild, a new option":
                    out.append(("%s@6.5.0@%s" % (form, layout), data, layout, change))
    # The items where white space is data, as written (a layout of ours would change them),
    # as read and after every change.
    for shape, root, page, item in DATA_SHAPES:
        for change in ["none"] + list(changes):
            out.append(("%s@6.5.0@as-written" % shape, (DATA_FORM % (root, page, item)).encode(), "as-written",
                        change))
    left_out = [(shape, root, page, item) for shape, root, page, item in DATA_SHAPES if shape in LEFT_OUT_SHAPES]
    left_out += [(shape, "", "", item) for shape, item in LEFT_OUT_LAYOUT_SHAPES]
    for shape, root, page, item in left_out:
        form = (DATA_FORM % (root, page, item)).replace(*LEFT_OUT_BUTTON)
        for change in LEFT_OUT_CHANGES:
            if change in changes:
                out.append(("%s-left-out@6.5.0@as-written" % shape, form.encode(), "as-written",
                            "after signing: " + change))
    if not quick:
        for folder in FOLDERS:
            where = os.path.join(SOURCE, folder)
            if not os.path.isdir(where):
                continue
            for name in sorted(os.listdir(where)):
                if not name.endswith(".xfdl"):
                    continue
                with open(os.path.join(where, name), "rb") as f:
                    data = f.read()
                if b"<mimedata" in data:  # already signed: its own signatures are its tests'
                    continue
                for layout in layouts:
                    for change in ["none", "AppendChild, a new option"]:
                        out.append(("%s/%s@%s" % (folder, name, layout), data, layout, change))
    made = []
    for name, data, layout, change in out:
        button, data = signature_button(data)
        if not button:
            continue
        try:
            data = laid_out(data, layout)
        except Exception:  # not XML minidom reads (an entity, an older encoding)
            if layout != "as-written":
                continue
        page, item, other = page_and_items(data, button)
        if not page:
            continue
        made.append({"name": name, "change": change, "data": data, "button": page + "." + button,
                     "item": page + "." + item, "other": page + "." + other})
    return made


# ---- running the program ----

class Tree:
    def __init__(self, label, stage, tool, env):
        self.label, self.stage, self.tool = label, stage, tool
        self.env = dict(env, TAMBERLY_INI=os.path.join(stage, "bin", "TamberlyAPI.ini"),
                        LD_LIBRARY_PATH=os.path.join(stage, "lib"))

    def run(self, commands):
        """The answers, one per command: (ok, detail)."""
        if not commands:
            return []
        text = "".join("\t".join(c) + "\n" for c in commands)
        p = subprocess.run([self.tool], input=text, capture_output=True, text=True, env=self.env, timeout=3600)
        lines = [l for l in p.stdout.splitlines() if l.startswith("ok\t") or l.startswith("failed\t")]
        if len(lines) != len(commands):
            raise SystemExit("%s: %d answers to %d commands (exit %d): %s" % (self.label, len(lines), len(commands),
                                                                             p.returncode, p.stderr[-2000:]))
        return [(l.split("\t", 1)[0] == "ok", l.split("\t", 1)[1]) for l in lines]

    def changes(self):
        p = subprocess.run([self.tool], input="changes\n", capture_output=True, text=True, env=self.env, timeout=120)
        return [l for l in p.stdout.splitlines() if l and not l.startswith("ok\t")]


def slug(case, i):
    return "%04d" % i


def sign_all(tree, work, made, tag):
    cmds = []
    for i, c in enumerate(made):
        cmds.append(("sign", c["input"], os.path.join(work, "%s.%s.xfdl" % (slug(c, i), tag)), c["button"], c["item"],
                     c["other"], c["change"]))
    return tree.run(cmds)


def verify_all(tree, paths_buttons, work, tag):
    cmds = [("verify", p, b, os.path.join(work, "%s.read-by-%s.bin" % (os.path.basename(p), tag)))
            for p, b in paths_buttons]
    answers = tree.run(cmds)
    return [(ok, detail, c[3]) for (ok, detail), c in zip(answers, cmds)]


def bytes_all(tree, inputs, work, tag):
    cmds = [("bytes", p, os.path.join(work, "%s.bytes-%s.bin" % (os.path.basename(p), tag))) for p in inputs]
    answers = tree.run(cmds)
    return [(ok, detail, c[2]) for (ok, detail), c in zip(answers, cmds)]


def tool_of(build):
    tool = os.path.join(build, "formnodes", "nodecompat_two_trees")
    if not os.access(tool, os.X_OK):
        raise SystemExit("no %s: build the target nodecompat_two_trees" % tool)
    return tool


def write_inputs(made, work):
    for i, c in enumerate(made):
        c["input"] = os.path.join(work, "%s.input.xfdl" % slug(c, i))
        with open(c["input"], "wb") as f:
            f.write(c["data"])


def two_trees(args):
    work = args.work or tempfile.mkdtemp(prefix="two-trees-")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    store_root = os.path.join(work, "store")
    shutil.rmtree(store_root, ignore_errors=True)
    os.makedirs(os.path.join(store_root, "work"))
    env = make_store(store_root, os.path.join(store_root, "work"), days=36500)
    tool = tool_of(args.build)
    here = Tree("this tree", os.path.join(args.build, "stage"), tool, env)
    before = Tree("the tree before", args.before, tool, env)
    changes = here.changes()
    if changes != before.changes():
        print("note: the program names the same changes with either installation")
    made = cases(changes, args.quick)
    write_inputs(made, work)
    print("%d cases" % len(made))
    trees = {"here": here, "before": before}
    signed = {t: sign_all(trees[t], work, made, t) for t in trees}
    read = {}
    for signer in trees:
        paths = [(os.path.join(work, "%s.%s.xfdl" % (slug(c, i), signer)), c["button"]) for i, c in enumerate(made)]
        for verifier in trees:
            read[(signer, verifier)] = verify_all(trees[verifier], paths, work, verifier)
    # Each signed form saved once and twice more by each tree, and verified by it.
    resaved = {}
    for signer in trees:
        for verifier in trees:
            paths = [os.path.join(work, "%s.%s.xfdl" % (slug(c, i), signer)) for i, c in enumerate(made)]
            for k in SAVES:
                outs = ["%s.saved-by-%s-%d.xfdl" % (p.split(".saved-by-")[0], verifier, k) for p in paths]
                trees[verifier].run([("save", src, out) for src, out in zip(paths, outs)])
                resaved[(signer, verifier, k)] = verify_all(trees[verifier], [(o, c["button"]) for o, c in
                                                                             zip(outs, made)], work, verifier)
                paths = outs
    inputs_read = {t: bytes_all(trees[t], [c["input"] for c in made], work, t) for t in trees}
    # The tree each reads from every form, with its run-time options.
    inputs_tree = {t: trees[t].run([("tree", c["input"], c["input"] + ".tree-" + t) for c in made]) for t in trees}
    failures, notes = [], []
    table = {}

    def count(key, good):
        table.setdefault(key, [0, 0])
        table[key][1] += 1
        table[key][0] += 1 if good else 0

    for i, c in enumerate(made):
        label = "%s, %s" % (c["name"], c["change"])
        refused = {t: not signed[t][i][0] for t in trees}
        if refused["here"] or refused["before"]:
            if refused["here"] and refused["before"]:
                count("refused by both", True)
            elif refused["here"] and "would not be read back" in signed["here"][i][1]:
                # This tree's writer refuses a tree its read would not give back (an item
                # with two options of one name), which the tree before writes.
                count("this tree refuses to write, the tree before writes", True)
                notes.append("%s: this tree refuses the write: %s" % (label, signed["here"][i][1]))
            else:
                failures.append("%s: signed by one tree only (here: %s; before: %s)" %
                                (label, signed["here"][i][1], signed["before"][i][1]))
            continue
        for t in trees:
            if signed[t][i][1] != "0":
                if t == "before" and c["name"].split("-left-out@")[0] in LEFT_OUT_BEFORE_REFUSES:
                    notes.append("%s: signed by before, verified in memory: %s (the tree before places the option "
                                 "with white space after it, or after a comment that ends the item)" %
                                 (label, signed[t][i][1]))
                else:
                    failures.append("%s: signed by %s, verified in memory: %s" % (label, t, signed[t][i][1]))
        for signer in trees:
            own = read[(signer, signer)][i]
            owns = own[0] and own[1] == "0"
            for verifier in trees:
                ok, detail, _ = read[(signer, verifier)][i]
                good = ok and detail == "0"
                count("signed %s, verified %s" % (signer, verifier), good)
                if good:
                    continue
                theirs = read[("before", "before")][i]
                if (signer == "here" and verifier == "before" and not theirs[0] and detail.startswith("not read")
                        and theirs[1].startswith("not read")):
                    # The tree before does not read the form whoever saved it (a version
                    # text it does not know): nothing signed can verify there.
                    notes.append("%s: signed here, the tree before reads neither tree's form: %s" % (label, detail))
                elif signer == "here" and verifier == "before" and not (theirs[0] and theirs[1] == "0"):
                    # The tree before verifies no signature over this form after a save, its
                    # own neither (white space that is data where it adds layout).
                    notes.append("%s: signed here, verified before: %s, as the tree before's own: %s" %
                                 (label, detail, theirs[1]))
                elif signer == "before" and not owns:
                    # A fault of the tree before, which does not verify its own signature
                    # after its save and read (a change of the tree before signing, or an
                    # older form it saves in a layout its read refuses).
                    notes.append("%s: signed before, verified %s: %s (the tree before refuses its own: %s)" %
                                 (label, verifier, detail, own[1]))
                else:
                    failures.append("%s: signed %s, verified %s: %s" % (label, signer, verifier, detail))
            # Both trees read the same bytes from the form.
            a, b = read[(signer, "here")][i][2], read[(signer, "before")][i][2]
            both = read[(signer, "here")][i][0] and read[(signer, "before")][i][0]
            theirs = read[("before", "before")][i]
            if both and sha(a) != sha(b) and (owns or (signer == "here" and not (theirs[0] and theirs[1] == "0"))):
                if signer == "here" and not (theirs[0] and theirs[1] == "0"):
                    # The tree before verifies no signature over this form, its own neither:
                    # the change left text just before the item's last option (DATA_SHAPES).
                    notes.append("%s: the form signed here reads into other bytes in the two trees, as the tree "
                                 "before verifies none of its own" % label)
                else:
                    failures.append("%s: the form signed %s reads into other bytes in the two trees (%s, %s)" %
                                    (label, signer, a, b))
        for k in SAVES:
            for signer in trees:
                theirs = resaved[("before", "before", k)][i]
                before_own = theirs[0] and theirs[1] == "0"
                for verifier in trees:
                    ok, detail, _ = resaved[(signer, verifier, k)][i]
                    good = ok and detail == "0"
                    count("signed %s, saved %d more by %s and verified there" % (signer, k, verifier), good)
                    if good:
                        continue
                    if not before_own and (signer == "before" or verifier == "before"):
                        notes.append("%s: signed %s, saved %d more and verified by %s: %s (the tree before refuses "
                                     "its own: %s)" % (label, signer, k, verifier, detail, theirs[1]))
                    else:
                        failures.append("%s: signed %s, saved %d more and verified by %s: %s" %
                                        (label, signer, k, verifier, detail))
        a, b = inputs_read["here"][i], inputs_read["before"][i]
        if a[0] != b[0] or (a[0] and sha(a[2]) != sha(b[2])):
            failures.append("%s: the form reads into other signed bytes in the two trees (%s, %s)" %
                            (label, a[2], b[2]))
        a, b = c["input"] + ".tree-here", c["input"] + ".tree-before"
        if inputs_tree["here"][i][0] and inputs_tree["before"][i][0] and sha(a) != sha(b):
            failures.append("%s: the form reads into other trees in the two trees (%s, %s)" % (label, a, b))
    # The departure recorded in docs/decisions.md: told, not failed.
    departures = [f for f in failures if f.startswith(DEPARTURE + "@")]
    failures = [f for f in failures if not f.startswith(DEPARTURE + "@")]
    for key in sorted(table):
        print("%-52s %d of %d" % ((key,) + tuple(table[key])))
    for n in notes:
        print("note " + n)
    for d in departures:
        print("departure " + d)
    for f in failures:
        print("FAIL " + f)
    print("%d failures; the forms and bytes are in %s" % (len(failures), work))
    if args.golden:
        write_golden(args.golden, made, work, read, inputs_read, signed, store_root)
    return 1 if failures else 0


def golden_subset(made):
    """The cases kept for CI: the plain form and the form of shapes in every version of the
    table on one line and with their last children elements (as read, and after an append on
    one line), every change of them in 6.5 in those layouts and of signform.xfdl as written
    and on one line, the repository's forms on one line, and every item where white space is
    data as read and after the changes of GOLDEN_DATA_CHANGES."""
    keep = []
    for i, c in enumerate(made):
        parts = c["name"].split("@")
        form, layout = parts[0], parts[-1]
        version = parts[1] if len(parts) == 3 else None
        change = c["change"]
        if form in ("plain", "shapes") and layout in ("one-line", "last-child-element"):
            if change == "none" or (layout == "one-line" and change == "AppendChild, a new option") or \
                    version == "6.5.0":
                keep.append(i)
        elif form == "signform" and version == "6.5.0" and layout in ("as-written", "one-line"):
            keep.append(i)
        elif "/" in form and layout == "one-line" and change == "none":
            keep.append(i)
        elif form in DATA_SHAPE_NAMES and form != DEPARTURE and change in GOLDEN_DATA_CHANGES:
            keep.append(i)
    return keep


def write_golden(path, made, work, read, inputs_read, signed, store_root):
    entries = []
    with tempfile.TemporaryDirectory() as out:
        for i in golden_subset(made):
            c = made[i]
            if not (signed["here"][i][0] and signed["before"][i][0]):
                continue
            # Kept where the tree before verified the form this tree signed (the cases it
            # cannot read at all, whoever saved them, are left out).
            if not (read[("here", "before")][i][0] and read[("here", "before")][i][1] == "0"):
                continue
            theirs = read[("before", "before")][i]
            n = slug(c, i)
            for tag in ("input", "here", "before"):
                shutil.copy(os.path.join(work, "%s.%s.xfdl" % (n, tag)), os.path.join(out, "%s.%s.xfdl" % (n, tag)))
            e = {"case": n, "name": c["name"], "change": c["change"], "button": c["button"], "item": c["item"],
                 "other": c["other"],
                 # What the tree before read: the form itself, the form it signed, the form this tree signed.
                 "before_reads_input": sha(inputs_read["before"][i][2]) if inputs_read["before"][i][0] else None,
                 "before_signed": sha(os.path.join(work, "%s.before.xfdl.bin" % n)),
                 # None where the tree before does not verify its own signature.
                 "before_reads_before": sha(theirs[2]) if theirs[0] and theirs[1] == "0" else None,
                 "before_reads_here": sha(read[("here", "before")][i][2])}
            entries.append(e)
        with open(os.path.join(out, "MANIFEST.json"), "w") as f:
            json.dump(entries, f, indent=0, sort_keys=True)
        shutil.copy(os.path.join(store_root, "work", "root.pem"), os.path.join(out, "root.pem"))
        with tarfile.open(path, "w:xz") as t:
            for name in sorted(os.listdir(out)):
                info = t.gettarinfo(os.path.join(out, name), arcname=name)
                info.mtime, info.uid, info.gid, info.uname, info.gname = 0, 0, 0, "", ""
                with open(os.path.join(out, name), "rb") as f:
                    t.addfile(info, f)
    print("golden: %d cases in %s" % (len(entries), path))


def check(args):
    """CI: this tree against the golden file of the tree before."""
    tool = tool_of(args.build)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        gold = os.path.join(work, "golden")
        with tarfile.open(args.check) as t:
            t.extractall(gold, filter="data")
        with open(os.path.join(gold, "MANIFEST.json")) as f:
            entries = json.load(f)
        if not entries:
            raise SystemExit("the golden file holds no case")
        store_root = os.path.join(work, "store")
        os.makedirs(os.path.join(store_root, "work"))
        env = make_store(store_root, os.path.join(store_root, "work"))
        # The golden forms were signed under the golden root: trusted here as well.
        shutil.copy(os.path.join(gold, "root.pem"),
                    os.path.join(env["TAMBERLY_APPDATA_DIR"], "tamberly", "certificates", "ROOT", "golden.pem"))
        here = Tree("this tree", args.stage or os.path.join(args.build, "stage"), tool, env)

        def path(e, tag):
            return os.path.join(gold, "%s.%s.xfdl" % (e["case"], tag))

        inputs = bytes_all(here, [path(e, "input") for e in entries], work, "here")
        theirs = verify_all(here, [(path(e, "before"), e["button"]) for e in entries], work, "here")
        ours = verify_all(here, [(path(e, "here"), e["button"]) for e in entries], work, "here")
        cmds = [("sign", path(e, "input"), os.path.join(work, "%s.now.xfdl" % e["case"]), e["button"], e["item"],
                 e["other"], e["change"]) for e in entries]
        now = here.run(cmds)
        back = verify_all(here, [(c[2], e["button"]) for c, e in zip(cmds, entries)], work, "here")
        for i, e in enumerate(entries):
            label = "%s, %s" % (e["name"], e["change"])
            if e["before_reads_input"] and (not inputs[i][0] or sha(inputs[i][2]) != e["before_reads_input"]):
                failures.append("%s: this tree reads the form into other signed bytes than the tree before" % label)
            ok, detail, out = theirs[i]
            if e["before_reads_before"] and (not ok or detail != "0" or sha(out) != e["before_reads_before"]):
                failures.append("%s: the form the tree before signed reads %s here%s" %
                                (label, detail, "" if ok and sha(out) == e["before_signed"] else ", other signed bytes"))
            ok, detail, out = ours[i]
            if not ok or detail != "0" or sha(out) != e["before_reads_here"]:
                failures.append("%s: the form this tree signed reads %s here, %s than the tree before read from it" %
                                (label, detail, "the same bytes" if ok and sha(out) == e["before_reads_here"]
                                 else "other bytes"))
            ok, detail = now[i]
            signed_now = cmds[i][2] + ".bin"
            if not ok or detail != "0":
                failures.append("%s: signed now: %s" % (label, detail))
            elif sha(signed_now) != e["before_reads_here"]:
                failures.append("%s: signed now, the signature covers other bytes than the tree before read from the "
                                "form this tree signed" % label)
            elif not back[i][0] or back[i][1] != "0" or sha(back[i][2]) != e["before_reads_here"]:
                failures.append("%s: signed now and saved, it reads %s" % (label, back[i][1]))
        for f in failures:
            print("FAIL " + f)
        print("%d cases, %d failures" % (len(entries), len(failures)))
    return 1 if failures else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True)
    p.add_argument("--before")
    p.add_argument("--golden")
    p.add_argument("--check")
    p.add_argument("--stage", help="with --check: the installation checked (default BUILD/stage)")
    p.add_argument("--work")
    p.add_argument("--quick", action="store_true")
    args = p.parse_args()
    if args.check:
        return check(args)
    if not args.before:
        p.error("--before STAGE or --check FILE")
    return two_trees(args)


if __name__ == "__main__":
    sys.exit(main())
