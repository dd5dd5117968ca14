#!/usr/bin/env python3
"""Every location id that the sources report errors under has a name in the English table.

The reporting macros of the system are the function-like macros with a parameter named
`loc` (VK_INVALID, TB_CORE_CALL, NC_REPORT, FM_CALL, XDOM_INVALID, the wrappers of each
module …); they are found in the sources themselves, so a new module's wrappers are checked
without a change here. A table of locations (a constant named like a location, `kLoc…` or `k…Loc(s)`, made
from a brace list, whose code picks a field of it) counts with each entry. At every use of
such a macro, the location argument is evaluated
when it is a literal or an expression of literals and constants defined in the same file or
in a header it includes (`constexpr int32_t kLocGet = kLocBase + 1;`, enum members); a
constant defined twice (one value per build of a shared source) is checked with each
value. A variable argument (a function's `loc` parameter) is checked where its callers
pass the literal. An argument naming a `kLoc` constant that cannot be evaluated is a
failure, so a location cannot escape the check by its spelling.

Names are the English table's data files (messages and hand-written names) and the
generator's location tables (`{id, "name"},` rows).

    location_names.py --root SRC --table en.txt names.txt --generated gen/*_locations.cpp
                      --generated-headers-dir gen

Exits 1 listing each unnamed id with the places that report under it.
"""
import argparse
import glob
import itertools
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
# Directories that hold no reporting code of the system: build trees, version control,
# tests (which report under made-up ids on purpose) and fuzzing drivers.
SKIP_DIRS = {".git", "tests", "fuzz", "third_party"}

IDENT = re.compile(r"[A-Za-z_]\w*")
DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)\(([^)]*)\)", re.M)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)
CONSTANT = re.compile(r"\b(?:constexpr|const)\s+(?:static\s+)?[\w:]+\s+(\w+\s*=[^;{}]+);")
OBJECT_DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+([-+*() \t\w]+)$", re.M)
ENUM_BODY = re.compile(r"\benum\b[^{;]*\{([^}]*)\}")
# A table of locations: a constant named like one (kLoc..., k...Loc...) made from a brace
# list, such as the locations of one filter's functions that its code picks by field.
LOCATION_TABLE = re.compile(r"\b(?:constexpr|const)\s+(?:static\s+)?[\w:]+\s+(kLoc(?:[A-Z_]\w*)?|k\w*Loc(?:s|ations)?)"
                            r"\s*=?\s*\{([^{};]*)\}\s*;")
GENERATED_ROW = re.compile(r'^\s*\{(-?\d+),\s*"((?:[^"\\]|\\.)*)"\},\s*$', re.M)


def strip_comments(text, blank_strings=False):
    """The text with comments blanked (line breaks kept, so line numbers hold); string and
    character literals are kept, or with blank_strings emptied to their quotes."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + text[j:j + 1] if blank_strings else text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def call_arguments(text, start):
    """The top-level arguments of the call whose "(" is at start, or None when unclosed."""
    depth, args, cur, i, n = 0, [], [], start, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            cur.append(text[i:j + 1])
            i = j + 1
            continue
        if c in "([{":
            depth += 1
            if depth > 1:
                cur.append(c)
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append("".join(cur).strip())
                return args
            cur.append(c)
        elif c == "," and depth == 1:
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    return None


class Source:
    def __init__(self, path, text):
        self.path = path
        self.text = strip_comments(text, blank_strings=True)
        self.constants = {}  # name -> list of expression texts
        for m in CONSTANT.finditer(self.text):
            # one declaration may define several: "a = 1, b = a + 1"
            for item in m.group(1).split(","):
                name, _, expr = item.partition("=")
                if IDENT.fullmatch(name.strip()) and expr.strip():
                    self.constants.setdefault(name.strip(), []).append(expr.strip())
        for m in OBJECT_DEFINE.finditer(self.text):
            self.constants.setdefault(m.group(1), []).append(m.group(2).strip())
        for body in ENUM_BODY.finditer(self.text):
            for item in body.group(1).split(","):
                if "=" in item:
                    name, expr = item.split("=", 1)
                    if IDENT.fullmatch(name.strip()):
                        self.constants.setdefault(name.strip(), []).append(expr.strip())
        # name -> [(offset, the items' texts)]
        self.tables = [(m.start(), m.group(1), [i.strip() for i in m.group(2).split(",") if i.strip()])
                       for m in LOCATION_TABLE.finditer(self.text)]
        self.includes = INCLUDE.findall(strip_comments(text))
        self.macros = {}  # reporting macro -> index of its location parameter
        for m in DEFINE.finditer(self.text):
            params = [p.strip() for p in m.group(2).split(",")]
            if "loc" in params:
                self.macros[m.group(1)] = params.index("loc")


class Evaluator:
    """Values of location expressions in one file, with the constants it can see."""

    def __init__(self, source, headers):
        self.scopes = [source] + headers

    def definitions(self, name):
        for scope in self.scopes:
            if name in scope.constants:
                return scope.constants[name]
        return None

    def values(self, expr, depth=0):
        """The set of values of expr, or None when it is no constant expression."""
        expr = re.sub(r"\b(?:static_cast|int32_t|uint32_t|int|long)\s*<[^>]*>", "", expr)
        expr = re.sub(r"\b(\d+)[uUlL]+\b", r"\1", expr)
        expr = re.sub(r"(?:\b\w+)?::", "", expr)  # namespace qualifiers
        if re.search(r"\w\s*\(", expr):
            return set()  # a generated id (NC_LOC(Method) and the like): the generator names it
        names = sorted(set(IDENT.findall(expr)))
        if depth > 20 or not re.fullmatch(r"[\w\s+\-*()]*", expr):
            return None
        choices = []
        for name in names:
            defs = self.definitions(name)
            if defs is None:
                return None
            vals = set()
            for d in defs:
                v = self.values(d, depth + 1)
                if v is None:
                    return None
                vals |= v
            choices.append(sorted(vals))
        result = set()
        for combo in itertools.product(*choices):
            bound = dict(zip(names, combo))
            text = IDENT.sub(lambda m: str(bound[m.group(0)]), expr)
            try:
                result.add(int(eval(text, {"__builtins__": {}}, {})))  # digits, + - * ( ) only
            except (SyntaxError, ValueError, TypeError, ZeroDivisionError):
                return None
        return result


def source_files(root, build_dirs):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("build")
                             and os.path.realpath(os.path.join(dirpath, d)) not in build_dirs)
        for f in sorted(filenames):
            if f.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, f)


def read_names(tables, generated):
    names = set()
    for path in tables:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line and not line.startswith("#") and "\t" in line:
                    ident, text = line.split("\t", 1)
                    if text:
                        names.add(int(ident))
    for path in generated:
        with open(path, encoding="utf-8") as f:
            names |= {int(m.group(1)) for m in GENERATED_ROW.finditer(f.read())}
    return names


def included(source, sources, by_name):
    """The headers a file includes, directly or through other headers, nearest first."""
    seen, order, queue = {source.path}, [], [source]
    while queue:
        s = queue.pop(0)
        for inc in s.includes:
            near = os.path.normpath(os.path.join(os.path.dirname(s.path), inc))
            found = [near] if near in sources else \
                [p for p in by_name.get(os.path.basename(inc), []) if p.endswith(os.sep + inc)]
            for p in found:
                if p not in seen:
                    seen.add(p)
                    order.append(sources[p])
                    queue.append(sources[p])
    return order


def scan(root, build_dirs=(), generated_headers=()):
    """(id, "file:line") pairs of every location that a reporting macro is given, and the
    list of problems (location constants that could not be evaluated)."""
    sources = {}
    for path in source_files(root, {os.path.realpath(b) for b in build_dirs}):
        with open(path, encoding="utf-8", errors="replace") as f:
            sources[path] = Source(path, f.read())
    extra = {}
    for path in generated_headers:
        with open(path, encoding="utf-8", errors="replace") as f:
            extra[path] = Source(path, f.read())
    by_name = {}
    for path in sources:
        by_name.setdefault(os.path.basename(path), []).append(path)
    macros = {}
    for s in sources.values():
        macros.update(s.macros)
    if not macros:
        return [], ["no reporting macro found under " + root]
    call = re.compile(r"\b(" + "|".join(sorted(macros, key=len, reverse=True)) + r")\s*\(")
    sites, problems = [], []
    for path, s in sorted(sources.items()):
        ev = Evaluator(s, included(s, sources, by_name) + list(extra.values()))
        for m in call.finditer(s.text):
            line_start = s.text.rfind("\n", 0, m.start()) + 1
            if re.match(r"[ \t]*#", s.text[line_start:m.start()]):
                continue  # a macro's own definition or a wrapper's body
            args = call_arguments(s.text, m.end() - 1)
            index = macros[m.group(1)]
            if args is None or index >= len(args):
                continue
            where = f"{os.path.relpath(path, root)}:{s.text.count(chr(10), 0, m.start()) + 1}"
            values = ev.values(args[index])
            if values is None:
                if any(ev.definitions(n) is None for n in re.findall(r"\bkLoc\w*", args[index])):
                    problems.append(f"{where}: the location {args[index]!r} cannot be evaluated")
                continue
            sites += [(v, where) for v in values if v != 0]  # 0: a record without a location
        # Every entry of a table of locations is a location its code may report under.
        for offset, name, items in s.tables:
            where = f"{os.path.relpath(path, root)}:{s.text.count(chr(10), 0, offset) + 1}"
            for item in items:
                values = ev.values(item)
                if values is None:
                    problems.append(f"{where}: the location {item!r} of {name} cannot be evaluated")
                    continue
                sites += [(v, where) for v in values if v != 0]
    return sites, problems


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--root", required=True)
    p.add_argument("--build", action="append", default=[], help="a build tree under root to skip")
    p.add_argument("--table", nargs="+", required=True)
    p.add_argument("--unnamed", nargs="*", type=int, default=[],
                   help="ids reported on purpose outside the table's range, which stay unnamed")
    p.add_argument("--generated", nargs="*", default=[], help="the generator's location tables")
    p.add_argument("--generated-headers-dir", help="the generator's output, for the interfaces' base ids")
    a = p.parse_args(argv)
    names = read_names(a.table, a.generated)
    headers = []
    if a.generated_headers_dir:
        headers = sorted(glob.glob(os.path.join(a.generated_headers_dir, "*.h")))
    sites, problems = scan(a.root, a.build, headers)
    if not sites:
        problems.append("no literal location found at any reporting macro")
    missing = {}
    for ident, where in sites:
        if ident not in names and ident not in a.unnamed:
            missing.setdefault(ident, []).append(where)
    for ident in sorted(missing):
        places = missing[ident]
        print(f"location {ident} has no name (reported at {', '.join(places[:3])}"
              f"{' …' if len(places) > 3 else ''})")
    for problem in problems:
        print(problem)
    print(f"{len(sites)} located reports, {len({i for i, _ in sites})} ids, {len(missing)} without a name")
    return 1 if missing or problems else 0


if __name__ == "__main__":
    sys.exit(main())
