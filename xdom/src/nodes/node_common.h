// What the node classes share: the method convention (argument checks, cleared outs,
// string and node results, firing the queued events) and the way their method tables
// are filled from the generated slot layouts.
#pragma once

#include <cstdint>

#include <xercesc/dom/DOM.hpp>

#include "bridge/bridge.h"
#include "nodes/node_table.h"
#include "support/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom::nodes {

// Booleans crossing the object system: 0 true, -1 false.
inline constexpr int32_t kTrue = 0;
inline constexpr int32_t kFalse = -1;
inline int32_t to_bool(bool b) { return b ? kTrue : kFalse; }
// The DOM module's version of every node class.
inline constexpr uint32_t kNodeClassVersion = 0x01000300u;

// Stores a wide slot procedure in a table laid out with narrow slot types. The cast
// goes through the exact wide prototype, so a procedure that does not match its slot
// does not compile.
#define XDOM_SLOT(table, Iface, Method, fn)                                                                   \
    ((table).Method = reinterpret_cast<Iface##_##Method##_SlotA>(static_cast<Iface##_##Method##_SlotW>(fn)))

// A method table without slots, for interfaces that add no methods of their own.
struct EmptyTable {
    int32_t **kindHolder;
    int32_t slotCount;
    uint32_t version;
};

// A copy of a Xerces string for the caller (null for null); false after 108.
bool copy_string(const XMLCh *s, TBWChar **out, int32_t location);

// The wrapper of a Xerces node with one reference for the caller (null for null);
// 0 or the conversion's status after 118 at `location`.
TBStatus wrap(const xercesc::DOMNode *node, VQSObject *out, int32_t location);

// The Xerces node of a node object, its kind checked when a type is asked for; 0 or the
// conversion's status after 118 at `location` (107 for a node of the wrong kind).
template <class T = xercesc::DOMNode> TBStatus unwrap(VQSObject object, T **out, int32_t location) {
    TBStatus st = Xerces_ConvertToXercesAs<T>(object, out, location, false);
    if (st != 0) XDOM_CALL(location, st);
    return st;
}

// The object's own Xerces node, checked to be of the class's kind; null after an error
// record at `location`.
template <class T = xercesc::DOMNode> T *self(VQSObject object, int32_t location) {
    // A method's own object is a node wrapper: its record is in its level word. A node that
    // is gone or of another kind takes the full path below, which reports it.
    if (object)
        if (NodeRecord *rec = wrapper_record(object); rec && rec->node && document_alive(rec->life) &&
                                                      NodeKind<T>::accepts(static_cast<int16_t>(rec->node->getNodeType())))
            return static_cast<T *>(rec->node);
    T *node = nullptr;
    if (Xerces_ConvertToXercesAs<T>(object, &node, location, false) != 0 || !node) {
        XDOM_CALL(location, -1);
        return nullptr;
    }
    return node;
}

// The node table of a live wrapper record's document: the one the document's life names
// (no look-up), else the one found by the node; null when the document has none.
inline NodeTable *record_table(const NodeRecord *rec) {
    if (NodeTable *t = document_table(rec->life)) return t;
    return NodeTable::of(rec->node, false);
}

// The stored word (events/hub.h) of a method's own element, read from its node-table
// record: true when the object is the wrapper of a live element whose document has a
// table (the word is then 0 for an element without a record); false otherwise, and the
// caller takes its full path, which reports whatever is wrong.
inline bool own_element_word(VQSObject object, xercesc::DOMNode *&element, uint64_t &word,
                             NodeTable **tableOut = nullptr) {
    NodeRecord *rec = object ? wrapper_record(object) : nullptr;
    if (!rec || !rec->node || !document_alive(rec->life) ||
        rec->node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE)
        return false;
    NodeTable *table = record_table(rec);
    if (!table) return false;
    element = rec->node;
    word = table->word(element);
    if (tableOut) *tableOut = table;
    return true;
}

// Dispatches the events queued by a change of the node's document; 0, or -1 after 118
// (cause 0) at `location`. The change itself stays made.
TBStatus fire(xercesc::DOMNode *node, int32_t location);
// The same for the user-data notifications queued by cloning, importing and renaming.
TBStatus fire_user_data(xercesc::DOMNode *node, int32_t location);

// The document of a node: itself for a document, else its owner document.
xercesc::DOMDocument *document_of(xercesc::DOMNode *node);

// A procedure of the object's own method table at a level (null when the table lacks
// the slot), so that a class that overrides a method answers for it.
template <class SlotW> SlotW own_slot(VQSObject object, int32_t level, int32_t slot) {
    VEPV *v = object ? object->vepv : nullptr;
    if (!v || v->levelCount <= level) return nullptr;
    EPV *t = v->levels[level];
    if (!t || t->slotCount <= slot) return nullptr;
    return reinterpret_cast<SlotW>(t->slots[slot]);
}

// Reference counting of objects that carry the counted flag.
bool is_counted(VQSObject object);
TBStatus add_ref(VQSObject object);
void release(VQSObject object);

} // namespace tb::xdom::nodes

namespace tb::xdom::nodes {

// The common shapes of the node methods. Each checks the object and the out-parameter
// (107), clears the out-parameter, takes the object's Xerces node as `T` and runs `f`
// guarded, so no exception crosses the method.

// A string result: `f(node)` gives the Xerces string, copied for the caller.
template <class T = xercesc::DOMNode, class F>
int32_t get_string(VQSObject object, TBWChar **out, int32_t location, F f) {
    if (!object || !out) {
        XDOM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    T *node = self<T>(object, location);
    if (!node) return -1;
    return guarded(location, [&]() -> TBStatus { return copy_string(f(node), out, location) ? 0 : -1; });
}

// A node result: `f(node)` gives the Xerces node, wrapped for the caller.
template <class T = xercesc::DOMNode, class F>
int32_t get_node(VQSObject object, VQSObject *out, int32_t location, F f) {
    if (!object || !out) {
        XDOM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    T *node = self<T>(object, location);
    if (!node) return -1;
    return guarded(location, [&]() -> TBStatus { return wrap(f(node), out, location); });
}

// A node list result: `f(node)` gives the Xerces list, presented as a node list object
// (a live list follows later changes of the tree).
template <class T = xercesc::DOMNode, class F>
int32_t get_list(VQSObject object, VQSObject *out, int32_t location, F f) {
    if (!object || !out) {
        XDOM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    T *node = self<T>(object, location);
    if (!node) return -1;
    return guarded(location, [&]() -> TBStatus {
        TBStatus st = Xerces_ConvertNodeListToTamberly(f(node), out);
        if (st != 0) XDOM_CALL(location, st);
        return st;
    });
}

// A boolean result: -1 first, 0 when `f(node)` is true.
template <class T = xercesc::DOMNode, class F>
int32_t get_bool(VQSObject object, int32_t *out, int32_t location, F f) {
    if (!object || !out) {
        XDOM_INVALID(location);
        return -1;
    }
    *out = kFalse;
    T *node = self<T>(object, location);
    if (!node) return -1;
    return guarded(location, [&]() -> TBStatus {
        *out = to_bool(f(node));
        return 0;
    });
}

// A change: only the object is checked; `f(node)` makes the change, then the queued
// events are fired on the node.
template <class T = xercesc::DOMNode, class F> int32_t change(VQSObject object, int32_t location, F f) {
    if (!object) {
        XDOM_INVALID(location);
        return -1;
    }
    T *node = self<T>(object, location);
    if (!node) return -1;
    TBStatus st = guarded(location, [&]() -> TBStatus {
        f(node);
        return 0;
    });
    if (st != 0) return st;
    return fire(node, location);
}

} // namespace tb::xdom::nodes
