#!/usr/bin/env python3
"""Independent checks of the bundles' resources, run by test_resources.cpp on the bytes
the localization manager hands out. Exit status 0 when the check holds; otherwise the
reason is printed.

    check_resources.py colours <payload file> <X11 rgb.txt>
    check_resources.py errorform <payload file> en|fr_CA
    check_resources.py bitmap <bitmap file> <width> <height> <bits>
    check_resources.py descriptions <gen folder> <English list> <translated list>
    check_resources.py viewer <gen folder> <English list> <translated list>
"""
import base64
import gzip
import re
import tempfile
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

# Names of the X11 list that the colour table does not carry: the fourteen dark and light
# colours added to the list late. Both spellings of every other name are carried
# ("light goldenrod" and "lightgoldenrod").
LACKING = {"dark grey", "darkgrey", "dark gray", "darkgray", "dark blue", "darkblue", "dark cyan",
           "darkcyan", "dark magenta", "darkmagenta", "dark red", "darkred", "light green",
           "lightgreen"}
# A distribution's own additions to its copy of the X11 list are not X11 colours.
DISTRIBUTION_ADDED = {"debianred"}
# Rows whose value the table keeps from its own list: the plain grey is 192, 192, 192
# (the X11 list has 190).
OWN_VALUES = {"gray": 0xC0C0C0, "grey": 0xC0C0C0}
# Rows of the table by name, as its users quote them.
TELLING_ROWS = {"alice blue": 0xF0F8FF, "black": 0x000000, "gray": 0xC0C0C0, "grey": 0xC0C0C0,
                "gray50": 0x7F7F7F, "navy": 0x000080, "red": 0xFF0000, "white": 0xFFFFFF,
                "yellowgreen": 0x9ACD32}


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
        if name not in LACKING and name not in DISTRIBUTION_ADDED:
            expected[name] = OWN_VALUES.get(name, int(f[0]) << 16 | int(f[1]) << 8 | int(f[2]))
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
    table = dict(got)
    for name, value in TELLING_ROWS.items():
        if table.get(name) != value:
            fail("%s: %r, want 0x%06x" % (name, table.get(name), value))
    if got[0][0] != "alice blue" or got[-1][0] != "yellowgreen":
        fail("first %s, last %s" % (got[0][0], got[-1][0]))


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
    size = [e.get("compute") for e in p2["ERROR_LABEL"].findall("%ssize/%sae" % (ns, ns))]
    if size != ["page1.ERROR_LABEL.size[0]", "page1.ERROR_LABEL.size[1]"]:
        fail("page2's ERROR_LABEL is not as large as page1's: %r" % size)
    field = p2["ERROR_HISTORY_FIELD"]
    if field.tag != ns + "field" or text(field, "editstate", ns) != "readonly" or \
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


VIEWER_NS = "{http://www.tamberly.example/XFDL/6.0}"
# id -> (form type, {page sid: [(item sid, tag, button type or None, English text or None)]})
VIEWER_FORMS = {
    10001: ("mail", {"page1": [
        ("TO_FIELD", "field", None, None), ("SUBJECT_FIELD", "field", None, None),
        ("CC_FIELD", "field", None, None), ("BCC_FIELD", "field", None, None),
        ("MESSAGE_FIELD", "field", None, None), ("ENCLOSURE_LABEL", "label", None, None),
        ("MAIL", "button", "done", "Send Mail"), ("CANCEL", "button", "cancel", None),
        ("ADD_ENCLOSURE", "button", "enclose", "Attach Document"),
        ("REMOVE_ENCLOSURE", "button", "remove", None), ("EXTRACT_ENCLOSURE", "button", "extract", None),
        ("ADDRESS_BOOK", "button", "select", "Address Book")]}),
    18661: ("archive", {"page1": [
        ("DATE_VALUE", "label", None, None), ("SIZE_VALUE", "label", None, None), ("URL_VALUE", "label", None, None),
        ("SEND", "button", "replace", "Send Now"), ("CLOSE", "button", "cancel", None)]}),
    18662: ("archive transmit question", {"page1": [
        ("BANNER_TEXT", "label", None, "Transmit Archived Forms Now?"),
        ("SEND", "button", "replace", "Yes"), ("CANCEL", "button", "replace", "No")]}),
    18663: ("archive message", {"page1": [
        ("BANNER_TEXT", "label", None, "Your Form Has Been Archived For Later Transmission"),
        ("CLOSE_BUTTON", "button", "cancel", "OK")]}),
}
PREFS_PAGES = {"PAGE1": "Preferences - Basic", "PAGE2": "Preferences - Input Options",
               "PAGE3": "Preferences - Printing Options", "PAGE4": "Preferences - Advanced"}
PAGE_LABELS = {10001: {"page1": "Email"}, 18661: {"page1": "Transmission Archive"},
               18662: {"page1": "Transmission Queue"}, 18663: {"page1": "Thank You"}}
VIEWER_DIALOGS = {
    150: ("Attachments", ["1", "153", "151", "152", "154", "157", "155"]),
    156: ("Attachments", ["1", "153", "151", "152", "154"]),
    160: (None, ["162", "163", "164", "170", "172"]),
    171: (None, ["162", "163", "164", "173"]),
    165: (None, ["167", "168", "169", "174"]),
    190: ("Print Request", ["191", "1"]),
    194: ("Page Layout", ["199", "195", "196", "197", "198", "1", "2"]),
    200: ("Enter Network Password", ["1000", "1001", "1002", "1", "2"]),
    201: ("Enter Password", ["1001", "1", "2"]),
    240: ("Paragraph", ["101", "103", "104", "105", "102", "1", "2"]),
}
VIEWER_TEXTS = {(150, "1"): "Done", (150, "153"): "Attach", (150, "157"): "Form\\nAttachments",
                (160, "164"): "OK", (171, "164"): "OK", (165, "169"): "OK", (190, "191"): "Printing...", (194, "199"): "Page Layout",
                (194, "195"): "&Fit to Page", (194, "196"): "&Shrink to Page",
                (194, "197"): "Tile In &One Direction", (194, "198"): "Tile In &Two Directions",
                (240, "101"): "Indentation"}
VIEWER_PICTURES = {150: {"155": ("bitmap", "155")}, 160: {"170": ("bitmap", "166"), "172": ("bitmap", "167")},
                   171: {"173": ("icon", "23038")}, 165: {"174": ("icon", "23038")}}
TOOLBAR = (17, 18, 19, 20, 21, 22, 23, 25, 29, 30, 31, 32, 33)
VIEWER_BITMAPS = dict([(i, (20, 20, 4)) for i in TOOLBAR] + [(26, (99, 20, 8)), (155, (68, 40, 4)),
                                                              (166, (190, 50, 8)), (167, (51, 51, 8))])


def payload(data):
    (n,) = struct.unpack_from("<I", data)
    if n + 4 > len(data):
        fail("count beyond the stored bytes")
    return data[4:4 + n]


def viewer_form(rid, data, english):
    with tempfile.NamedTemporaryFile(suffix=".xfdl") as f:
        f.write(payload(data))
        f.flush()
        root = xml_form(f.name)
    ns = VIEWER_NS
    if root.tag != ns + "XFDL" or root.get("version") != "6.0":
        fail("%d: root %s %s" % (rid, root.tag, root.get("version")))
    glob = root.find("%sglobalpage/%sglobal" % (ns, ns))
    formtype = "prefs" if rid == 10005 else VIEWER_FORMS[rid][0]
    if glob is None or text(glob, "vqs_formtype", ns) != formtype:
        fail("%d: form type" % rid)
    if [e.text for e in glob.findall("%skvo_settings/%sreservedcolors/%sae" % (ns, ns, ns))] != ["blue", "grey90"]:
        fail("%d: reserved colours" % rid)
    pages = {p.get("sid"): p for p in root.findall(ns + "page")}
    want_pages = PREFS_PAGES if rid == 10005 else PAGE_LABELS[rid]
    if sorted(pages) != sorted(want_pages):
        fail("%d: pages %r" % (rid, sorted(pages)))
    for sid, page in pages.items():
        its = items(page, ns)
        label = text(its["global"], "label", ns)
        if english != (label == want_pages[sid]):
            fail("%d %s: page label %r" % (rid, sid, label))
        for banner in ("BANNER_IMAGE", "BANNER_TEXT"):
            if banner not in its:
                fail("%d %s: no %s" % (rid, sid, banner))
        data_items = [i for i in page if i.tag == ns + "data"]
        if not data_items or text(its["BANNER_IMAGE"], "image", ns) != data_items[0].get("sid"):
            fail("%d %s: the banner shows no data item" % (rid, sid))
        mime = data_items[0].find(ns + "mimedata")
        if mime.get("encoding") != "base64-gzip" or \
                not gzip.decompress(base64.b64decode(mime.text)).startswith(b"BM"):
            fail("%d %s: banner picture" % (rid, sid))
        if rid == 10005:
            n = int(sid[-1])
            for b, kind in (("SAVE_BUTTON", "save"), ("CANCEL_BUTTON", "cancel")):
                if text(its[b], "type", ns) != kind:
                    fail("%d %s: %s" % (rid, sid, b))
            for i, b in enumerate(("BASIC", "INPUT", "PRINTING", "ADVANCED"), 1):
                url = [e.text for e in its[b + "_SECTION_BUTTON"].findall("%surl/%sae" % (ns, ns))]
                if url != ["#PAGE%d.global" % i]:
                    fail("%d %s: %s url %r" % (rid, sid, b, url))
            continue
        for isid, tag, kind, english_text in VIEWER_FORMS[rid][1][sid]:
            it = its.get(isid)
            if it is None or it.tag != ns + tag or (kind and text(it, "type", ns) != kind):
                fail("%d: %s is no %s %s" % (rid, isid, tag, kind or ""))
            if english_text and english and text(it, "value", ns) != english_text:
                fail("%d: %s reads %r" % (rid, isid, text(it, "value", ns)))
    if rid == 10005:
        all_items = {i.get("sid"): i for p in pages.values() for i in p}
        cells = [c for c in ("ONLINE", "ONLINE_BACKUP", "OFFLINE", "OFFLINE_ARCHIVE") if c in items(pages["PAGE1"], ns)]
        if len(cells) != 4 or "LOCALE" not in items(pages["PAGE4"], ns):
            fail("10005: the network cells or the locale popup")
        return all_items
    return None


def prefs_template(data, item_sids):
    raw = payload(data)
    if raw.count(b"\n") != raw.count(b"\r\n") or raw.count(b"\r") != raw.count(b"\r\n"):
        fail("10004: lines not ended by CR LF")
    sections, current = {}, None
    for line in raw.decode("ascii").split("\r\n"):
        if not line:
            continue
        if line in ("[input]", "[output]"):
            current = sections.setdefault(line, {"groups": [], "map": {}})
            continue
        if line.startswith("#"):
            current["groups"].append(line)
            continue
        m = re.fullmatch(r"(\w+) *= *(.+)", line)
        if not m:
            fail("10004: %r" % line)
        current["map"][m.group(1)] = m.group(2)
    groups = ["#GLOBAL", "#BASIC", "#INPUT OPTIONS", "#PRINTING OPTIONS", "#ADVANCED"]
    if sorted(sections) != ["[input]", "[output]"] or any(s["groups"] != groups for s in sections.values()):
        fail("10004: sections or groups")
    inp, out = sections["[input]"]["map"], sections["[output]"]["map"]
    # Plain mappings are inverses; every item the input side fills exists in the form.
    for sid, key in inp.items():
        if not sid.startswith("internal_") and sid not in item_sids:
            fail("10004: %s is no item of form 10005" % sid)
        if re.fullmatch(r"\w+", key) and not sid.startswith("internal_") and out.get(key) != sid:
            fail("10004: %s = %s has no inverse" % (sid, key))
    want = {"BROWSER_PATH_FIELD": '(locateBrowser == "off" ? overrideDefaultPathToBrowser : "")',
            "CLASSIC_CHECKBOXES_CHECK": '(checkBoxStyle == "X" ? "on" : "off")',
            "DDMMYY_RADIO": '(defaultDateFormat == "DayMonthYear" ? "on" : "off")',
            "TILE_TWO_RADIO": '(printedPageLayout == "tileTwoDirections" ? "on" : "off")',
            "OFF_LINE_POPUP": "networkAccess", "LOCALE": "locale", "ReleaseItemSID": "Release"}
    for k, v in want.items():
        if inp.get(k) != v:
            fail("10004: input %s = %r" % (k, inp.get(k)))
    if out.get("checkBoxStyle") != '(CLASSIC_CHECKBOXES_CHECK == "on" ? "X" : "check")' or \
            out.get("overrideDefaultPathToBrowser") != \
            '(LOCATE_BROWSER_CHECK == "off" ? BROWSER_PATH_FIELD :  "")' or \
            out.get("defaultDateFormat") != '(DDMMYY_RADIO == "on" ? "DayMonthYear" : (YYMMDD_RADIO == "on" ? ' \
            '"YearMonthDay" : "MonthDayYear"))':
        fail("10004: output expressions")
    for k in ("absoluteconvert", "ignoresaveformat", "kioskmode"):
        if inp.get("internal_" + k) != k or out.get("internal_" + k) != k or "internal_%s__name" % k not in inp:
            fail("10004: global %s" % k)


def viewer(gen, english, translated):
    sys.path.insert(0, gen)
    import restable
    en = restable.read_list(english)[0]
    tr = restable.read_list(translated)[0]
    # What each bundle holds: the French one lacks the template and the pictures.
    forms = {10001, 18661, 18662, 18663, 10005}
    want_en = {(0, i) for i in forms | {10004}} | {(2, i) for i in VIEWER_BITMAPS} | \
        {(5, i) for i in VIEWER_DIALOGS} | {(4, 101)}
    want_tr = {(0, i) for i in forms} | {(5, i) for i in VIEWER_DIALOGS} | {(4, 101)}
    if set(en) != want_en or set(tr) != want_tr:
        fail("viewer resources: %r / %r" % (sorted(set(en) ^ want_en), sorted(set(tr) ^ want_tr)))
    for res, english_texts in ((en, True), (tr, False)):
        prefs_items = None
        for rid in sorted(forms):
            got = viewer_form(rid, res[(0, rid)], english_texts)
            prefs_items = got or prefs_items
        if english_texts:
            prefs_template(res[(0, 10004)], prefs_items)
        for did, (title, controls) in VIEWER_DIALOGS.items():
            lines = _parse(res[(5, did)])
            if lines[0][:2] != ["dialog", str(did)]:
                fail("dialog %d: head %r" % (did, lines[0]))
            if title and english_texts != (lines[0][2] == title):
                fail("dialog %d: title %r" % (did, lines[0][2]))
            ids = [c[1] for c in lines[1:] if c[1] != "-1"]
            if ids != controls:
                fail("dialog %d: controls %r" % (did, ids))
            for c in lines[1:]:
                want = VIEWER_TEXTS.get((did, c[1]))
                if want and english_texts and c[3] != want:
                    fail("dialog %d: control %s reads %r" % (did, c[1], c[3]))
            pictures = {c[1]: tuple(c[4:]) for c in lines[1:] if c[2] == "picture"}
            if pictures != VIEWER_PICTURES.get(did, {}):
                fail("dialog %d: pictures %r" % (did, pictures))
        menu = _parse(res[(4, 101)])
        ids = [c[1] if c[0] == "item" else c[0] for c in menu[2:]]
        if menu[0] != ["menu", "101"] or menu[1][0] != "popup" or \
                ids != [str(i) for i in range(40013, 40029)] + ["separator", "40030", "40031", "separator"]:
            fail("menu 101: %r" % ids)
        if english_texts and ([c[2] for c in menu[2:18]] != ["Suggestion %d" % i for i in range(1, 17)] or
                              menu[19][2] != "I&gnore All" or menu[20][2] != "&Add"):
            fail("menu 101 texts")
    for rid, (w, h, bits) in VIEWER_BITMAPS.items():
        dib = en[(2, rid)]
        with tempfile.NamedTemporaryFile(suffix=".bmp") as f:
            colours = struct.unpack_from("<I", dib, 32)[0] or 1 << bits
            f.write(struct.pack("<2sIHHI", b"BM", 14 + len(dib), 0, 0, 14 + 40 + 4 * colours) + dib)
            f.flush()
            bitmap(f.name, w, h, bits)


def _parse(data):
    import shlex
    return [shlex.split(line) for line in data.decode("utf-8").splitlines()
            if line.strip() and not line.lstrip().startswith("#")]


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    {"colours": colours, "errorform": errorform, "bitmap": bitmap, "descriptions": descriptions, "viewer": viewer}[mode](*args)
