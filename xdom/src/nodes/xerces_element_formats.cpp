// The format options of XercesElement's form operations: a format option's tree told to
// an edit check's sink in one walk over the Xerces nodes, and the calls through which the
// edit checks read and mark an item's format value (tamberly/format_tree.h), each used only
// where the option's methods are this module's own.
#define XDOM_SOURCE "xdom/nodes/xerces_element_formats"

#include <atomic>
#include <cstdint>
#include <vector>

#include "Element_impl.h"
#include "Node_impl.h"
#include "events/event_system.h"
#include "forms/form_helpers.h"
#include "nodes/node_common.h"
#include "nodes/node_forms.h"
#include "nodes/node_table.h"
#include "nodes/xerces_element_forms_internal.h"
#include "nodes/xerces_node.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/xml_text.h"
#include "traversal/traversal.h"
#include "tamberly/cp_string.h"
#include "tamberly/format_tree.h"

using namespace xercesc;

namespace tb::xdom {
namespace nodes {

using namespace element_forms;

namespace {

// The procedures this module installs for the methods a format's reading asks, from its
// own tables (filled once as the classes fill theirs).
struct FormatReadSlots {
    Node_EPV node{};
    Element_EPV element{};
    FormatReadSlots() {
        fill_node_table(node);
        Element_InitTable(reinterpret_cast<EPV *>(&element), Element_VERSION);
        fill_element_form_slots(element);
    }
};

bool own_method(VQSObject object, int32_t level, int32_t slot, const void *ownTable) {
    return runs_own_procedure(object, level, slot, static_cast<const EPV *>(ownTable)->slots[slot]);
}

bool own_format_methods(VQSObject option) {
    static const FormatReadSlots own;
    const void *node = &own.node, *elementTable = &own.element;
    return own_method(option, Node_LEVEL, Node_Slot_GetFirstChildByType, node) &&
           own_method(option, Node_LEVEL, Node_Slot_GetNextSiblingByType, node) &&
           own_method(option, Node_LEVEL, Node_Slot_GetLocalName, node) &&
           own_method(option, Node_LEVEL, Node_Slot_GetPrefix, node) &&
           own_method(option, Node_LEVEL, Node_Slot_IsInXFDLNamespace, node) &&
           own_method(option, Element_LEVEL, Element_Slot_GetXFDLType, elementTable) &&
           own_method(option, Element_LEVEL, Element_Slot_GetXFDLValue, elementTable) &&
           own_method(option, Element_LEVEL, Element_Slot_GetXFDLAttribute, elementTable);
}

// One element as the sink is told it.
struct FormatTreeEntry {
    int32_t level;
    uint32_t type;
    TBWChar *value = nullptr; // Xerces_GetXFDLValue's copy
    const XMLCh *sid = nullptr, *localName = nullptr, *prefix = nullptr;
    bool inXfdl = false;
};

// The elements below `option` told to `sink`, where no element below it has an object of
// its own: `*read` 1, else 0 with nothing told.
void read_option_tree(DOMNode *option, NodeTable *table, TBFormatTreeSink sink, void *context, int32_t *read) {
    std::vector<FormatTreeEntry> entries;
    bool whole = false;
    try {
        // The elements below the option in document order, down to the deepest level read;
        // an element of type "other" is passed over with its subtree, one with an object of
        // its own leaves the reading to the methods.
        whole = true;
        auto visit = [&](auto &self, DOMNode *parent, int32_t level) -> void {
            for (DOMNode *c = parent->getFirstChild(); c && whole; c = c->getNextSibling()) {
                if (c->getNodeType() != DOMNode::ELEMENT_NODE) continue;
                if (linked_wrapper(c, table)) {
                    whole = false;
                    return;
                }
                int32_t type = known_type(table->word(c));
                if (type == 0 && VQS_XercesElement_GetXFDLType(c, &type) != 0) {
                    whole = false;
                    return;
                }
                if (type == kTypeOther) continue;
                FormatTreeEntry e;
                e.level = level;
                e.type = static_cast<uint32_t>(type);
                if (type == kTypePage || type == kTypeItem)
                    if (DOMAttr *a = xfdl_attribute(static_cast<DOMElement *>(c), u"sid")) e.sid = links::attr_value(a);
                e.localName = c->getLocalName();
                e.prefix = c->getPrefix();
                e.inXfdl = is_xfdl(c->getNamespaceURI());
                if (Xerces_GetXFDLValue(c, &e.value) != 0) {
                    whole = false;
                    return;
                }
                entries.push_back(e);
                if (level < TB_FORMAT_TREE_DEPTH) self(self, c, level + 1);
            }
        };
        visit(visit, option, 1);
    } catch (...) {
        whole = false; // the methods record what went wrong
    }
    if (whole) {
        *read = 1;
        for (const FormatTreeEntry &e : entries)
                sink(context, e.level, e.type, e.value, e.sid, e.localName, e.inXfdl ? 1 : 0, e.prefix);
    }
    for (FormatTreeEntry &e : entries) cp_freeW(e.value);
}

} // namespace

TBStatus read_format_tree(VQSObject option, TBFormatTreeSink sink, void *context, int32_t *read) {
    if (!read) return 0;
    *read = 0;
    if (!option || !sink || !own_format_methods(option)) return 0;
    NodeRecord *rec = wrapper_record(option);
    if (!rec || !rec->node || !document_alive(rec->life) || rec->node->getNodeType() != DOMNode::ELEMENT_NODE)
        return 0;
    if (NodeTable *table = record_table(rec)) read_option_tree(rec->node, table, sink, context, read);
    return 0;
}

namespace {

// Whether the object is the wrapper of a live node, `n` that node and `table` its document's
// table (made when missing and `create` is set; null when none could be).
bool number_node(VQSObject node, DOMNode *&n, NodeTable *&table, bool create) {
    NodeRecord *rec = node ? find_node_record(node) : nullptr;
    if (!rec || !rec->node || !document_alive(rec->life)) return false;
    n = rec->node;
    table = record_table(rec);
    if (!table && create) {
        try {
            table = NodeTable::of(n, true);
        } catch (...) {
            table = nullptr; // out of memory
        }
    }
    return true;
}

TBStatus read_format_value(VQSObject item, intptr_t watch, TBWChar **text, int32_t *read) {
    if (!text || !read) return 0;
    *text = nullptr;
    *read = 0;
    static const FormatReadSlots own;
    if (!item || !own_method(item, Element_LEVEL, Element_Slot_GetSingleByReference, &own.element) ||
        !own_method(item, Element_LEVEL, Element_Slot_GetXFDLValue, &own.element))
        return 0;
    NodeRecord *rec = wrapper_record(item);
    if (!rec || !rec->node || !document_alive(rec->life) || rec->node->getNodeType() != DOMNode::ELEMENT_NODE)
        return 0;
    NodeTable *table = record_table(rec);
    auto *e = static_cast<DOMElement *>(rec->node);
    // The method would deliver what waits before it answers.
    DocumentEventSystem *events = event_system_of(nodes::document_of(e), false);
    if (!table || (events && events->has_queued_events())) return 0;
    std::vector<DOMNode *> found;
    bool noItem = false;
    // A failure is the method's own, with its error records.
    if (TBStatus st = resolve_simple(e, u"value", 0, item, true, &found, &noItem, kLocSingleByReference); st != 0)
        return st;
    if (found.empty()) return 0;
    DOMNode *value = found.front();
    if (value->getNodeType() != DOMNode::ELEMENT_NODE || linked_wrapper(value, table)) return 0;
    TBWChar *copy = nullptr;
    if (Xerces_GetXFDLValue(value, &copy) != 0) return 0;
    try {
        table->set_number(value, TB_FORMAT_VALUE_WATCH, watch);
    } catch (...) {
        cp_freeW(copy);
        return 0;
    }
    *text = copy;
    *read = 1;
    return 0;
}

// Where the records' walk reaches a format option and its parent wraps it. The locations
// are those of the methods whose work these calls do.
constexpr int32_t kLocWalkerNextNode = 3218;
constexpr int32_t kLocGetParentNode = 2406;
constexpr int32_t kLocGetFirstChildByType = 6246;

// The one child of `item` that the format filter accepts (`accepted`, when given, is one it
// accepted); null when it has none or more. The filter accepts only elements named
// "format", so only those are asked.
DOMNode *sole_format_option(DOMNode *item, const DOMNode *accepted = nullptr) {
    constexpr std::u16string_view kFormat = u"format";
    DOMNode *found = nullptr;
    for (DOMNode *c = item->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() != DOMNode::ELEMENT_NODE) continue;
        const XMLCh *name = c->getLocalName();
        if (!name) name = c->getNodeName();
        if (!name || std::u16string_view(name) != kFormat) continue;
        if (c != accepted && !XercesDocumentTraversal_IsFormatOption(c)) continue;
        if (found) return nullptr;
        found = c;
    }
    return found;
}

TBStatus next_format_option(VQSObject walker, VQSObject *item, VQSObject *option, int32_t *stepped) {
    if (!item || !option || !stepped) return 0;
    *item = *option = nullptr;
    *stepped = 0;
    DOMNode *next = nullptr;
    const int32_t step = XercesDocumentTraversal_NextFormatOption(walker, &next);
    if (step == 0) return 0;
    *stepped = 1;
    if (step < 0) return -1;
    if (!next) return 0;
    static const FormatReadSlots own;
    DOMNode *parent = nullptr;
    try {
        // The item answers for its option where the option has no object of its own (no
        // procedure was installed on one) and is its item's one format option.
        DOMNode *up = next->getParentNode();
        NodeTable *table = up ? NodeTable::of(up, false) : nullptr;
        if (up && up->getNodeType() == DOMNode::ELEMENT_NODE && table && !linked_wrapper(next, table) &&
            sole_format_option(up, next) == next)
            parent = up;
    } catch (...) {
        parent = nullptr; // the methods record what went wrong
    }
    if (parent) {
        if (TBStatus st = wrap(parent, item, kLocGetParentNode); st != 0) return st;
        // The option's object, made, would ask the item's class's procedures.
        if (own_method(*item, Node_LEVEL, Node_Slot_GetParentNode, &own.node)) return 0;
        release(*item);
        *item = nullptr;
    }
    return wrap(next, option, kLocWalkerNextNode);
}

// The live element of a wrapper and its document's table; false for anything else.
bool element_and_table(VQSObject object, DOMNode *&element, NodeTable *&table) {
    NodeRecord *rec = object ? wrapper_record(object) : nullptr;
    if (!rec || !rec->node || !document_alive(rec->life) || rec->node->getNodeType() != DOMNode::ELEMENT_NODE)
        return false;
    element = rec->node;
    table = record_table(rec);
    return table != nullptr;
}

TBStatus read_item_format(VQSObject item, TBFormatTreeSink sink, void *context, int32_t *read) {
    if (!read) return 0;
    *read = 0;
    DOMNode *e = nullptr;
    NodeTable *table = nullptr;
    if (!item || !sink || !own_format_methods(item) || !element_and_table(item, e, table)) return 0;
    DOMNode *option = nullptr;
    try {
        option = sole_format_option(e);
    } catch (...) {
        return 0;
    }
    if (option && !linked_wrapper(option, table)) read_option_tree(option, table, sink, context, read);
    return 0;
}

TBStatus item_format_option(VQSObject item, VQSObject *option) {
    if (!option) return 0;
    *option = nullptr;
    DOMNode *e = nullptr;
    NodeTable *table = nullptr;
    if (!element_and_table(item, e, table)) return 0;
    DOMNode *found = nullptr;
    try {
        found = sole_format_option(e);
    } catch (...) {
        return 0;
    }
    return found ? wrap(found, option, kLocGetFirstChildByType) : 0;
}

int32_t set_format_heard(VQSObject walker, VQSObject item) {
    DOMNode *at = XercesDocumentTraversal_FormatWalkPosition(walker);
    DOMNode *e = nullptr;
    NodeTable *table = nullptr;
    if (!at || !element_and_table(item, e, table)) return 0;
    // The walk's option, if it is still one of the item's children (its address is only
    // compared: a node taken out may be gone).
    for (DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling()) {
        if (c != at) continue;
        try {
            table->set_number(c, TB_FORMAT_HEARD, 1);
        } catch (...) {
            return -1; // out of memory: nothing changed
        }
        return 1;
    }
    return 0;
}

bool number_kind(int32_t kind) { return kind >= 0 && kind < NodeTable::kNumberKinds; }

// A node of a document without a table has no numbers.
int32_t format_number(VQSObject node, int32_t kind, intptr_t *number) {
    if (!number) return 0;
    *number = 0;
    DOMNode *n = nullptr;
    NodeTable *table = nullptr;
    if (!number_kind(kind) || !number_node(node, n, table, false)) return 0;
    if (table) *number = table->number(n, kind);
    return 1;
}

int32_t set_format_number(VQSObject node, int32_t kind, intptr_t number) {
    DOMNode *n = nullptr;
    NodeTable *table = nullptr;
    if (!number_kind(kind) || !number_node(node, n, table, number != 0)) return 0;
    if (!table) return number != 0 ? -1 : 1; // no table could be made; none to clear
    try {
        table->set_number(n, kind, number);
    } catch (...) {
        return -1; // out of memory: nothing changed
    }
    return 1;
}

// The end of a node's wrapper, watched from its record.
int32_t watch_format_end(VQSObject node, TBNodeEndProc ended, void *context) {
    DOMNode *n = nullptr;
    NodeTable *table = nullptr;
    if (!number_node(node, n, table, false)) return 0;
    return watch_wrapper_end(node, ended, context);
}

// A number kept as a live node's user data without its typed value.
int32_t format_number_data(VQSObject node, const TBWChar *key, int32_t *number, int32_t *held) {
    if (!number || !held) return 0;
    *number = 0;
    *held = 0;
    DOMNode *n = nullptr;
    NodeTable *table = nullptr;
    return number_node(node, n, table, false) ? number_data(node, key, number, held) : 0;
}

int32_t set_format_number_data(VQSObject node, const TBWChar *key, int32_t number) {
    DOMNode *n = nullptr;
    NodeTable *table = nullptr;
    return number_node(node, n, table, false) ? set_number_data(node, key, number) : 0;
}

} // namespace

const TBFormatValueCalls *format_value_calls() {
    static const TBFormatValueCalls calls{&read_format_value, &format_number,      &set_format_number,
                                          &next_format_option, &read_item_format, &item_format_option,
                                          &set_format_heard,   &watch_format_end, &format_number_data,
                                          &set_format_number_data};
    return &calls;
}

} // namespace nodes
} // namespace tb::xdom
