"""Writes two tables of argument refusals from the model dumps of the definitions, one row per
argument of every C function:

- the object table: every object a function takes after its first (an in object, the object
  an in-out argument holds, an object list), each in turn, given as an object of an earlier
  start of the system, with the refusal text it must give;
- the required table: every argument a method names as required (and the count beside a
  required list out), each in turn, left null while every other argument is given, with the
  refusal text it must give.

    gen_argument_tables.py <objects.inc> <required.inc> <headers.inc> <legacy.inc> <legacy_headers.inc>
                           <model.json>... <legacy table.toml>...

- the legacy table: every object a flat legacy function of the legacy tables (idl/legacy)
  takes, the first included, in every form (narrow, wide and further names), each in turn
  given as an object of an earlier start, with the refusal text of its forwarder and the name
  of the location it is recorded at (the row's name where the forms share one procedure id).

Each row reads {interface, C name, text, argument index, list, call[, location name]}: the test builds the
call's arguments from their C types (argument_calls.h) and the index.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "gen"))
from tbgen import legacy  # noqa: E402

ORDINALS = ["first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth",
            "eleventh", "twelfth"]
HAND_HEADERS = ["datapool_functions", "dictionary_functions", "edit_check_functions", "function_call_functions",
                "stream_functions", "xfdl_functions"]
EARLIER = "ended with ShutdownVQS: it is an object of an earlier start of the system"


def argument_place(i):
    """How a header counts the argument at index i: "its third argument", past twelve "its argument 13"."""
    return f"its {ORDINALS[i]} argument" if i < len(ORDINALS) else f"its argument {i + 1}"


def places(m):
    """Where each parameter (and each list's count) stands in the plain C function."""
    place = 0 if m["singleton_form"] else 1
    where = {}
    for p in m["params"]:
        where[p["name"]] = place
        if p["sequence"]:
            where[p["name"] + "Count"] = place + 1
        place += 2 if p["sequence"] else 1
    return where


def is_object(p):
    return p["type"]["letters"].startswith("o") and p["direction"] in ("in", "inout")


def caller(m):
    return "call_self" if m["singleton_form"] else "call_object"


def row(it, m, text, index, is_list):
    fn = m["c_name"]
    return (f'    {{"{it["name"]}", "{fn}", "{text}", {index}, {"true" if is_list else "false"}, '
            f'[](const argtest::Given &g) {{ argtest::{caller(m)}(&{fn}, g); }}}},')


def tables(models, headers):
    objects, required = [], []
    for model in models:
        for it in model:
            if not it["c_functions"]:
                continue
            for m in it["methods"]:
                where = places(m)
                for p in m["params"]:
                    if not is_object(p):
                        continue
                    at = where[p["name"]]
                    head = f'{m["c_name"]}: the '
                    what = f'{p["name"]} ({argument_place(at)})'
                    text = head + (f"entry 0 of the {what}" if p["sequence"] else what) + " " + EARLIER
                    objects.append(row(it, m, text, at, p["sequence"]))
                    headers.add(it["name"])
                outs = {p["name"]: p for p in m["params"]}
                for name in m["required"]:
                    names = [name]
                    p = outs[name]
                    if p["sequence"] and p["direction"] in ("out", "inout"):
                        names.append(name + "Count")
                    for n in names:
                        text = f'{m["c_name"]}: the {n} ({argument_place(where[n])}) is null'
                        required.append(row(it, m, text, where[n], False))
                        headers.add(it["name"])
    return objects, required


def legacy_rows(families):
    """A row per object argument of every form of every legacy function with a generated
    forwarder, and the headers that declare them."""
    rows, headers = [], set()
    for fam in families:
        for fn in fam.functions:
            if fn.forwarder != "generated":
                continue
            for i, name, count in fn.object_arguments():
                what = f"{name} ({argument_place(i)})"
                for form, _ in fn.form_names():
                    text = f"{form}: the " + (f"entry 0 of the {what}" if count and count != "*" else what) + " " + EARLIER
                    rows.append(f'    {{"legacy/{fam.name}", "{form}", "{text}", {i}, '
                                f'{"true" if count and count != "*" else "false"}, '
                                f'[](const argtest::Given &g) {{ argtest::call_object(&{form}, g); }}, '
                                f'"{fn.name if fn.ids[0] == fn.ids[1] else form}"}},')
                    headers.add(legacy.header_name(fam))
    return rows, headers


def main():
    models = [json.load(open(path)) for path in sys.argv[6:] if path.endswith(".json")]
    families = [legacy.load(path) for path in sorted(p for p in sys.argv[6:] if p.endswith(".toml"))]
    headers = set()
    objects, required = tables(models, headers)
    old, old_headers = legacy_rows(families)
    banner = "// generated from the definitions' model by gen_argument_tables.py -- do not edit\n"
    with open(sys.argv[5], "w") as f:
        f.write("// generated by gen_argument_tables.py -- do not edit\n")
        f.write("".join(f'#include "{h}"\n' for h in sorted(old_headers)))
    for path, rows in ((sys.argv[1], objects), (sys.argv[2], required), (sys.argv[4], old)):
        with open(path, "w") as f:
            f.write(banner + "\n".join(rows) + "\n")
    with open(sys.argv[3], "w") as f:
        f.write("// generated by gen_argument_tables.py -- do not edit\n")
        f.write("".join(f'#include "{h}.h"\n' for h in sorted(headers)))
        # The functions written by hand beside the generated ones are declared apart.
        f.write("".join(f'#include "tamberly/{h}.h"\n' for h in HAND_HEADERS))


if __name__ == "__main__":
    main()
