"""Writes the tables of argument refusals, one row per argument of every C function, from an
independent reading of what a program is given: the interface definitions (idl/<family>/*.toml)
and the legacy tables (idl/legacy/*.toml) as this script parses them itself, and the installed
headers' prototypes, which place every argument. Nothing here comes from the generator that
writes the functions and their checks, so a check that the generator drops leaves its rows
standing, and they fail.

    gen_argument_tables.py <out folder> --headers <folder>... --definitions <toml>... --legacy <toml>...

Files written into the out folder, each row {interface, C name, text, argument index, list,
call[, ...]} (argument_calls.h builds the call's arguments from their C types):

- object_arguments.inc: every object a function takes after its first (an in object, what an
  in-out object argument holds, an object list), each in turn given as an object of an earlier
  start of the system, with the refusal text it must give;
- required_arguments.inc: every argument a definition names as required (and the count beside
  a required list out), each in turn left null while every other argument is given;
- interface_arguments.inc: every object argument after the first whose parameter names an
  interface, each in turn given an object of another interface, with the start of the refusal
  text (the object's class ends it) and the classes of every object argument, so the test gives
  each other one an object of its own interface;
- null_list_arguments.inc: every list a function takes in beside its count (but those whose
  definition says a null list means none, `null_lists`), each in turn left null with a count
  of 1 while every other argument is given, with the refusal text it must give;
- null_arguments_<family>.inc: every pointer argument of the functions of each family's
  interfaces (but those left out below) that no definition marks as required, each in turn
  left null, with the classes of every object argument as above;
- legacy_object_arguments.inc: every object a flat legacy function (idl/legacy) takes, the
  first included, in every form (narrow, wide and further names), each in turn given as an
  object of an earlier start, with the refusal text of its forwarder and the name of the
  location it is recorded at (the row's name where the forms share one procedure id);
- documented_nulls.inc: every in argument whose header line gives its null a meaning ("or
  null for none") and whose comment does not refuse it, read from the headers' comments by
  header_nulls.py: the null table's row of such an argument must succeed where the call
  succeeds given the argument, and is never refused;
- hand_object_arguments.inc: every object argument of every form of the hand-written methods
  (the definitions' `hand` methods, in every form the installed headers declare), with the
  class it needs ("" for any object) and the classes of every object argument, so the test
  gives it an object of each other kind while every other one is an object of its own;
- hand_pointer_arguments.inc: every pointer argument of their plain, wide and by-object forms,
  each in turn left null while every other argument is live;
- table_object_arguments.inc: every object argument of every form of the flat legacy
  functions whose implementation (the core's function the legacy table names, read from the
  core's sources with every function it hands the object on to) reaches that object's method
  tables, with the interface of the level it reads, in the format of hand_object_arguments.inc:
  rows found from the code that calls the tables, not from a header or a definition's word;
- argument_headers.inc and legacy_argument_headers.inc: the headers that declare them.
"""
import argparse
import glob
import os
import re
import sys
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import header_nulls  # noqa: E402

ORDINALS = ["first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth",
            "eleventh", "twelfth"]
# The headers of the functions written by hand beside the generated ones.
HAND_HEADERS = ["datapool_functions", "dictionary_functions", "edit_check_functions", "function_call_functions",
                "stream_functions", "xfdl_functions"]
EARLIER = "ended with ShutdownVQS: it is an object of an earlier start of the system"
# Parameters of these classes take any object.
ANY_OBJECT = {"", "com.vexo.VQSObject", "com.Tamberly.VQSObject", "com.vexo.GenericInterface",
              "com.Tamberly.GenericInterface"}
# Every pointer argument of every interface's functions is left null in turn on a live object
# of the interface, one table per family (null_arguments_<family>.inc); the test makes an object
# of each interface as a program would (argument_objects_<family>.cpp), and fails for one it
# cannot make. Left out, with the reason:
NULL_FAMILIES = ["dom", "om", "security", "vqs", "xfdl"]
NULL_FAMILIES_LEFT_OUT = {"wsdl": "no module of the system carries out the web-service interfaces"}
NULL_INTERFACES_LEFT_OUT = {
    # The form check is an extension's to provide: no module of the system registers it.
    "Zidad": "registered by an extension only",
    # Registered by the Java loader inside a running Java virtual machine only.
    "VQXJavaLoader": "registered inside a Java virtual machine only",
    # No module declares a class of it: a program that dispatches key events installs its
    # own procedures.
    "KeyboardEvent": "no module of the system makes one",
    # Only the declared interface is registered: a program installs its own procedures, and
    # nothing in the system makes one (the form's handler and traverser, the provider of
    # defaults, the test handler of a rule set, a parser, which only a module registering a
    # working one would give).
    "FormHandler": "implemented by the program", "FormTraverser": "implemented by the program",
    "XFDLDefaultProvider": "implemented by the program", "ZidadTestHandler": "implemented by the program",
    "Parser": "no module of the system registers a working one",
    # The DOM's loading and saving beyond the builder: the builder uses its own resolver and
    # error handler, and the system makes no input source, writer, implementation list,
    # loading event, QName, SAX input source, type information or XPath object (docs/api.md
    # lists them among what the system does not carry out).
    "DOMBuilderFilter": "implemented by the program", "DOMEntityResolver": "implemented by the program",
    "DOMErrorHandler": "implemented by the program", "DOMWriterFilter": "implemented by the program",
    "DOMInputSource": "not made by the system", "DOMWriter": "not made by the system",
    "DOMImplementationList": "not made by the system", "DocumentLS": "not made by the system",
    "ElementLS": "not made by the system", "LSLoadEvent": "not made by the system",
    "LSProgressEvent": "not made by the system", "QName": "not made by the system",
    "SAXInputSource": "not made by the system", "TypeInfo": "not made by the system",
    "XPathEvaluator": "not made by the system", "XPathExpression": "not made by the system",
    "XPathNSResolver": "not made by the system", "XPathNamespace": "not made by the system",
    "XPathResult": "not made by the system",
    # The object model's events and listeners: the system registers only their interface
    # classes and never makes or fires an event (a program's own objects, or Java's through a
    # proxy); the spell checker is the viewer's extension's, which the API's modules do not load.
    "EventObject": "not made by the system", "ActionEvent": "not made by the system",
    "ContainerEvent": "not made by the system", "PropertyChangeEvent": "not made by the system",
    "ActionListener": "implemented by the program", "ContainerListener": "implemented by the program",
    "PropertyChangeListener": "implemented by the program", "SpellChecker": "made by the viewer's extension only",
    # A configuration's change listener is the program's own; the error handler that tells
    # events is made only as the system starts a Java virtual machine, and the system makes
    # no log handler of its own.
    "ConfigChangeListener": "implemented by the program",
    "VQSEventErrorHandler": "made inside a Java virtual machine's start only",
    "VQSLogErrorHandler": "not made by the system",
    # No class of the system implements images' objects; the registry's and the strings
    # manager's callbacks are the program's own.
    "ImageObject": "not made by the system", "StringsCallback": "implemented by the program",
    "VQXInterfaceListener": "implemented by the program", "VQXPropertyFreeHandler": "implemented by the program",
    # Certificate verifiers and list checkers are the program's own, which the system calls;
    # the older engines' signature object needs a site's capture library, which Linux has
    # not, and a signing pad's hardware and captures come from a pad's module only.
    "CertificateVerifier": "implemented by the program", "CRLChecker": "implemented by the program",
    "DigitalSignature": "needs an older engine's capture library", "TabletHardware": "made by a pad's module only",
    "TabletCaptureData": "made by a pad's module only",
}

# The form node's pool arguments are spelt com.vexo.DataPool in their signatures; the class of
# the data pool's interface is com.vexo.io.DataPool.
REGISTERED_AS = {"com.vexo.DataPool": "com.vexo.io.DataPool"}

# Functions the null table leaves out: ZFLSetBinMemLiteralByRef takes the caller's buffer
# (the node frees it with zt_free), which the table's harmless values cannot give.
NULL_LEFT_OUT = {"ZFLSetBinMemLiteralByRef"}

PROTOTYPE = re.compile(r"TB_API\s+([^;{]*?)\b([A-Za-z_][A-Za-z0-9_]*)\s*\(([^;{]*?)\)\s*;", re.S)


def argument_place(i):
    """How a header counts the argument at index i: "its third argument", past twelve "its argument 13"."""
    return f"its {ORDINALS[i]} argument" if i < len(ORDINALS) else f"its argument {i + 1}"


def read_prototypes(folders):
    """Every TB_API prototype of the headers: name -> (header, [(type, name)])."""
    found = {}
    for folder in folders:
        for path in sorted(glob.glob(os.path.join(folder, "**", "*.h"), recursive=True)):
            text = re.sub(r"/\*.*?\*/", " ", open(path, encoding="utf-8").read(), flags=re.S)
            text = re.sub(r"//[^\n]*", " ", text)
            rel = os.path.relpath(path, folder)
            for m in PROTOTYPE.finditer(text):
                params = []
                inner = " ".join(m.group(3).split())
                if inner and inner != "void":
                    for p in inner.split(","):
                        p = p.strip()
                        if p == "...":
                            params.append(("...", "..."))
                            continue
                        pm = re.match(r"^(.*?)([A-Za-z_][A-Za-z0-9_]*)$", p)
                        if not pm:
                            sys.exit(f"{path}: cannot read the parameter '{p}' of {m.group(2)}")
                        params.append((" ".join(pm.group(1).replace("*", " * ").split()), pm.group(2)))
                found.setdefault(m.group(2), (rel, params))
    return found


def read_signature(sig):
    """The items of a signature: (direction: in, out, inout or result, list, type letters, class)."""
    items = []
    for item in sig.split("%")[1:]:
        direction, rest = {"i": "in", "o": "out", "b": "inout", "r": "result"}[item[0]], item[1:]
        is_list = rest.startswith("a")
        letters = rest[1:] if is_list else rest
        cls = letters[3:] if letters.startswith("o__") else ""
        cls = REGISTERED_AS.get(cls, cls)
        items.append((direction, is_list, letters, cls))
    return items


def read_definitions(paths):
    """Every method of the definitions that has C functions: dicts of what the rows need."""
    methods = []
    for path in sorted(paths):
        data = tomllib.load(open(path, "rb"))
        it = data.get("interface", {})
        if not it.get("c_functions", True):
            continue
        prefix = it.get("c_prefix", it["name"] + "_")
        for m in data.get("method", []):
            items = read_signature(m.get("sig", ""))
            names = list(m.get("params", []))
            if m.get("result", "status") == "value":
                items = [x for x in items if x[0] != "result"]
            if len(items) != len(names):
                sys.exit(f"{path}: method {m['name']}: {len(items)} signature items for {len(names)} parameters")
            methods.append({
                "interface": it["name"], "class": it.get("class", ""), "singleton": it.get("singleton", "none"),
                "c_name": m.get("c_name", prefix + m["name"]), "hand": m.get("hand", False),
                "params": [dict(name=n, direction=d, list=l, letters=t, cls=c) for n, (d, l, t, c) in zip(names, items)],
                "required": list(m.get("required", [])), "optional": list(m.get("optional_outs", [])),
                "any": list(m.get("any_objects", [])), "null_lists": list(m.get("null_lists", [])),
                "source": os.path.basename(path),
                "family": os.path.basename(os.path.dirname(os.path.abspath(path))),
            })
    return methods


def places(proto):
    """Where each parameter stands in the plain C function, by the header's prototype."""
    return {name: i for i, (_, name) in enumerate(proto[1])}


def object_classes(m, where, proto):
    """The class of every object argument by its position: the function's own object first."""
    out = []
    if proto[1] and proto[1][0][1] == "object":
        out.append(f"0={m['class']}")
    for p in m["params"]:
        if p["letters"].startswith("o") and p["direction"] in ("in", "inout") and p["name"] in where:
            out.append(f"{where[p['name']]}={p['cls']}")
    return ";".join(out)


def self_getter(m, proto, every_style=False):
    """A function that gives the object of a singleton interface whose functions take it (of the
    object style, or of every style: the by-object forms of a cached one)."""
    if not (proto[1] and proto[1][0][1] == "object"):
        return "nullptr"
    if m["singleton"] == "object" or (every_style and m["singleton"] != "none"):
        return (f"[]() {{ VQSObject o = nullptr; {m['interface']}_GetSingleton(&o); return o; }}")
    return "nullptr"


def call(fn):
    return f"[](const argtest::Given &g) {{ argtest::call_object(&{fn}, g); }}"


def tables(methods, prototypes):
    objects, required, interfaces, headers, missing = [], [], [], set(), []
    null_lists = []
    nulls = {f: [] for f in NULL_FAMILIES}
    for m in methods:
        fn = m["c_name"]
        proto = prototypes.get(fn)
        if not proto:
            missing.append(fn)
            continue
        where = places(proto)
        header = proto[0]
        unplaced = [p["name"] for p in m["params"] if p["name"] not in where]
        if unplaced and not m["hand"]:
            missing.append(f"{fn} ({', '.join(unplaced)})")
            continue
        classes = object_classes(m, where, proto)
        getter = self_getter(m, proto)
        null_getter = self_getter(m, proto, True)
        row_head = f'{{"{m["interface"]}", "{fn}", '
        for p in m["params"]:
            if p["name"] not in where:
                # A hand-written function that computes this argument of the implementation's
                # itself (the data pools' reads and writes): the C function has none.
                continue
            at = where[p["name"]]
            what = f'{p["name"]} ({argument_place(at)})'
            if (p["list"] and p["direction"] == "in" and p["name"] + "Count" in where
                    and p["name"] not in m["null_lists"]):
                text = f"{fn}: the {what} is null, with a count of 1"
                null_lists.append(f'    {{{row_head}"{text}", {at}, true, {call(fn)}}}, "{classes}", "", {null_getter}}},')
                headers.add(header)
            is_object = p["letters"].startswith("o") and p["direction"] in ("in", "inout")
            if is_object:
                text = f"{fn}: the " + (f"entry 0 of the {what}" if p["list"] else what) + " " + EARLIER
                objects.append(f'    {row_head}"{text}", {at}, {"true" if p["list"] else "false"}, {call(fn)}}},')
                headers.add(header)
                if p["cls"] not in ANY_OBJECT and p["name"] not in m["any"]:
                    text = (f"{fn}: the " + (f"entry 0 of the {what}" if p["list"] else what) +
                            f" needs an object of the interface {p['cls']}, but was given an object of the class ")
                    interfaces.append(f'    {{{row_head}"{text}", {at}, {"true" if p["list"] else "false"}, '
                                      f'{call(fn)}}}, "{classes}", "{p["cls"]}", {getter}}},')
            if p["name"] in m["required"]:
                names = [p["name"]]
                if p["list"] and p["direction"] in ("out", "inout", "result"):
                    names.append(p["name"] + "Count")
                for n in names:
                    text = f"{fn}: the {n} ({argument_place(where[n])}) is null"
                    required.append(f'    {row_head}"{text}", {where[n]}, false, {call(fn)}}},')
                    headers.add(header)
            elif (m["family"] in nulls and m["interface"] not in NULL_INTERFACES_LEFT_OUT
                  and fn not in NULL_LEFT_OUT):
                pointer = (p["direction"] != "in" or p["list"] or p["letters"] in ("s", "cs")
                           or p["letters"].startswith("o"))
                if pointer:
                    nulls[m["family"]].append(f'    {{{row_head}"{p["name"]}", {at}, false, {call(fn)}}}, "{classes}", "", '
                                 f'{null_getter}}},')
                    headers.add(header)
    return objects, required, interfaces, nulls, headers, missing, null_lists


def legacy_forms(fn):
    """The names of a legacy row's forms: (name, wide)."""
    forms = fn.get("forms", "both")
    if forms == "wide":
        return [fn["name"] + "W"]
    names = [fn["name"]]
    if forms == "both":
        names.append(fn.get("wide_name") or fn["name"] + "W")
    return names + list(fn.get("also", []))


def legacy_rows(paths, prototypes):
    """A row per object argument of every form of every legacy function with a generated
    forwarder, placed by its prototype in the installed header."""
    rows, headers, missing = [], set(), []
    for path in sorted(paths):
        data = tomllib.load(open(path, "rb"))
        family = os.path.splitext(os.path.basename(path))[0]
        for fn in data.get("function", []):
            if fn.get("forwarder", True) is not True:
                continue
            objects = fn.get("objects", {})
            location = fn["name"] if "ids" not in fn else None
            for form in legacy_forms(fn):
                proto = prototypes.get(form)
                if not proto:
                    missing.append(form)
                    continue
                for i, (ctype, name) in enumerate(proto[1]):
                    words = ctype.split()
                    stars = words.count("*")
                    if "VQSObject" not in words or stars > 1:
                        continue
                    kind = "object" if stars == 0 else objects.get(name, "out")
                    base, _, count = kind.partition(":")
                    if base == "out":
                        continue
                    is_list = base == "list"
                    what = f"{name} ({argument_place(i)})"
                    text = f"{form}: the " + (f"entry 0 of the {what}" if is_list else what) + " " + EARLIER
                    rows.append(f'    {{"legacy/{family}", "{form}", "{text}", {i}, {"true" if is_list else "false"}, '
                                f'{call(form)}, "{location or form}"}},')
                    headers.add(proto[0])
    return rows, headers, missing


# The flat functions the null probe does not call, with the reason: each frees, ends or
# takes over what it is given (the probe's harmless values are the probe's own room), waits,
# or ends the system the probe runs in.
FLAT_NULL_LEFT_OUT_WORDS = ("Free", "Destroy", "Release", "Delete", "Close", "Shutdown", "Sleep", "Idle", "Exit",
                            "Realloc", "Clear", "Erase", "Unlink", "Remove", "Wait", "Kill", "Terminate")

FLAT_NULL_LEFT_OUT = {
    # A class token is the object system's own record of a class: the probe has none to give.
    "VQSObject_AllocateObjectByToken": "takes a class token", "VQSObject_AllocateObjectByTokenW": "takes a class token",
}


def flat_null_rows(prototypes, legacy_headers):
    """A row per pointer argument of every flat function of the legacy headers and of the
    hand-written headers, placed by its prototype: each is left null in turn."""
    rows, headers = [], set()
    for fn, (header, params) in sorted(prototypes.items()):
        base = os.path.basename(header)
        if not (base.startswith("legacy_") or os.path.splitext(base)[0] in HAND_HEADERS):
            continue
        if any(w in fn for w in FLAT_NULL_LEFT_OUT_WORDS) or fn.startswith("Java_") or fn in FLAT_NULL_LEFT_OUT:
            continue
        if any(t == "..." for t, _ in params) or any(t.startswith("JNIEnv") for t, _ in params):
            continue
        for i, (ctype, name) in enumerate(params):
            words = ctype.split()
            if "*" not in words and words != ["VQSObject"]:
                continue
            rows.append(f'    {{"{base}", "{fn}", "{name}", {i}, false, {call(fn)}}},')
            headers.add(header)
    return rows, headers


# The forms of a method's C function beside its plain one.
FORM_SUFFIXES = ["", "W", "ByProc", "WByProc", "ByObject", "WByObject"]
# How the hand-written functions name the object they are called on (the pool comes last in
# the data pools' functions, the record of the edit checks' destroy is held by address, a
# singleton's by-object form takes the singleton).
OWN_NAMES = {"object", "pool", "checkRec", "manager"}


def hand_rows(methods, prototypes):
    """A row per object argument of every form of every hand-written method (the definitions'
    `hand` methods, found in the installed headers by their C names and forms): the class it
    needs ("" where any object is taken), whether it is held by address, the classes of every
    object argument; and a row per pointer argument of the plain, wide and by-object forms
    (the by-procedure forms are given no procedure to run)."""
    objects, pointers, headers, seen = [], [], set(), set()
    for m in methods:
        # An interface the system makes no object of (the program's own traverser) is left
        # out, as in the null tables.
        if not m["hand"]:
            continue
        if m["interface"] in NULL_INTERFACES_LEFT_OUT:
            seen.update(m["c_name"] + suffix for suffix in FORM_SUFFIXES)
            continue
        by_name = {p["name"]: p for p in m["params"]}
        for suffix in FORM_SUFFIXES:
            fn = m["c_name"] + suffix
            if fn not in prototypes or fn in seen:
                continue
            seen.add(fn)
            header, params = prototypes[fn]
            headers.add(header)
            # A refusal names an argument as the plain function numbers it, under the plain
            # function's name (a form's own object, which the plain one has not, is its first).
            plain = [n for _, n in prototypes.get(m["c_name"], ("", []))[1]]
            def place(name):
                return f"{name} ({argument_place(plain.index(name) if name in plain else 0)})"
            placed = []
            for i, (ctype, name) in enumerate(params):
                words = ctype.split()
                if "VQSObject" not in words or words.count("*") > 1:
                    continue
                held = words.count("*") == 1
                listed = held and "const" in words
                if name in OWN_NAMES:
                    cls = m["class"]
                elif name in by_name and by_name[name]["direction"] in ("in", "inout"):
                    p = by_name[name]
                    cls = "" if p["cls"] in ANY_OBJECT or name in m["any"] else p["cls"]
                else:
                    continue  # an out the function writes
                if held and not listed and name not in OWN_NAMES and by_name.get(name, {}).get("direction") != "inout":
                    continue
                placed.append((i, name, cls, listed))
            classes = ";".join(f"{i}={cls or 'com.vexo.VQSObject'}" for i, _, cls, _ in placed)
            # A singleton's by-object form is called on the object its GetSingleton gives.
            self = (f"[]() {{ VQSObject o = nullptr; {m['interface']}_GetSingleton(&o); return o; }}"
                    if "ByObject" in suffix and m["singleton"] != "none" else "nullptr")
            for i, name, cls, listed in placed:
                objects.append(f'    {{{{"{m["interface"]}", "{fn}", "{place(name)}", {i}, {"true" if listed else "false"}, '
                               f'{call(fn)}, "{m["c_name"]}"}}, "{classes}", "{cls}", {self}}},')
            if "ByProc" in suffix:
                continue
            for i, (ctype, name) in enumerate(params):
                words = ctype.split()
                if "*" not in words and words != ["VQSObject"]:
                    continue
                if ctype.startswith("VQSProc"):
                    continue
                # A list of objects in: its count (the next argument) is 1 where it is given.
                listed = "VQSObject" in words and "const" in words
                pointers.append(f'    {{{{"{m["interface"]}", "{fn}", "{place(name)}", {i}, '
                                f'{"true" if listed else "false"}, {call(fn)}, "{m["c_name"]}"}}, "{classes}", "", '
                                f'{self}}},')
    # Every function of the hand-written headers that takes an object is one of those forms: a
    # function written by hand beside them that no definition names would have no row.
    for fn, (header, params) in sorted(prototypes.items()):
        base = os.path.splitext(os.path.basename(header))[0]
        if base in HAND_HEADERS + ["formnode_functions"] and fn not in seen and \
                any("VQSObject" in t.split() for t, _ in params):
            sys.exit(f"{header}: {fn} takes an object but is no form of a hand-written method of the definitions")
    return objects, pointers, headers


# ---- the core's calls through method tables ----

# The interface of each level constant the core reads a method table of, where the level
# is one interface's alone. Any other level (kFormNodeLevel is the level of the object's own
# interface, whichever it is: a form node's, the XFDL library's) is told by the definition's
# `interfaces` entry for the argument; a row without one needs "?" and fails.
LEVEL_INTERFACES = {"kDataPoolLevel": "com.vexo.io.DataPool"}
# Legacy families whose functions take any object (the object system's own, and the Java
# bridge's conversions): they read the tables every object has.
ANY_OBJECT_FAMILIES = {"objects": "the object system's functions take any object",
                       "java": "the Java conversions take any object"}
CPP_KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "defined", "decltype",
                "static_assert", "alignof", "noexcept"}
FUNCTION_HEAD = re.compile(r"\b([A-Za-z_]\w*)\s*(?:<[^<>;{}()]*>)?\s*\(([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*)\)"
                           r"\s*(?:const\s*)?(?:noexcept\s*)?(?:try\s*)?\{")
CALL = re.compile(r"\b([A-Za-z_]\w*)\s*(?:<[^<>;{}()]*>)?\s*\(")


def strip_cpp(text):
    """The source without comments, string and character literals."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(?:\\.|[^'\\\n])'", "' '", text)


def core_functions(folder):
    """Every function defined in the sources: name -> [(parameter names, body)]."""
    found = {}
    for path in sorted(glob.glob(os.path.join(folder, "**", "*.cpp"), recursive=True)):
        text = strip_cpp(open(path, encoding="utf-8", errors="replace").read())
        for m in FUNCTION_HEAD.finditer(text):
            if m.group(1) in CPP_KEYWORDS:
                continue
            i, depth = m.end(), 1
            while i < len(text) and depth:
                depth += (text[i] == "{") - (text[i] == "}")
                i += 1
            params = []
            for part in m.group(2).split(","):
                ids = re.findall(r"[A-Za-z_]\w*", part.split("=")[0])
                params.append(ids[-1] if len(ids) > 1 else "")
            found.setdefault(m.group(1), []).append((params, text[m.end():i - 1]))
    return found


def calls_in(body):
    """(callee, [argument texts]) of every call in a body."""
    for m in CALL.finditer(body):
        i, depth, start, args = m.end(), 1, m.end(), []
        while i < len(body) and depth:
            c = body[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
                if depth == 0:
                    args.append(body[start:i].strip())
            elif c == "," and depth == 1:
                args.append(body[start:i].strip())
                start = i + 1
            i += 1
        yield m.group(1), args


def table_reach(functions):
    """name -> {parameter index: interfaces of the levels read}: a parameter whose object's
    method tables the function reads (`p->vepv`, the level by its constant; None where the
    level is a variable), or hands on to such a parameter of another function; to a fixed point."""
    reach = {}
    for name, defs in functions.items():
        for params, body in defs:
            levels = set(re.findall(r"levels\s*\[\s*(k\w+Level)\s*\]", body))
            for i, p in enumerate(params):
                if p and re.search(r"\b%s\s*->\s*vepv\b" % re.escape(p), body):
                    found = {LEVEL_INTERFACES.get(l) for l in levels} or {None}
                    reach.setdefault(name, {}).setdefault(i, set()).update(found)
    changed = True
    while changed:
        changed = False
        for name, defs in functions.items():
            for params, body in defs:
                index = {p: i for i, p in enumerate(params) if p}
                for callee, args in calls_in(body):
                    for j, ifaces in list(reach.get(callee, {}).items()):
                        if j >= len(args) or args[j] not in index:
                            continue
                        have = reach.setdefault(name, {}).setdefault(index[args[j]], set())
                        if not ifaces <= have:
                            have.update(ifaces)
                            changed = True
    return reach


def table_rows(paths, prototypes, core_sources, methods):
    """A row per object argument of every form of every legacy function whose implementation
    reaches the object's method tables, as hand_object_arguments.inc has them. An object of a
    singleton interface (the XFDL library's) is the one its GetSingleton gives."""
    singletons = {}
    for m in methods:
        if m["singleton"] != "none" and m["class"]:
            singletons[m["class"].split(".", 2)[-1]] = m["interface"]
    functions = core_functions(core_sources)
    reach = table_reach(functions)
    rows, headers, unknown = [], set(), []
    for path in sorted(paths):
        family = os.path.splitext(os.path.basename(path))[0]
        if family in ANY_OBJECT_FAMILIES:
            continue
        for fn in tomllib.load(open(path, "rb")).get("function", []):
            if fn.get("forwarder", True) is not True:
                continue
            cores = [fn.get("core", ""), fn.get("core_wide", "")]
            names = [re.sub(r".*::", "", c.split("<")[0]) for c in cores if c]
            params = [re.findall(r"[A-Za-z_]\w*", p)[-1] for p in fn.get("params", [])]
            needs = {}
            for core in names:
                for i, ifaces in reach.get(core, {}).items():
                    if i < len(params):
                        needs.setdefault(params[i], set()).update(ifaces)
            if not needs:
                continue
            for form in legacy_forms(fn):
                proto = prototypes.get(form)
                if not proto:
                    continue
                placed = []
                for i, (ctype, name) in enumerate(proto[1]):
                    if ctype.split() != ["VQSObject"]:
                        continue
                    if name not in needs:
                        placed.append((i, name, ""))
                        continue
                    known = sorted(x for x in needs[name] if x)
                    named = fn.get("interfaces", {}).get(name, "")
                    if len(known) > 1 or (known and named and named != known[0]):
                        unknown.append(f"{form} ({name}): {', '.join(known + [named])}")
                        continue
                    placed.append((i, name, known[0] if known else named or "?"))
                classes = ";".join(f"{i}={cls if cls not in ('', '?') else 'com.vexo.VQSObject'}" for i, _, cls in placed)
                own = next((cls for i, _, cls in placed if i == 0), "")
                single = singletons.get(own.split(".", 2)[-1]) if own else None
                self = (f"[]() {{ VQSObject o = nullptr; {single}_GetSingleton(&o); return o; }}" if single
                        else "nullptr")
                for i, name, cls in placed:
                    if not cls:
                        continue
                    rows.append(f'    {{{{"legacy/{family}", "{form}", "{name} ({argument_place(i)})", {i}, false, '
                                f'{call(form)}, "{form}"}}, "{classes}", "{cls}", {self}}},')
                    headers.add(proto[0])
    if unknown:
        sys.exit("objects whose method tables are read as of more than one interface:\n  " + "\n  ".join(unknown))
    return rows, headers


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--headers", nargs="+", required=True)
    ap.add_argument("--definitions", nargs="+", required=True)
    ap.add_argument("--legacy", nargs="+", required=True)
    ap.add_argument("--core-sources", required=True)
    a = ap.parse_args()
    prototypes = read_prototypes(a.headers)
    objects, required, interfaces, nulls, headers, missing, null_lists = tables(read_definitions(a.definitions),
                                                                                prototypes)
    old, old_headers, old_missing = legacy_rows(a.legacy, prototypes)
    if missing or old_missing:
        # A function of the definitions that no installed header declares (or whose
        # parameters it names otherwise) is a fault of the headers: the build stops.
        sys.exit("functions the installed headers do not declare as defined:\n  " +
                 "\n  ".join(missing + old_missing))
    banner = "// generated from the definitions and the installed headers by gen_argument_tables.py -- do not edit\n"
    os.makedirs(a.out, exist_ok=True)
    unknown = {m["family"] for m in read_definitions(a.definitions)} - set(NULL_FAMILIES) - set(NULL_FAMILIES_LEFT_OUT)
    if unknown:
        sys.exit(f"families neither in the null tables nor left out: {sorted(unknown)}")
    tables_out = [("object_arguments.inc", objects), ("required_arguments.inc", required),
                  ("interface_arguments.inc", interfaces), ("legacy_object_arguments.inc", old),
                  ("null_list_arguments.inc", null_lists)]
    tables_out += [(f"null_arguments_{f}.inc", rows) for f, rows in nulls.items()]
    for name, rows in tables_out:
        with open(os.path.join(a.out, name), "w") as f:
            f.write(banner + "\n".join(rows) + "\n")
    flat, flat_headers = flat_null_rows(prototypes, old_headers)
    with open(os.path.join(a.out, "flat_null_arguments.inc"), "w") as f:
        f.write(banner + "\n".join(flat) + "\n")
    with open(os.path.join(a.out, "flat_argument_headers.inc"), "w") as f:
        f.write(banner + "".join(f'#include "{h}"\n' for h in sorted(flat_headers)))
    with open(os.path.join(a.out, "documented_nulls.inc"), "w") as f:
        rows = header_nulls.nullable(header_nulls.read_headers(a.headers))
        f.write(banner + "".join(f'    {{"{fn}", {i}}},\n' for fn, i, _, _ in rows))
    hand_objects, hand_pointers, hand_headers = hand_rows(read_definitions(a.definitions), prototypes)
    for name, rows in (("hand_object_arguments.inc", hand_objects), ("hand_pointer_arguments.inc", hand_pointers)):
        with open(os.path.join(a.out, name), "w") as f:
            f.write(banner + "\n".join(rows) + "\n")
    headers |= hand_headers
    reached, reached_headers = table_rows(a.legacy, prototypes, a.core_sources, read_definitions(a.definitions))
    with open(os.path.join(a.out, "table_object_arguments.inc"), "w") as f:
        f.write(banner + "\n".join(reached) + "\n")
    headers |= reached_headers
    with open(os.path.join(a.out, "legacy_argument_headers.inc"), "w") as f:
        f.write(banner + "".join(f'#include "{h}"\n' for h in sorted(old_headers)))
    with open(os.path.join(a.out, "argument_headers.inc"), "w") as f:
        f.write(banner + "".join(f'#include "{h}"\n' for h in sorted(headers)))
        f.write("".join(f'#include "tamberly/{h}.h"\n' for h in HAND_HEADERS))


if __name__ == "__main__":
    main()
