// The read-only node classes: XercesDocumentType, XercesEntity, XercesEntityReference,
// XercesNotation and XercesDocumentFragment. Their own methods read names, identifiers
// and the entity and notation maps; everything else is their Node base.
#define XDOM_SOURCE "xdom/nodes/xerces_doctype"

#include "DocumentType_impl.h"
#include "Entity_impl.h"
#include "Notation_impl.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "nodes/xerces_node.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

using nodes::get_string;

// Xerces-C 3.2 answers an identifier that a declaration does not give with the empty
// string; the interface answers none, as the DOM does.
const XMLCh *given_or_none(const XMLCh *s) { return s && *s ? s : nullptr; }

// Location values for the methods and registrations below. EntityReference and DocumentFragment
// have just a registration value, as they add no methods.
enum : int32_t {
    kLocDocumentTypeRegister = 2799,
    kLocDTGetName = 2809,
    kLocDTGetEntities = 2810,
    kLocDTGetNotations = 2811,
    kLocDTGetPublicId = 2812,
    kLocDTGetSystemId = 2813,
    kLocDTGetInternalSubset = 2814,
    kLocEntityRegister = 2768,
    kLocEntityGetPublicId = 2771,
    kLocEntityGetSystemId = 2772,
    kLocEntityGetNotationName = 2773,
    kLocEntityReferenceRegister = 2774,
    kLocNotationRegister = 2777,
    kLocNotationGetPublicId = 2780,
    kLocNotationGetSystemId = 2781,
    kLocDocumentFragmentRegister = 2796,
};

int32_t dt_get_name(VQSObject o, TBWChar **out) {
    return get_string<DOMDocumentType>(o, out, kLocDTGetName, [](DOMDocumentType *d) { return d->getName(); });
}

// The entity or notation map, with the document type as its owner node.
template <class F> int32_t dt_map(VQSObject o, VQSObject *out, int32_t location, F f) {
    if (!o || !out) {
        XDOM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    auto *d = nodes::self<DOMDocumentType>(o, location);
    if (!d) return -1;
    return guarded(location, [&]() -> TBStatus {
        TBStatus st = Xerces_ConvertNamedNodeMapToTamberly(f(d), o, out);
        // A failed conversion is noted with this method's location and the status is passed on
        // unchanged, so the caller sees the original code and not a general -1.
        if (st != 0) XDOM_CALL(location, st);
        return st;
    });
}

int32_t dt_get_entities(VQSObject o, VQSObject *out) {
    return dt_map(o, out, kLocDTGetEntities, [](DOMDocumentType *d) { return d->getEntities(); });
}
int32_t dt_get_notations(VQSObject o, VQSObject *out) {
    return dt_map(o, out, kLocDTGetNotations, [](DOMDocumentType *d) { return d->getNotations(); });
}
int32_t dt_get_public_id(VQSObject o, TBWChar **out) {
    // A document type declared with a system identifier alone answers null here and its text from
    // dt_get_system_id; given_or_none makes the difference visible to callers that test for null.
    return get_string<DOMDocumentType>(o, out, kLocDTGetPublicId, [](DOMDocumentType *d) { return given_or_none(d->getPublicId()); });
}
int32_t dt_get_system_id(VQSObject o, TBWChar **out) {
    return get_string<DOMDocumentType>(o, out, kLocDTGetSystemId, [](DOMDocumentType *d) { return given_or_none(d->getSystemId()); });
}
int32_t dt_get_internal_subset(VQSObject o, TBWChar **out) {
    // Passed on as Xerces-C gives it, without given_or_none: an empty string is not turned into
    // null here as it is for the identifiers.
    return get_string<DOMDocumentType>(o, out, kLocDTGetInternalSubset,
                                       [](DOMDocumentType *d) { return d->getInternalSubset(); });
}

// The three entity readers share one pattern: a part the declaration leaves out is answered as
// null. An internal entity, which has its text in the declaration, therefore has neither a public
// nor a system identifier.
int32_t entity_get_public_id(VQSObject o, TBWChar **out) {
    return get_string<DOMEntity>(o, out, kLocEntityGetPublicId, [](DOMEntity *e) { return given_or_none(e->getPublicId()); });
}
int32_t entity_get_system_id(VQSObject o, TBWChar **out) {
    return get_string<DOMEntity>(o, out, kLocEntityGetSystemId, [](DOMEntity *e) { return given_or_none(e->getSystemId()); });
}
// A notation name belongs to unparsed entities, those declared with NDATA. For a parsed entity the
// answer is null, which is how a caller can tell the two apart.
int32_t entity_get_notation_name(VQSObject o, TBWChar **out) {
    return get_string<DOMEntity>(o, out, kLocEntityGetNotationName, [](DOMEntity *e) { return given_or_none(e->getNotationName()); });
}

// A notation may be declared with a public identifier alone, so null from notation_get_system_id
// is a normal answer and not an error.
int32_t notation_get_public_id(VQSObject o, TBWChar **out) {
    return get_string<DOMNotation>(o, out, kLocNotationGetPublicId, [](DOMNotation *n) { return given_or_none(n->getPublicId()); });
}
int32_t notation_get_system_id(VQSObject o, TBWChar **out) {
    return get_string<DOMNotation>(o, out, kLocNotationGetSystemId, [](DOMNotation *n) { return given_or_none(n->getSystemId()); });
}

// Every class here: three levels, the first two from XercesNode, the third its own.
TBStatus register_read_only(ClassGuard &guard, const char16_t *name, const char16_t *interfaceName, int32_t flags,
                            int32_t location, EPV *table) {
    // The count of 3 is fixed here, so a class with a deeper base cannot use this helper. The
    // first two levels name the Node class as their source and `table` fills the third.
    return register_derived_class(guard, name, interfaceName, nodes::kNodeClassVersion, flags, location, 3,
                                  {nullptr, kNodeClass}, kNodeClass, table);
}

} // namespace

TBStatus VQS_XercesDocumentType_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::DocumentType);
    // Has to stand before the table is filled: the static table is shared with the class once
    // registered, and a second pass would reset it while in use.
    if (registered(guard)) return 0;
    static DocumentType_EPV t{};
    // Sets up the table for this version of the interface; the slot lines must follow it, not
    // precede it.
    DocumentType_InitTable(reinterpret_cast<EPV *>(&t), DocumentType_VERSION);
    XDOM_SLOT(t, DocumentType, GetName, &dt_get_name);
    XDOM_SLOT(t, DocumentType, GetEntities, &dt_get_entities);
    XDOM_SLOT(t, DocumentType, GetNotations, &dt_get_notations);
    XDOM_SLOT(t, DocumentType, GetPublicId, &dt_get_public_id);
    XDOM_SLOT(t, DocumentType, GetSystemId, &dt_get_system_id);
    XDOM_SLOT(t, DocumentType, GetInternalSubset, &dt_get_internal_subset);
    return register_read_only(guard, u"com.Tamberly.dom.xerces.XercesDocumentType", u"com.Tamberly.dom.DocumentType",
                              kClassFlags, kLocDocumentTypeRegister, reinterpret_cast<EPV *>(&t));
}

TBStatus VQS_XercesEntity_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::Entity);
    if (registered(guard)) return 0;
    // One table for the whole run of the program, since the registration gets a pointer to it and
    // not a local copy.
    static Entity_EPV t{};
    Entity_InitTable(reinterpret_cast<EPV *>(&t), Entity_VERSION);
    XDOM_SLOT(t, Entity, GetPublicId, &entity_get_public_id);
    XDOM_SLOT(t, Entity, GetSystemId, &entity_get_system_id);
    XDOM_SLOT(t, Entity, GetNotationName, &entity_get_notation_name);
    // The encoding and version slots stay empty.
    return register_read_only(guard, u"com.Tamberly.dom.xerces.XercesEntity", u"com.Tamberly.dom.Entity",
                              kClassFlagsUnlocked, kLocEntityRegister, reinterpret_cast<EPV *>(&t));
}

TBStatus VQS_XercesEntityReference_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::EntityReference);
    // The interface has no methods of its own, so the third level is an empty table that still
    // carries a version. Everything an entity reference can do comes from the two Node levels.
    static nodes::EmptyTable t{nullptr, 0, nodes::kNodeClassVersion};
    return register_read_only(guard, u"com.Tamberly.dom.xerces.XercesEntityReference",
                              u"com.Tamberly.dom.EntityReference", kClassFlags, kLocEntityReferenceRegister,
                              reinterpret_cast<EPV *>(&t));
}

TBStatus VQS_XercesNotation_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::Notation);
    if (registered(guard)) return 0;
    static Notation_EPV t{};
    Notation_InitTable(reinterpret_cast<EPV *>(&t), Notation_VERSION);
    // Both slots lead to readers, and the interface level offers no way to change a notation.
    XDOM_SLOT(t, Notation, GetPublicId, &notation_get_public_id);
    XDOM_SLOT(t, Notation, GetSystemId, &notation_get_system_id);
    return register_read_only(guard, u"com.Tamberly.dom.xerces.XercesNotation", u"com.Tamberly.dom.Notation",
                              kClassFlagsUnlocked, kLocNotationRegister, reinterpret_cast<EPV *>(&t));
}

TBStatus VQS_XercesDocumentFragment_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::DocumentFragment);
    // Empty like the one for entity references: a fragment is a plain container, and adding or
    // removing its children goes through the Node methods.
    static nodes::EmptyTable t{nullptr, 0, nodes::kNodeClassVersion};
    return register_read_only(guard, u"com.Tamberly.dom.xerces.XercesDocumentFragment",
                              u"com.Tamberly.dom.DocumentFragment", kClassFlags, kLocDocumentFragmentRegister,
                              reinterpret_cast<EPV *>(&t));
}

} // namespace tb::xdom
