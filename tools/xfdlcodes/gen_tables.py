#!/usr/bin/env python3
"""Generates the lookup tables of the xfdlcodes library from the keyword file.

    gen_tables.py <keywords.tsv> <output header>

The keyword file lists every XFDL item type and option with its code and, for options,
the version ranges in which the option is valid on each item type (see the file's own
header). The output is a C++ header of constant tables: the names in byte order (narrow
and UTF-16), the letter index over them, code of name, name of code, and the validity
matrix. Any inconsistency in the file stops the build with a message.
"""
import sys

ITEM_BASE, OPTION_BASE = 0x2000, 0x4000


def fail(line_no, message):
    sys.exit(f"keywords file, line {line_no}: {message}")


def parse_version(text, line_no):
    major, dot, minor = text.partition(".")
    if not dot or not major.isdigit() or not minor.isdigit():
        fail(line_no, f"bad version {text!r}")
    major, minor = int(major), int(minor)
    if not (0 < major < 256 and minor < 256):
        fail(line_no, f"version out of range {text!r}")
    return major * 256 + minor


def check_name(name, line_no):
    if not name or not ("a" <= name[0] <= "z") or any(not (c.islower() or c.isdigit() or c == "_") or not c.isascii()
                                                        for c in name):
        fail(line_no, f"bad keyword {name!r}")


def read(path):
    items, options = [], []
    with open(path, encoding="ascii") as f:
        for line_no, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cols = line.split("\t")
            kind = cols[0]
            if kind == "item" and len(cols) == 3:
                items.append((int(cols[1], 16), cols[2], line_no))
            elif kind == "option" and len(cols) == 4:
                options.append((int(cols[1], 16), cols[2], cols[3], line_no))
            else:
                fail(line_no, "expected 'item<TAB>code<TAB>name' or 'option<TAB>code<TAB>name<TAB>ranges'")
    return items, options


def letter_index(names):
    index = []
    for k in range(26):
        letter = chr(ord("a") + k)
        first = next((i for i, n in enumerate(names) if n[0] == letter), None)
        if first is None:
            later = next((i for i, n in enumerate(names) if n[0] > letter), len(names))
            index.append(-later)
        else:
            index.append(first)
    index.append(-len(names))
    return index


def build(path):
    items, options = read(path)
    seen = set()
    for code, name, line_no in items:
        check_name(name, line_no)
        if name in seen:
            fail(line_no, f"item type {name!r} twice")
        seen.add(name)
    item_codes = sorted(c for c, _, _ in items)
    if item_codes != list(range(ITEM_BASE, ITEM_BASE + len(items))):
        sys.exit("keywords file: item codes must run from 0x2000 without a gap")
    item_positions = len(items)

    option_positions = 0
    seen = set()
    codes = set()
    for code, name, _, line_no in options:
        check_name(name, line_no)
        if name in seen:
            fail(line_no, f"option {name!r} twice")
        if code in codes or not (OPTION_BASE <= code < 0x7FFF):
            fail(line_no, f"option code {code:#x} repeated or out of range")
        seen.add(name)
        codes.add(code)
        option_positions = max(option_positions, code - OPTION_BASE + 1)

    item_names = sorted((n for _, n, _ in items), key=lambda n: n.encode("ascii"))
    option_names = sorted((n for _, n, _, _ in options), key=lambda n: n.encode("ascii"))
    item_column = {n: i for i, n in enumerate(item_names)}
    item_code_of = {n: c for c, n, _ in items}
    option_code_of = {n: c for c, n, _, _ in options}

    item_name_of_code = [-1] * item_positions
    for pos, n in enumerate(item_names):
        item_name_of_code[item_code_of[n] - ITEM_BASE] = pos
    option_name_of_code = [-1] * option_positions
    for pos, n in enumerate(option_names):
        option_name_of_code[option_code_of[n] - OPTION_BASE] = pos

    # One row per option code position, by the option's name position; rows past the
    # named options stay empty.
    matrix = [[0] * len(item_names) for _ in range(option_positions)]
    row_of = {n: i for i, n in enumerate(option_names)}
    for code, name, ranges, line_no in options:
        row = matrix[row_of[name]]
        for group in ranges.split(";"):
            words = group.split()
            if len(words) < 2:
                fail(line_no, f"range group {group!r} names no item type")
            since, dash, until = words[0].partition("-")
            if not dash:
                fail(line_no, f"range {words[0]!r} lacks '-'")
            low = parse_version(until, line_no) if until else 0
            cell = parse_version(since, line_no) << 16 | low
            if low and low <= cell >> 16:
                fail(line_no, f"empty range {words[0]!r}")
            for item in words[1:]:
                if item not in item_column:
                    fail(line_no, f"unknown item type {item!r}")
                if row[item_column[item]]:
                    fail(line_no, f"item type {item!r} twice for {name!r}")
                row[item_column[item]] = cell
    return dict(item_names=item_names, option_names=option_names,
                item_index=letter_index(item_names), option_index=letter_index(option_names),
                item_code_of_name=[item_code_of[n] for n in item_names],
                option_code_of_name=[option_code_of[n] for n in option_names],
                item_name_of_code=item_name_of_code, option_name_of_code=option_name_of_code,
                matrix=matrix)


def emit(t, out_path):
    def ints(values, per_line=12, fmt=str):
        rows = [", ".join(fmt(v) for v in values[i:i + per_line]) for i in range(0, len(values), per_line)]
        return "    " + ",\n    ".join(rows)

    lines = ["// Generated from xfdlcodes/keywords.tsv by tools/xfdlcodes/gen_tables.py: do not edit.",
             "#pragma once", "", "#include <cstdint>", "", "namespace tb::xfdlcodes::gen {", ""]
    for kind in ("item", "option"):
        names = t[f"{kind}_names"]
        cap = kind.capitalize()
        lines.append(f"inline constexpr int32_t k{cap}NameCount = {len(names)};")
        lines.append(f"inline constexpr int32_t k{cap}CodeCount = {len(t[kind + '_name_of_code'])};")
        lines.append(f"inline constexpr const char *k{cap}NamesA[] = {{")
        lines.append(ints([f'"{n}"' for n in names], 6))
        lines.append("};")
        lines.append(f"inline constexpr const char16_t *k{cap}NamesW[] = {{")
        lines.append(ints([f'u"{n}"' for n in names], 6))
        lines.append("};")
        lines.append(f"inline constexpr int16_t k{cap}LetterIndex[27] = {{")
        lines.append(ints(t[f"{kind}_index"], 14))
        lines.append("};")
        lines.append(f"inline constexpr uint16_t k{cap}CodeOfName[] = {{")
        lines.append(ints(t[f"{kind}_code_of_name"], 10, lambda v: f"{v:#06x}"))
        lines.append("};")
        lines.append(f"// The name position of each code position; -1 where no name has the code.")
        lines.append(f"inline constexpr int16_t k{cap}NameOfCode[] = {{")
        lines.append(ints(t[f"{kind}_name_of_code"], 14))
        lines.append("};")
        lines.append("")
    lines.append(f"inline constexpr int32_t kMatrixRows = {len(t['matrix'])};")
    lines.append(f"inline constexpr int32_t kMatrixColumns = {len(t['item_names'])};")
    lines.append("inline constexpr uint32_t kValidity[kMatrixRows][kMatrixColumns] = {")
    for row in t["matrix"]:
        lines.append("    {" + ", ".join(f"{c:#x}" if c else "0" for c in row) + "},")
    lines.append("};")
    lines.append("")
    lines.append("} // namespace tb::xfdlcodes::gen")
    with open(out_path, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    emit(build(sys.argv[1]), sys.argv[2])
