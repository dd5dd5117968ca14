#!/usr/bin/env python3
"""Independent checks of the bundles' resources, run by test_resources.cpp on the bytes
the localization manager hands out. Exit status 0 when the check holds; otherwise the
reason is printed.

    check_resources.py colours <payload file> <X11 rgb.txt>
    check_resources.py errorform <payload file> en|fr_CA
    check_resources.py bitmap <bitmap file> <width> <height> <bits>
    check_resources.py descriptions <gen folder> <English list> <translated list>
"""
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

# Names of the X11 list that the colour table does not carry: the fourteen dark and light
# colours added to the list late, and the spaced spelling of "lightgoldenrod".
LACKING = {"dark grey", "darkgrey", "dark gray", "darkgray", "dark blue", "darkblue", "dark cyan",
           "darkcyan", "dark magenta", "darkmagenta", "dark red", "darkred", "light green",
           "lightgreen", "light goldenrod"}


def fail(reason):
    print(reason)
    sys.exit(1)


def colours(payload, rgb):
    data = open(payload, "rb").read()
    (count,) = struct.unpack_from("<I", data, 0)
    off, got = 4, []
    for _ in range(count):
        (n,) = struct.unpack_from("<I", data, off)
        off += 4
        raw = data[off:off + n]
        if len(raw) != n or not raw.endswith(b"\0") or b"\0" in raw[:-1]:
            fail("bad name at offset %d" % off)
        off += n
        (value,) = struct.unpack_from("<I", data, off)
        off += 4
        got.append((raw[:-1].decode("ascii"), value))
    if off != len(data):
        fail("%d bytes after the last entry" % (len(data) - off))
    expected = {}
    for line in open(rgb, encoding="ascii"):
        if line.startswith("!") or not line.strip():
            continue
        f = line.split()
        name = " ".join(f[3:]).lower()
        if name not in LACKING:
            expected[name] = int(f[0]) << 16 | int(f[1]) << 8 | int(f[2])
    if count != 738 or len(expected) != 738:
        fail("count %d, reference %d, want 738" % (count, len(expected)))
    keys = [n.lower() for n, _ in got]
    if keys != sorted(keys):
        fail("names not ordered without regard to case")
    for name, value in got:
        if name != name.lower() or expected.get(name) != value:
            fail("%s: 0x%06x, reference %r" % (name, value, expected.get(name)))
    if len(dict(got)) != count:
        fail("a name occurs twice")


def xml_form(payload):
    """The form's root after xmllint finds it well-formed."""
    lint = subprocess.run(["xmllint", "--noout", payload], capture_output=True, text=True)
    if lint.returncode != 0:
        fail("xmllint: " + lint.stderr)
    return ET.parse(payload).getroot()


def items(page, ns):
    """sid -> element of a page's items, in order."""
    out = {}
    for item in page:
        sid = item.get("sid")
        if sid in out:
            fail("sid %s twice on page %s" % (sid, page.get("sid")))
        out[sid] = item
    return out


def text(item, option, ns):
    e = item.find(ns + option)
    return None if e is None else (e.text or "")


ERROR_PAGES = {
    "page1": ["TOP_SPACER", "ERROR_MSG", "CLOSE_BUTTON", "DETAIL_BUTTON", "ERROR_LABEL",
              "DETAIL_BUTTON_HELP", "CLOSE_BUTTON_HELP", "ERROR_LABEL_HELP"],
    "page2": ["TOP_SPACER", "ERROR_MSG", "CLOSE_BUTTON", "DETAIL_BUTTON", "ERROR_LABEL",
              "ERROR_HISTORY_LABEL", "ERROR_HISTORY_FIELD", "ERROR_HISTORY_FIELD_HELP"],
}


def errorform(payload, locale):
    root = xml_form(payload)
    french = locale == "fr_CA"
    ns = "{http://www.tamberly.example/XFDL/6.1}" if french else ""
    want_version = "6.1" if french else "5.0.0"
    if root.tag != ns + "XFDL" or root.get("version") != want_version:
        fail("root %s version %s" % (root.tag, root.get("version")))
    glob = root.find("%sglobalpage/%sglobal" % (ns, ns))
    if glob is None or text(glob, "vqs_formtype", ns) != "error":
        fail("the form does not name itself an error form")
    reserved = [e.text for e in glob.findall("%skvo_settings/%sreservedcolors/%sae" % (ns, ns, ns))]
    if reserved != ["blue", "grey90"]:
        fail("reserved colours %r" % reserved)
    pages = {p.get("sid"): items(p, ns) for p in root.findall(ns + "page")}
    if sorted(pages) != ["page1", "page2"]:
        fail("pages %r" % sorted(pages))
    for sid, want in ERROR_PAGES.items():
        got = [s for s in pages[sid] if s != "global"]
        if got != want:
            fail("%s items %r, want %r" % (sid, got, want))
        if french != ("global" in pages[sid]):
            fail("%s: page-level global item %s" % (sid, "missing" if french else "unexpected"))
    p1, p2 = pages["page1"], pages["page2"]
    kinds = {"CLOSE_BUTTON": ("button", "cancel"), "DETAIL_BUTTON": ("button", "pagedone")}
    for page in (p1, p2):
        for sid, (tag, kind) in kinds.items():
            if page[sid].tag != ns + tag or text(page[sid], "type", ns) != kind:
                fail("%s is not a %s of type %s" % (sid, tag, kind))
    url = [e.text for e in p1["DETAIL_BUTTON"].findall("%surl/%sae" % (ns, ns))]
    if url != ["#page2.global"]:
        fail("DETAIL_BUTTON url %r" % url)
    value = p2["ERROR_LABEL"].find(ns + "value")
    if value is None or value.get("compute") != "page1.ERROR_LABEL.value":
        fail("page2's ERROR_LABEL does not follow page1's")
    field = p2["ERROR_HISTORY_FIELD"]
    if field.tag != ns + "field" or text(field, "readonly", ns) != "on" or \
            text(field, "scrollhoriz", ns) != "always" or text(field, "scrollvert", ns) != "always":
        fail("ERROR_HISTORY_FIELD is no read-only field with both scroll bars")
    texts = {"ERROR_MSG": "An Error Has Occurred...", "CLOSE_BUTTON": "Close",
             "DETAIL_BUTTON": "Details >>"}
    for sid, want in texts.items():
        got = text(p1[sid], "value", ns)
        if french == (got == want):
            fail("%s reads %r (%s)" % (sid, got, locale))
    got = text(p2["ERROR_HISTORY_LABEL"], "value", ns)
    if french == (got == "Detailed Error History"):
        fail("ERROR_HISTORY_LABEL reads %r (%s)" % (got, locale))


def bitmap(path, width, height, bits):
    """A bitmap file as GetResource makes it: the 14-byte file header before the stored
    device-independent bitmap, read with struct and recognised by file(1)."""
    width, height, bits = int(width), int(height), int(bits)
    data = open(path, "rb").read()
    magic, size, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
    if magic != b"BM" or size != len(data):
        fail("file header %r %d for %d bytes" % (magic, size, len(data)))
    (hs, w, h, planes, bc, comp, image, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", data, 14)
    if (hs, w, h, planes, bc, comp) != (40, width, height, 1, bits, 0):
        fail("header %r" % ((hs, w, h, planes, bc, comp),))
    colours = used or 1 << bits
    stride = (width * bits + 31) // 32 * 4
    if offset != 14 + 40 + 4 * colours or offset + stride * height != len(data):
        fail("pixels at %d, %d bytes" % (offset, len(data)))
    out = subprocess.run(["file", "-b", path], capture_output=True, text=True).stdout
    if "PC bitmap" not in out or "%d x %d x %d" % (width, height, bits) not in out:
        fail("file(1) says: " + out)


# The dialogs and menus each bundle pair must describe: id -> (title, [(control id,
# kind, English text)]); labels without id are left out of the comparison.
API_DIALOGS = {
    2000: ("Digital Signature Viewer",
           [("2005", "text", ""), ("2006", "text", ""), ("2007", "text", ""), ("2008", "text", ""),
            ("2001", "multiline-readonly-edit", ""), ("2", "default-button", "&OK"),
            ("2002", "button", "&Sign"), ("2003", "button", "&Advanced"), ("2004", "button", "&Delete"),
            ("2035", "picture", ""), ("2036", "picture", "")]),
    2015: ("Select Your Signature Identity", [("2016", "listbox", ""), ("1", "default-button", "OK")]),
    2020: ("Advanced Information on Signature",
           [("2022", "readonly-edit", ""), ("2023", "richedit", ""), ("2", "default-button", "OK"),
            ("2024", "button", "Save")]),
    13500: ("Signature Identification",
            [("1001", "label", "Enter your name:"), ("1000", "edit", ""), ("1002", "default-button", "OK"),
             ("1003", "button", "Cancel")]),
}
API_LABELS = {2020: ["Signature Demographics:", "Signature Plaintext:"]}
API_PICTURES = {2000: {"2035": ("bitmap", "2044"), "2036": ("bitmap", "2045")}}


def descriptions(gen, english, translated):
    sys.path.insert(0, gen)
    import restable
    tables = {}
    for name in (english, translated):
        base = os.path.dirname(os.path.abspath(name))
        found = {}
        for line in open(name, encoding="utf-8"):
            f = line.split()
            if f and f[0] in ("dialog", "menu"):
                rtype = restable.TYPES[f[0]]
                found[int(f[1])] = restable.description(os.path.join(base, f[3]), rtype, int(f[1]))
        tables[name] = found
    en, tr = tables[english], tables[translated]
    if sorted(en) != sorted(API_DIALOGS) or sorted(tr) != sorted(API_DIALOGS):
        fail("dialogs %r and %r, want %r" % (sorted(en), sorted(tr), sorted(API_DIALOGS)))
    for did, (title, controls) in API_DIALOGS.items():
        for lines, english_texts in ((en[did], True), (tr[did], False)):
            if english_texts != (lines[0][2] == title):
                fail("%d: title %r" % (did, lines[0][2]))
            got = [(c[1], c[2], c[3]) for c in lines[1:] if c[1] != "-1"]
            if [(i, k) for i, k, _ in got] != [(i, k) for i, k, _ in controls]:
                fail("%d: controls %r" % (did, got))
            if english_texts and got != controls:
                fail("%d: texts %r" % (did, got))
            labels = [c[3] for c in lines[1:] if c[1] == "-1"]
            if len(labels) != len(API_LABELS.get(did, [])) or \
                    (english_texts and labels != API_LABELS.get(did, [])):
                fail("%d: labels %r" % (did, labels))
            pictures = {c[1]: tuple(c[4:]) for c in lines[1:] if c[2] == "picture"}
            if pictures != API_PICTURES.get(did, {}):
                fail("%d: pictures %r" % (did, pictures))


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    {"colours": colours, "errorform": errorform, "bitmap": bitmap, "descriptions": descriptions}[mode](*args)
