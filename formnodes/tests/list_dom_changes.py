"""Lists the C functions of the DOM that change a tree, read from the interface
definitions themselves (idl/dom/*.toml, parsed here, not through the code generator), for
the test that drives each into a refusal and compares the written form before and after.

    list_dom_changes.py <idl/dom folder> <list.inc>

A function changes a tree when it belongs to an interface of the tree's nodes (one whose
class is, through its bases, a DOM node) or to the attribute map that stands for an
element's attributes (NamedNodeMap) or the markup of its content (ElementLS), is implemented, and its name begins with a verb of
change. Left out, as they change no node of the tree: the registrations of event
listeners and the user data a program attaches to a node. Functions that make a node
outside every tree (Create..., Clone..., Import...) do not begin with a verb of change.
"""
import glob
import os
import sys
import tomllib

VERBS = ("Set", "Remove", "Append", "Insert", "Replace", "Rename", "Adopt", "Normalize", "Delete", "Split", "Add",
         "Move")
NODE = "com.Tamberly.dom.Node"
# Interfaces of other objects that stand for a part of a tree: the map of an element's
# attributes, and the Load and Save view of an element (its content as markup).
STANDS_FOR_NODES = ("com.Tamberly.dom.NamedNodeMap", "com.Tamberly.dom.ls.ElementLS")
# Changes of no node of the tree: listeners and a program's own data on a node.
NOT_THE_TREE = ("EventListener", "UserData")


def main():
    folder, out = sys.argv[1], sys.argv[2]
    interfaces = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.toml"))):
        with open(path, "rb") as f:
            d = tomllib.load(f)
        it = d.get("interface")
        if it:
            interfaces[it["class"]] = (it, d.get("method", []))

    def is_node(cls):
        seen = set()
        while cls in interfaces and cls not in seen:
            if cls == NODE:
                return True
            seen.add(cls)
            cls = interfaces[cls][0].get("base")
        return cls == NODE

    names = []
    for cls, (it, methods) in sorted(interfaces.items()):
        if not (is_node(cls) or cls in STANDS_FOR_NODES):
            continue
        for m in methods:
            name = m["name"]
            if m.get("unimplemented") or not name.startswith(VERBS):
                continue
            if any(word in name for word in NOT_THE_TREE):
                continue
            names.append(f'{it["name"]}_{name}')
    if not names:
        sys.exit("no function of the DOM's definitions changes a tree: the definitions were not read")
    with open(out, "w", encoding="utf-8") as f:
        f.write("// written by list_dom_changes.py from the DOM's definitions -- do not edit\n")
        f.write("".join(f'"{n}",\n' for n in sorted(names)))


if __name__ == "__main__":
    main()
