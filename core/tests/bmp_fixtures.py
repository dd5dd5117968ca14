#!/usr/bin/env python3
"""BMP files for the image tests, built with struct from known records, and an
independent reader of the files the library writes.

  bmp_fixtures.py make DIR   writes the fixtures into DIR and prints one line each:
      ok NAME WIDTH HEIGHT DEPTH PALETTEFLAG PALETTESIZE PALETTE_HEX PIXELS_HEX
      bad NAME MESSAGE
    PALETTE_HEX holds red, green, blue per entry ("-" for none); PIXELS_HEX the record's
    rows top to bottom without padding (8 bits per pixel for 4-bit files).
  bmp_fixtures.py parse FILE... prints, one line per file, its fields and its rows as a
  record holds them:
      SIGNATURE FILESIZE OFFSET HEADERSIZE WIDTH HEIGHT PLANES BITS COMPRESSION COLOURS
      PADDING_ZERO PALETTE_HEX PIXELS_HEX
"""
import struct
import sys


def row_bytes(width, bits):
    return {1: (width + 7) // 8, 4: (width + 1) // 2, 8: width, 24: 3 * width}[bits]


def pack_row(pixels, bits):
    """One file row (without padding) from pixel values (ints, or (b, g, r) tuples)."""
    if bits == 24:
        return b"".join(bytes(p) for p in pixels)
    if bits == 8:
        return bytes(pixels)
    per = 8 // bits
    out = bytearray(row_bytes(len(pixels), bits))
    for i, p in enumerate(pixels):
        out[i // per] |= p << (8 - bits * (i % per + 1))
    return bytes(out)


def bmp(width, height, bits, rows, colours, colours_used=None, top_down=False, gap=0,
        header_size=40, compression=0, truncate=None, offset=None):
    """A BMP file: rows top to bottom (pixel values), colours a list of (r, g, b)."""
    used = len(colours) if colours_used is None else colours_used
    cmap = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in colours)
    stride = (row_bytes(width, bits) + 3) // 4 * 4
    ordered = rows if top_down else list(reversed(rows))
    pixels = b"".join(pack_row(r, bits).ljust(stride, b"\0") for r in ordered)
    off = 14 + 40 + len(cmap) + gap if offset is None else offset
    info = struct.pack("<IiiHHIIiiII", header_size, width, -height if top_down else height, 1, bits,
                       compression, 0, 0, 0, used, 0)
    if header_size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    data = b"BM" + struct.pack("<IHHI", 0, 0, 0, off) + info + cmap + b"\xAA" * gap + pixels
    return data if truncate is None else data[:truncate]


def record_pixels(rows, bits):
    """The record's rows: 1-bit packed, 4 and 8 bits one byte per pixel, 24 bits b, g, r."""
    if bits == 1:
        return b"".join(pack_row(r, 1) for r in rows)
    if bits == 24:
        return b"".join(bytes(p) for r in rows for p in r)
    return b"".join(bytes(r) for r in rows)


def palette_hex(colours, size):
    entries = list(colours[:size]) + [(0, 0, 0)] * (size - min(len(colours), size))
    return "".join("%02x%02x%02x" % c for c in entries) or "-"


def make(folder):
    out = []

    def ok(name, width, height, bits, rows, colours, **kw):
        with open(f"{folder}/{name}.bmp", "wb") as f:
            f.write(bmp(width, height, bits, rows, colours, **kw))
        size = {1: 2, 4: 16, 8: 256, 24: 0}[bits]
        used = kw.get("colours_used")
        kept = colours if not used else colours[:used]
        depth = 8 if bits == 4 else bits
        out.append(f"ok {name} {width} {height} {depth} {1 if size else 0} {size} "
                   f"{palette_hex(kept, size) if size else '-'} {record_pixels(rows, bits).hex()}")

    def bad(name, message, data):
        with open(f"{folder}/{name}.bmp", "wb") as f:
            f.write(data)
        out.append(f"bad {name} {message}")

    grey = [(i * 16, 255 - i * 16, i * 7) for i in range(16)]
    ramp = [(i % 256, (i * 3) % 256, (255 - i) % 256) for i in range(300)]
    ok("mono5x3", 5, 3, 1, [[1, 0, 1, 0, 1], [0, 1, 1, 0, 0], [1, 1, 1, 1, 1]], [(0, 0, 0), (255, 255, 255)],
       colours_used=0)
    ok("mono1x2", 1, 2, 1, [[1], [0]], [(10, 20, 30), (200, 210, 220)])
    ok("nibble5x3", 5, 3, 4, [[0, 1, 2, 3, 4], [15, 14, 13, 12, 11], [5, 6, 7, 8, 9]], grey, colours_used=0)
    ok("byte4x2used20", 4, 2, 8, [[0, 5, 19, 3], [7, 7, 1, 2]], ramp[:20], colours_used=20)
    ok("byte3x2used300", 3, 2, 8, [[0, 255, 128], [3, 200, 1]], ramp, colours_used=300)
    rgb = [[(x * 40, y * 80, 255 - x * 40) for x in range(5)] for y in range(3)]
    ok("true5x3", 5, 3, 24, rgb, [])
    ok("true5x3topdown", 5, 3, 24, rgb, [], top_down=True)
    ok("byte3x3gap", 3, 3, 8, [[1, 2, 3], [4, 5, 6], [7, 8, 9]], ramp[:10], colours_used=10, gap=37)
    ok("byte2x2used0", 2, 2, 8, [[0, 255], [17, 34]], ramp[:256], colours_used=0)

    bad("os2", 2991, bmp(2, 2, 24, [[(0, 0, 0)] * 2] * 2, [], header_size=12))
    bad("header124", 2989, bmp(2, 2, 24, [[(0, 0, 0)] * 2] * 2, [], header_size=124))
    bad("rle8", 2990, bmp(2, 2, 8, [[0, 0]] * 2, ramp[:256], compression=1))
    sixteen = bytearray(bmp(2, 2, 24, [[(0, 0, 0)] * 2] * 2, []))
    sixteen[28:30] = struct.pack("<H", 16)
    bad("bits16", 2921, bytes(sixteen))
    bad("truncatedpixels", 2929, bmp(4, 4, 24, [[(1, 2, 3)] * 4] * 4, [], truncate=54 + 16 * 2 + 5))
    bad("truncatedmap", 2929, bmp(2, 2, 8, [[0, 0]] * 2, ramp[:256], truncate=54 + 4 * 100))
    bad("truncatedheader", 2929, b"BM" + b"\0" * 6)
    bad("truncatedinfo", 2929, b"BM" + struct.pack("<IHHI", 0, 0, 0, 54) + struct.pack("<Ii", 40, 5))
    bad("notbmp", 2919, b"XYZW" + b"\0" * 60)
    bad("width0", 2989, bmp(0, 2, 24, [[], []], []))
    bad("height0", 2989, bmp(2, 0, 24, [], []))
    neg = bytearray(bmp(2, 2, 24, [[(0, 0, 0)] * 2] * 2, []))
    neg[18:22] = struct.pack("<i", -2)
    bad("widthnegative", 2989, bytes(neg))
    huge = bytearray(bmp(1, 1, 24, [[(0, 0, 0)]], []))
    huge[18:26] = struct.pack("<ii", 100000, 100000)
    bad("hugearea", 2989, bytes(huge))
    wide = bytearray(huge)
    wide[18:26] = struct.pack("<ii", 0x7FFFFFFF, 0x7FFFFFFF)
    bad("overflow", 2989, bytes(wide))
    minh = bytearray(huge)
    minh[18:26] = struct.pack("<ii", 1, -0x80000000)
    bad("heightmin", 2989, bytes(minh))
    colours = bytearray(bmp(2, 2, 8, [[0, 0]] * 2, ramp[:4]))
    colours[46:50] = struct.pack("<I", 70000)
    bad("colours70000", 2992, bytes(colours))
    colours[46:50] = struct.pack("<I", 0xFFFFFFFF)
    bad("coloursmax", 2992, bytes(colours))
    print("\n".join(out))


def parse(path):
    data = open(path, "rb").read()
    sig, fsize, _, _, off = struct.unpack_from("<2sIHHI", data, 0)
    hsize, w, h, planes, bits, comp, _, _, _, used, _ = struct.unpack_from("<IiiHHIIiiII", data, 14)
    cmap = data[54:off]
    palette = [(cmap[i + 2], cmap[i + 1], cmap[i]) for i in range(0, len(cmap), 4)]
    reserved_zero = all(cmap[i + 3] == 0 for i in range(0, len(cmap), 4))
    stride = (row_bytes(w, bits) + 3) // 4 * 4
    rows = []
    padding_zero = reserved_zero
    for r in range(abs(h)):
        raw = data[off + r * stride: off + (r + 1) * stride]
        n = row_bytes(w, bits)
        padding_zero &= raw[n:] == b"\0" * (stride - n)
        if bits == 4:
            padding_zero &= (w % 2 == 0) or (raw[n - 1] & 0x0F) == 0
            vals = [(raw[i // 2] >> (4 if i % 2 == 0 else 0)) & 0x0F for i in range(w)]
            rows.append(bytes(vals))
        elif bits == 1:
            padding_zero &= (w % 8 == 0) or (raw[n - 1] & ((1 << (8 - w % 8)) - 1)) == 0
            rows.append(raw[:n])
        else:
            rows.append(raw[:n])
    if h > 0:
        rows.reverse()
    print(sig.decode("latin-1"), fsize, off, hsize, w, h, planes, bits, comp, used, int(padding_zero),
          "".join("%02x%02x%02x" % p for p in palette) or "-", b"".join(rows).hex())


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        for path in sys.argv[2:]:
            parse(path)
