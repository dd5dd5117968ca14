// The class XercesElement: the W3C element operations (slots 0 to 19 of the Element
// table) over a Xerces-C element; the form operations (slots 20 to 44) are filled from
// xerces_element_forms.cpp.
#define XDOM_SOURCE "xdom/nodes/xerces_element"

#include <string>

#include "Attr_impl.h"
#include "Element_impl.h"
#include "events/mutation.h"
#include "forms/name_rule.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "nodes/xerces_node.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

using nodes::get_bool;
using nodes::get_node;
using nodes::get_string;

enum : int32_t {
    kLocRegister = 2549,
    kLocGetTagName = 2593,
    kLocGetAttribute = 2594,
    kLocSetAttribute = 2595,
    kLocRemoveAttribute = 2596,
    kLocGetAttributeNode = 2597,
    kLocSetAttributeNode = 2598,
    kLocRemoveAttributeNode = 2599,
    kLocGetElementsByTagName = 2600,
    kLocGetAttributeNS = 2601,
    kLocSetAttributeNS = 2602,
    kLocRemoveAttributeNS = 2603,
    kLocGetAttributeNodeNS = 2604,
    kLocSetAttributeNodeNS = 2605,
    kLocGetElementsByTagNameNS = 2606,
    kLocHasAttribute = 2607,
    kLocHasAttributeNS = 2608,
};


int32_t get_tag_name(VQSObject o, TBWChar **out) {
    return get_string<DOMElement>(o, out, kLocGetTagName, [](DOMElement *e) { return e->getTagName(); });
}

int32_t get_attribute(VQSObject o, const TBWChar *name, TBWChar **out) {
    if (!XDOM_GIVEN(kLocGetAttribute, {name})) return -1;
    // An absent attribute reads as the empty string, as in the DOM.
    return get_string<DOMElement>(o, out, kLocGetAttribute, [&](DOMElement *e) { return e->getAttribute(name); });
}

// The methods the class declares without implementing them refuse whatever they get.
int32_t set_attribute(VQSObject, const TBWChar *, const TBWChar *) {
    XDOM_UNIMPLEMENTED(kLocSetAttribute);
    return -1;
}
int32_t set_attribute_node(VQSObject, VQSObject, VQSObject *out) {
    if (out) *out = nullptr;
    XDOM_UNIMPLEMENTED(kLocSetAttributeNode);
    return -1;
}
int32_t get_elements_by_tag_name(VQSObject, const TBWChar *, VQSObject *out) {
    if (out) *out = nullptr;
    XDOM_UNIMPLEMENTED(kLocGetElementsByTagName);
    return -1;
}

// Removes the attribute that `find` gives, when there is one (an absent attribute is no
// error); fires in every case.
template <class F> int32_t remove_found(VQSObject o, int32_t location, F find) {
    return nodes::change<DOMElement>(o, location, [&](DOMElement *e) {
        if (DOMAttr *a = find(e)) mutate::remove_attribute_node(e, a);
    });
}

int32_t remove_attribute(VQSObject o, const TBWChar *name) {
    if (!XDOM_GIVEN(kLocRemoveAttribute, {o, name})) return -1;
    return remove_found(o, kLocRemoveAttribute, [&](DOMElement *e) { return e->getAttributeNode(name); });
}

int32_t get_attribute_node(VQSObject o, const TBWChar *name, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocGetAttributeNode, {name})) return -1;
    return get_node<DOMElement>(o, out, kLocGetAttributeNode,
                                [&](DOMElement *e) { return e->getAttributeNode(name); });
}

// The two attribute-node changes: the attribute object (checked to be an attribute) and
// the optional out-parameter for the attribute the change gives back.
template <class F> int32_t attribute_node_change(VQSObject o, VQSObject attr, VQSObject *out, int32_t location, F f) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(location, {o, attr})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, location);
    if (!e) return -1;
    DOMAttr *a = nullptr;
    TBStatus st = nodes::unwrap<DOMAttr>(attr, &a, location);
    if (st != 0) return st;
    DOMAttr *result = nullptr;
    st = guarded(location, [&]() -> TBStatus {
        result = f(e, a);
        return 0;
    });
    if (st != 0) return st;
    if (out) {
        st = guarded(location, [&]() -> TBStatus { return nodes::wrap(result, out, location); });
        if (st != 0) return st;
    }
    return nodes::fire(e, location);
}

int32_t remove_attribute_node(VQSObject o, VQSObject attr, VQSObject *out) {
    return attribute_node_change(o, attr, out, kLocRemoveAttributeNode,
                                 [](DOMElement *e, DOMAttr *a) { return mutate::remove_attribute_node(e, a); });
}
int32_t set_attribute_node_ns(VQSObject o, VQSObject attr, VQSObject *out) {
    return attribute_node_change(o, attr, out, kLocSetAttributeNodeNS,
                                 [](DOMElement *e, DOMAttr *a) { return mutate::set_attribute_node_ns(e, a); });
}

int32_t get_attribute_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *localName, TBWChar **out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocGetAttributeNS, {localName})) return -1;
    return get_string<DOMElement>(o, out, kLocGetAttributeNS,
                                  [&](DOMElement *e) { return e->getAttributeNS(namespaceURI, localName); });
}

// An existing attribute of that namespace and local name keeps its prefix and gets the
// value through its own SetValue (so its class raises the attribute event); otherwise
// the attribute is created.
int32_t set_attribute_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *qualifiedName,
                         const TBWChar *value) {
    if (!XDOM_GIVEN(kLocSetAttributeNS, {o, qualifiedName})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocSetAttributeNS);
    if (!e) return -1;
    std::u16string localName;
    TBStatus st = guarded(kLocSetAttributeNS, [&]() -> TBStatus {
        std::u16string q(qualifiedName);
        size_t colon = q.find(u':');
        localName = colon == std::u16string::npos ? q : q.substr(colon + 1);
        return 0;
    });
    if (st != 0) return st;
    auto getNode = nodes::own_slot<Element_GetAttributeNodeNS_SlotW>(o, Element_LEVEL, Element_Slot_GetAttributeNodeNS);
    VQSObject existing = nullptr;
    st = getNode ? getNode(o, namespaceURI, localName.c_str(), &existing) : -1;
    if (st != 0) {
        XDOM_CALL(kLocSetAttributeNS, st);
        return st;
    }
    if (existing) {
        auto setValue = nodes::own_slot<Attr_SetValue_SlotW>(existing, Attr_LEVEL, Attr_Slot_SetValue);
        st = setValue ? setValue(existing, value) : -1;
        nodes::release(existing);
        if (st != 0) {
            if (!names::pass_refusal(kLocSetAttributeNS)) XDOM_CALL(kLocSetAttributeNS, st);
            return st;
        }
        return nodes::fire(e, kLocSetAttributeNS);
    }
    st = guarded(kLocSetAttributeNS, [&]() -> TBStatus {
        mutate::set_attribute_ns(e, namespaceURI, qualifiedName, value);
        return 0;
    });
    if (st != 0) return st;
    return nodes::fire(e, kLocSetAttributeNS);
}

int32_t remove_attribute_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *localName) {
    if (!XDOM_GIVEN(kLocRemoveAttributeNS, {o, localName})) return -1;
    return remove_found(o, kLocRemoveAttributeNS,
                        [&](DOMElement *e) { return e->getAttributeNodeNS(namespaceURI, localName); });
}

int32_t get_attribute_node_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *localName, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocGetAttributeNodeNS, {localName})) return -1;
    return get_node<DOMElement>(o, out, kLocGetAttributeNodeNS,
                                [&](DOMElement *e) { return e->getAttributeNodeNS(namespaceURI, localName); });
}

// A live list: it follows later changes of the tree.
int32_t get_elements_by_tag_name_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *localName,
                                    VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocGetElementsByTagNameNS, {localName})) return -1;
    return nodes::get_list<DOMElement>(o, out, kLocGetElementsByTagNameNS, [&](DOMElement *e) {
        return e->getElementsByTagNameNS(namespaceURI, localName);
    });
}

int32_t has_attribute(VQSObject o, const TBWChar *name, int32_t *out) {
    if (out) *out = nodes::kFalse;
    if (!XDOM_GIVEN(kLocHasAttribute, {name})) return -1;
    return get_bool<DOMElement>(o, out, kLocHasAttribute, [&](DOMElement *e) { return e->hasAttribute(name); });
}
int32_t has_attribute_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *localName, int32_t *out) {
    if (out) *out = nodes::kFalse;
    if (!XDOM_GIVEN(kLocHasAttributeNS, {localName})) return -1;
    return get_bool<DOMElement>(o, out, kLocHasAttributeNS,
                                [&](DOMElement *e) { return e->hasAttributeNS(namespaceURI, localName); });
}

} // namespace

TBStatus VQS_XercesElement_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::Element);
    if (registered(guard)) return 0;
    static Element_EPV t{};
    Element_InitTable(reinterpret_cast<EPV *>(&t), Element_VERSION);
    XDOM_SLOT(t, Element, GetTagName, &get_tag_name);
    XDOM_SLOT(t, Element, GetAttribute, &get_attribute);
    XDOM_SLOT(t, Element, SetAttribute, &set_attribute);
    XDOM_SLOT(t, Element, RemoveAttribute, &remove_attribute);
    XDOM_SLOT(t, Element, GetAttributeNode, &get_attribute_node);
    XDOM_SLOT(t, Element, SetAttributeNode, &set_attribute_node);
    XDOM_SLOT(t, Element, RemoveAttributeNode, &remove_attribute_node);
    XDOM_SLOT(t, Element, GetElementsByTagName, &get_elements_by_tag_name);
    XDOM_SLOT(t, Element, GetAttributeNS, &get_attribute_ns);
    XDOM_SLOT(t, Element, SetAttributeNS, &set_attribute_ns);
    XDOM_SLOT(t, Element, RemoveAttributeNS, &remove_attribute_ns);
    XDOM_SLOT(t, Element, GetAttributeNodeNS, &get_attribute_node_ns);
    XDOM_SLOT(t, Element, SetAttributeNodeNS, &set_attribute_node_ns);
    XDOM_SLOT(t, Element, GetElementsByTagNameNS, &get_elements_by_tag_name_ns);
    XDOM_SLOT(t, Element, HasAttribute, &has_attribute);
    XDOM_SLOT(t, Element, HasAttributeNS, &has_attribute_ns);
    // Slots 16 to 19 (type information and identifier attributes) stay empty.
    nodes::fill_element_form_slots(t);
    ClassDefinition def{};
    def.name = u"com.Tamberly.dom.xerces.XercesElement";
    def.interfaceName = u"com.Tamberly.dom.Element";
    def.interfaceVersion = Element_VERSION;
    def.flags = kClassFlagsUnlocked;
    def.location = kLocRegister;
    def.levelCount = 3;
    def.levels[0] = {nullptr, kNodeClass};
    def.levels[1] = {nullptr, kNodeClass};
    def.levels[2] = {reinterpret_cast<EPV *>(&t), nullptr};
    return register_class(def, guard);
}

} // namespace tb::xdom
