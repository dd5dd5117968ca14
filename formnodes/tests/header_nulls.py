"""Reads what the installed headers say of each argument's null, independently of the
generator that writes them and of the definitions it reads: the comment above each function
(its argument lines "*     name: text." and the sentence "A null a, b or c is refused before
anything else") and the prototype below it.

    header_nulls.py --check <header folder>...

fails (exit 1) naming every argument of which a header says both that a null works (its line
says what null stands for: "or null for none", "null appends", ...) and that it is refused;
and an argument line that names no parameter of the prototype. gen_argument_tables.py uses
`read_headers` for the rows of the arguments a header says may be null, which the argument
test calls null and expects to succeed.
"""
import argparse
import glob
import os
import re
import sys

PROTOTYPE = re.compile(r"TB_API\s+([^;{]*?)\b([A-Za-z_][A-Za-z0-9_]*)\s*\(([^;{]*?)\)\s*;", re.S)
COMMENT = re.compile(r"/\*(.*?)\*/", re.S)
ARGUMENT_LINE = re.compile(r"^\s*\*\s{5}([A-Za-z_][A-Za-z0-9_]*): (.*)$")
CONTINUED = re.compile(r"^\s*\*\s{6,}(\S.*)$")
REFUSED = re.compile(r"A null (.+?) (?:is|are) refused before anything else", re.S)
# A null that fails is not a null that works ("a null address fails").
NULL_FAILS = re.compile(r"\bnull\b[^.;]*\b(fails|refused)\b", re.I)


def says_null_works(text):
    """An argument line that gives null a meaning: "or null for none", "null appends", "null
    or empty removes the content", "(null: ...)"."""
    return re.search(r"\bnull\b", text, re.I) is not None and not NULL_FAILS.search(text)


def refused_names(comment):
    """The arguments the comment's refusal sentence names."""
    m = REFUSED.search(" ".join(line.strip(" *") for line in comment.splitlines()))
    if not m:
        return set()
    names = re.split(r",\s*|\s+or\s+", m.group(1))
    return {n.strip() for n in names if n.strip()}


def argument_lines(comment):
    """{name: text} of the comment's argument lines, a continued line joined to its own."""
    found, last = {}, None
    for line in comment.splitlines():
        m = ARGUMENT_LINE.match(line)
        if m:
            last = m.group(1)
            found[last] = m.group(2)
            continue
        c = CONTINUED.match(line)
        if c and last:
            found[last] += " " + c.group(1)
        else:
            last = None
    return found


def parameters(inner):
    out = []
    inner = " ".join(inner.split())
    if not inner or inner == "void":
        return out
    for p in inner.split(","):
        p = p.strip()
        m = re.match(r"^(.*?)([A-Za-z_][A-Za-z0-9_]*)$", p)
        if p == "..." or not m:
            out.append(("...", "..."))
            continue
        out.append((" ".join(m.group(1).replace("*", " * ").split()), m.group(2)))
    return out


def is_in_pointer(ctype):
    """An argument a caller hands in by pointer: an object, or a pointer to const data."""
    words = ctype.split()
    return words == ["VQSObject"] or (words.count("*") == 1 and "const" in words)


def read_headers(folders):
    """{function: {"header", "params": [(type, name)], "args": {name: text}, "refused": set}}
    for every prototype that follows its own comment (the first prototype after it)."""
    found = {}
    for folder in folders:
        for path in sorted(glob.glob(os.path.join(folder, "**", "*.h"), recursive=True)):
            text = open(path, encoding="utf-8").read()
            rel = os.path.relpath(path, folder)
            comments = [(m.end(), m.group(1)) for m in COMMENT.finditer(text)]
            for m in PROTOTYPE.finditer(text):
                name = m.group(2)
                if name in found:
                    continue
                # The nearest comment above that documents the function by its name.
                comment = ""
                for end, body in reversed([c for c in comments if c[0] <= m.start()]):
                    if body.lstrip().startswith(name + ":"):
                        comment = body
                        break
                    if re.match(r"\s*[A-Za-z_]+\.[A-Za-z_]+ id \d+\s*$", body) or \
                            re.match(r"\s*\w+ procedure \d+\s*$", body):
                        continue  # the one-line id comments between a comment and its forms
                    break
                found[name] = {"header": rel, "params": parameters(m.group(3)),
                               "args": argument_lines(comment), "refused": refused_names(comment)}
    return found


def conflicts(headers):
    """Lines naming each argument whose header says both, or names a parameter it has not."""
    out = []
    for fn, h in sorted(headers.items()):
        names = {n for _, n in h["params"]}
        kinds = {n: t for t, n in h["params"]}
        for arg, text in h["args"].items():
            # What an out's line says of null is the answer it may be given, not the argument.
            if arg not in names or not is_in_pointer(kinds[arg]):
                continue
            if arg in h["refused"] and says_null_works(text):
                out.append(f"{h['header']}: {fn}: the {arg} is said to be refused when null, and \"{text}\"")
        for arg in h["refused"]:
            if arg not in names and not arg.endswith("Count"):
                out.append(f"{h['header']}: {fn}: the refusal names {arg}, which is no parameter")
    return out


def nullable(headers):
    """(function, index, name, text) of every in argument whose header line gives its null a
    meaning and whose comment does not refuse it."""
    rows = []
    for fn, h in sorted(headers.items()):
        for i, (ctype, name) in enumerate(h["params"]):
            text = h["args"].get(name)
            if text and name not in h["refused"] and is_in_pointer(ctype) and says_null_works(text):
                rows.append((fn, i, name, text))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", nargs="+", required=True)
    a = ap.parse_args()
    headers = read_headers(a.check)
    documented = sum(1 for h in headers.values() if h["args"] or h["refused"])
    if documented < 500:
        sys.exit(f"only {documented} functions with argument lines or refusals read: the headers were not found")
    wrong = conflicts(headers)
    for line in wrong:
        print(line)
    print(f"{len(headers)} functions read, {documented} with argument lines, {len(nullable(headers))} nulls that work")
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
