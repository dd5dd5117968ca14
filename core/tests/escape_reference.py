"""Reference escapes for the escape tests, from Python's urllib.parse.

Reads lines "<command> <hex of the input bytes>" on standard input and writes one line
with the hex of the answer for each.
"""
import sys
import urllib.parse

UNRESERVED = "-_.!~*'()"
KEEP = {5: ";/?:@&=+$,", 6: ";:&=+$,", 7: ";:@&=+$,", 8: ":@&=+$,"}

for line in sys.stdin:
    command, _, data = line.strip().partition(" ")
    raw = bytes.fromhex(data)
    if command == "quote1":
        out = urllib.parse.quote_plus(raw, safe="$!*'(),").replace("~", "%7E").encode()
    elif command == "unquote1":
        out = urllib.parse.unquote_to_bytes(raw.decode("latin-1").replace("+", " "))
    elif command.startswith("quote"):
        out = urllib.parse.quote_from_bytes(raw, safe=UNRESERVED + KEEP[int(command[5:])]).encode()
    elif command == "unquote":
        out = urllib.parse.unquote_to_bytes(raw.decode("latin-1"))
    else:
        raise SystemExit("unknown command " + command)
    print(out.hex())
