#!/usr/bin/env python3
"""Message tables of the locale bundles: text data files compiled into C++ tables.

A data file is UTF-8 text, one entry a line: a decimal id (unsigned, 32 bits), one tab,
the text. Blank lines and lines starting with "#" are skipped. In the text "\\n", "\\r",
"\\t" and "\\\\" stand for line feed, carriage return, tab and backslash; any other
backslash is refused, so that a stray one is found at build time and not shown to users.

The output is a C++ source defining one array of {uint32 id, text} entries, strictly
ascending by id, and its count:

    msgtable.py en.txt --symbol msgs_table -o table.cpp
    msgtable.py fr.txt --english en.txt --symbol msgs_table -o table.cpp
    msgtable.py fr.txt --english en.txt --own 7518,7669 --symbol msgs_table -o table.cpp

A table with an English companion is a translation: every id must exist in the English
file, and every text must have the same printf conversions as the English text, in the
same order (a positional format may place its arguments elsewhere, each with the same
conversion), a "%" that starts no conversion in the English text included: a translated
format that reads other arguments would read the caller's values wrongly, and one that
reads arguments where the English reads none would read what the caller never passed. Ids given with --own are texts of the translation alone (the lookup
falls back per id, so an English reader never sees them) and are exempt from the first
rule. Any refusal prints "file:line: reason" and exits with status 1.
"""
import argparse
import re
import sys

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}

# One printf conversion of the API's engine: optional argument position, flags, width
# (digits, "*" or "*n$"), precision, size prefix ("h", "l", "ll"), conversion letter. The
# engine knows these letters only ("%U" and "%D" URL-encode and -decode a string); any
# other "%" starts no conversion.
CONVERSION = re.compile(
    r"%(?:(?P<pos>[1-9][0-9]*)\$)?(?P<flags>[-+ #0]*)"
    r"(?P<width>\*(?:[1-9][0-9]*\$)?|[0-9]+)?"
    r"(?:\.(?P<prec>\*(?:[1-9][0-9]*\$)?|[0-9]*))?"
    r"(?P<len>ll|l|h)?"
    r"(?P<conv>[diouxXcpsUDeEfgGn%])")

# What kind of value a conversion reads: conversions that read the same value (an int as
# "%d" or "%x") are interchangeable in a translation.
KIND = {"d": "int", "i": "int", "o": "int", "u": "int", "x": "int", "X": "int", "c": "int",
        "e": "double", "E": "double", "f": "double", "g": "double", "G": "double",
        "s": "string", "U": "string", "D": "string", "p": "pointer"}


class TableError(Exception):
    """A refusal, with the place it was found."""

    def __init__(self, where, reason):
        super().__init__(f"{where}: {reason}")


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(text) or text[i + 1] not in ESCAPES:
            raise TableError(where, f"bad escape {text[i:i + 2]!r}")
        out.append(ESCAPES[text[i + 1]])
        i += 2
    return "".join(out)


def conversions(text):
    """The arguments a printf format reads, as a sorted tuple of (argument number, kind).

    Raises ValueError for a "%" that starts no conversion, for "%n" (a format must never
    write through an argument), and for formats that mix positional and sequential
    arguments (the engine takes one or the other)."""
    args = []
    positional = sequential = False
    i = 0
    while True:
        i = text.find("%", i)
        if i < 0:
            break
        m = CONVERSION.match(text, i)
        if not m:
            raise ValueError(f"'%' at offset {i} starts no conversion")
        i = m.end()
        conv = m.group("conv")
        if conv == "%":
            continue
        if conv == "n":
            raise ValueError("'%n' writes through an argument")
        pos = m.group("pos")
        for part in (m.group("width"), m.group("prec")):
            if part and part.startswith("*"):
                star = part[1:-1] if part.endswith("$") else None
                if star:
                    positional = True
                    args.append((int(star), "int"))
                else:
                    sequential = True
                    args.append((None, "int"))
        length = m.group("len") or ""
        kind = KIND[conv]
        if conv == "s" and "#" in m.group("flags"):
            kind = "message"  # %#s reads a message id
        elif kind == "int" and length:
            kind = {"l": "long", "ll": "int64", "h": "int"}[length]
        elif kind == "string" and length == "l":
            kind = "wstring"
        if pos:
            positional = True
            args.append((int(pos), kind))
        else:
            sequential = True
            args.append((None, kind))
    if positional and sequential:
        raise ValueError("positional and sequential arguments mixed")
    if sequential:
        return tuple((n + 1, k) for n, (_, k) in enumerate(args))
    seen = {}
    for n, k in args:
        if seen.setdefault(n, k) != k:
            raise ValueError(f"argument {n} read as {seen[n]} and as {k}")
    numbers = sorted(seen)
    if numbers and numbers != list(range(1, len(numbers) + 1)):
        raise ValueError("positional arguments leave a gap")
    return tuple((n, seen[n]) for n in numbers)


def written_conversions(text):
    """The conversions a text holds, in the order written, as (argument position or None,
    conversion) pairs; the conversion keeps what decides the argument read: a "*" width
    or precision, the size prefix, the letter, "#" on "s". A "%" that starts no
    conversion is plain text here, and "%%" is no conversion."""
    found = []
    i = 0
    while True:
        i = text.find("%", i)
        if i < 0:
            return found
        m = CONVERSION.match(text, i)
        if not m:
            i += 1
            continue
        i = m.end()
        conv = m.group("conv")
        if conv == "%":
            continue
        width, prec = m.group("width") or "", m.group("prec")
        spelled = ("#" if conv == "s" and "#" in m.group("flags") else "")
        spelled += width if width.startswith("*") else ""
        if prec is not None:
            spelled += "." + (prec if prec.startswith("*") else "")
        spelled += (m.group("len") or "") + conv
        pos = m.group("pos")
        found.append((int(pos) if pos else None, spelled, m.group(0)))


def same_conversions(text, english):
    """None when the text has the English text's conversions in the same order (for a
    positional format: the same conversion for every argument position), else the reason."""
    ours, theirs = written_conversions(text), written_conversions(english)
    a = [(p, c) for p, c, _ in ours]
    b = [(p, c) for p, c, _ in theirs]
    if any(p is not None for p, _ in a + b):
        if sorted(a, key=lambda c: (c[0] or 0, c[1])) == sorted(b, key=lambda c: (c[0] or 0, c[1])):
            return None
    elif a == b:
        return None
    show = lambda cs: "[" + ", ".join(w for _, _, w in cs) + "]"
    return f"the conversions {show(ours)} differ from the English {show(theirs)}"


def read_table(path, data=None):
    """Entries {id: (text, line)} of a data file (or of `data`, bytes, read as that file)."""
    if data is None:
        with open(path, "rb") as f:
            data = f.read()
    entries = {}
    for number, raw in enumerate(data.split(b"\n"), 1):
        where = f"{path}:{number}"
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            raise TableError(where, f"not UTF-8 ({e.reason})") from None
        if line.endswith("\r"):
            raise TableError(where, "carriage return at the end of the line (write \\r)")
        if not line or line.startswith("#"):
            continue
        key, tab, text = line.partition("\t")
        if not tab:
            raise TableError(where, "no tab after the id")
        if not re.fullmatch(r"[0-9]+", key) or int(key) > 0xFFFFFFFF:
            raise TableError(where, f"bad id {key!r}")
        ident = int(key)
        if ident in entries:
            raise TableError(where, f"id {ident} already given on line {entries[ident][1]}")
        entries[ident] = (unescape(text, where), number)
    return entries


def check_translation(path, entries, english_path, english, own=frozenset()):
    for ident, (text, line) in sorted(entries.items()):
        where = f"{path}:{line}"
        if ident not in english:
            if ident in own:
                continue  # a text that only this language has, declared so
            raise TableError(where, f"id {ident} has no English text")
        try:
            theirs = conversions(english[ident][0])
        except ValueError:
            theirs = None  # a "%" of the English text starts no conversion: plain text there
        if theirs is not None:
            try:
                ours = conversions(text)
            except ValueError as e:
                raise TableError(where, f"id {ident}: {e}") from None
        reason = same_conversions(text, english[ident][0])
        if reason:
            raise TableError(where, f"id {ident}: {reason}")


def c_literal(text):
    """A C string literal of the text's UTF-8 bytes (octal escapes, never ambiguous)."""
    out = ['"']
    for b in text.encode("utf-8"):
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")
    out.append('"')
    return "".join(out)


# One letter per argument kind, for the tests' table of what each text reads.
LETTERS = {"int": "i", "long": "l", "int64": "q", "double": "d", "string": "s", "wstring": "w",
           "wchar": "C", "message": "m", "pointer": "p"}


def arguments_literal(text):
    """The arguments a text reads as a C string of kind letters (argument order), "P"
    first when they are positional; nullptr for a text that is no format."""
    try:
        args = conversions(text)
    except ValueError:
        return "nullptr"
    positional = bool(re.search(r"%[1-9][0-9]*\$", text))
    return '"' + ("P" if positional else "") + "".join(LETTERS[k] for _, k in args) + '"'


def emit(entries, symbol, source, arguments=False):
    kind = "TBMessageTestEntry" if arguments else "TBMessageEntry"
    lines = [f"// Generated from {source} by tools/gen/msgtable.py; do not edit.",
             "#include <cstdint>", "", "#include \"tamberly/message_table.h\"", ""]
    if arguments:
        lines += ["struct TBMessageTestEntry {", "    uint32_t id;", "    const char *text;",
                  "    const char *arguments;", "};", ""]
    lines += [f"extern const {kind} {symbol}[];",
              f"extern const uint32_t {symbol}_count;", "",
              f"const {kind} {symbol}[] = {{"]
    for ident in sorted(entries):
        text = entries[ident][0]
        extra = f", {arguments_literal(text)}" if arguments else ""
        lines.append(f"    {{{ident}u, {c_literal(text)}{extra}}},")
    if not entries:
        lines.append("    {},")
    lines.append("};")
    lines.append(f"const uint32_t {symbol}_count = {len(entries)}u;")
    return "\n".join(lines) + "\n"


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("table", nargs="+", help="data files merged into one table (an id given twice is refused)")
    p.add_argument("--english", help="the English table that this one translates")
    p.add_argument("--own", default="",
                   help="comma-separated ids that this translation holds without an English text")
    p.add_argument("--symbol", required=True)
    p.add_argument("-o", "--output", required=True)
    p.add_argument("--arguments", action="store_true",
                   help="add to each entry the kinds of the arguments it reads (for the tests)")
    a = p.parse_args(argv)
    try:
        entries = {}
        for path in a.table:
            for ident, (text, line) in read_table(path).items():
                if ident in entries:
                    raise TableError(f"{path}:{line}", f"id {ident} already given in {entries[ident][2]}")
                entries[ident] = (text, line, path)
        entries = {ident: (text, line) for ident, (text, line, _) in entries.items()}
        if a.english:
            own = frozenset(int(i) for i in a.own.split(",") if i.strip())
            check_translation(" ".join(a.table), entries, a.english, read_table(a.english), own)
    except (TableError, OSError) as e:
        print(e, file=sys.stderr)
        return 1
    text = emit(entries, a.symbol, ", ".join(t.replace("\\", "/").rsplit("/", 1)[-1] for t in a.table), a.arguments)
    try:
        with open(a.output, encoding="utf-8") as f:
            if f.read() == text:
                return 0  # unchanged: keep the time stamp, so nothing rebuilds
    except OSError:
        pass
    with open(a.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
