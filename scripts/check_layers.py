#!/usr/bin/env python3
"""check_layers.py [--root DIR] [--derive]: checks the #include lines of the source tree
against the layering below.

A file may include
  - anything inside its own unit (the longest prefix of LAYERS that starts its path);
  - from the units its own unit lists in LAYERS;
and never from another library's private sources (a path "<library>/src/..." reached
from outside "<library>/"), unless PRIVATE_EXCEPTIONS names the pair.

Inside one library the components (a source and its header: the same path without the
extension; a header "<name>_internal.h" without a source of its own belongs to <name>)
must not include one another in a cycle. KNOWN_CYCLES lists the cycles that remain: a
cycle passes only when all its components are in one of them.

Quoted includes are resolved against the tree: first beside the including file, then
below an include root (a "src/", "include/" or "tests/" folder, a top-level folder or
the tree's root), preferring the including file's own library. Includes that name no
file of the tree (system headers, Xerces-C, generated headers in the build folder) are
not checked. When a name fits several files, the include passes if one of them may be
used.

--derive prints, in the form of LAYERS, the unit edges that today's includes use, and
the component cycles (a starting point when the layering changes on purpose). Exit status: 0 clean, 1 for
violations (one line each), 2 for a usage error.

Every path below is a plain prefix relative to the tree's root, ending in "/", so a
script that renames folders can rewrite them as text.
"""
import argparse
import os
import re
import sys

# Each unit: the units it may include from (besides itself). Units are the top-level
# folders and the folders of core/src; a file belongs to the longest unit that starts
# its path. Between units of one top-level folder an entry names exactly that unit; an
# entry naming another top-level folder covers everything in it.
LAYERS = {
    "include/": [],
    "internal/": ["include/"],
    "platform/": ["include/", "signing/"],
    "platform/ui/": ["platform/"],
    "capilib/": ["capilib/runtime/", "include/", "platform/"],
    "capilib/runtime/": ["include/", "platform/"],
    "core/": ["capilib/runtime/", "capilib/tests/", "include/", "internal/", "platform/"],
    "core/src/": ["include/"],
    "core/src/colour/": ["core/src/", "core/src/datapool/", "core/src/util/", "include/", "platform/"],
    "core/src/compute/": ["core/src/generic/", "core/src/interfaces/", "core/src/objects/", "include/",
                          "platform/"],
    "core/src/config/": ["core/src/", "core/src/dictionary/", "core/src/generic/", "core/src/mutex/",
                         "core/src/objects/", "core/src/registry/", "core/src/util/", "include/",
                         "platform/"],
    "core/src/datapool/": ["core/src/", "core/src/config/", "core/src/generic/", "core/src/objects/",
                           "core/src/registry/", "core/src/util/", "include/", "platform/"],
    "core/src/dictionary/": ["core/src/", "core/src/containers/", "core/src/datapool/", "core/src/events/",
                             "core/src/generic/", "core/src/mime/", "core/src/objects/", "core/src/registry/",
                             "core/src/util/", "core/src/values/", "include/", "platform/"],
    "core/src/domregistry/": ["core/src/generic/", "core/src/interfaces/", "core/src/objects/", "include/"],
    "core/src/entry/": ["core/src/", "core/src/colour/", "core/src/config/", "core/src/containers/",
                        "core/src/datapool/", "core/src/forms/", "core/src/identifier/", "core/src/locale/", "core/src/mime/",
                        "core/src/modules/", "core/src/objects/", "core/src/progress/", "core/src/registry/",
                        "core/src/startup/", "core/src/threads/", "core/src/util/", "core/src/voting/", "include/",
                        "platform/", "core/src/java/"],
    "core/src/forms/": ["core/src/", "core/src/errors/", "core/src/mime/", "core/src/registry/",
                        "core/src/util/", "include/", "platform/"],
    "core/src/formtypes/": ["core/src/", "core/src/generic/", "core/src/interfaces/", "core/src/objects/",
                            "core/src/registry/", "include/", "internal/"],
    "core/src/containers/": ["core/src/", "core/src/mutex/", "core/src/objects/", "include/"],
    "core/src/identifier/": ["core/src/", "core/src/generic/", "core/src/objects/", "core/src/registry/",
                             "include/"],
    "core/src/interfaces/": ["core/src/", "core/src/generic/", "core/src/objects/", "core/src/registry/",
                             "include/", "platform/"],
    "core/src/image/": ["core/src/", "core/src/datapool/", "core/src/generic/", "core/src/objects/",
                        "core/src/registry/", "core/src/values/", "core/src/voting/", "include/"],
    "core/src/lint/": ["core/src/", "core/src/events/", "core/src/generic/", "core/src/interfaces/",
                       "core/src/objects/", "core/src/registry/", "core/src/util/", "include/", "platform/"],
    "core/src/locale/": ["core/src/", "core/src/generic/", "core/src/objects/", "core/src/registry/",
                         "core/src/threads/", "core/src/util/", "include/", "platform/"],
    "core/src/mime/": ["core/src/", "core/src/datapool/", "core/src/generic/", "core/src/objects/",
                       "core/src/registry/", "core/src/util/", "include/", "platform/"],
    "core/src/print/": ["core/src/generic/", "core/src/interfaces/", "include/"],
    "core/src/progress/": ["core/src/", "core/src/generic/", "core/src/objects/", "core/src/registry/",
                           "include/", "platform/"],
    "core/src/property/": ["core/src/", "core/src/generic/", "core/src/interfaces/", "core/src/objects/",
                           "core/src/registry/", "core/src/values/", "include/", "platform/"],
    "core/src/rootobject/": ["core/src/", "core/src/generic/", "core/src/objects/", "include/"],
    "core/src/security/": ["capilib/runtime/", "core/src/", "core/src/events/", "core/src/generic/",
                           "core/src/interfaces/", "core/src/lint/", "core/src/objects/",
                           "core/src/registry/", "core/src/util/", "core/src/values/", "core/src/voting/",
                           "include/", "platform/"],
    "core/src/stream/": ["core/src/generic/", "core/src/interfaces/", "core/src/objects/", "include/"],
    "core/src/toolkit/": ["core/src/", "core/src/colour/", "core/src/generic/", "core/src/objects/",
                          "core/src/registry/", "core/src/util/", "include/", "platform/"],
    "core/src/ui/": ["core/src/generic/", "core/src/interfaces/", "core/src/objects/", "core/src/progress/",
                     "core/src/registry/", "include/", "platform/"],
    "core/src/voting/": ["core/src/", "core/src/generic/", "core/src/objects/", "core/src/registry/",
                         "include/"],
    "core/src/xfdlnamespace/": ["core/src/objects/", "include/"],
    "core/src/eventchannel/": ["core/src/", "core/src/datapool/", "core/src/util/", "include/", "platform/"],
    "core/src/errors/": ["capilib/runtime/", "core/src/", "core/src/datapool/", "core/src/events/",
                         "core/src/generic/", "core/src/locale/", "core/src/mutex/", "core/src/objects/",
                         "core/src/registry/", "core/src/threads/", "core/src/util/", "core/src/values/",
                         "include/", "internal/", "platform/"],
    "core/src/mutex/": ["core/src/", "include/", "platform/"],
    "core/src/generic/": ["core/src/", "core/src/containers/", "core/src/objects/", "core/src/values/",
                          "include/", "platform/"],
    "core/src/objects/": ["capilib/runtime/", "core/src/", "core/src/mutex/", "include/", "internal/", "platform/"],
    "core/src/registry/": ["core/src/", "core/src/events/", "core/src/generic/", "core/src/objects/",
                           "core/src/values/", "include/", "internal/", "platform/"],
    "core/src/events/": ["core/src/", "core/src/containers/", "core/src/generic/", "core/src/objects/",
                         "core/src/values/", "include/", "platform/"],
    "core/src/values/": ["core/src/", "core/src/containers/", "core/src/objects/", "include/", "platform/"],
    "core/src/modules/": ["core/src/", "core/src/events/", "core/src/generic/", "core/src/objects/",
                          "core/src/registry/", "core/src/values/", "include/", "platform/"],
    "core/src/marshal/": ["core/src/", "core/src/generic/", "core/src/objects/", "core/src/registry/",
                          "core/src/values/", "include/", "platform/"],
    "core/src/java/": ["capilib/runtime/", "core/src/", "core/src/config/", "core/src/errors/",
                       "core/src/events/", "core/src/generic/", "core/src/interfaces/",
                       "core/src/marshal/", "core/src/modules/", "core/src/objects/", "core/src/registry/",
                       "core/src/util/", "core/src/values/", "include/", "internal/", "platform/"],
    "core/src/startup/": ["capilib/runtime/", "core/src/", "core/src/compute/", "core/src/config/", "core/src/java/",
                          "core/src/marshal/",
                          "core/src/dictionary/", "core/src/domregistry/", "core/src/errors/",
                          "core/src/events/", "core/src/formtypes/", "core/src/generic/",
                          "core/src/identifier/", "core/src/image/", "core/src/interfaces/", "core/src/lint/",
                          "core/src/locale/", "core/src/mime/", "core/src/modules/", "core/src/objects/",
                          "core/src/print/", "core/src/progress/", "core/src/property/", "core/src/registry/",
                          "core/src/rootobject/", "core/src/security/", "core/src/stream/",
                          "core/src/threads/", "core/src/toolkit/", "core/src/ui/", "core/src/util/",
                          "core/src/values/", "core/src/voting/", "include/", "platform/"],
    "core/src/util/": ["core/src/", "core/src/mutex/", "include/", "platform/"],
    "core/src/threads/": ["core/src/", "core/src/errors/", "core/src/events/", "core/src/generic/",
                          "core/src/locale/", "core/src/mutex/", "core/src/objects/", "core/src/registry/", "core/src/util/",
                          "core/src/values/", "include/", "platform/"],
    "modulekit/": ["include/", "internal/"],
    "xfdlcodes/": ["include/", "modulekit/"],
    "dom/": ["capilib/runtime/", "core/tests/", "include/"],
    "xdom/": ["capilib/runtime/", "core/tests/", "include/", "platform/"],
    "formmodel/": ["capilib/runtime/", "core/tests/", "include/", "internal/", "modulekit/", "platform/",
                   "xdom/"],
    "formnodes/": ["capilib/runtime/", "capilib/tests/", "formmodel/", "include/", "internal/", "modulekit/", "platform/", "xdom/", "xfdlcodes/"],
    "bindmodel/": ["capilib/runtime/", "compute/", "formnodes/", "include/", "internal/", "modulekit/", "platform/", "xdom/"],
    "compute/": ["capilib/runtime/", "formnodes/", "include/", "modulekit/", "platform/", "xdom/", "xfdlcodes/"],
    "signing/": ["capilib/runtime/", "formnodes/", "include/", "internal/", "modulekit/", "platform/",
                 "xdom/"],
    "images/": ["capilib/runtime/", "include/", "modulekit/", "platform/", "xdom/"],
    "dictionary/": ["capilib/runtime/", "formnodes/", "include/", "modulekit/", "platform/"],
    "ctransl/": ["capilib/runtime/", "capilib/tests/", "core/tests/", "include/", "modulekit/", "platform/"],
    "lintrules/": ["capilib/runtime/", "formnodes/", "include/", "modulekit/", "platform/"],
    "msgs/": ["capilib/runtime/", "include/", "modulekit/", "platform/"],
    "viewmsgs/": ["include/"],
    "viewerkit/": ["capilib/", "include/", "modulekit/", "platform/"],
    "java/": ["include/"],
    "jnibind/": ["capilib/", "include/", "internal/"],
    "examples/": ["include/"],
    "viewer/extensions/": ["capilib/", "include/", "modulekit/", "platform/", "viewer/", "viewerkit/"],
    "viewer/": ["capilib/", "include/", "internal/", "platform/", "viewerkit/"],
    "urlagent/status/": ["capilib/", "include/", "platform/", "viewerkit/"],
    "urlagent/": ["capilib/", "include/", "platform/"],
    # The browser plug-in and its test host link none of the system's libraries.
    "hosting/": ["platform/"],
    # The plug-in's tests speak the viewer's protocol with the viewer's own code.
    "hosting/tests/": ["hosting/", "platform/", "viewer/"],
    "idl/": [],
    "tools/": [],
    "fuzz/": ["bindmodel/", "capilib/", "compute/", "core/", "dictionary/", "formmodel/", "formnodes/", "hosting/", "include/", "platform/", "platform/ui/", "signing/", "urlagent/", "viewer/", "viewerkit/", "xdom/"],
}

# Reaches into another library's private sources that are allowed: (prefix of the
# including file, prefix of the included file).
PRIVATE_EXCEPTIONS = [
    # The stand-in viewer of the plug-in's tests encodes with the viewer's protocol code.
    ("hosting/tests/", "viewer/src/"),
    # The form-node tests of what a signature lock forbids lock one node as the signature
    # work leaves it, in the lock set the DOM module's node table keeps.
    ("formnodes/tests/signature_lock.h", "xdom/src/nodes/node_table.h"),
    # The data model's table of binding shapes reads its rows' references with the
    # references' own parser, so that its shapes are those the syntax offers.
    ("bindmodel/tests/system_transmit_shapes.cpp", "compute/src/reference/"),
    # The fuzz programs compile single sources of the libraries they drive.
    ("fuzz/", "bindmodel/src/"),
    ("fuzz/", "capilib/src/"),
    ("fuzz/", "compute/src/"),
    ("fuzz/", "core/src/"),
    ("fuzz/", "dictionary/src/"),
    ("fuzz/", "formmodel/src/"),
    ("fuzz/", "formnodes/src/"),
    ("fuzz/", "signing/"),
    ("fuzz/", "urlagent/src/"),
    ("fuzz/", "viewer/src/"),
    ("fuzz/", "xdom/src/"),
]

# Component cycles that remain, each the sorted list of its components (none: a new
# cycle fails the check).
KNOWN_CYCLES = []

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
SKIPPED_TOP = ("build", ".git")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def list_files(root):
    out = []
    for d, dirs, files in os.walk(root):
        rel = os.path.relpath(d, root)
        top = rel.split(os.sep)[0]
        if rel != "." and (top.startswith(SKIPPED_TOP) or top.startswith(".")
                           or "CMakeCache.txt" in files):  # a build tree
            dirs[:] = []
            continue
        dirs.sort()
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                p = os.path.normpath(os.path.join(rel, f)).replace(os.sep, "/")
                out.append(p)
    return out


def is_include_root(prefix):
    """Whether an include path may start at `prefix` (a folder path ending in "/", or "")."""
    if prefix == "" or prefix.count("/") == 1:
        return True
    return prefix.endswith(("/src/", "/include/", "/tests/"))


def library_of(path):
    """The library folder a path belongs to: the folder above its "src/", or its top folder."""
    i = path.find("/src/")
    return path[: i + 1] if i >= 0 else path.split("/")[0] + "/"


def resolve(includer, name, files, by_suffix):
    here = os.path.dirname(includer)
    beside = os.path.normpath(os.path.join(here, name)).replace(os.sep, "/")
    if beside in files:
        return [beside]
    cands = [p for p in by_suffix.get(name, ()) if is_include_root(p[: len(p) - len(name)])]
    own = [p for p in cands if library_of(p) == library_of(includer)]
    if own:
        return own
    top = includer.split("/")[0] + "/"
    same_top = [p for p in cands if p.startswith(top)]
    return same_top or cands


def unit_of(path, layers):
    best = None
    for u in layers:
        if path.startswith(u) and (best is None or len(u) > len(best)):
            best = u
    return best


def allowed(includer, target, layers, exceptions):
    """None when the include may stay, else the reason it may not."""
    u = unit_of(includer, layers)
    if u is None:
        return None  # outside every unit: not checked
    if "/src/" in target:
        lib = library_of(target)
        if not includer.startswith(lib) and not any(
            includer.startswith(a) and target.startswith(b) for a, b in exceptions
        ):
            return "private sources of " + lib
    if target.startswith(u):
        return None
    t = unit_of(target, layers)
    if t is None:
        return None
    same_top = u.split("/")[0] == t.split("/")[0]
    for a in layers[u]:
        if t == a or (not same_top and target.startswith(a)):
            return None
    return "layer " + u + " may not use " + t


def scan(root):
    files = list_files(root)
    fileset = set(files)
    by_suffix = {}
    for p in files:
        parts = p.split("/")
        for i in range(len(parts)):
            by_suffix.setdefault("/".join(parts[i:]), []).append(p)
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for m in INCLUDE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            targets = resolve(f, m.group(1), fileset, by_suffix)
            if targets:
                yield f, line, m.group(1), targets


def check(root, layers=LAYERS, exceptions=PRIVATE_EXCEPTIONS):
    problems = []
    for f, line, name, targets in scan(root):
        reasons = [allowed(f, t, layers, exceptions) for t in targets]
        if all(r is not None for r in reasons):
            problems.append(f"{f}:{line}: #include \"{name}\" ({targets[0]}): {reasons[0]}")
    return problems


def component_cycles(root):
    """The cycles of components inside one library, each a sorted list of components."""
    files = list_files(root)
    stems = {os.path.splitext(p)[0] for p in files if not p.endswith((".h", ".hpp", ".inc"))}

    def component(path):
        stem = os.path.splitext(path)[0]
        if stem.endswith("_internal") and stem not in stems:
            return stem[: -len("_internal")]
        return stem

    graph = {}
    for f, _line, _name, targets in scan(root):
        a, b = component(f), component(targets[0])
        if a != b and library_of(f) == library_of(targets[0]):
            graph.setdefault(a, set()).add(b)
    # Tarjan's strongly connected components, without recursion.
    index, low, on_stack, stack, cycles = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            v, it = work[-1]
            w = next(it, None)
            if w is not None:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(graph.get(w, ())))))
                elif w in on_stack:
                    low[v] = min(low[v], index[w])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                scc = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    scc.append(w)
                    if w == v:
                        break
                if len(scc) > 1:
                    cycles.append(sorted(scc))
    return sorted(cycles)


def check_cycles(root, known=KNOWN_CYCLES):
    problems = []
    for cycle in component_cycles(root):
        if not any(set(cycle) <= set(k) for k in known):
            problems.append("include cycle: " + " <-> ".join(cycle))
    return problems


def derive(root, layers=LAYERS):
    edges = {}
    for f, _line, _name, targets in scan(root):
        u = unit_of(f, layers)
        t = unit_of(targets[0], layers)
        if u and t and not targets[0].startswith(u):
            edges.setdefault(u, set()).add(t)
    for u in layers:
        print(f'    "{u}": {sorted(edges.get(u, ()))},')
    for cycle in component_cycles(root):
        print(f"    {cycle},")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--derive", action="store_true")
    args = ap.parse_args(argv)
    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        print(f"check_layers: no folder {root}", file=sys.stderr)
        return 2
    if args.derive:
        derive(root)
        return 0
    problems = check(root) + check_cycles(root)
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} include(s) or cycle(s) break the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
