"""Lists the C functions through which a name or a namespace declaration enters a tree,
read from the interface definitions themselves (idl/dom/*.toml and the form nodes'
idl/xfdl/formNodeP.toml, parsed here, not through the code generator), for the test that
gives each the reserved prefixes and namespaces of XML with namespaces and expects a
refusal that leaves the written form byte for byte as it was.

    list_name_entries.py <idl folder> <list.inc> [<setters.inc>]

With a third argument it also lists the form nodes' functions that put a caller's text or
bytes into a node (the setter families): the functions of formNodeP whose name begins with
Set, Add or Create and that take a literal, a compute, a formula, a value, data, bytes, a
namespace or a group as a string or as bytes, for the test that refuses each through every
class of bad input and compares the written form.

A function is listed when it is implemented, belongs to an interface of the tree's nodes,
their documents and implementation, the attribute map or the form nodes, its name (without
"ZFL") begins with a verb that makes, names or sets (Create, Rename, Set, Add), and it takes
a name or a namespace (a string argument qualifiedName, tagName, prefix or namespaceURI, or
the identifier of a node it makes), or an attribute node, or it is an attribute's own
setter (an attribute's value is what a declaration declares). Left out: a document type,
whose name is no element's or attribute's, and the registrations of event listeners.
"""
import glob
import os
import sys
import tomllib

VERBS = ("Create", "Rename", "Set", "Add")
INTERFACES = {"Document", "Element", "Node", "Attr", "NamedNodeMap", "DOMImplementation", "formNodeP"}
NAMES = {"qualifiedname", "tagname", "prefix", "namespaceuri"}
NOT_A_NAME_OF_THE_TREE = {"DOMImplementation_CreateDocumentType"}


def params_of(m):
    return [p if isinstance(p, str) else p.get("name", "") for p in m.get("params", [])]


CONTENT = {"literal", "computation", "formula", "value", "data", "bytes", "namespaceuri", "group"}


def setters(path):
    with open(path, "rb") as f:
        d = tomllib.load(f)
    out = []
    for m in d.get("method", []):
        if m.get("unimplemented") or not m["name"].startswith(("ZFLSet", "ZFLAdd", "ZFLCreate")):
            continue
        # One token of the signature per parameter: "is" a string in, "iat" bytes in.
        tokens = [t for t in m.get("sig", "").split("%") if t]
        for name, token in zip(params_of(m), tokens):
            if name.lower() in CONTENT and token in ("is", "iat"):
                out.append(m["name"])
                break
    return out


def main():
    folder, out = sys.argv[1], sys.argv[2]
    paths = sorted(glob.glob(os.path.join(folder, "dom", "*.toml"))) + [os.path.join(folder, "xfdl", "formNodeP.toml")]
    names = []
    for path in paths:
        with open(path, "rb") as f:
            d = tomllib.load(f)
        it = d.get("interface")
        if not it or it["name"] not in INTERFACES:
            continue
        for m in d.get("method", []):
            if m.get("unimplemented"):
                continue
            bare = m["name"][3:] if m["name"].startswith("ZFL") else m["name"]
            if not bare.startswith(VERBS):
                continue
            params = [p.lower() for p in params_of(m)]
            takes_name = any(p in NAMES for p in params) or (bare.startswith("Create") and "identifier" in params)
            takes_attr = "__com.Tamberly.dom.Attr" in m.get("sig", "") or it["name"] == "NamedNodeMap"
            own_setter = it["name"] == "Attr"
            if not (takes_name or takes_attr or own_setter):
                continue
            c_name = m["name"] if m["name"].startswith("ZFL") else f'{it["name"]}_{m["name"]}'
            if c_name in NOT_A_NAME_OF_THE_TREE or "EventListener" in c_name:
                continue
            names.append(c_name)
    if len(names) < 10:
        sys.exit("too few functions that take a name: the definitions were not read")
    with open(out, "w", encoding="utf-8") as f:
        f.write("// written by list_name_entries.py from the definitions -- do not edit\n")
        f.write("".join(f'"{n}",\n' for n in sorted(names)))
    if len(sys.argv) > 3:
        found = setters(os.path.join(folder, "xfdl", "formNodeP.toml"))
        if len(found) < 8:
            sys.exit("too few setters: the form nodes' definitions were not read")
        with open(sys.argv[3], "w", encoding="utf-8") as f:
            f.write("// written by list_name_entries.py from the definitions -- do not edit\n")
            f.write("".join(f'"{n}",\n' for n in sorted(found)))


if __name__ == "__main__":
    main()
