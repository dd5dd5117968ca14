#!/usr/bin/env python3
"""Independent checks of the bundles' resources, run by test_resources.cpp on the bytes
the localization manager hands out. Exit status 0 when the check holds; otherwise the
reason is printed.

    check_resources.py colours <payload file> <X11 rgb.txt>
"""
import struct
import sys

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


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    {"colours": colours}[mode](*args)
