#!/usr/bin/env python3
"""Checks a screenshot of a form page against the form itself.

Usage: check_page_pixels.py FORM PNG ZOOM ORIGIN_X ORIGIN_Y [--picture-tolerance N]
       check_page_pixels.py FORM PNG ZOOM --anchor SID [--picture-tolerance N]

Every box, label and line of the form's first page that carries "absolute" and "extent"
entries is located from the form alone: items start at the pane margins (4, 5), and at
ZOOM percent a box spans (z*x/100, z*y/100) to that plus (z*w/100, z*h/100). Colours come
from the form: red, green, blue triples, or names looked up in the X11 colour table
(rgb.txt). The pixels inside each item (2 pixels in from its edges) must have the item's
colour, and the page's background must show in the margin left of and above the items.
Labels and lines at a zoom other than 100 are pictures of their 100 % drawing resampled
with truncated fixed-point weights and blended source-over: their samples lie one 100 %
pixel further in than their frames reach (scaled), and a channel may be 2 steps off.
ORIGIN_X, ORIGIN_Y is where the pane's content starts in the image; with --anchor it is
found from the first pixel (top to bottom, left to right) of the named box's colour, which
is that box's top left corner (a screenshot of a whole window). Reads the PNG with
zlib and struct only. A printed page's pictures may have been stored with lossy
compression: --picture-tolerance lets their channels be N steps off. Exits 1 with the differences listed when a sample is wrong.
"""
import base64
import os
import struct
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

RGB_TXT = ["/usr/share/X11/rgb.txt", "/etc/X11/rgb.txt"]


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or ctype not in (2, 6) or interlace:
                raise SystemExit(f"{path}: unsupported PNG (depth {depth}, type {ctype})")
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        ftype, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if ftype == 1:
                line[x] = (line[x] + a) & 255
            elif ftype == 2:
                line[x] = (line[x] + b) & 255
            elif ftype == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, lambda x, y: tuple(rows[y][x * bpp:x * bpp + 3])


def colour_table():
    for path in RGB_TXT:
        try:
            table = {}
            with open(path) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 4 and not line.startswith("!"):
                        table["".join(parts[3:]).lower()] = tuple(int(v) for v in parts[:3])
            return table
        except OSError:
            continue
    raise SystemExit("no rgb.txt")


def local(tag):
    return tag.rsplit("}", 1)[-1]


def child(node, name):
    for c in node:
        if local(c.tag) == name:
            return c
    return None


def saved_first_page(path):
    """The first page of the form saved at path, or None while the file cannot be read."""
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError):
        return None
    return [p for p in root if local(p.tag) == "page"][0]


def colour_of(option, names):
    if option is None:
        return None
    values = [(c.text or "").strip() for c in option if local(c.tag) == "ae"]
    if not values and option.text and option.text.strip():
        values = [option.text.strip()]
    if len(values) >= 3 and all(v.isdigit() for v in values[:3]):
        return tuple(int(v) for v in values[:3])
    if values:
        return names.get(values[0].replace(" ", "").lower())
    return None


def picture_of(page, item):
    """The (width, height, centre colour) of the PNG an item's image option names."""
    image = child(item, "image")
    if image is None or not (image.text or "").strip():
        return None
    data = [d for d in page if local(d.tag) == "data" and d.get("sid") == image.text.strip()][0]
    raw = base64.b64decode("".join((child(data, "mimedata").text or "").split()))
    with tempfile.NamedTemporaryFile(suffix=".png", delete=False) as f:
        f.write(raw)
    try:
        w, h, pixel = read_png(f.name)
    finally:
        os.unlink(f.name)
    return w, h, pixel(w // 2, h // 2)


def location(item):
    loc = child(item, "itemlocation")
    x = y = w = h = None
    for entry in loc if loc is not None else []:
        parts = [(c.text or "").strip() for c in entry]
        if parts and parts[0] == "absolute":
            x, y = int(parts[1]) + 4, int(parts[2]) + 5
        elif parts and parts[0] == "extent":
            w, h = int(parts[1]), int(parts[2])
    return None if None in (x, y, w, h) else (x, y, w, h)


def find_anchor(root, sid, names, zoom, width, height, pixel):
    page = [p for p in root if local(p.tag) == "page"][0]
    item = [i for i in page if i.get("sid") == sid][0]
    colour = colour_of(child(item, "bgcolor"), names)
    x, y, _, _ = location(item)
    for py in range(height):
        for px in range(width):
            if pixel(px, py) == colour:
                return px - zoom * x // 100, py - zoom * y // 100
    raise SystemExit(f"no pixel of {sid}'s colour {colour} in the picture")


def main():
    args = sys.argv[1:]
    picture_tolerance = 0
    if "--picture-tolerance" in args:
        at = args.index("--picture-tolerance")
        picture_tolerance = int(args[at + 1])
        del args[at:at + 2]
    form, png, zoom = args[0], args[1], int(args[2])
    names = colour_table()
    width, height, pixel = read_png(png)
    root = ET.parse(form).getroot()
    if args[3] == "--anchor":
        ox, oy = find_anchor(root, args[4], names, zoom, width, height, pixel)
    else:
        ox, oy = int(args[3]), int(args[4])
    pages = [p for p in root if local(p.tag) in ("page", "globalpage")]
    form_global = child(pages[0], "global")
    page = pages[1]
    page_global = child(page, "global")
    white = (255, 255, 255)
    background = colour_of(child(page_global, "bgcolor"), names) or colour_of(
        child(form_global, "bgcolor"), names) or white

    def z(v):
        return zoom * v // 100

    errors, samples = [], 0

    def expect(what, x, y, colour, tolerance=0):
        nonlocal samples
        px, py = ox + x, oy + y
        if not (0 <= px < width and 0 <= py < height):
            errors.append(f"{what}: ({px}, {py}) outside the {width} x {height} image")
            return
        samples += 1
        got = pixel(px, py)
        if any(abs(a - b) > tolerance for a, b in zip(got, colour)):
            errors.append(f"{what}: pixel ({px}, {py}) is {got}, the form says {colour}")

    # The margin above and left of every item shows the page's background.
    expect("page background", 1, 1, background)
    for item in page:
        kind, sid = local(item.tag), item.get("sid")
        if kind not in ("box", "label", "line"):
            continue
        place = location(item)
        picture = picture_of(page, item) if kind == "label" else None
        # Labels and lines are resampled pictures away from 100 %.
        resampled = zoom != 100 and kind in ("label", "line")
        tolerance = 2 if resampled else 0
        if place is None and picture is not None:
            # A label showing a picture: the picture's size plus the padding of 5.
            loc = child(item, "itemlocation")
            entry = [[(v.text or "").strip() for v in e] for e in loc][0]
            place = (int(entry[1]) + 4, int(entry[2]) + 5, picture[0] + 5, picture[1] + 5)
        if place is None:
            continue
        x, y, w, h = place
        if picture is not None:
            # The picture fills the label's middle at the zoom.
            left, top, zw, zh = z(x), z(y), z(w), z(h)
            pw, ph = z(picture[0]), z(picture[1])
            cx, cy = left + zw // 2, top + zh // 2
            for sx in (cx - pw // 2 + 2, cx, cx + pw // 2 - 3):
                for sy in (cy - ph // 2 + 2, cy, cy + ph // 2 - 3):
                    expect(f"picture of label {sid}", sx, sy, picture[2], max(tolerance, picture_tolerance))
            # Beyond the label's box lies the page.
            expect(f"right of label {sid}", left + zw + 2, cy, background)
            continue
        left, top, zw, zh = z(x), z(y), z(w), z(h)
        if kind == "line":
            colour = colour_of(child(item, "fontcolor"), names) or (0, 0, 0)
            # A line of at least 5 x 5 has a frame and is filled 2 pixels in; a thinner one
            # is filled across its whole box.
            inset = 2 if w >= 5 and h >= 5 else 0
        else:
            own = colour_of(child(item, "bgcolor"), names)
            if kind == "box" and own == (255, 255, 254):
                own = None  # parses only to the default: the next colour of the chain
            colour = own or (background if kind == "box" else None)
            inset = 2
        if colour is None:
            continue
        if resampled and inset:
            # The first zoomed pixel whose 100 % pixels all lie past the frame.
            inset = -(-(inset + 1) * zoom // 100) + 1
        xs = sorted({left + inset, left + zw // 2, left + max(inset, zw - 1 - inset)})
        ys = sorted({top + inset, top + zh // 2, top + max(inset, zh - 1 - inset)})
        if kind == "line" and inset == 0:
            xs = [left + zw // 2] if zw < 3 else xs
            ys = [top + zh // 2] if zh < 3 else ys
        for sx in xs:
            for sy in ys:
                expect(f"{kind} {sid}", sx, sy, colour, tolerance)
        # Just outside the item's left and top edges lies the page (or another item).
        if kind != "line":
            expect(f"left of {kind} {sid}", left - 2, top + zh // 2, background)
            expect(f"above {kind} {sid}", left + zw // 2, top - 2, background)
    if errors:
        print("\n".join(errors))
        print(f"{len(errors)} of {samples} samples differ at {zoom} %")
        return 1
    print(f"{samples} samples match at {zoom} %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
