#!/usr/bin/env python3
"""Builds the core's colour-table resource from the colour list.

Reads the colour list (lines of red, green and blue in decimal and a name; lines whose
first field starts with "#" are comments) and writes a C++ source holding the binary
colour table: a 32-bit count, then per entry a 32-bit name length (with its terminating
zero), the name and its zero, and the colour as red * 65536 + green * 256 + blue; every
integer little-endian; entries sorted by their lower-case names.

usage: make_colour_table.py <colour list> <output .cpp>
"""
import struct
import sys


def read_colours(path):
    colours = {}
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            fields = line.split(None, 3)
            if len(fields) < 4 or fields[0].startswith("#"):
                continue
            name = fields[3].strip().lower()
            try:
                red, green, blue = (int(v) for v in fields[:3])
            except ValueError:
                sys.exit(f"{path}:{number}: red, green and blue must be decimal numbers")
            if not all(0 <= v <= 255 for v in (red, green, blue)):
                sys.exit(f"{path}:{number}: a colour value lies outside 0 to 255")
            if name in colours:
                sys.exit(f"{path}:{number}: the name {name!r} occurs twice")
            colours[name] = (red, green, blue)
    if not colours or len(colours) > 0xFFFF:
        sys.exit(f"{path}: the table must hold 1 to 65535 colours")
    return colours


def binary_table(colours):
    out = bytearray(struct.pack("<I", len(colours)))
    for name in sorted(colours, key=lambda n: n.encode("ascii")):
        red, green, blue = colours[name]
        encoded = name.encode("ascii") + b"\0"
        out += struct.pack("<I", len(encoded)) + encoded
        out += struct.pack("<I", red << 16 | green << 8 | blue)
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    table = binary_table(read_colours(sys.argv[1]))
    lines = [
        "// generated from the colour list by make_colour_table.py — do not edit",
        '#include "colour/colour_resource.h"',
        "",
        "namespace tb::core {",
        "",
        "const unsigned char kColourTable[] = {",
    ]
    for i in range(0, len(table), 16):
        lines.append("    " + ", ".join(f"0x{b:02X}" for b in table[i:i + 16]) + ",")
    lines += ["};", f"const size_t kColourTableSize = {len(table)};", "", "} // namespace tb::core", ""]
    text = "\n".join(lines)
    try:
        with open(sys.argv[2], encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
