"""Writes the table of the form-changing calls of the names test from the model dump of
the definitions: one row per C function of the form nodes (formNodeP) and of the DOM's
nodes, elements, attributes and documents whose method changes a form's tree (its name
begins with a verb of change), with the role of each argument, so that the test can call it
with arguments picked at random from the form it changes.

    gen_change_table.py <model.json> <table.inc>

A method is left out when it is unimplemented, takes a list, takes an object of another
interface (a stream, a listener, a user-data value) or sets a property of the document
rather than its tree (Document_Set*). The methods that bind prefixes to namespaces (a
prefix, a namespace declaration: Node_SetPrefix, ZFLAddNamespace, ZFLRemoveNamespace) are
in: the writer must declare what they leave undeclared.
"""
import json
import sys

VERBS = ("Set", "Remove", "Append", "Insert", "Replace", "Create", "Duplicate", "Destroy", "Import", "Rename",
         "Clone", "Adopt", "Normalize", "Add", "Move")
# The interfaces whose objects the test holds, and the role of the object each method is called on.
SELF = {"formNodeP": "kForm", "Node": "kDom", "Element": "kElement", "Attr": "kAttr", "Document": "kDocument"}
DOM_NODES = {"com.Tamberly.dom.Node", "com.Tamberly.dom.Element", "com.Tamberly.dom.Attr", "com.Tamberly.dom.Text",
             "com.Tamberly.dom.DocumentFragment", "com.Tamberly.dom.Comment", "com.Tamberly.dom.CDATASection",
             "com.Tamberly.dom.ProcessingInstruction", "com.Tamberly.dom.EntityReference"}
FORM_NODE = "com.vexo.xfdl.formNodeP"


# Parameters that take an element's or attribute's name or an item's type, and a compute's
# text: the test gives them well-formed XML names and computes, since what it judges is
# the names of pages, items and options, not the XML names or the computes themselves.
XML_NAMES = {"qualifiedname", "localname", "name", "tagname", "type", "target"}
COMPUTES = {"computation", "formula"}


def role(p, attribute):
    """The role of a parameter (`attribute`: of a method on attributes), or None when the
    test cannot give it."""
    if p["sequence"]:
        return None
    text = p["type"]["text"]
    c = p["type"]["c_wide"]
    name = p["name"].lower()
    iface = p["interface"]
    if p["direction"] == "out":
        if iface == FORM_NODE:
            return "kOutForm"
        if iface in DOM_NODES:
            return "kOutDom"
        return None
    if text == "string":
        if name == "prefix":
            return "kPrefix"
        if "namespace" in name or "uri" in name:
            return "kAttrNs" if attribute else "kNs"
        if name in XML_NAMES:
            return "kXmlName"
        if name in COMPUTES:
            return "kCompute"
        return "kName"
    if iface:
        if iface == FORM_NODE:
            return "kForm"
        if iface in DOM_NODES:
            return "kDom"
        return None
    if c in ("int16_t", "int32_t", "uint32_t", "uint16_t"):
        if name in ("relation", "placement"):
            return "kPlace"
        if name in ("deep", "layoutcontent"):
            return "kBool"
        return "kSmall"
    return None


def rows(model):
    out = []
    for it in model:
        self_role = SELF.get(it["name"])
        if not self_role or not it["c_functions"]:
            continue
        for m in it["methods"]:
            bare = m["name"][3:] if m["name"].startswith("ZFL") else m["name"]
            if not bare.startswith(VERBS) or m["unimplemented"] or m["singleton_form"]:
                continue
            if it["name"] == "Document" and bare.startswith("Set"):
                continue
            if m["result"] not in ("status", "value"):
                continue
            attribute = "Attribute" in bare or it["name"] == "Attr"
            roles = [role(p, attribute) for p in m["params"]]
            if any(r is None for r in roles):
                continue
            listed = ", ".join(roles) if roles else ""
            out.append(f'    {{"{m["c_name"]}", {self_role}, {{{listed}}}, '
                       f'[](Picker &p, VQSObject o) {{ p.call(&{m["c_name"]}, o); }}}},')
    return out


def main():
    model = json.load(open(sys.argv[1]))
    text = "// generated from the definitions' model by gen_change_table.py -- do not edit\n"
    text += "\n".join(rows(model)) + "\n"
    with open(sys.argv[2], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
