// The changes of the tree that a signature made in memory is tried after: every function
// that places a node, each with the ways it is tried in a signed item. Shared by the test
// of signatures made after a change (system_signatures_after_changes.cpp) and the program
// that signs and verifies forms with either of two trees' installations (two_trees/), so
// both try the same rows. Only the API library's C functions are used.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_objects.h"

namespace signedchanges {

struct Held {
    VQSObject o = nullptr;
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

inline VQSObject document_of(VQSObject node) {
    VQSObject doc = nullptr;
    Node_GetOwnerDocument(node, &doc);
    return doc;
}

// An option in the item's own namespace, made by the document and not yet placed.
inline VQSObject new_option(VQSObject item, const char16_t *name) {
    Held doc;
    doc.o = document_of(item);
    TBWChar *ns = nullptr;
    Node_GetNamespaceURIW(item, &ns);
    VQSObject e = nullptr;
    if (doc) Document_CreateElementNSW(doc, ns, name, &e);
    cp_freeW(ns);
    return e;
}

// The item's first child element named `name`, or its first child element for a null
// name (a reference the caller releases), or null.
inline VQSObject option_of(VQSObject item, const char *name) {
    VQSObject child = nullptr;
    Node_GetFirstChild(item, &child);
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        char *local = nullptr;
        if (type == 1) Node_GetLocalName(child, &local);
        const bool found = local && (!name || std::string(local) == name);
        cp_freeA(local);
        if (found) return child;
        VQSObject next = nullptr;
        Node_GetNextSibling(child, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    return nullptr;
}

// The item's "value" option, else its first option.
inline VQSObject value_or_first(VQSObject item) {
    if (VQSObject v = option_of(item, "value")) return v;
    return option_of(item, nullptr);
}

inline VQSObject form_node(VQSObject element) {
    VQSObject node = nullptr;
    OMUtils_ConvertToFormNodeP(element, &node);
    return node;
}

// A change inside `item`; `other` is another item of the form, whose first option
// ("label" where it has one) is moved or copied by the rows that move or copy a node.
// `function` names the function as its interface definition does.
struct Change {
    const char *function;
    const char *what;
    std::function<bool(VQSObject item, VQSObject other)> make;
};

// The name a row is known by ("AppendChild, a new option").
inline std::string name_of(const Change &c) { return std::string(c.function) + ", " + c.what; }

inline std::vector<Change> changes() {
    auto dom_placed = [](auto place) {
        return [place](VQSObject item, VQSObject) {
            Held e, out;
            e.o = new_option(item, u"plainname");
            return e && place(item, e.o, out.out()) == 0;
        };
    };
    auto source_of = [](VQSObject other) {
        VQSObject o = other ? option_of(other, "label") : nullptr;
        return o ? o : (other ? option_of(other, nullptr) : nullptr);
    };
    std::vector<Change> out = {
        {"AppendChild", "a new option",
         dom_placed([](VQSObject i, VQSObject e, VQSObject *o) { return Node_AppendChild(i, e, o); })},
        {"AppendChild", "an option moved from another item",
         [source_of](VQSObject item, VQSObject other) {
             Held moved, out;
             moved.o = source_of(other);
             return moved && Node_AppendChild(item, moved, out.out()) == 0;
         }},
        {"InsertBefore", "before the value",
         [](VQSObject item, VQSObject) {
             Held e, value, out;
             e.o = new_option(item, u"plainname");
             value.o = value_or_first(item);
             return e && value && Node_InsertBefore(item, e, value, out.out()) == 0;
         }},
        {"ReplaceChild", "the value replaced",
         [](VQSObject item, VQSObject) {
             Held e, value, text, out, replaced, doc;
             e.o = new_option(item, u"value");
             doc.o = document_of(item);
             if (doc) Document_CreateTextNode(doc, "361", text.out());
             value.o = value_or_first(item);
             return e && value && text && Node_AppendChild(e, text, out.out()) == 0 &&
                    Node_ReplaceChild(item, e, value, replaced.out()) == 0;
         }},
        {"AppendChildWithWS", "laid out",
         dom_placed([](VQSObject i, VQSObject e, VQSObject *o) { return Node_AppendChildWithWS(i, e, 0, o); })},
        {"AppendChildWithWS", "not laid out",
         dom_placed([](VQSObject i, VQSObject e, VQSObject *o) { return Node_AppendChildWithWS(i, e, -1, o); })},
        {"InsertBeforeWithWS", "before the value",
         [](VQSObject item, VQSObject) {
             Held e, value, out;
             e.o = new_option(item, u"plainname");
             value.o = value_or_first(item);
             return e && value && Node_InsertBeforeWithWS(item, e, value, 0, out.out()) == 0;
         }},
    };
    // The form node's functions that place what they make by a relation.
    for (int16_t relation : {int16_t(PLACE_LAST_CHILD), int16_t(PLACE_FIRST_CHILD)}) {
        const char *where = relation == PLACE_LAST_CHILD ? "last child" : "first child";
        out.push_back({"ZFLCreateNode", where, [relation](VQSObject item, VQSObject) {
                           Held node, made;
                           node.o = form_node(item);
                           return node &&
                                  ZFLCreateNode(node, relation, nullptr, "Ada", nullptr, "plainname", made.out()) == 0;
                       }});
        out.push_back({"ZFLDuplicate", where, [relation, source_of](VQSObject item, VQSObject other) {
                           Held node, label, source;
                           node.o = form_node(item);
                           label.o = source_of(other);
                           source.o = label ? form_node(label) : nullptr;
                           VQSObject copy = source && node ? ZFLDuplicate(source, node, relation, nullptr) : nullptr;
                           if (copy) VQSObject_ReleaseRef(copy);
                           return copy != nullptr;
                       }});
    }
    for (int16_t relation : {int16_t(PLACE_AFTER_NODE), int16_t(PLACE_BEFORE_NODE)}) {
        const char *where = relation == PLACE_AFTER_NODE ? "after the value" : "before the value";
        out.push_back({"ZFLCreateNode", where, [relation](VQSObject item, VQSObject) {
                           Held value, node, made;
                           value.o = value_or_first(item);
                           node.o = value ? form_node(value) : nullptr;
                           return node &&
                                  ZFLCreateNode(node, relation, nullptr, "Ada", nullptr, "plainname", made.out()) == 0;
                       }});
        out.push_back({"ZFLDuplicate", where, [relation](VQSObject item, VQSObject) {
                           Held value, node;
                           value.o = value_or_first(item);
                           node.o = value ? form_node(value) : nullptr;
                           VQSObject copy = node ? ZFLDuplicate(node, node, relation, "plainname") : nullptr;
                           if (copy) VQSObject_ReleaseRef(copy);
                           return copy != nullptr;
                       }});
    }
    // What a program appends beside the options: a comment, a processing instruction.
    out.push_back({"AppendChild", "a comment", [](VQSObject item, VQSObject) {
                       Held doc, made, out;
                       doc.o = document_of(item);
                       return doc && Document_CreateComment(doc, " added ", made.out()) == 0 && made &&
                              Node_AppendChild(item, made, out.out()) == 0;
                   }});
    out.push_back({"AppendChild", "a processing instruction", [](VQSObject item, VQSObject) {
                       Held doc, made, out;
                       doc.o = document_of(item);
                       return doc && Document_CreateProcessingInstruction(doc, "added", "here", made.out()) == 0 &&
                              made && Node_AppendChild(item, made, out.out()) == 0;
                   }});
    out.push_back({"ZFLSetLiteralByRef", "a new option", [](VQSObject item, VQSObject) {
                       Held node;
                       node.o = form_node(item);
                       return node && ZFLSetLiteralByRef(node, "plainname", 0, "Ada") == 0;
                   }});
    return out;
}

} // namespace signedchanges
