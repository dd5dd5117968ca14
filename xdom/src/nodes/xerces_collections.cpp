// XercesNamedNodeMap and XercesNodeList: views over a Xerces-C named node map (the
// attributes of an element, the entities or notations of a document type) and node list
// (children, by-name searches). They ask their Xerces collection on every call, so they
// show later changes of the tree.
#define XDOM_SOURCE "xdom/nodes/xerces_collections"

#include <cstdlib>

#include "NamedNodeMap_impl.h"
#include "NodeList_impl.h"
#include "bridge/instance_data.h"
#include "events/mutation.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "nodes/xerces_node.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

// Location values for the list and map methods. The creation and destruction callbacks have their
// own, so a failure in a wrapper's life cycle can be told from one in a method call.
enum : int32_t {
    kLocListRegister = 2610,
    kLocListCreation = 2611,
    kLocListDestruction = 2612,
    kLocListItem = 2614,
    kLocListGetLength = 2615,
    kLocMapRegister = 2619,
    kLocMapCreation = 2620,
    kLocMapDestruction = 2621,
    kLocMapGetNamedItem = 2623,
    kLocMapSetNamedItem = 2624,
    kLocMapRemoveNamedItem = 2625,
    kLocMapItem = 2626,
    kLocMapGetLength = 2627,
    kLocMapGetNamedItemNS = 2628,
    kLocMapSetNamedItemNS = 2629,
    kLocMapRemoveNamedItemNS = 2630,
};

// ---- named node maps ----

NamedNodeMapRecord *map_record(VQSObject o, int32_t location) {
    return get_record<NamedNodeMapRecord>(o, kNamedNodeMapClass, location);
}

// The shape of the map methods: object and out checked, out cleared, the record read,
// `f(record)` run guarded.
template <class Out, class F> int32_t map_method(VQSObject o, Out *out, Out cleared, int32_t location, F f) {
    if (!o || !out) {
        XDOM_INVALID(location);
        return -1;
    }
    *out = cleared;
    NamedNodeMapRecord *rec = map_record(o, location);
    if (!rec) return -1;
    return guarded(location, [&]() -> TBStatus { return f(rec); });
}

int32_t map_get_named_item(VQSObject o, const TBWChar *name, VQSObject *out) {
    return map_method(o, out, VQSObject{}, kLocMapGetNamedItem, [&](NamedNodeMapRecord *r) {
        // A name that is not in the map makes Xerces-C answer null, which is passed to wrap with
        // `out` already cleared.
        return nodes::wrap(r->map->getNamedItem(name), out, kLocMapGetNamedItem);
    });
}
// Not offered: clears the result and reports so without looking at the object. Attributes are set
// through map_set_named_item_ns; removal by plain name below is refused in the same way.
int32_t map_set_named_item(VQSObject, VQSObject, VQSObject *out) {
    if (out) *out = nullptr;
    XDOM_UNIMPLEMENTED(kLocMapSetNamedItem);
    return -1;
}
int32_t map_remove_named_item(VQSObject, const TBWChar *, VQSObject *out) {
    if (out) *out = nullptr;
    XDOM_UNIMPLEMENTED(kLocMapRemoveNamedItem);
    return -1;
}
// The index is unsigned, so there is no sign to test as in list_item. An index at or past the
// length gets null from Xerces-C.
int32_t map_item(VQSObject o, uint32_t index, VQSObject *out) {
    return map_method(o, out, VQSObject{}, kLocMapItem,
                      [&](NamedNodeMapRecord *r) { return nodes::wrap(r->map->item(index), out, kLocMapItem); });
}
int32_t map_get_length(VQSObject o, uint32_t *out) {
    return map_method(o, out, uint32_t{0}, kLocMapGetLength, [&](NamedNodeMapRecord *r) -> TBStatus {
        *out = static_cast<uint32_t>(r->map->getLength());
        return 0;
    });
}
int32_t map_get_named_item_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *localName, VQSObject *out) {
    return map_method(o, out, VQSObject{}, kLocMapGetNamedItemNS, [&](NamedNodeMapRecord *r) {
        return nodes::wrap(r->map->getNamedItemNS(namespaceURI, localName), out, kLocMapGetNamedItemNS);
    });
}

// The element whose attributes the map holds; null for the entity and notation maps of a
// document type, which cannot be changed.
DOMElement *owner_element(NamedNodeMapRecord *r, int32_t location) {
    DOMNode *owner = nullptr;
    if (r->owner && wrapped_node(r->owner, &owner) != 0) XDOM_CALL(location, -1);
    return owner && owner->getNodeType() == DOMNode::ELEMENT_NODE ? static_cast<DOMElement *>(owner) : nullptr;
}

// Call it inside a guarded step, as both callers do. It does not return, so the lines after the
// check may rely on a valid element.
[[noreturn]] void refuse_read_only() {
    throw DOMException(DOMException::NO_MODIFICATION_ALLOWED_ERR, 0, XMLPlatformUtils::fgMemoryManager);
}

// Changes through the map fire the queued events on its owner node.
TBStatus fire_owner(NamedNodeMapRecord *r, int32_t location) {
    DOMNode *owner = nullptr;
    if (!r->owner || wrapped_node(r->owner, &owner) != 0 || !owner) {
        XDOM_CALL(location, 0);
        return -1;
    }
    return nodes::fire(owner, location);
}

// The result is optional here, unlike in map_remove_named_item_ns: a caller with no interest in
// the replaced attribute may pass null. `out` is cleared before the argument check, so it is
// defined on each error path.
int32_t map_set_named_item_ns(VQSObject o, VQSObject node, VQSObject *out) {
    if (out) *out = nullptr;
    if (!o || !node) {
        XDOM_INVALID(kLocMapSetNamedItemNS);
        return -1;
    }
    NamedNodeMapRecord *rec = map_record(o, kLocMapSetNamedItemNS);
    if (!rec) return -1;
    DOMNode *n = nullptr;
    TBStatus st = nodes::unwrap(node, &n, kLocMapSetNamedItemNS);
    if (st != 0) return st;
    DOMNode *replaced = nullptr;
    st = guarded(kLocMapSetNamedItemNS, [&]() -> TBStatus {
        // The map is tested before the node: an unsuitable node offered to an entity map is
        // refused for the read-only map, not for its type.
        DOMElement *e = owner_element(rec, kLocMapSetNamedItemNS);
        if (!e) refuse_read_only();
        // This test is what makes the cast below valid; a static_cast would turn another kind of
        // node into a DOMAttr without complaint.
        if (n->getNodeType() != DOMNode::ATTRIBUTE_NODE)
            throw DOMException(DOMException::HIERARCHY_REQUEST_ERR, 0, XMLPlatformUtils::fgMemoryManager);
        // Gives the attribute that had the same namespace and local name before, or null if the
        // name is new.
        replaced = mutate::set_attribute_node_ns(e, static_cast<DOMAttr *>(n));
        return 0;
    });
    if (st != 0) return st;
    if (out) {
        st = guarded(kLocMapSetNamedItemNS,
                     [&]() -> TBStatus { return nodes::wrap(replaced, out, kLocMapSetNamedItemNS); });
        if (st != 0) return st;
    }
    // Events come last, once the change is made and the result handed over.
    return fire_owner(rec, kLocMapSetNamedItemNS);
}

int32_t map_remove_named_item_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *localName,
                                 VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocMapRemoveNamedItemNS);
        return -1;
    }
    *out = nullptr;
    NamedNodeMapRecord *rec = map_record(o, kLocMapRemoveNamedItemNS);
    if (!rec) return -1;
    DOMNode *removed = nullptr;
    TBStatus st = guarded(kLocMapRemoveNamedItemNS, [&]() -> TBStatus {
        DOMElement *e = owner_element(rec, kLocMapRemoveNamedItemNS);
        if (!e) refuse_read_only();
        // Looked up first so that a missing attribute ends as NOT_FOUND_ERR before anything is
        // changed. The cast to DOMAttr holds because the owner is known to be an element, whose
        // map contains attributes.
        DOMNode *found = rec->map->getNamedItemNS(namespaceURI, localName);
        if (!found) throw DOMException(DOMException::NOT_FOUND_ERR, 0, XMLPlatformUtils::fgMemoryManager);
        removed = mutate::remove_attribute_node(e, static_cast<DOMAttr *>(found));
        return nodes::wrap(removed, out, kLocMapRemoveNamedItemNS);
    });
    if (st != 0) return st;
    return fire_owner(rec, kLocMapRemoveNamedItemNS);
}

TBStatus map_on_creation(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocMapCreation);
        return -1;
    }
    return create_record<NamedNodeMapRecord>(o, kNamedNodeMapClass, kLocMapCreation);
}

TBStatus map_on_destruction(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocMapDestruction);
        return -1;
    }
    TBStatus st = 0;
    // A null record does not by itself mean failure; `st` tells which case it is, and it is
    // returned as it stands.
    NamedNodeMapRecord *rec = record_for_deletion<NamedNodeMapRecord>(o, kNamedNodeMapClass, kLocMapDestruction, &st);
    if (!rec) return st;
    // The owner's wrapper is released while the record can still be read. The Xerces map is left
    // alone, since it belongs to its tree.
    nodes::release(rec->owner);
    // Plain free runs no destructor, so the record must stay simple data: a member that cleans up
    // after itself would leak here.
    std::free(rec);
    return 0;
}

// ---- node lists ----

NodeListRecord *list_record(VQSObject o, int32_t location) {
    return get_record<NodeListRecord>(o, kNodeListClass, location);
}

// The signed index is tested before the cast to the unsigned XMLSize_t, and a negative one is a
// success with no node. For a list of three, -1 and 3 both give no node with status 0.
int32_t list_item(VQSObject o, int32_t index, VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocListItem);
        return -1;
    }
    *out = nullptr;
    NodeListRecord *rec = list_record(o, kLocListItem);
    if (!rec) return -1;
    if (index < 0) return 0; // outside the list: no node
    return guarded(kLocListItem,
                   [&]() -> TBStatus { return nodes::wrap(rec->list->item(static_cast<XMLSize_t>(index)), out, kLocListItem); });
}

// The length can change between two calls. A loop that counts up while removing nodes skips some:
// once item 0 of three is gone, the former item 1 is item 0 and the length is 2.
int32_t list_get_length(VQSObject o, int32_t *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocListGetLength);
        return -1;
    }
    *out = 0;
    NodeListRecord *rec = list_record(o, kLocListGetLength);
    if (!rec) return -1;
    return guarded(kLocListGetLength, [&]() -> TBStatus {
        *out = static_cast<int32_t>(rec->list->getLength());
        return 0;
    });
}

// The Xerces list belongs to its document: there is nothing to count.
int32_t list_set_ref_counting_state(VQSObject, int32_t) { return 0; }

TBStatus list_on_creation(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocListCreation);
        return -1;
    }
    return create_record<NodeListRecord>(o, kNodeListClass, kLocListCreation);
}

TBStatus list_on_destruction(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocListDestruction);
        return -1;
    }
    TBStatus st = 0;
    // Needs no branch for a missing record, because free accepts null. There is no owner to
    // release as there is for the maps.
    std::free(record_for_deletion<NodeListRecord>(o, kNodeListClass, kLocListDestruction, &st));
    return st;
}

// One level, so there is no base class to take slots from: each method of the interface comes from
// the given table. Both callbacks have the same type, so swapping them would compile and go
// unnoticed.
TBStatus register_collection(ClassGuard &guard, const char16_t *name, const char16_t *interfaceName,
                             int32_t location, EPV *table, VQSDeleteListenerProc creation,
                             VQSDeleteListenerProc destruction) {
    return register_one_level_class(name, interfaceName, table, location, creation,
                                    destruction, guard);
}

} // namespace

TBStatus VQS_XercesNamedNodeMap_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::NamedNodeMap);
    if (registered(guard)) return 0;
    // Static, since the registered class is given its address. It is filled after the guard check,
    // so a second call leaves it untouched.
    static NamedNodeMap_EPV t{};
    NamedNodeMap_InitTable(reinterpret_cast<EPV *>(&t), NamedNodeMap_VERSION);
    XDOM_SLOT(t, NamedNodeMap, GetNamedItem, &map_get_named_item);
    XDOM_SLOT(t, NamedNodeMap, SetNamedItem, &map_set_named_item);
    XDOM_SLOT(t, NamedNodeMap, RemoveNamedItem, &map_remove_named_item);
    XDOM_SLOT(t, NamedNodeMap, Item, &map_item);
    XDOM_SLOT(t, NamedNodeMap, GetLength, &map_get_length);
    XDOM_SLOT(t, NamedNodeMap, GetNamedItemNS, &map_get_named_item_ns);
    XDOM_SLOT(t, NamedNodeMap, SetNamedItemNS, &map_set_named_item_ns);
    XDOM_SLOT(t, NamedNodeMap, RemoveNamedItemNS, &map_remove_named_item_ns);
    return register_collection(guard, kNamedNodeMapClass, u"com.Tamberly.dom.NamedNodeMap", kLocMapRegister,
                               reinterpret_cast<EPV *>(&t), &map_on_creation, &map_on_destruction);
}

TBStatus VQS_XercesNodeList_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::NodeList);
    if (registered(guard)) return 0;
    static NodeList_EPV t{};
    NodeList_InitTable(reinterpret_cast<EPV *>(&t), NodeList_VERSION);
    XDOM_SLOT(t, NodeList, Item, &list_item);
    XDOM_SLOT(t, NodeList, GetLength, &list_get_length);
    // Set although it does nothing, so that a caller gets success instead of meeting an unset
    // slot.
    XDOM_SLOT(t, NodeList, SetRefCountingState, &list_set_ref_counting_state);
    return register_collection(guard, kNodeListClass, u"com.Tamberly.dom.NodeList", kLocListRegister,
                               reinterpret_cast<EPV *>(&t), &list_on_creation, &list_on_destruction);
}

} // namespace tb::xdom
