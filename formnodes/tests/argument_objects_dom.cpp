// The makers of the DOM's objects for the argument tables' calls (argument_objects.h): the
// document type and its entities and notations, the events and their targets, listeners and
// views, each made as a program would make it.
#include "argument_objects.h"

#include <cstring>

#include "DOMBuilder.h"
#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "DOMImplementationRegistry.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "DocumentEvent.h"
#include "DocumentType.h"
#include "EventSystem.h"
#include "MutationAfterEvent.h"
#include "MutationEvent.h"
#include "NamedNodeMap.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_objects.h"

namespace argtest {

namespace {

// The version of the DOM module's classes.
constexpr uint32_t kClassVersion = 0x01000300u;

// A new object of one of the DOM module's classes, sharing the class's method tables.
VQSObject allocate(Objects &o, const char *cls) { return o.keep(VQSObject_AllocateObject(cls, kClassVersion, 0, 0)); }

// The object's answer for another of its interfaces.
VQSObject as(Objects &o, VQSObject x, const char *interfaceName) {
    VQSObject out = nullptr;
    if (!x || VQSObject_QueryInterface(x, interfaceName, &out) != 0) return nullptr;
    return o.keep(out);
}

// A small document with a document type that declares a notation, an entity of text and an
// unparsed entity of that notation, read by the load-and-save builder from a pool.
VQSObject declared_document(Objects &o) {
    static const char kText[] = "<?xml version=\"1.0\"?>\n"
                                "<!DOCTYPE r [\n"
                                "<!NOTATION n SYSTEM \"urn:n\">\n"
                                "<!ENTITY e \"x\">\n"
                                "<!ENTITY u SYSTEM \"urn:u\" NDATA n>\n"
                                "]>\n"
                                "<r>&e;</r>\n";
    VQSObject registry = nullptr, implementation = nullptr, factory = nullptr, builder = nullptr;
    if (DOMImplementationRegistry_GetSingleton(&registry) != 0 || !o.keep(registry)) return nullptr;
    if (DOMImplementationRegistry_GetDOMImplementation(registry, "LS", &implementation) != 0 ||
        !o.keep(implementation))
        return nullptr;
    if (DOMImplementation_GetFeature(implementation, "LS-Load", "3.0", &factory) != 0 || !o.keep(factory))
        return nullptr;
    if (DOMImplementationLS_CreateDOMBuilder(factory, 1, nullptr, &builder) != 0 || !o.keep(builder)) return nullptr;
    VQSObject pool = nullptr;
    if (DPOpenTemporary("wb", &pool) != 0 || !pool) return nullptr;
    VQSObject document = nullptr;
    const int32_t n = static_cast<int32_t>(std::strlen(kText));
    if (DPWrite(kText, 1, n, pool) == n && DPChangeAccessMode(pool, "rb") == 0)
        DOMBuilder_ParsePool(builder, pool, &document);
    DPClose(&pool);
    return o.keep(document);
}

VQSObject make_document_type(Objects &o) {
    VQSObject document = declared_document(o), doctype = nullptr;
    if (!document || Document_GetDoctype(document, &doctype) != 0) return nullptr;
    return o.keep(doctype);
}

// The first item of one of the document type's maps.
VQSObject first_declared(Objects &o, int32_t (*map_of)(VQSObject, VQSObject *)) {
    VQSObject doctype = o.of("dom.DocumentType"), map = nullptr, item = nullptr;
    if (!doctype || map_of(doctype, &map) != 0 || !o.keep(map)) return nullptr;
    if (NamedNodeMap_Item(map, 0, &item) != 0) return nullptr;
    return o.keep(item);
}

VQSObject make_entity(Objects &o) { return first_declared(o, &DocumentType_GetEntities); }
VQSObject make_notation(Objects &o) { return first_declared(o, &DocumentType_GetNotations); }

// The document's own faces: its event factory, and an element's event target companion.
VQSObject make_document_event(Objects &o) {
    return as(o, o.of("dom.Document"), "com.Tamberly.dom.events.DocumentEvent");
}
VQSObject make_event_target(Objects &o) { return as(o, o.of("dom.Element"), "com.Tamberly.dom.events.EventTarget"); }

VQSObject make_event_system(Objects &o) {
    VQSObject document = o.of("dom.Document"), system = nullptr;
    if (!document || Document_GetEventSystem(document, &system) != 0) return nullptr;
    return o.keep(system);
}

// An event the document's factory makes, of the kind named.
VQSObject created_event(Objects &o, const char *kind) {
    VQSObject factory = o.of("dom.events.DocumentEvent"), event = nullptr;
    if (!factory || DocumentEvent_CreateEvent(factory, kind, &event) != 0) return nullptr;
    return o.keep(event);
}
// A mutation event set up with an attribute as its related node and queued for the element,
// so that it has a target: its getters have an answer to give. Its type is one no listener
// of the form's document hears.
VQSObject make_mutation_event(Objects &o) {
    VQSObject event = created_event(o, "MutationEvent"), system = o.of("dom.events.EventSystem");
    if (!event || !system) return nullptr;
    if (MutationEvent_InitMutationEvent(event, "test.argument", -1, -1, o.of("dom.Attr"), "a", "b", "sid", 1) != 0 ||
        EventSystem_DispatchEvent(system, o.of("dom.Element"), event) != 0)
        return nullptr;
    return event;
}
VQSObject make_event(Objects &o) { return make_mutation_event(o); }
VQSObject make_mutation_name_event(Objects &o) { return created_event(o, "MutationNameEvent"); }

// The DOM module's event classes that its factory does not make, and its listener, listener
// group and view classes, made by their class names.
VQSObject make_mutation_after_event(Objects &o) {
    VQSObject event = allocate(o, "com.Tamberly.dom.events.xerces.XercesMutationAfterEvent");
    if (!event || MutationAfterEvent_InitMutationAfterEvent(event, "test.argument", o.of("dom.Element"), nullptr,
                                                            nullptr) != 0)
        return nullptr;
    return event;
}
VQSObject make_custom_event(Objects &o) { return allocate(o, "com.Tamberly.dom.events.xerces.XercesCustomEvent"); }
VQSObject make_ui_event(Objects &o) { return allocate(o, "com.Tamberly.dom.events.xerces.XercesUIEvent"); }
VQSObject make_mouse_event(Objects &o) { return allocate(o, "com.Tamberly.dom.events.xerces.XercesMouseEvent"); }
VQSObject make_text_event(Objects &o) { return allocate(o, "com.Tamberly.dom.events.xerces.XercesTextEvent"); }
VQSObject make_listener(Objects &o) { return allocate(o, "com.Tamberly.dom.events.xerces.XercesEventListener"); }
VQSObject make_listener_group(Objects &o) {
    return allocate(o, "com.Tamberly.dom.events.xerces.XercesEventListenerGroup");
}
VQSObject make_abstract_view(Objects &o) { return allocate(o, "com.Tamberly.dom.views.xerces.XercesAbstractView"); }
VQSObject make_document_view(Objects &o) { return allocate(o, "com.Tamberly.dom.views.xerces.XercesDocumentView"); }

} // namespace

void add_dom_makers(Makers &m) {
    m["dom.DocumentType"] = make_document_type;
    m["dom.Entity"] = make_entity;
    m["dom.Notation"] = make_notation;
    m["dom.events.DocumentEvent"] = make_document_event;
    m["dom.events.EventTarget"] = make_event_target;
    m["dom.events.EventSystem"] = make_event_system;
    m["dom.events.Event"] = make_event;
    m["dom.events.MutationEvent"] = make_mutation_event;
    m["dom.events.MutationNameEvent"] = make_mutation_name_event;
    m["dom.events.MutationAfterEvent"] = make_mutation_after_event;
    m["dom.events.CustomEvent"] = make_custom_event;
    m["dom.events.UIEvent"] = make_ui_event;
    m["dom.events.MouseEvent"] = make_mouse_event;
    m["dom.events.TextEvent"] = make_text_event;
    m["dom.events.EventListener"] = make_listener;
    m["dom.events.EventListenerGroup"] = make_listener_group;
    m["dom.views.AbstractView"] = make_abstract_view;
    m["dom.views.DocumentView"] = make_document_view;
}

} // namespace argtest
