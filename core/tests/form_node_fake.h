// Form nodes made by hand for the core's form-node functions: a tree of nodes whose
// method table (one, shared by every node) answers children, next siblings, the top node,
// narrow literals, a dereference by identifier and properties, as a form-node module
// would. The API library's form-node C functions reach them through the table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formNodeP_impl.h"
#include "capiruntime/frame/seam.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace formnodefake {

struct Node;

// The shared method tables: the root (level 0), an empty level 1 and the form-node level.
struct Tables {
    struct Table {
        tb::frame::KindCell **kindHolder;
        int32_t slotCount;
        uint32_t version;
        VQSProc slots[128];
    };
    struct Set {
        int32_t levelCount;
        char *className;
        EPV *levels[3];
    };
    tb::frame::KindCell *kinds[3] = {};
    Table tables[3] = {};
    Set set{};
    Tables();
};

// One node: the object header the frame reads, then the node's own data.
struct Node {
    struct Header {
        VQSInstanceRecord *instance;
        VEPV *vepv;
        uint16_t flags;
        uintptr_t words[3];
    } header{};
    std::string identifier;
    std::string literal;
    bool hasLiteral = true;
    std::string mimeType = "application/vnd.xfdl";
    Node *parent = nullptr;
    std::vector<Node *> children;
    // Properties by (string key, numeric key); each holds a reference.
    std::map<std::pair<uint32_t, uint32_t>, VQSObject> properties;
    int16_t propertyStatus = 0; // what the property read answers instead (0: its own answer)

    VQSObject obj() { return reinterpret_cast<VQSObject>(&header); }
    // The node whose header the object is (kept in the header's word of the node level).
    static Node *of(VQSObject o) { return reinterpret_cast<Node *>(reinterpret_cast<Header *>(o)->words[2]); }
    ~Node() {
        for (auto &[key, value] : properties) VQSObject_ReleaseRef(value);
    }
};

inline Tables &tables() {
    static Tables t;
    return t;
}

// A tree owned by the test: nodes are made under a parent (null for the top node).
class Tree {
  public:
    Node *add(Node *parent, std::string identifier, std::string literal = {}) {
        nodes_.push_back(std::make_unique<Node>());
        Node *n = nodes_.back().get();
        n->header.vepv = reinterpret_cast<VEPV *>(&tables().set);
        n->header.words[2] = reinterpret_cast<uintptr_t>(n);
        n->identifier = std::move(identifier);
        n->literal = std::move(literal);
        n->parent = parent;
        if (parent) parent->children.push_back(n);
        return n;
    }
    // Lets go of every node (and the values they hold) while the object system still runs.
    void clear() { nodes_.clear(); }

  private:
    std::vector<std::unique_ptr<Node>> nodes_;
};

// ---- the form-node methods ----

inline VQSObject get_children(VQSObject o) {
    Node *n = Node::of(o);
    return n->children.empty() ? nullptr : n->children.front()->obj();
}
inline VQSObject get_next(VQSObject o) {
    Node *n = Node::of(o);
    if (!n->parent) return nullptr;
    auto &siblings = n->parent->children;
    for (size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i] == n) return siblings[i + 1]->obj();
    return nullptr;
}
inline VQSObject get_top_node(VQSObject o) {
    Node *n = Node::of(o);
    while (n->parent) n = n->parent;
    return n->identifier == "<no form>" ? nullptr : n->obj();
}
inline int32_t get_literal(VQSObject o, char **literal) {
    Node *n = Node::of(o);
    *literal = n->hasLiteral ? n->literal.data() : nullptr;
    return 0;
}
// A child found by a code alone (no reference): the one whose identifier is "#" and the
// code in hexadecimal ("#2006").
inline Node *child_by_code(VQSObject o, int16_t code) {
    char id[16];
    std::snprintf(id, sizeof id, "#%x", static_cast<unsigned>(static_cast<uint16_t>(code)));
    for (Node *c : Node::of(o)->children)
        if (c->identifier == id) return c;
    return nullptr;
}
// Finds a descendant by identifier, or a child by code alone; "fail" registers nothing and
// finds nothing.
inline VQSObject dereference(VQSObject o, const char *reference, int16_t code, uint32_t) {
    if (!reference && code) {
        Node *c = child_by_code(o, code);
        return c ? c->obj() : nullptr;
    }
    std::vector<Node *> todo{Node::of(o)};
    while (!todo.empty()) {
        Node *n = todo.back();
        todo.pop_back();
        if (reference && n->identifier == reference) return n->obj();
        for (Node *c : n->children) todo.push_back(c);
    }
    return nullptr;
}
// The literal (kept by the node) of the child found by code alone.
inline int32_t get_literal_by_ref(VQSObject o, const char *reference, int16_t code, char **literal) {
    *literal = nullptr;
    Node *c = reference ? nullptr : child_by_code(o, code);
    if (!c) return 150;
    *literal = c->literal.data();
    return 0;
}
inline int32_t set_property(VQSObject o, uint32_t a, uint32_t b, VQSObject value) {
    Node *n = Node::of(o);
    if (n->propertyStatus) return n->propertyStatus;
    VQSObject_AddRef(value);
    auto [it, fresh] = n->properties.emplace(std::make_pair(a, b), value);
    if (!fresh) {
        VQSObject_ReleaseRef(it->second);
        it->second = value;
    }
    return 0;
}
// The node keeps the value: the caller gets it without a reference of its own.
inline int16_t get_property(VQSObject o, uint32_t a, uint32_t b, VQSObject *value) {
    Node *n = Node::of(o);
    *value = nullptr;
    if (n->propertyStatus) return n->propertyStatus;
    auto it = n->properties.find({a, b});
    if (it == n->properties.end()) return 150;
    *value = it->second;
    return 0;
}

// A new string of the MIME type the node's form was read with.
inline int32_t get_read_mime_type(VQSObject o, char **mime) {
    *mime = nullptr;
    cp_replaceA(mime, Node::of(o)->mimeType.c_str());
    return 0;
}

inline Tables::Tables() {
    for (int i = 0; i < 3; ++i) {
        tables[i].kindHolder = &kinds[i];
        tables[i].slotCount = 128;
        tables[i].version = i == 0 ? VQS_ROOT_VERSION : 0x01030300u;
        set.levels[i] = reinterpret_cast<EPV *>(&tables[i]);
    }
    set.levelCount = 3;
    VQSProc *s = tables[2].slots;
    s[formNodeP_Slot_ZFLGetChildren] = reinterpret_cast<VQSProc>(&get_children);
    s[formNodeP_Slot_ZFLGetNext] = reinterpret_cast<VQSProc>(&get_next);
    s[formNodeP_Slot_ZFLGetTopNode] = reinterpret_cast<VQSProc>(&get_top_node);
    s[formNodeP_Slot_ZFLGetLiteral] = reinterpret_cast<VQSProc>(&get_literal);
    s[formNodeP_Slot_ZFLDereference] = reinterpret_cast<VQSProc>(&dereference);
    s[formNodeP_Slot_ZFLGetLiteralByRef] = reinterpret_cast<VQSProc>(&get_literal_by_ref);
    s[formNodeP_Slot_ZFLSetProperty] = reinterpret_cast<VQSProc>(&set_property);
    s[formNodeP_Slot_ZFLGetProperty] = reinterpret_cast<VQSProc>(&get_property);
    s[formNodeP_Slot_ZFLGetReadMIMEType] = reinterpret_cast<VQSProc>(&get_read_mime_type);
}

} // namespace formnodefake
