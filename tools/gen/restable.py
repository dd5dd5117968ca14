#!/usr/bin/env python3
"""Resource tables of the locale bundles: a list of resources compiled into a C++ table.

The list is UTF-8 text, one resource a line, blank lines and lines starting with "#"
skipped; fields are separated by blanks:

    data   <id> colours <file>        the colour-name table built from a colour list
    data   <id> file <file> [crlf]    a file's bytes (line ends made CR LF with "crlf")
    bitmap <id> picture <w> <h> <bits> a neutral picture of that size and colour depth
    bitmap <id> drawing <file>        a 4-bit picture drawn by the shapes the file lists
    dialog <id> file <file>           a dialog description (text), checked, stored as it stands
    menu   <id> file <file>           a menu description (text), checked, stored as it stands

File names are relative to the list's folder. Raw data is stored as the resource readers
expect it: a 32-bit little-endian byte count, the bytes, and one NUL pad byte. A bitmap
is a device-independent bitmap without file header (a 40-byte information header, the
palette, the rows bottom-up, each padded to 4 bytes).

    restable.py msgs_en.res --symbol msgs_resources -o resources.cpp

The output defines `const TBResourceTable <symbol>` over the entries. Duplicate type and
id pairs, unknown kinds, a colour list that is not "r g b<TAB>name" with a lower-case
ASCII name, or a name given twice are refused with "file:line: reason" and status 1.
"""
import argparse
import os
import shlex
import struct
import sys

TYPES = {"data": 0, "bitmap": 2, "menu": 4, "dialog": 5}


class Refused(Exception):
    pass


def framed(payload):
    """Raw data as stored: the byte count, the bytes, a NUL pad byte."""
    return struct.pack("<I", len(payload)) + payload + b"\0"


def colour_table(path):
    """The colour-name table: a count, then per name its length with the NUL, the name
    and NUL, and the colour 0x00RRGGBB, all little-endian; ordered by the name compared
    without regard to case, because readers find names by a binary search that ignores
    case."""
    entries = []
    seen = set()
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            where = "%s:%d: " % (path, n)
            try:
                rgb, name = line.split("\t")
                r, g, b = (int(v) for v in rgb.split())
            except ValueError:
                raise Refused(where + "expected 'r g b<TAB>name'")
            if not all(0 <= v <= 255 for v in (r, g, b)):
                raise Refused(where + "colour component out of 0-255")
            if not name or not name.isascii() or name != name.lower() or not name.isprintable():
                raise Refused(where + "name must be lower-case printable ASCII")
            if name in seen:
                raise Refused(where + "name given twice: " + name)
            seen.add(name)
            entries.append((name, r << 16 | g << 8 | b))
    entries.sort(key=lambda e: e[0].lower())
    out = [struct.pack("<I", len(entries))]
    for name, value in entries:
        raw = name.encode("ascii") + b"\0"
        out.append(struct.pack("<I", len(raw)) + raw + struct.pack("<I", value))
    return b"".join(out)


# The 16 standard colours of 4-bit pictures, by name, in palette order. Fuchsia is the key
# colour: the programs show its pixels as transparent.
STANDARD = [("black", (0, 0, 0)), ("maroon", (128, 0, 0)), ("green", (0, 128, 0)), ("olive", (128, 128, 0)),
            ("navy", (0, 0, 128)), ("purple", (128, 0, 128)), ("teal", (0, 128, 128)),
            ("silver", (192, 192, 192)), ("grey", (128, 128, 128)), ("red", (255, 0, 0)), ("lime", (0, 255, 0)),
            ("yellow", (255, 255, 0)), ("blue", (0, 0, 255)), ("fuchsia", (255, 0, 255)),
            ("aqua", (0, 255, 255)), ("white", (255, 255, 255))]


def dib4(width, height, pixels):
    """A 4-bit device-independent bitmap of the standard colours; pixels[y][x] are palette
    indexes, top row first."""
    stride = (width * 4 + 31) // 32 * 4
    rows = []
    for y in range(height - 1, -1, -1):  # bottom-up
        row = list(pixels[y]) + [0] * (width % 2)
        packed = bytes(row[i] << 4 | row[i + 1] for i in range(0, len(row), 2))
        rows.append(packed + b"\0" * (stride - len(packed)))
    image = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(image), 2835, 2835, 16, 0)
    return header + b"".join(struct.pack("<BBBB", b, g, r, 0) for _, (r, g, b) in STANDARD) + image


def drawing(path):
    """A picture drawn from a list of shapes, one a line, painted in order over the
    picture (coordinates in pixels from the top left, corners inclusive):
        size <w> <h>                  first: the picture's size (at most 256 x 256)
        fill <colour>                 every pixel
        rect <x0> <y0> <x1> <y1> <colour>    a filled rectangle
        frame <x0> <y0> <x1> <y1> <colour>   a rectangle's outline
        line <x0> <y0> <x1> <y1> <colour>    a straight line
        disc <cx> <cy> <r> <colour>          a filled circle
        ring <cx> <cy> <r> <colour>          a circle's outline
    Colours are the names of the 16 standard colours; blank lines and "#" comments are
    skipped."""
    names = {name: i for i, (name, _) in enumerate(STANDARD)}
    pixels = None
    width = height = 0

    def put(x, y, c):
        if 0 <= x < width and 0 <= y < height:
            pixels[y][x] = c

    def segment(x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            put(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            where = "%s:%d: " % (path, n)
            op, args = fields[0], fields[1:]
            try:
                if op == "size":
                    if pixels is not None or len(args) != 2:
                        raise Refused("one size, first")
                    width, height = int(args[0]), int(args[1])
                    if not (0 < width <= 256 and 0 < height <= 256):
                        raise Refused("size out of 1-256")
                    pixels = [[names["fuchsia"]] * width for _ in range(height)]
                    continue
                if pixels is None:
                    raise Refused("size first")
                want = {"fill": 1, "rect": 5, "frame": 5, "line": 5, "disc": 4, "ring": 4}.get(op)
                if want is None or len(args) != want:
                    raise Refused("expected a shape: " + line.strip())
                if args[-1] not in names:
                    raise Refused("unknown colour " + args[-1])
                c = names[args[-1]]
                v = [int(a) for a in args[:-1]]
                if op == "fill":
                    pixels = [[c] * width for _ in range(height)]
                elif op == "rect":
                    for y in range(min(v[1], v[3]), max(v[1], v[3]) + 1):
                        for x in range(min(v[0], v[2]), max(v[0], v[2]) + 1):
                            put(x, y, c)
                elif op == "frame":
                    for a, b, e, g in ((v[0], v[1], v[2], v[1]), (v[2], v[1], v[2], v[3]),
                                       (v[2], v[3], v[0], v[3]), (v[0], v[3], v[0], v[1])):
                        segment(a, b, e, g, c)
                elif op == "line":
                    segment(v[0], v[1], v[2], v[3], c)
                else:
                    cx, cy, r = v
                    for y in range(cy - r, cy + r + 1):
                        for x in range(cx - r, cx + r + 1):
                            d = (x - cx) ** 2 + (y - cy) ** 2
                            if d <= r * r + r and (op == "disc" or d >= (r - 1) * (r - 1) + (r - 1)):
                                put(x, y, c)
            except ValueError:
                raise Refused(where + "numbers expected: " + line.strip())
            except Refused as e:
                raise Refused(where + str(e))
    if pixels is None:
        raise Refused(path + ": no size")
    return dib4(width, height, pixels)


def picture(width, height, bits):
    """A neutral picture: a light grey field inside a dark grey frame with one darker
    diagonal, no text or marks. 4-bit pictures use the 16 standard colours, 8-bit ones a
    256-entry grey ramp."""
    if bits == 4:
        palette = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
                   (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
                   (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
        field, frame, line = 7, 8, 0
    elif bits == 8:
        palette = [(i, i, i) for i in range(256)]
        field, frame, line = 192, 128, 64
    else:
        raise Refused("only 4- and 8-bit pictures are made")
    stride = (width * bits + 31) // 32 * 4
    rows = []
    for y in range(height - 1, -1, -1):  # bottom-up
        pixels = []
        for x in range(width):
            if x == 0 or y == 0 or x == width - 1 or y == height - 1:
                pixels.append(frame)
            elif x * height // width == y:
                pixels.append(line)
            else:
                pixels.append(field)
        if bits == 4:
            pixels += [0] * (len(pixels) % 2)
            row = bytes(pixels[i] << 4 | pixels[i + 1] for i in range(0, len(pixels), 2))
        else:
            row = bytes(pixels)
        rows.append(row + b"\0" * (stride - len(row)))
    image = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(image), 2835, 2835,
                         len(palette), 0)
    return header + b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette) + image


# Kinds of dialog controls.
CONTROL_KINDS = {"label", "text", "edit", "password", "readonly-edit", "multiline-readonly-edit",
                 "richedit", "button", "default-button", "listbox", "combobox", "group", "radio",
                 "checkbox", "picture", "help-button"}


def description(path, rtype, rid):
    """Reads a dialog or menu description and answers its parsed lines; refuses one that
    is not of the form below or whose own id differs from the list's.

    dialog <id> "<title>"                           menu <id>
    control <id> <kind> "<text>" [bitmap|icon <id>]  popup "<text>"
    (label ids may be -1 and repeat)                 item <id> "<text>"
                                                     separator
    """
    with open(path, encoding="utf-8") as f:
        lines = [(n, shlex.split(line, posix=True)) for n, line in enumerate(f, 1)
                 if line.strip() and not line.lstrip().startswith("#")]
    if not lines:
        raise Refused("%s: empty description" % path)
    n, head = lines[0]
    word = "dialog" if rtype == 5 else "menu"
    if head[:2] != [word, str(rid)] or len(head) != (3 if rtype == 5 else 2):
        raise Refused("%s:%d: expected '%s %d%s'" % (path, n, word, rid, ' "<title>"' if rtype == 5 else ""))
    ids = set()
    parsed = [head]
    for n, f in lines[1:]:
        where = "%s:%d: " % (path, n)
        if rtype == 5:
            ok = len(f) in (4, 6) and f[0] == "control" and f[2] in CONTROL_KINDS and \
                (len(f) == 4 or (f[4] in ("bitmap", "icon") and f[5].isdigit() and f[2] == "picture"))
            if not ok or not (f[1].isdigit() or (f[1] == "-1" and f[2] == "label")):
                raise Refused(where + "expected 'control <id> <kind> \"<text>\" [bitmap|icon <id>]'")
            cid = f[1]
        else:
            ok = (f[0] == "popup" and len(f) == 2) or (f[0] == "separator" and len(f) == 1) or \
                (f[0] == "item" and len(f) == 3 and f[1].isdigit())
            if not ok:
                raise Refused(where + "expected 'popup \"<text>\"', 'item <id> \"<text>\"' or 'separator'")
            cid = f[1] if f[0] == "item" else "-1"
        if cid != "-1":
            if cid in ids:
                raise Refused(where + "id %s given twice" % cid)
            ids.add(cid)
        parsed.append(f)
    return parsed


def read_list(path):
    base = os.path.dirname(os.path.abspath(path))
    resources = {}
    deps = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            where = "%s:%d: " % (path, n)
            if len(fields) < 3 or fields[0] not in TYPES or not fields[1].isdigit():
                raise Refused(where + "expected '<type> <id> <kind> ...'")
            rtype, rid, kind, args = TYPES[fields[0]], int(fields[1]), fields[2], fields[3:]
            if not 0 < rid <= 0xFFFF:
                raise Refused(where + "resource id out of 1-65535")
            if (rtype, rid) in resources:
                raise Refused(where + "resource given twice")
            try:
                if kind == "colours" and rtype == 0 and len(args) == 1:
                    src = os.path.join(base, args[0])
                    deps.append(src)
                    data = framed(colour_table(src))
                elif kind == "file" and len(args) in (1, 2) and args[1:] in ([], ["crlf"]):
                    src = os.path.join(base, args[0])
                    deps.append(src)
                    with open(src, "rb") as g:
                        data = g.read()
                    if rtype in (4, 5):
                        description(src, rtype, rid)
                    if args[1:] == ["crlf"]:
                        data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                    if rtype == 0:
                        data = framed(data)
                elif kind == "picture" and rtype == 2 and len(args) == 3:
                    data = picture(int(args[0]), int(args[1]), int(args[2]))
                elif kind == "drawing" and rtype == 2 and len(args) == 1:
                    src = os.path.join(base, args[0])
                    deps.append(src)
                    data = drawing(src)
                else:
                    raise Refused("unknown kind or arguments: " + " ".join(fields[2:]))
            except (Refused, OSError, ValueError) as e:
                raise Refused(where + str(e))
            resources[(rtype, rid)] = data
    return resources, deps


def emit(resources, symbol):
    out = ["// Generated by tools/gen/restable.py; do not edit.",
           '#include "tamberly/locale_resources.h"', "", "namespace {"]
    for (rtype, rid), data in sorted(resources.items()):
        out.append("const unsigned char r_%d_%d[] = {" % (rtype, rid))
        for i in range(0, len(data), 24):
            out.append("    " + ",".join(str(b) for b in data[i:i + 24]) + ",")
        out.append("};")
    if resources:
        out.append("const TBResourceEntry entries[] = {")
        for (rtype, rid), data in sorted(resources.items()):
            out.append("    {%d, %d, r_%d_%d, %d}," % (rtype, rid, rtype, rid, len(data)))
        out.append("};")
        table = "{entries, sizeof entries / sizeof entries[0]}"
    else:
        table = "{nullptr, 0}"
    out += ["} // namespace", "", "extern const TBResourceTable %s;" % symbol,
            "const TBResourceTable %s = %s;" % (symbol, table), ""]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("list")
    ap.add_argument("--symbol", required=True)
    ap.add_argument("-o", "--output", required=True)
    a = ap.parse_args()
    try:
        resources, _ = read_list(a.list)
    except Refused as e:
        print(e, file=sys.stderr)
        return 1
    text = emit(resources, a.symbol)
    with open(a.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
