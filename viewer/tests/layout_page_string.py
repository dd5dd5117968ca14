"""Rebuilds the page string of a page of a signed form from its XML: the signed items
(named, comma-separated) placed by "absolute" and "extent", each with its position relative to the smallest x and y of them, in
document order, and prints its MD5 in base64; with --recorded, prints the digest the
signature item recorded instead (read by xmllint)."""
import base64
import hashlib
import subprocess
import sys
import xml.etree.ElementTree as ET


def local(tag):
    return tag.split('}', 1)[-1]


def rebuilt(path, page_sid, sids):
    root = ET.parse(path).getroot()
    page = next(p for p in root if local(p.tag) == 'page' and p.get('sid') == page_sid)
    items = []
    for item in page:
        loc = next((c for c in item if local(c.tag) == 'itemlocation'), None)
        if loc is None or item.get('sid') not in sids:
            continue
        values = {}
        for entry in loc:
            words = [e.text for e in entry]
            values[words[0]] = [int(w) for w in words[1:]]
        x, y = values['absolute']
        w, h = values['extent']
        items.append((item.get('sid'), x, y, w, h))
    ox = min(i[1] for i in items)
    oy = min(i[2] for i in items)
    text = '<TOOLBAR></TOOLBAR><FORMPANE>'
    for sid, x, y, w, h in items:
        text += '%s:%d:%d:%d:%d:' % (sid.encode('cp1252').decode('latin-1'), x - ox, y - oy, w, h)
    text += '</FORMPANE>'
    return base64.b64encode(hashlib.md5(text.encode('latin-1')).digest()).decode()


def recorded(path, page_sid, signature):
    xpath = ("string(//*[local-name()='signature'][@sid='%s']/*[local-name()='layoutinfo']"
             "/*[local-name()='pagehashes']/*[local-name()='%s'])" % (signature, page_sid))
    return subprocess.run(['xmllint', '--xpath', xpath, path], check=True, capture_output=True,
                          text=True).stdout.strip()


if __name__ == '__main__':
    if sys.argv[1] == '--recorded':
        print(recorded(sys.argv[2], sys.argv[3], sys.argv[4]))
    else:
        print(rebuilt(sys.argv[1], sys.argv[2], sys.argv[3].split(',')))
