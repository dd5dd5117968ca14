#!/usr/bin/env python3
"""Reads an 8-bit BMP file with the standard library only and prints its size and the
colours (RRGGBB) of the pixels asked for as x,y counted from the top left corner."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
assert data[:2] == b"BM"
size, _, offset = struct.unpack_from("<IiI", data, 2)
assert size == len(data)
header, width, height, planes, bits = struct.unpack_from("<IiiHH", data, 14)
assert header == 40 and planes == 1 and bits == 8
palette = data[14 + header:offset]
stride = (width + 3) & ~3
out = ["%dx%d" % (width, height)]
for point in sys.argv[2:]:
    x, y = (int(v) for v in point.split(","))
    index = data[offset + (height - 1 - y) * stride + x]
    b, g, r = palette[4 * index:4 * index + 3]
    out.append("%02x%02x%02x" % (r, g, b))
print(" ".join(out))
