#!/usr/bin/env python3
"""Independent makers and checkers of PNG and JPEG files for the image coder tests.

PNG files are written and read with the standard library only (zlib, struct), following
the PNG format (RFC 2083); JPEG files with Pillow. Every pixel comes from one formula shared
with the C++ tests (see `sample`, `index`, `palette_entry`).

  image_tool.py png-fixtures DIR      one PNG per bit depth and colour type, and Adam7 twins
  image_tool.py png-check FILE RAW    decodes FILE (CRCs, IHDR, PLTE, inflated and unfiltered
                                      IDAT) and compares it with RAW (see read_raw)
  image_tool.py jpeg-fixtures DIR     colour and grey JPEGs made by Pillow, with Pillow's own
                                      decoding of each beside it (.rgb)
  image_tool.py jpeg-check FILE RAW   Pillow decodes FILE; mean difference to RAW's pixels
"""
import io
import struct
import sys
import zlib

W, H = 13, 7  # odd sizes exercise partial bytes and every Adam7 pass


def sample(x, y, c, bits):
    return (x * 7 + y * 13 + c * 29) % (1 << bits)


def index(x, y, colours):
    return (x + 2 * y) % colours


def palette_entry(i):
    return ((i * 37) % 256, (i * 73) % 256, (i * 151) % 256)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack_row(values, bits):
    if bits >= 8:
        size = bits // 8
        return b"".join(v.to_bytes(size, "big") for v in values)
    out, acc, n = bytearray(), 0, 0
    for v in values:
        acc = (acc << bits) | v
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def pixel_values(x, y, bits, ctype):
    if ctype == 3:
        return [index(x, y, min(1 << bits, 16 if bits == 8 else 1 << bits))]
    values = []
    for c in range(CHANNELS[ctype]):
        v = sample(x, y, c, min(bits, 8))
        values.append(v * 257 if bits == 16 else v)  # 16-bit samples reduce exactly
    return values


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def make_png(bits, ctype, interlace):
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, W, dx))
        ys = list(range(y0, H, dy))
        if not xs or not ys:
            continue
        for y in ys:
            values = []
            for x in xs:
                values += pixel_values(x, y, bits, ctype)
            raw += b"\x00" + pack_row(values, bits)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, bits, ctype, 0, 0, interlace))
    if ctype == 3:
        count = 16 if bits == 8 else 1 << bits
        out += chunk(b"PLTE", b"".join(bytes(palette_entry(i)) for i in range(count)))
    out += chunk(b"IDAT", zlib.compress(bytes(raw)))
    return out + chunk(b"IEND", b"")


PNG_KINDS = [(1, 0), (2, 0), (4, 0), (8, 0), (16, 0), (1, 3), (2, 3), (4, 3), (8, 3), (8, 2), (16, 2),
             (8, 4), (16, 4), (8, 6), (16, 6)]


def png_fixtures(folder):
    for bits, ctype in PNG_KINDS:
        for interlace in (0, 1):
            with open(f"{folder}/png-{bits}-{ctype}-{interlace}.png", "wb") as f:
                f.write(make_png(bits, ctype, interlace))


def read_raw(path):
    """RAW: width, height, depth (int32 LE each), palette count (int32), palette RGB triples,
    then the record's pixel rows (depth 24 as blue, green, red)."""
    data = open(path, "rb").read()
    w, h, depth, count = struct.unpack_from("<iiii", data)
    at = 16
    palette = [tuple(data[at + 3 * i: at + 3 * i + 3]) for i in range(count)]
    return w, h, depth, palette, data[at + 3 * count:]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def decode_png(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
    at, chunks = 8, []
    while at < len(data):
        (length,) = struct.unpack_from(">I", data, at)
        kind = data[at + 4: at + 8]
        body = data[at + 8: at + 8 + length]
        (crc,) = struct.unpack_from(">I", data, at + 8 + length)
        assert crc == zlib.crc32(kind + body), f"CRC of {kind}"
        chunks.append((kind, body))
        at += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND"
    w, h, bits, ctype, comp, filt, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (comp, filt, interlace) == (0, 0, 0)
    palette = [tuple(body[i:i + 3]) for kind, body in chunks if kind == b"PLTE" for i in range(0, len(body), 3)]
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    bpp = max(1, bits * CHANNELS[ctype] // 8)
    stride = (w * bits * CHANNELS[ctype] + 7) // 8
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1: (y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + [0, a, b, (a + b) // 2, paeth(a, b, c)][f]) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, bits, ctype, palette, rows


def png_check(path, raw_path):
    w, h, bits, ctype, palette, rows = decode_png(open(path, "rb").read())
    rw, rh, depth, rpalette, pixels = read_raw(raw_path)
    assert (w, h) == (rw, rh), "size"
    want = {1: (1, 3 if rpalette else 0), 8: (8, 3 if rpalette else 0), 24: (8, 2)}[depth]
    assert (bits, ctype) == want, f"bit depth and colour type {(bits, ctype)} for depth {depth}"
    if ctype == 3:
        n = 2 if depth == 1 else 256
        expect = [rpalette[i] if i < len(rpalette) else (0, 0, 0) for i in range(n)]
        assert palette == expect, "palette"
    stride = len(rows[0])
    for y in range(h):
        mine = pixels[y * stride:(y + 1) * stride]
        if depth == 24:
            mine = b"".join(bytes((mine[i + 2], mine[i + 1], mine[i])) for i in range(0, len(mine), 3))
        assert rows[y] == mine, f"row {y}"
    print("ok")


def jpeg_fixtures(folder):
    from PIL import Image
    w, h = 64, 48
    colour = Image.new("RGB", (w, h))
    colour.putdata([(x * 4, y * 5, (x + y) * 2) for y in range(h) for x in range(w)])
    grey = Image.new("L", (w, h))
    grey.putdata([(x * 3 + y * 2) % 256 for y in range(h) for x in range(w)])
    for name, image in (("colour", colour), ("grey", grey)):
        buffer = io.BytesIO()
        image.save(buffer, "JPEG", quality=92)
        data = buffer.getvalue()
        open(f"{folder}/{name}.jpg", "wb").write(data)
        decoded = Image.open(io.BytesIO(data)).convert("RGB")
        open(f"{folder}/{name}.rgb", "wb").write(struct.pack("<ii", w, h) + decoded.tobytes())


def jpeg_check(path, raw_path):
    from PIL import Image
    image = Image.open(path)
    assert image.format == "JPEG"
    rgb = image.convert("RGB")
    w, h, depth, palette, pixels = read_raw(raw_path)
    assert rgb.size == (w, h), "size"
    stride = (w + 7) // 8 if depth == 1 else w * (3 if depth == 24 else 1)
    total = 0
    got = rgb.tobytes()
    for y in range(h):
        for x in range(w):
            if depth == 24:
                b, g, r = pixels[y * stride + 3 * x: y * stride + 3 * x + 3]
            elif depth == 8:
                i = pixels[y * stride + x]
                r, g, b = palette[i] if palette else (i, i, i)
            else:
                bit = (pixels[y * stride + x // 8] >> (7 - x % 8)) & 1
                v = (palette[bit][0] if palette else 255 * bit)
                r = g = b = v
            o = 3 * (y * w + x)
            total += abs(got[o] - r) + abs(got[o + 1] - g) + abs(got[o + 2] - b)
    mean = total / (3 * w * h)
    print(f"mean {mean:.2f}")
    assert mean < 12, f"mean difference {mean:.2f}"


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"png-fixtures": png_fixtures, "png-check": png_check, "jpeg-fixtures": jpeg_fixtures,
     "jpeg-check": jpeg_check}[command](*args)
