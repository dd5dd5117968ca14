"""Independent answers for the data pool tests, from Python's standard library.

Usage: dp_reference.py <command> <input file> <output file> [argument]
  b64 <lf|crlf|none>       base64 text of the input: 76-character lines, a line end after
                           every full line only (or one line without line ends)
  gunzip                   the plain data of a gzip member (gzip module)
  gzip-fields              a gzip member of the input with FEXTRA, FNAME, FCOMMENT, FHCRC
  blocks                   the block format: struct.pack('>HH', C, N) + zlib.compress(chunk, 6)
  lines                    the lines of io.TextIOWrapper(newline=None), one per output line
                           as hexadecimal of their UTF-8 bytes
  utf16 <le|be>            the input decoded from UTF-16 and written as UTF-8
"""
import base64
import binascii
import gzip
import io
import struct
import sys
import zlib


def main():
    cmd, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    arg = sys.argv[4] if len(sys.argv) > 4 else ""
    data = open(src, "rb").read()
    if cmd == "b64":
        text = base64.b64encode(data)
        if arg == "none":
            out = text
        else:
            end = b"\r\n" if arg == "crlf" else b"\n"
            lines = [text[i:i + 76] for i in range(0, len(text), 76)]
            out = end.join(lines)
            if text and len(text) % 76 == 0:
                out += end
    elif cmd == "gunzip":
        out = gzip.decompress(data)
    elif cmd == "gzip-fields":
        flags = 4 | 8 | 16 | 2
        head = b"\x1f\x8b\x08" + bytes([flags]) + struct.pack("<I", 0) + b"\x00\xff"
        extra = b"AB" + struct.pack("<H", 3) + b"xyz"
        head += struct.pack("<H", len(extra)) + extra + b"name.txt\x00" + b"a comment\x00"
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(data) + c.flush()
        out = head + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
    elif cmd == "blocks":
        out = b""
        for i in range(0, len(data), 60000):
            chunk = data[i:i + 60000]
            z = zlib.compress(chunk, 6)
            out += struct.pack(">HH", len(z), len(chunk)) + z
    elif cmd == "lines":
        wrapper = io.TextIOWrapper(io.BytesIO(data), encoding="latin-1", newline=None)
        out = b"".join(binascii.hexlify(line.encode("latin-1")) + b"\n" for line in wrapper)
    elif cmd == "utf16":
        out = data.decode("utf-16-le" if arg == "le" else "utf-16-be").encode("utf-8")
    else:
        raise SystemExit("unknown command " + cmd)
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
