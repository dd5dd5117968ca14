// Forms with instances for the instance and submission tests: a 6.5 form whose data
// model holds instances, a submission and a field, and helpers that reach the instances
// container and show an element's content as a compact outline.
#pragma once

#include <string>

#include "BindModel.h"
#include "Instance.h"
#include "Instances.h"
#include "NodeTracker.h"
#include "OMNode.h"
#include "bindmodel_fixture.h"

namespace bmtest {

// A 6.5 form with the data model given as the `bindmodel` option's content.
inline std::string form_with_model(const std::string &model) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<XFDL xmlns=\"") + nctest::kXfdl65 + "\" xmlns:xfdl=\"" + nctest::kXfdl65 +
           "\" xmlns:custom=\"http://www.tamberly.example/XFDL/Custom\">\n"
           "   <globalpage sid=\"global\">\n"
           "      <global sid=\"global\">\n"
           "         <bindmodel>\n" + model + "\n         </bindmodel>\n"
           "      </global>\n"
           "   </globalpage>\n"
           "   <page sid=\"PAGE1\">\n"
           "      <global sid=\"global\"><label>Page 1</label></global>\n"
           "      <field sid=\"NAME\"><value>Ada</value></field>\n"
           "      <button sid=\"SEND\"><type>done</type></button>\n"
           "   </page>\n"
           "</XFDL>\n";
}

// The first child element of `parent` with that local name (a new reference), or null.
inline VQSObject child_named(VQSObject parent, const char16_t *local) {
    VQSObject child = nullptr;
    Node_GetFirstChildByType(parent, 1, &child);
    while (child) {
        TBWChar *name = nullptr;
        Node_GetLocalNameW(child, &name);
        const bool match = name && std::u16string(name) == local;
        cp_freeW(name);
        if (match) return child;
        VQSObject next = nullptr;
        Node_GetNextSiblingByType(child, 1, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    return nullptr;
}

// The element at the path of local names below `from` (a new reference), or null.
inline VQSObject element_at_path(VQSObject from, std::initializer_list<const char16_t *> path) {
    VQSObject here = from;
    VQSObject_AddRef(here);
    for (const char16_t *name : path) {
        VQSObject next = here ? child_named(here, name) : nullptr;
        if (here) VQSObject_ReleaseRef(here);
        here = next;
    }
    return here;
}

// The `instances` element of a form made by form_with_model.
inline VQSObject instances_element(const nctest::Form &form) {
    return element_at_path(form.root, {u"globalpage", u"global", u"bindmodel", u"instances"});
}

// An element's content as an outline: "name(child,child)" for elements, the text of
// text nodes that are not blank, "@name=value" for attributes, in document order.
inline std::string outline_of(VQSObject node) {
    std::string out;
    uint16_t type = 0;
    Node_GetNodeType(node, &type);
    if (type == 3) {
        TBWChar *value = nullptr;
        Node_GetNodeValueW(node, &value);
        std::string text = nctest::narrow(value);
        cp_freeW(value);
        return text.find_first_not_of(" \t\r\n") == std::string::npos ? std::string() : text;
    }
    if (type != 1) return out;
    TBWChar *name = nullptr;
    Node_GetLocalNameW(node, &name);
    out = nctest::narrow(name);
    cp_freeW(name);
    std::string inner;
    VQSObject child = nullptr;
    Node_GetFirstChild(node, &child);
    while (child) {
        std::string part = outline_of(child);
        if (!part.empty()) inner += (inner.empty() ? "" : ",") + part;
        VQSObject next = nullptr;
        Node_GetNextSibling(child, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    if (!inner.empty()) out += "(" + inner + ")";
    return out;
}

inline std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Python's canonical form (C14N 2.0 with comments, computed by python3's
// xml.etree.ElementTree.canonicalize) of an XML text.
inline std::string python_c14n(const std::string &xml) {
    return nctest::run_python("import sys, xml.etree.ElementTree as ET\n"
                              "sys.stdout.write(ET.canonicalize(bytes.fromhex(sys.argv[1]).decode('utf-8'), "
                              "with_comments=True))\n",
                              hex(xml));
}

} // namespace bmtest
