#!/usr/bin/env python3
"""Changed copies of a signed form, each labelled with what its verification must say.

    signed_mutants.py SIGNED_FORM OUT_FILE [--limit N]

SIGNED_FORM is a form as the system wrote it after signing. Every change the generator
makes is one of:

- inside the signed part: every single-byte change that parses to a different tree
  (whitespace-only text between elements does not count: the form keeps no such text),
  every rename, removal, duplication and move of an element or attribute, every added
  edge space in text and attribute values, the escaped/raw twins of the markup in text,
  every rebinding of a namespace prefix. Label "reject": the signature must not read
  valid (states 0, 4 and 16 are valid).
- outside it (the items whose sid begins "OUT", which the signature's filters omit; the
  XFDL "excludedmetadata" elements; under cval=off the text of the elements that carry a
  compute, which the read computes again): text changes. Label "keep": the signature still reads valid (state 0).

The encoded text of "mimedata" options (where a signature keeps its own bytes) is left
to the element changes: a byte change there that still decodes to the same signature is
no change of the form. A change that leaves the tree as it was (after the whitespace
rule) is no change and is left out. The output is one line per mutant: "<label> <kind> <base64 of the bytes>".
Uses the standard library only.
"""
import argparse
import base64
import re
import sys
import xml.etree.ElementTree as ET

# Replacement bytes tried at every position of the signed part: letters, digits, blank,
# markup and reference characters, quotes, a high byte and the byte one above.
PROBES = b"aZ0 <>&\"'=/;#\x80"


def tree_key(data):
    """A comparable form of the parsed tree, or None when the bytes do not parse.
    Whitespace-only text and tails are dropped; everything else is kept exactly."""
    try:
        root = ET.fromstring(data)
    except (ET.ParseError, ValueError, UnicodeError):
        return None
    out = []

    def walk(e):
        out.append(("<", e.tag, tuple(sorted(e.attrib.items()))))
        if e.text and e.text.strip():
            out.append(("t", e.text))
        for c in e:
            walk(c)
            if c.tail and c.tail.strip():
                out.append(("t", c.tail))
        out.append((">", e.tag))

    walk(root)
    return tuple(out)


ELEMENT = re.compile(rb"<([A-Za-z_][\w.:-]*)((?:\s+[\w.:-]+\s*=\s*(?:\"[^\"]*\"|'[^']*'))*)\s*(/?)>")
ATTRIBUTE = re.compile(rb"([\w.:-]+)(\s*=\s*)(\"[^\"]*\"|'[^']*')")


def find_elements(data):
    """(start, end of start tag, end of element, tag) of every element, by a plain scan
    that pairs start and end tags (the forms are well formed)."""
    stack, out = [], []
    i = 0
    while True:
        lt = data.find(b"<", i)
        if lt < 0:
            break
        if data.startswith(b"<?", lt) or data.startswith(b"<!--", lt) or data.startswith(b"<![CDATA[", lt):
            close = {b"<?": b"?>", b"<!--": b"-->", b"<![CDATA[": b"]]>"}
            for k, v in close.items():
                if data.startswith(k, lt):
                    i = data.find(v, lt) + len(v)
            continue
        if data.startswith(b"</", lt):
            gt = data.find(b">", lt)
            start, stag_end, tag = stack.pop()
            out.append((start, stag_end, gt + 1, tag))
            i = gt + 1
            continue
        m = ELEMENT.match(data, lt)
        if not m:
            i = lt + 1
            continue
        if m.group(3) == b"/":
            out.append((lt, m.end(), m.end(), m.group(1)))
        else:
            stack.append((lt, m.end(), m.group(1)))
        i = m.end()
    return sorted(out)


def xfdl_prefixes(data):
    """The prefixes the form binds to an XFDL namespace (b"" for the default namespace)."""
    found = set()
    for m in re.finditer(rb'\bxmlns(?::([\w.-]+))?\s*=\s*"[^"]*/XFDL/\d\.\d"', data):
        found.add(m.group(1) or b"")
    return found


def outside_regions(data, elements):
    """Byte ranges whose change the signature does not see."""
    regions = []
    xfdl = xfdl_prefixes(data)
    for start, stag_end, end, tag in elements:
        stag = data[start:stag_end]
        prefix, _, local = tag.rpartition(b":")
        # Only the XFDL option "excludedmetadata" is left out of a signature.
        excluded = local == b"excludedmetadata" and prefix in xfdl and b"xmlns=" not in stag
        if re.search(rb'\bsid\s*=\s*"OUT', stag) or excluded:
            regions.append((start, end))
    if re.search(rb"cval\s*=\s*\"?off", data):
        # Computed values are not signed; the read recomputes them.
        for start, stag_end, end, tag in elements:
            if re.search(rb"\bcompute\s*=", data[start:stag_end]) and data[stag_end - 2:stag_end] != b"/>":
                close = data.rfind(b"</", 0, end)
                if b"<" not in data[stag_end:close]:
                    regions.append((stag_end, close))
    return regions


def blob_regions(data, elements):
    """The text of "mimedata" options: a signature's own bytes live there (encoded), and a
    change that still decodes to the same bytes is no change of the signature; such text
    is left alone by the byte and text changes."""
    regions = []
    for start, stag_end, end, tag in elements:
        if tag.split(b":")[-1] == b"mimedata" and end > stag_end:
            regions.append((stag_end, data.rfind(b"</", 0, end)))
    return regions


def signed_span(data):
    """From the root element's start tag to the end of the document."""
    m = re.search(rb"<[A-Za-z]", data)
    return m.start(), len(data)


def inside(regions, a, b):
    return not any(s <= a and b <= e for s, e in regions)


def mutants(data, limit):
    base = tree_key(data)
    if base is None:
        raise SystemExit("the signed form does not parse")
    elements = find_elements(data)
    regions = outside_regions(data, elements)
    blobs = blob_regions(data, elements)
    lo, hi = signed_span(data)
    seen = {base}
    out = []

    def add(label, kind, new):
        key = tree_key(new)
        if key is None or key in seen:
            return
        seen.add(key)
        out.append((label, kind, new))

    # Single bytes inside the signed part.
    for pos in range(lo, hi):
        if not inside(regions, pos, pos + 1) or not inside(blobs, pos, pos + 1):
            continue
        old = data[pos]
        for probe in list(PROBES) + [(old + 1) & 0xFF]:
            if probe != old:
                add("reject", "byte", data[:pos] + bytes([probe]) + data[pos + 1:])
    # Elements: rename, remove, duplicate, move (after the next sibling, to the parent's end).
    for idx, (start, stag_end, end, tag) in enumerate(elements):
        if start <= lo:
            continue  # the root stays
        if any(s0 <= stag_end and end <= e0 + len(tag) + 3 for s0, e0 in blobs):
            continue  # a signature's own bytes: not part of what it signs
        label = "reject" if inside(regions, start, end) else None
        if label is None:
            continue
        whole = data[start:end]
        renamed = re.sub(rb"^<" + re.escape(tag), b"<" + tag + b"x", whole)
        if not whole.endswith(b"/>"):
            renamed = renamed[: -len(tag) - 3] + b"</" + tag + b"x>"
        add(label, "rename-element", data[:start] + renamed + data[end:])
        add(label, "remove-element", data[:start] + data[end:])
        add(label, "duplicate-element", data[:start] + whole + whole + data[end:])
        nxt = [e for e in elements if e[0] == end or (e[0] > end and data[end:e[0]].strip() == b"")]
        if nxt and nxt[0][3].split(b":")[-1] != b"mimedata" and inside(regions, nxt[0][0], nxt[0][2]):
            # (Stepping over a signature's own bytes, or over an element the signature
            # leaves out, changes nothing that it signs: the signed bytes hold the same
            # elements in the same order.)
            n0, _, n1, _ = nxt[0]
            add(label, "move-element", data[:start] + data[end:n1] + whole + data[n1:])
        parents = [e for e in elements if e[0] < start and end <= e[2] and e[1] <= start]
        if parents:
            p = max(parents, key=lambda e: e[0])
            close = data.rfind(b"</", 0, p[2])
            jumped = [e for e in elements if end <= e[0] and e[2] <= close]
            if close > end and not all(
                e[3].split(b":")[-1] == b"mimedata" or not inside(regions, e[0], e[2]) for e in jumped
            ):
                add(label, "move-to-parent-end", data[:start] + data[end:close] + whole + data[close:])
    # Attributes: rename, remove, move to the parent element, edge spaces.
    for start, stag_end, end, tag in elements:
        if not inside(regions, start, end):
            continue
        for m in ATTRIBUTE.finditer(data, start, stag_end):
            a0, a1 = m.start(), m.end()
            name, value = m.group(1), m.group(3)
            if name.startswith(b"xmlns"):
                # Rebinding: the prefix (or the default) names another namespace.
                uri = value[1:-1]
                add("reject", "rebind-prefix", data[: m.start(3)] + value[:1] + uri + b"x" + value[-1:] + data[m.end(3):])
                continue
            add("reject", "rename-attribute", data[:a0] + name + b"x" + data[m.end(1):])
            add("reject", "remove-attribute", data[:a0].rstrip() + data[a1:])
            q = value[:1]
            add("reject", "edge-space-attribute", data[: m.start(3)] + q + b" " + value[1:] + data[m.end(3):])
            add("reject", "edge-space-attribute", data[: m.start(3)] + value[:-1] + b" " + q + data[m.end(3):])
            parents = [e for e in elements if e[0] < start and end <= e[2] and e[1] <= start]
            if parents:
                p = max(parents, key=lambda e: e[0])
                gt = p[1] - (2 if data[p[1] - 2:p[1]] == b"/>" else 1)
                moved = data[:a0].rstrip() + data[a1:]
                shift = 0  # the parent's start tag lies before the attribute
                add("reject", "move-attribute", moved[:gt] + b" " + data[a0:a1] + moved[gt:])
            # A prefix rebound on the element itself between declaration and use.
            if b":" in name:
                prefix = name.split(b":")[0]
                if prefix != b"xml":
                    at = stag_end - (2 if data[stag_end - 2:stag_end] == b"/>" else 1)
                    add("reject", "rebind-prefix",
                        data[:at] + b' xmlns:' + prefix + b'="urn:rebound"' + data[at:])
        if b":" in tag:
            prefix = tag.split(b":")[0]
            at = stag_end - (2 if data[stag_end - 2:stag_end] == b"/>" else 1)
            add("reject", "rebind-prefix", data[:at] + b' xmlns:' + prefix + b'="urn:rebound"' + data[at:])
    # Text: edge spaces and escaped/raw twins.
    for m in re.finditer(rb">([^<>]*\S[^<>]*)<", data):
        t0, t1 = m.start(1), m.end(1)
        if not inside(regions, t0, t1) or not inside(blobs, t0, t1) or t0 < lo:
            continue
        text = m.group(1)
        add("reject", "edge-space-text", data[:t0] + b" " + text + data[t0:t1][len(text):] + data[t1:])
        add("reject", "edge-space-text", data[:t1] + b" " + data[t1:])
        for raw, escaped in ((b"<b/>", b"&lt;b/&gt;"), (b"\xe2\x82\xac", b"&#x20AC;"), (b"&", b"&amp;amp;")):
            if escaped in text:
                add("reject", "twin", data[:t0] + text.replace(escaped, raw, 1) + data[t1:])
            if raw in text and raw != b"&":
                add("reject", "twin", data[:t0] + text.replace(raw, escaped, 1) + data[t1:])
    # Outside: text changes the signature does not see.
    for m in re.finditer(rb">([^<>]*\S[^<>]*)<", data):
        t0, t1 = m.start(1), m.end(1)
        if inside(regions, t0, t1):
            continue
        add("keep", "outside-text", data[:t0] + b"changed" + data[t1:])
        add("keep", "outside-text", data[:t1] + b"x" + data[t1:])
    if limit and len(out) > limit:
        # Keep every kind: an even spread over the list.
        step = len(out) / limit
        out = [out[int(i * step)] for i in range(limit)]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("form")
    ap.add_argument("out")
    ap.add_argument("--limit", type=int, default=0)
    args = ap.parse_args()
    with open(args.form, "rb") as f:
        data = f.read()
    result = mutants(data, args.limit)
    with open(args.out, "w") as f:
        for label, kind, new in result:
            f.write(f"{label} {kind} {base64.b64encode(new).decode()}\n")
    kinds = {}
    for label, kind, _ in result:
        kinds[(label, kind)] = kinds.get((label, kind), 0) + 1
    for (label, kind), n in sorted(kinds.items()):
        print(f"{label} {kind} {n}", file=sys.stderr)


if __name__ == "__main__":
    main()
