// The class XercesDocument: a Xerces-C document as an object of the Document interface.
// Node creation, import, adoption and renaming, the document's properties, the validation
// errors of the parse that built it, and the named document works.
#define XDOM_SOURCE "xdom/nodes/xerces_document"

#include <cstdlib>
#include <cstring>

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>

#include "Document_impl.h"
#include "VQSUserData.h"
#include "bridge/instance_data.h"
#include "events/event_classes.h"
#include "events/event_system.h"
#include "events/document_listeners.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "nodes/xerces_node.h"
#include "seams/seams.h"
#include "tamberly/legacy_objects.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

using nodes::get_bool;
using nodes::get_node;
using nodes::get_string;

constexpr const char16_t *kDocumentClass = u"com.Tamberly.dom.xerces.XercesDocument";
constexpr const char16_t *kImplementationClass = u"com.Tamberly.dom.xerces.XercesDOMImplementation";
constexpr const char16_t *kNodeTrackerClass = u"com.Tamberly.dom.xerces.XercesNodeTracker";
// Allocation mode of node trackers (the object system's business).
constexpr int16_t kTrackerAllocation = -1;

enum : int32_t {
    kLocRegister = 2497,
    kLocCreation = 2498,
    kLocDestruction = 2499,
    kLocGetDoctype = 2504,
    kLocGetImplementation = 2505,
    kLocGetDocumentElement = 2506,
    kLocCreateElement = 2507,
    kLocCreateDocumentFragment = 2508,
    kLocCreateTextNode = 2509,
    kLocCreateComment = 2515,
    kLocCreateCDATASection = 2516,
    kLocCreateProcessingInstruction = 2517,
    kLocCreateAttribute = 2518,
    kLocCreateEntityReference = 2519,
    kLocGetElementsByTagName = 2520,
    kLocImportNode = 2521,
    kLocCreateElementNS = 2522,
    kLocCreateAttributeNS = 2523,
    kLocGetElementsByTagNameNS = 2524,
    kLocGetElementById = 2525,
    kLocGetActualEncoding = 2526,
    kLocSetActualEncoding = 2527,
    kLocGetEncoding = 2528,
    kLocSetEncoding = 2529,
    kLocGetStandalone = 2530,
    kLocSetStandalone = 2531,
    kLocGetVersion = 2532,
    kLocSetVersion = 2533,
    kLocGetStrictErrorChecking = 2534,
    kLocSetStrictErrorChecking = 2535,
    kLocGetDocumentURI = 2538,
    kLocSetDocumentURI = 2539,
    kLocAdoptNode = 2540,
    kLocGetConfig = 3982,
    kLocNormalizeDocument = 2541,
    kLocRenameNode = 2545,
    kLocPerformWork = 3464,
    kLocCreateNodeTracker = 3614,
    kLocCreateEventListenerGroup = 3983,
    kLocGetValidationErrors = 6122,
    kLocSetValidationErrors = 6123,
    kLocGetEventSystem = 6017,
    kLocGetComputeSystem = 6991,
    kLocComputeSystemAddRef = 115127,
    kLocInit = 6237,
    kLocAddRef = 756,
    kLocGetInterface = 100209,
    kLocGetUnsignedLong = 100197,
};

// The Document level's instance data.
struct DocumentRecord {
    VQSObject *validationErrors;                // one reference each
    int32_t validationErrorCount;
};

DocumentRecord *record_of(VQSObject o, int32_t location) {
    return get_record<DocumentRecord>(o, kDocumentClass, location);
}

const XMLCh *or_empty(const XMLCh *s) { return s ? s : u""; }


// ---- creation ----

int32_t get_doctype(VQSObject o, VQSObject *out) {
    return get_node<DOMDocument>(o, out, kLocGetDoctype, [](DOMDocument *d) { return d->getDoctype(); });
}

int32_t get_implementation(VQSObject o, VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocGetImplementation);
        return -1;
    }
    *out = VQSObject_AllocateObjectW(kImplementationClass, nodes::kNodeClassVersion, -1, 0);
    if (!*out) {
        XDOM_CALL(kLocGetImplementation, -1);
        return -1;
    }
    return 0;
}

int32_t get_document_element(VQSObject o, VQSObject *out) {
    return get_node<DOMDocument>(o, out, kLocGetDocumentElement, [](DOMDocument *d) { return d->getDocumentElement(); });
}
int32_t create_element(VQSObject o, const TBWChar *tagName, VQSObject *out) {
    return get_node<DOMDocument>(o, out, kLocCreateElement,
                                 [&](DOMDocument *d) { return mutate::create_element(d, or_empty(tagName)); });
}
int32_t create_document_fragment(VQSObject o, VQSObject *out) {
    return get_node<DOMDocument>(o, out, kLocCreateDocumentFragment,
                                 [](DOMDocument *d) { return d->createDocumentFragment(); });
}
int32_t create_text_node(VQSObject o, const TBWChar *data, VQSObject *out) {
    return get_node<DOMDocument>(o, out, kLocCreateTextNode,
                                 [&](DOMDocument *d) { return mutate::create_text(d, data); });
}
int32_t create_comment(VQSObject o, const TBWChar *data, VQSObject *out) {
    return get_node<DOMDocument>(o, out, kLocCreateComment,
                                 [&](DOMDocument *d) { return mutate::create_comment(d, data); });
}
int32_t create_cdata_section(VQSObject o, const TBWChar *data, VQSObject *out) {
    return get_node<DOMDocument>(o, out, kLocCreateCDATASection,
                                 [&](DOMDocument *d) { return mutate::create_cdata(d, data); });
}
int32_t create_processing_instruction(VQSObject o, const TBWChar *target, const TBWChar *data, VQSObject *out) {
    return get_node<DOMDocument>(o, out, kLocCreateProcessingInstruction, [&](DOMDocument *d) {
        return mutate::create_processing_instruction(d, or_empty(target), data);
    });
}
int32_t create_attribute(VQSObject, const TBWChar *, VQSObject *out) {
    if (out) *out = nullptr;
    XDOM_UNIMPLEMENTED(kLocCreateAttribute);
    return -1;
}
int32_t create_entity_reference(VQSObject o, const TBWChar *name, VQSObject *out) {
    return get_node<DOMDocument>(o, out, kLocCreateEntityReference,
                                 [&](DOMDocument *d) { return d->createEntityReference(or_empty(name)); });
}
int32_t get_elements_by_tag_name(VQSObject, const TBWChar *, VQSObject *out) {
    if (out) *out = nullptr;
    XDOM_UNIMPLEMENTED(kLocGetElementsByTagName);
    return -1;
}

int32_t import_node(VQSObject o, VQSObject node, int32_t deep, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocImportNode, {node})) return -1;
    DOMNode *source = nullptr;
    TBStatus st = node && out ? nodes::unwrap(node, &source, kLocImportNode) : 0;
    if (st != 0) return st;
    DOMNode *made = nullptr;
    st = get_node<DOMDocument>(o, out, kLocImportNode, [&](DOMDocument *d) {
        // Xerces-C tells an import only to the handlers of user data (the source's links).
        if (deep == nodes::kTrue) give_links_their_user_data_below(source);
        else give_link_its_user_data(source);
        made = d->importNode(source, deep == nodes::kTrue);
        return made;
    });
    if (st != 0) return st;
    st = nodes::fire_user_data(made, kLocImportNode);
    if (st != 0) {
        nodes::release(*out);
        *out = nullptr;
    }
    return st;
}

int32_t create_element_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *qualifiedName, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocCreateElementNS, {qualifiedName})) return -1;
    return get_node<DOMDocument>(o, out, kLocCreateElementNS,
                                 [&](DOMDocument *d) { return mutate::create_element_ns(d, namespaceURI, qualifiedName); });
}
int32_t create_attribute_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *qualifiedName, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocCreateAttributeNS, {qualifiedName})) return -1;
    return get_node<DOMDocument>(o, out, kLocCreateAttributeNS,
                                 [&](DOMDocument *d) { return mutate::create_attribute_ns(d, namespaceURI, qualifiedName); });
}

int32_t get_elements_by_tag_name_ns(VQSObject o, const TBWChar *namespaceURI, const TBWChar *localName,
                                    VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocGetElementsByTagNameNS, {localName})) return -1;
    return nodes::get_list<DOMDocument>(o, out, kLocGetElementsByTagNameNS, [&](DOMDocument *d) {
        return d->getElementsByTagNameNS(namespaceURI, localName);
    });
}

int32_t get_element_by_id(VQSObject o, const TBWChar *id, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocGetElementById, {id})) return -1;
    return get_node<DOMDocument>(o, out, kLocGetElementById, [&](DOMDocument *d) { return d->getElementById(id); });
}

// ---- properties ----

DOMDocumentImpl *impl_of(DOMDocument *d) { return static_cast<DOMDocumentImpl *>(d); }

// A property change: the document object only, then the queued events.
template <class F> int32_t set_property(VQSObject o, int32_t location, F f) {
    return nodes::change<DOMDocument>(o, location, f);
}

int32_t get_actual_encoding(VQSObject o, TBWChar **out) {
    return get_string<DOMDocument>(o, out, kLocGetActualEncoding, [](DOMDocument *d) { return d->getInputEncoding(); });
}
int32_t set_actual_encoding(VQSObject o, const TBWChar *s) {
    return set_property(o, kLocSetActualEncoding, [&](DOMDocument *d) { impl_of(d)->setInputEncoding(s); });
}
int32_t get_encoding(VQSObject o, TBWChar **out) {
    return get_string<DOMDocument>(o, out, kLocGetEncoding, [](DOMDocument *d) { return d->getXmlEncoding(); });
}
int32_t set_encoding(VQSObject o, const TBWChar *s) {
    return set_property(o, kLocSetEncoding, [&](DOMDocument *d) { impl_of(d)->setXmlEncoding(s); });
}
int32_t get_standalone(VQSObject o, int32_t *out) {
    return get_bool<DOMDocument>(o, out, kLocGetStandalone, [](DOMDocument *d) { return d->getXmlStandalone(); });
}
int32_t set_standalone(VQSObject o, int32_t standalone) {
    return set_property(o, kLocSetStandalone,
                        [&](DOMDocument *d) { d->setXmlStandalone(standalone == nodes::kTrue); });
}
int32_t get_version(VQSObject o, TBWChar **out) {
    return get_string<DOMDocument>(o, out, kLocGetVersion, [](DOMDocument *d) { return d->getXmlVersion(); });
}
int32_t set_version(VQSObject o, const TBWChar *s) {
    return set_property(o, kLocSetVersion, [&](DOMDocument *d) { d->setXmlVersion(s); });
}
int32_t get_strict_error_checking(VQSObject o, int32_t *out) {
    return get_bool<DOMDocument>(o, out, kLocGetStrictErrorChecking,
                                 [](DOMDocument *d) { return d->getStrictErrorChecking(); });
}
int32_t set_strict_error_checking(VQSObject o, int32_t strict) {
    return set_property(o, kLocSetStrictErrorChecking,
                        [&](DOMDocument *d) { d->setStrictErrorChecking(strict == nodes::kTrue); });
}
int32_t get_document_uri(VQSObject o, TBWChar **out) {
    return get_string<DOMDocument>(o, out, kLocGetDocumentURI, [](DOMDocument *d) { return d->getDocumentURI(); });
}
int32_t set_document_uri(VQSObject o, const TBWChar *s) {
    return set_property(o, kLocSetDocumentURI, [&](DOMDocument *d) { d->setDocumentURI(s); });
}

// ---- adoption and renaming ----

// The adopted node is the source itself, taken from its place; no queued events are fired.
// A node of another document cannot be adopted (it lives in that document's memory): the
// answer is none and the node stays where it is.
int32_t adopt_node(VQSObject o, VQSObject source, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocAdoptNode, {o, source, out})) return -1;
    auto *d = nodes::self<DOMDocument>(o, kLocAdoptNode);
    if (!d) return -1;
    DOMNode *n = nullptr;
    TBStatus st = nodes::unwrap(source, &n, kLocAdoptNode);
    if (st != 0) return st;
    return guarded(kLocAdoptNode, [&]() -> TBStatus {
        return nodes::wrap(mutate::adopt_node(d, n), out, kLocAdoptNode);
    });
}

int32_t get_config(VQSObject, VQSObject *out) {
    if (out) *out = nullptr;
    XDOM_UNIMPLEMENTED(kLocGetConfig);
    return -1;
}

// Joins adjacent text nodes and drops empty ones throughout the document.
int32_t normalize_document(VQSObject o) {
    return set_property(o, kLocNormalizeDocument, [](DOMDocument *d) { mutate::normalize(d); });
}

int32_t rename_node(VQSObject o, VQSObject node, const TBWChar *namespaceURI, const TBWChar *qualifiedName,
                    VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocRenameNode, {o, node, qualifiedName, out})) return -1;
    auto *d = nodes::self<DOMDocument>(o, kLocRenameNode);
    if (!d) return -1;
    DOMNode *n = nullptr;
    TBStatus st = nodes::unwrap(node, &n, kLocRenameNode);
    if (st != 0) return st;
    st = guarded(kLocRenameNode, [&]() -> TBStatus {
        return nodes::wrap(mutate::rename_node(n, namespaceURI, qualifiedName), out, kLocRenameNode);
    });
    if (st != 0) return st;
    st = nodes::fire(d, kLocRenameNode);
    if (st == 0) st = nodes::fire_user_data(d, kLocRenameNode);
    return st;
}

// ---- named works ----

int32_t perform_work(VQSObject o, const TBWChar *work, const VQSObject *params, int32_t count, VQSObject **results,
                     int32_t *resultCount) {
    if (results) *results = nullptr;
    if (resultCount) *resultCount = 0;
    if (!o || !work) {
        XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocPerformWork, TB_MSG_INVALID_PARAMETERS,
                   !o ? "Document_PerformWork: the document (its first argument) is null"
                      : "Document_PerformWork: the work's name (its second argument) is null");
        return -1;
    }
    auto *d = nodes::self<DOMDocument>(o, kLocPerformWork);
    if (!d) return -1;
    return works::perform(o, d, work, params, count, results, resultCount);
}

// ---- trackers, groups, validation errors, systems ----

int32_t create_node_tracker(VQSObject o, VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocCreateNodeTracker);
        return -1;
    }
    *out = VQSObject_AllocateObjectW(kNodeTrackerClass, nodes::kNodeClassVersion, kTrackerAllocation, 0);
    if (!*out) {
        XDOM_CALL(kLocCreateNodeTracker, -1);
        return -1;
    }
    return 0;
}

int32_t create_event_listener_group(VQSObject, VQSObject *out) {
    if (out) *out = nullptr;
    XDOM_ERROR(TB_ERRKIND_CALL, -1, kLocCreateEventListenerGroup, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

// A new array of the entries, one reference added to each; null after an error record.
VQSObject *copy_references(const VQSObject *entries, int32_t count, int32_t location) {
    auto *array = static_cast<VQSObject *>(std::malloc(sizeof(VQSObject) * static_cast<size_t>(count > 0 ? count : 1)));
    if (!array) {
        XDOM_NO_MEMORY(location);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        TBStatus st = entries[i] ? nodes::add_ref(entries[i]) : -1;
        if (st != 0) {
            if (!entries[i]) XDOM_INVALID(kLocAddRef);
            XDOM_CALL(location, st);
            for (int32_t j = 0; j < i; ++j) nodes::release(array[j]);
            std::free(array);
            return nullptr;
        }
        array[i] = entries[i];
    }
    return array;
}

int32_t get_validation_errors(VQSObject o, VQSObject **errors, int32_t *count) {
    if (count) *count = 0;
    if (!o || !errors) {
        XDOM_INVALID(kLocGetValidationErrors);
        return -1;
    }
    *errors = nullptr;
    DocumentRecord *rec = record_of(o, kLocGetValidationErrors);
    if (!rec) return -1;
    VQSObject *array = copy_references(rec->validationErrors, rec->validationErrorCount, kLocGetValidationErrors);
    if (!array) return -1;
    *errors = array;
    if (count) *count = rec->validationErrorCount;
    return 0;
}

// The new list is built first and only then swapped in, so a failure leaves the kept
// list whole.
int32_t set_validation_errors(VQSObject o, const VQSObject *errors, int32_t count) {
    if (!o || count < 0 || (count > 0 && !errors)) {
        XDOM_INVALID(kLocSetValidationErrors);
        return -1;
    }
    DocumentRecord *rec = record_of(o, kLocSetValidationErrors);
    if (!rec) return -1;
    VQSObject *array = copy_references(errors, count, kLocSetValidationErrors);
    if (!array) return -1;
    VQSObject *old = rec->validationErrors;
    int32_t oldCount = rec->validationErrorCount;
    rec->validationErrors = array;
    rec->validationErrorCount = count;
    if (old) VQSObject_ReleaseRefListW(old, oldCount);
    return 0;
}

// The document's event system object, made on first use.
int32_t get_event_system(VQSObject o, VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocGetEventSystem);
        return -1;
    }
    *out = nullptr;
    DOMNode *n = nodes::self(o, kLocGetEventSystem);
    if (!n || Xerces_GetEventSystem(n, out) != 0) {
        XDOM_CALL(kLocGetEventSystem, -1);
        return -1;
    }
    return 0;
}

int32_t get_compute_system(VQSObject o, VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocGetComputeSystem);
        return -1;
    }
    *out = nullptr;
    const TBFormGlobals *globals = nullptr;
    TBStatus st = form_globals(o, &globals, kLocGetComputeSystem);
    if (st != 0) return -1;
    // None until the form's compute system has been set up.
    VQSObject system = globals->computeSystem;
    if (system && nodes::add_ref(system) != 0) {
        XDOM_CALL(kLocComputeSystemAddRef, -1);
        return -1;
    }
    *out = system;
    return 0;
}

// ---- lifecycle ----

TBStatus on_creation(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocCreation);
        return -1;
    }
    return create_record<DocumentRecord>(o, kDocumentClass, kLocCreation);
}

TBStatus on_destruction(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocDestruction);
        return -1;
    }
    TBStatus st = 0;
    DocumentRecord *rec = record_for_deletion<DocumentRecord>(o, kDocumentClass, kLocDestruction, &st);
    if (!rec) return st;
    if (rec->validationErrors) VQSObject_ReleaseRefListW(rec->validationErrors, rec->validationErrorCount);
    std::free(rec);
    return 0;
}

// Run right after a document wrapper is made: the document's event system and the
// document's listeners (wrappers follow insertions and removals, cached types follow
// renamings), whoever made the document.
TBStatus document_init(VQSObject wrapper, DOMNode *node) {
    if (!wrapper || !node) {
        XDOM_INVALID(kLocInit);
        return -1;
    }
    DocumentRecord *rec = record_of(wrapper, kLocInit);
    if (!rec) return -1;
    auto *d = static_cast<DOMDocument *>(node);
    return guarded(kLocInit, [&]() -> TBStatus {
        TBStatus st = event_system_init(d);
        if (st != 0) {
            XDOM_CALL(kLocInit, st);
            return -1;
        }
        st = Xerces_RegisterDocumentListeners(wrapper);
        if (st != 0) XDOM_CALL(kLocInit, st);
        return st;
    });
}

} // namespace

TBStatus VQS_XercesDocument_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::Document);
    if (registered(guard)) return 0;
    static Document_EPV t{};
    Document_InitTable(reinterpret_cast<EPV *>(&t), Document_VERSION);
    XDOM_SLOT(t, Document, GetDoctype, &get_doctype);
    XDOM_SLOT(t, Document, GetImplementation, &get_implementation);
    XDOM_SLOT(t, Document, GetDocumentElement, &get_document_element);
    XDOM_SLOT(t, Document, CreateElement, &create_element);
    XDOM_SLOT(t, Document, CreateDocumentFragment, &create_document_fragment);
    XDOM_SLOT(t, Document, CreateTextNode, &create_text_node);
    XDOM_SLOT(t, Document, CreateComment, &create_comment);
    XDOM_SLOT(t, Document, CreateCDATASection, &create_cdata_section);
    XDOM_SLOT(t, Document, CreateProcessingInstruction, &create_processing_instruction);
    XDOM_SLOT(t, Document, CreateAttribute, &create_attribute);
    XDOM_SLOT(t, Document, CreateEntityReference, &create_entity_reference);
    XDOM_SLOT(t, Document, GetElementsByTagName, &get_elements_by_tag_name);
    XDOM_SLOT(t, Document, ImportNode, &import_node);
    XDOM_SLOT(t, Document, CreateElementNS, &create_element_ns);
    XDOM_SLOT(t, Document, CreateAttributeNS, &create_attribute_ns);
    XDOM_SLOT(t, Document, GetElementsByTagNameNS, &get_elements_by_tag_name_ns);
    XDOM_SLOT(t, Document, GetElementById, &get_element_by_id);
    XDOM_SLOT(t, Document, GetActualEncoding, &get_actual_encoding);
    XDOM_SLOT(t, Document, SetActualEncoding, &set_actual_encoding);
    XDOM_SLOT(t, Document, GetEncoding, &get_encoding);
    XDOM_SLOT(t, Document, SetEncoding, &set_encoding);
    XDOM_SLOT(t, Document, GetStandalone, &get_standalone);
    XDOM_SLOT(t, Document, SetStandalone, &set_standalone);
    XDOM_SLOT(t, Document, GetVersion, &get_version);
    XDOM_SLOT(t, Document, SetVersion, &set_version);
    XDOM_SLOT(t, Document, GetStrictErrorChecking, &get_strict_error_checking);
    XDOM_SLOT(t, Document, SetStrictErrorChecking, &set_strict_error_checking);
    XDOM_SLOT(t, Document, GetDocumentURI, &get_document_uri);
    XDOM_SLOT(t, Document, SetDocumentURI, &set_document_uri);
    XDOM_SLOT(t, Document, AdoptNode, &adopt_node);
    XDOM_SLOT(t, Document, GetConfig, &get_config);
    XDOM_SLOT(t, Document, NormalizeDocument, &normalize_document);
    XDOM_SLOT(t, Document, RenameNode, &rename_node);
    XDOM_SLOT(t, Document, PerformWork, &perform_work);
    XDOM_SLOT(t, Document, CreateNodeTracker, &create_node_tracker);
    XDOM_SLOT(t, Document, CreateEventListenerGroup, &create_event_listener_group);
    XDOM_SLOT(t, Document, GetValidationErrors, &get_validation_errors);
    XDOM_SLOT(t, Document, SetValidationErrors, &set_validation_errors);
    XDOM_SLOT(t, Document, GetEventSystem, &get_event_system);
    XDOM_SLOT(t, Document, GetComputeSystem, &get_compute_system);
    set_wrapper_init(DOMNode::DOCUMENT_NODE, &document_init);
    ClassDefinition def{};
    def.name = kDocumentClass;
    def.interfaceName = u"com.Tamberly.dom.Document";
    def.interfaceVersion = Document_VERSION;
    def.flags = kClassFlagsDocument;
    def.location = kLocRegister;
    def.levelCount = 3;
    def.levels[0] = {nullptr, kNodeClass};
    def.levels[1] = {nullptr, kNodeClass};
    def.levels[2] = {reinterpret_cast<EPV *>(&t), nullptr};
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    return register_class(def, guard);
}

} // namespace tb::xdom
