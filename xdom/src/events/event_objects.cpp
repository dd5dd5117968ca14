// The event objects: XercesEvent, XercesMutationEvent and XercesMutationAfterEvent with
// their working levels, the event classes whose own levels are not implemented, and the
// document's event factory.
#define XDOM_SOURCE "xdom/events/event_objects"
#include "events/event_objects.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "CustomEvent_impl.h"
#include "DocumentEvent_impl.h"
#include "Event_impl.h"
#include "MouseEvent_impl.h"
#include "MutationAfterEvent_impl.h"
#include "MutationEvent_impl.h"
#include "MutationNameEvent_impl.h"
#include "TextEvent_impl.h"
#include "UIEvent_impl.h"
#include "bridge/bridge.h"
#include "bridge/instance_data.h"
#include "events/mutation.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "support/report.h"
#include "tamberly/cp_string.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

namespace mt = mutation_type;

enum : int32_t {
    kLocAddRef = 756,
    kLocEventRegister = 3000,
    kLocEventDestruction = 3002,
    kLocGetType = 3004,
    kLocGetTarget = 3005,
    kLocGetCurrentTarget = 3006,
    kLocGetEventPhase = 3007,
    kLocGetBubbles = 3008,
    kLocGetCancelable = 3009,
    kLocGetTimeStamp = 3010,
    kLocGetNamespaceURI = 3011,
    kLocStopPropagation = 3012,
    kLocPreventDefault = 3013,
    kLocInitEvent = 3014,
    kLocInitEventNS = 3015,
    kLocGetCurrentNode = 6011,
    kLocGetTargetNode = 6012,
    kLocSetTargetNode = 6232,
    kLocCheckType = 6236,
    kLocEventPassivation = 6234,
    kLocMutationRegister = 3053,
    kLocGetRelatedNode = 3057,
    kLocGetPrevValue = 3058,
    kLocGetNewValue = 3059,
    kLocGetAttrName = 3060,
    kLocGetAttrChange = 3061,
    kLocInitMutationEvent = 3062,
    kLocInitMutationEventNS = 3063,
    kLocAfterRegister = 6067,
    kLocGetParent = 6071,
    kLocGetPrevSibling = 6072,
    kLocGetNextSibling = 6073,
    kLocInitMutationAfterEvent = 6074,
    kLocInitMutationAfterEventNS = 6085,
    kLocMutationNameRegister = 3064,
    kLocUIRegister = 3089,
    kLocMouseRegister = 3037,
    kLocTextRegister = 3071,
    kLocCustomRegister = 2888,
    kLocDocumentEventRegister = 2894,
    kLocDocumentEventCreation = 2889,
    kLocDocumentEventDestruction = 2890,
    kLocDocumentEventQuery = 3157,
    kLocCreateEvent = 2892,
    kLocMakeEvent = 6016,
};

constexpr const char16_t *kEventDataKey = kEventClass;
constexpr const char16_t *kUIEventClass = u"com.Tamberly.dom.events.xerces.XercesUIEvent";
constexpr const char16_t *kMouseEventClass = u"com.Tamberly.dom.events.xerces.XercesMouseEvent";
constexpr const char16_t *kTextEventClass = u"com.Tamberly.dom.events.xerces.XercesTextEvent";

// ---- the record ----

// Every event class of the module runs this on a new object (a class inherits it from
// XercesEvent); an object that already has its record keeps it.
TBStatus event_on_creation(VQSObject o) {
    void *data = nullptr;
    if (VQSObject_GetDataW(o, kEventDataKey, &data) == 0 && data) return 0;
    auto *record = new (std::nothrow) EventData();
    if (!record) {
        XDOM_NO_MEMORY(kLocEventDestruction);
        return -1;
    }
    int32_t st = VQSObject_SetDataW(o, kEventDataKey, record);
    if (st != 0) {
        delete record;
        XDOM_CALL(kLocEventDestruction, st);
        return -1;
    }
    return 0;
}

// Releases everything the event holds; a second run finds nothing.
TBStatus event_on_destruction(VQSObject o) {
    void *data = nullptr;
    if (!o || VQSObject_GetDataW(o, kEventDataKey, &data) != 0 || !data) return 0;
    VQSObject_SetDataW(o, kEventDataKey, nullptr);
    delete static_cast<EventData *>(data);
    return 0;
}

// The event classes are pooled: a released event is passivated instead of deleted and
// lets go of everything as in deletion; the object system drops pooled objects' instance
// data, so activation gives the object a fresh record for its next use.
int32_t event_on_passivation(VQSObject o, uintptr_t) { return event_on_destruction(o) == 0 ? 0 : -1; }
int32_t event_on_activation(VQSObject o, uintptr_t) { return event_on_creation(o) == 0 ? 0 : -1; }

// The record of a method's event; null after 107 (no object) or 118 (no record).
EventData *data_of(VQSObject o, int32_t location) {
    if (!o) {
        XDOM_INVALID(location);
        return nullptr;
    }
    EventData *d = event_data(o);
    if (!d) XDOM_CALL(location, -1);
    return d;
}

// The first steps of a getter: the out is preset, a missing out is refused (107), and the
// event's record is found.
template <class T> EventData *reader(VQSObject o, T *out, std::type_identity_t<T> preset, int32_t location) {
    if (out) *out = preset;
    if (!out) {
        XDOM_INVALID(location);
        return nullptr;
    }
    return data_of(o, location);
}

bool copy_text(const std::optional<std::u16string> &s, TBWChar **out, int32_t location) {
    return nodes::copy_string(s ? s->c_str() : nullptr, out, location);
}

std::optional<std::u16string> optional_text(const TBWChar *s) {
    if (!s) return std::nullopt;
    return std::u16string(s);
}

// A node object with one reference for the caller (none for none).
TBStatus give_object(const HeldObject &held, VQSObject *out, int32_t location) {
    *out = nullptr;
    if (!held) return 0;
    if (VQSObject_AddRef(held.get()) != 0) {
        XDOM_CALL(location, -1);
        return -1;
    }
    *out = held.get();
    return 0;
}

// A new reference on a given object, held (none for none).
HeldObject take(VQSObject object) {
    if (!object || VQSObject_AddRef(object) != 0) return HeldObject();
    return HeldObject::adopt(object);
}

// ---- Event level ----

int32_t get_type(VQSObject o, TBWChar **out) {
    EventData *d = reader(o, out, nullptr, kLocGetType);
    if (!d) return -1;
    return copy_text(d->type, out, kLocGetType) ? 0 : -1;
}

// The target as an EventTarget is not given; the target node is (GetTargetNode).
int32_t get_target(VQSObject o, VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocGetTarget);
        return -1;
    }
    *out = nullptr;
    XDOM_ERROR(TB_ERRKIND_NEW, -1, kLocGetTarget, TB_MSG_UNIMPLEMENTED, nullptr);
    return 0;
}

int32_t get_current_target(VQSObject o, VQSObject *out) {
    EventData *d = reader(o, out, nullptr, kLocGetCurrentTarget);
    if (!d) return -1;
    if (!d->current) return 0;
    TBStatus st = VQSObject_QueryInterfaceW(d->current.get(), u"com.Tamberly.dom.events.EventTarget", out);
    if (st != 0) {
        XDOM_CALL(kLocGetCurrentTarget, st);
        *out = nullptr;
        return -1;
    }
    return 0;
}

// A plain field of the event's record: the out is preset first, then filled.
template <auto Member, int32_t Loc, auto Preset>
int32_t get_field(VQSObject o, std::remove_cvref_t<decltype(std::declval<EventData &>().*Member)> *out) {
    EventData *d = reader(o, out, Preset, Loc);
    if (!d) return -1;
    *out = d->*Member;
    return 0;
}

// Events of this system never bubble.
int32_t get_bubbles(VQSObject o, int32_t *out) {
    if (out) *out = kEventFalse;
    if (!o || !out) {
        XDOM_INVALID(kLocGetBubbles);
        return -1;
    }
    return 0;
}

// Delivery follows priorities over the target's path; the flow is not stopped and there
// is no default action to prevent.
int32_t stop_propagation(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocStopPropagation);
        return -1;
    }
    XDOM_UNIMPLEMENTED(kLocStopPropagation);
    return -1;
}
int32_t prevent_default(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocPreventDefault);
        return -1;
    }
    XDOM_UNIMPLEMENTED(kLocPreventDefault);
    return -1;
}

// Both initialisations: a bubbling event is refused (107) and the event left as it was;
// otherwise the namespace (none for InitEvent), the type (a missing one is the empty
// text) and the cancelable mark are replaced.
int32_t init_event_common(VQSObject o, const TBWChar *ns, const TBWChar *type, int32_t canBubble,
                          int32_t cancelable, int32_t location) {
    if (!o || canBubble == kEventTrue) {
        XDOM_INVALID(location);
        return -1;
    }
    EventData *d = data_of(o, location);
    if (!d) return -1;
    try {
        std::optional<std::u16string> newNs = optional_text(ns);
        std::u16string newType = type ? std::u16string(type) : std::u16string();
        d->namespaceURI = std::move(newNs);
        d->type = std::move(newType);
    } catch (const std::bad_alloc &) {
        XDOM_NO_MEMORY(location);
        return -1;
    }
    d->cancelable = cancelable;
    return 0;
}

int32_t init_event(VQSObject o, const TBWChar *type, int32_t canBubble, int32_t cancelable) {
    return init_event_common(o, nullptr, type, canBubble, cancelable, kLocInitEvent);
}
int32_t init_event_ns(VQSObject o, const TBWChar *ns, const TBWChar *type, int32_t canBubble, int32_t cancelable) {
    return init_event_common(o, ns, type, canBubble, cancelable, kLocInitEventNS);
}

// An event without namespace gives the empty text, never none.
int32_t get_namespace_uri(VQSObject o, TBWChar **out) {
    EventData *d = reader(o, out, nullptr, kLocGetNamespaceURI);
    if (!d) return -1;
    return nodes::copy_string(d->namespaceURI ? d->namespaceURI->c_str() : u"", out, kLocGetNamespaceURI) ? 0 : -1;
}

// The target or current node; an event without one fails (107 under AddRef, then 118).
int32_t get_node(VQSObject o, VQSObject *out, bool current, int32_t location) {
    EventData *d = reader(o, out, nullptr, location);
    if (!d) return -1;
    const HeldObject &held = current ? d->current : d->target;
    if (!held) {
        XDOM_INVALID(kLocAddRef);
        XDOM_CALL(location, -1);
        return -1;
    }
    return give_object(held, out, location);
}
int32_t get_target_node(VQSObject o, VQSObject *out) { return get_node(o, out, false, kLocGetTargetNode); }
int32_t get_current_node(VQSObject o, VQSObject *out) { return get_node(o, out, true, kLocGetCurrentNode); }

// Exact comparison, unit by unit; a null text counts as empty.
int32_t check_type(VQSObject o, const TBWChar *type, int32_t *out) {
    EventData *d = reader(o, out, kEventFalse, kLocCheckType);
    if (!d) return -1;
    *out = cp_strcmpW(d->type ? d->type->c_str() : nullptr, type) == 0 ? kEventTrue : kEventFalse;
    return 0;
}

// ---- MutationEvent level ----

int32_t get_related_node(VQSObject o, VQSObject *out) {
    EventData *d = reader(o, out, nullptr, kLocGetRelatedNode);
    if (!d) return -1;
    if (!d->related) {
        XDOM_INVALID(kLocAddRef);
        XDOM_CALL(kLocGetRelatedNode, -1);
        return -1;
    }
    return give_object(d->related, out, kLocGetRelatedNode);
}

template <std::optional<std::u16string> EventData::*Field, int32_t Loc> int32_t get_text(VQSObject o, TBWChar **out) {
    EventData *d = reader(o, out, nullptr, Loc);
    if (!d) return -1;
    return copy_text(d->*Field, out, Loc) ? 0 : -1;
}

int32_t init_mutation_event_ns(VQSObject o, const TBWChar *ns, const TBWChar *type, int32_t canBubble,
                               int32_t cancelable, VQSObject related, const TBWChar *prevValue,
                               const TBWChar *newValue, const TBWChar *attrName, uint16_t attrChange) {
    if (init_event_common(o, ns, type, canBubble, cancelable, kLocInitMutationEventNS) != 0) {
        XDOM_CALL(kLocInitMutationEventNS, -1);
        return -1;
    }
    EventData *d = data_of(o, kLocInitMutationEventNS);
    if (!d) return -1;
    try {
        auto p = optional_text(prevValue), n = optional_text(newValue), a = optional_text(attrName);
        d->prevValue = std::move(p);
        d->newValue = std::move(n);
        d->attrName = std::move(a);
    } catch (const std::bad_alloc &) {
        XDOM_NO_MEMORY(kLocInitMutationEventNS);
        return -1;
    }
    d->related = take(related);
    d->attrChange = attrChange;
    return 0;
}

int32_t init_mutation_event(VQSObject o, const TBWChar *type, int32_t canBubble, int32_t cancelable,
                            VQSObject related, const TBWChar *prevValue, const TBWChar *newValue,
                            const TBWChar *attrName, uint16_t attrChange) {
    if (init_mutation_event_ns(o, nullptr, type, canBubble, cancelable, related, prevValue, newValue, attrName,
                               attrChange) != 0) {
        XDOM_CALL(kLocInitMutationEvent, -1);
        return -1;
    }
    return 0;
}

// ---- MutationAfterEvent level ----

template <HeldObject EventData::*Field, int32_t Loc> int32_t get_held(VQSObject o, VQSObject *out) {
    EventData *d = reader(o, out, nullptr, Loc);
    if (!d) return -1;
    return give_object(d->*Field, out, Loc);
}

int32_t init_mutation_after_event_ns(VQSObject o, const TBWChar *ns, const TBWChar *type, VQSObject parent,
                                     VQSObject prev, VQSObject next) {
    if (init_mutation_event_ns(o, ns, type, kEventFalse, kEventFalse, nullptr, nullptr, nullptr, nullptr, 0) != 0) {
        XDOM_CALL(kLocInitMutationAfterEventNS, -1);
        return -1;
    }
    EventData *d = data_of(o, kLocInitMutationAfterEventNS);
    if (!d) return -1;
    d->parent = take(parent);
    d->prevSibling = take(prev);
    d->nextSibling = take(next);
    return 0;
}

int32_t init_mutation_after_event(VQSObject o, const TBWChar *type, VQSObject parent, VQSObject prev,
                                  VQSObject next) {
    if (init_mutation_after_event_ns(o, nullptr, type, parent, prev, next) != 0) {
        XDOM_CALL(kLocInitMutationAfterEvent, -1);
        return -1;
    }
    return 0;
}

// ---- levels that are not implemented ----

// Presets of the out-parameters: numbers 0 (booleans `Bool`), strings and objects none;
// arguments passed in are left alone.
template <int32_t Bool> struct Preset {
    static void set(int32_t *p) {
        if (p) *p = Bool;
    }
    static void set(uint16_t *p) {
        if (p) *p = 0;
    }
    static void set(TBWChar **p) {
        if (p) *p = nullptr;
    }
    static void set(VQSObject *p) {
        if (p) *p = nullptr;
    }
    template <class T> static void set(const T &) {}
};

// Checks the object, presets the outs, registers 144 and fails.
template <int32_t Loc, int32_t Bool = 0, class... Args> int32_t not_implemented(VQSObject o, Args... args) {
    (Preset<Bool>::set(args), ...);
    if (!o) {
        XDOM_INVALID(Loc);
        return -1;
    }
    XDOM_UNIMPLEMENTED(Loc);
    return -1;
}

// Forms a slot procedure of the exact wide prototype from `not_implemented`.
template <class SlotW, int32_t Loc, int32_t Bool = 0> struct Unimplemented;
template <class... Args, int32_t Loc, int32_t Bool> struct Unimplemented<int32_t (*)(VQSObject, Args...), Loc, Bool> {
    static int32_t call(VQSObject o, Args... args) { return not_implemented<Loc, Bool>(o, args...); }
};
#define XDOM_UNIMPL(table, Iface, Method, loc, ...)                                                           \
    XDOM_SLOT(table, Iface, Method, (&Unimplemented<Iface##_##Method##_SlotW, loc __VA_OPT__(, ) __VA_ARGS__>::call))

// ---- the tables ----

void fill_event_table(Event_EPV &t) {
    Event_InitTable(reinterpret_cast<EPV *>(&t), Event_VERSION);
    XDOM_SLOT(t, Event, GetType, &get_type);
    XDOM_SLOT(t, Event, GetTarget, &get_target);
    XDOM_SLOT(t, Event, GetCurrentTarget, &get_current_target);
    XDOM_SLOT(t, Event, GetEventPhase, (&get_field<&EventData::phase, kLocGetEventPhase, uint16_t{0}>));
    XDOM_SLOT(t, Event, GetBubbles, &get_bubbles);
    XDOM_SLOT(t, Event, GetCancelable, (&get_field<&EventData::cancelable, kLocGetCancelable, kEventFalse>));
    XDOM_SLOT(t, Event, GetTimeStamp, (&get_field<&EventData::timeStamp, kLocGetTimeStamp, int64_t{0}>));
    XDOM_SLOT(t, Event, StopPropagation, &stop_propagation);
    XDOM_SLOT(t, Event, PreventDefault, &prevent_default);
    XDOM_SLOT(t, Event, InitEvent, &init_event);
    XDOM_SLOT(t, Event, GetNamespaceURI, &get_namespace_uri);
    // IsCustom, StopImmediatePropagation and IsDefaultPrevented stay empty (749).
    XDOM_SLOT(t, Event, InitEventNS, &init_event_ns);
    XDOM_SLOT(t, Event, GetTargetNode, &get_target_node);
    XDOM_SLOT(t, Event, GetCurrentNode, &get_current_node);
    XDOM_SLOT(t, Event, CheckType, &check_type);
}

ClassGuard g_eventGuard, g_mutationGuard, g_afterGuard, g_nameGuard, g_uiGuard, g_mouseGuard, g_textGuard,
    g_customGuard, g_documentEventGuard;

ClassDefinition event_definition(const char16_t *name, const char16_t *iface, uint32_t ifaceVersion, int32_t flags,
                                 int32_t location) {
    ClassDefinition def{};
    def.name = name;
    def.interfaceName = iface;
    def.interfaceVersion = ifaceVersion;
    def.flags = flags;
    def.location = location;
    return def;
}

// Registers an event class whose own interface table is its last level, whose root table
// (clone) is its own or none, and whose levels in between come from the base class.
TBStatus register_derived_event(const char16_t *name, const char16_t *iface, uint32_t ifaceVersion, int32_t flags,
                                int32_t location, int32_t levelCount, EPV *root, const char16_t *base, EPV *own,
                                ClassGuard &guard) {
    return register_derived_class(guard, name, iface, ifaceVersion, flags, location, levelCount, {root, nullptr}, base,
                                  own, &event_on_creation, &event_on_destruction);
}

// ---- the document's event factory ----

struct DocumentEventRecord {
    VQSObject document; // referenced
};

TBStatus document_event_on_creation(VQSObject o) {
    return create_record<DocumentEventRecord>(o, kDocumentEventClass, kLocDocumentEventCreation);
}

TBStatus document_event_on_destruction(VQSObject o) {
    TBStatus st = 0;
    auto *rec = record_for_deletion<DocumentEventRecord>(o, kDocumentEventClass, kLocDocumentEventDestruction, &st);
    if (!rec) return st;
    if (rec->document) VQSObject_ReleaseRef(rec->document);
    std::free(rec);
    return 0;
}

// Only mutation and mutation-name events are made; the caller initialises them.
int32_t create_event(VQSObject o, const TBWChar *kind, VQSObject *out) {
    if (out) *out = nullptr;
    if (!o || !out) {
        XDOM_INVALID(kLocCreateEvent);
        return -1;
    }
    auto *rec = get_record<DocumentEventRecord>(o, kDocumentEventClass, kLocCreateEvent);
    if (!rec) return -1;
    if (!rec->document) {
        XDOM_CALL(kLocCreateEvent, -1);
        return -1;
    }
    const char16_t *cls = nullptr;
    if (cp_strcmpW(kind, u"MutationEvents") == 0 || cp_strcmpW(kind, u"MutationEvent") == 0)
        cls = kMutationEventClass;
    else if (cp_strcmpW(kind, u"MutationNameEvent") == 0)
        cls = kMutationNameEventClass;
    if (!cls) {
        XDOM_UNIMPLEMENTED(kLocCreateEvent);
        return -1;
    }
    VQSObject e = VQSObject_AllocateObjectW(cls, kClassVersion, 0, 0);
    if (!e) {
        XDOM_CALL(kLocCreateEvent, -1);
        return -1;
    }
    *out = e;
    return 0;
}

// The factory is a companion of the document: asked for the node or document interface,
// it gives the document back.
TBStatus document_event_query(VQSObject o, const void *className, VQSObject *out, const void *name) {
    (void)className;
    if (!o || !out || !name) {
        XDOM_INVALID(kLocDocumentEventQuery);
        return -1;
    }
    *out = nullptr;
    auto *rec = get_record<DocumentEventRecord>(o, kDocumentEventClass, kLocDocumentEventQuery);
    if (!rec) return -1;
    if (!rec->document) return 0;
    if (VQSObject_AddRef(rec->document) != 0) {
        XDOM_CALL(kLocDocumentEventQuery, -1);
        return -1;
    }
    *out = rec->document;
    return 0;
}

// The document's answer for the DocumentEvent interface: a new factory holding the
// document.
TBStatus document_query_document_event(VQSObject document, const void *, VQSObject *out, const void *) {
    if (!document || !out) {
        XDOM_INVALID(kLocDocumentEventQuery);
        return -1;
    }
    *out = nullptr;
    VQSObject e = VQSObject_AllocateObjectW(kDocumentEventClass, kClassVersion, 0, 0);
    if (!e) {
        XDOM_CALL(kLocDocumentEventQuery, -1);
        return -1;
    }
    auto *rec = get_record<DocumentEventRecord>(e, kDocumentEventClass, kLocDocumentEventQuery);
    if (!rec || VQSObject_AddRef(document) != 0) {
        VQSObject_ReleaseRef(e);
        XDOM_CALL(kLocDocumentEventQuery, -1);
        return -1;
    }
    rec->document = document;
    *out = e;
    return 0;
}

// ---- events made for the queue ----

bool is_removal(const std::u16string &type) {
    return type == mt::NodeRemoved || type == mt::NodeRemovedFromDocument ||
           type == form_event::NodeRemovedAfter || type == form_event::NodeRemovedAfterFromDocument ||
           type == form_event::ElementRemoved || type == form_event::ElementRemovedFromDocument;
}

// The class of the object made for a queued event: removals (also as the form events made
// from them) carry where the node stood, renamings are name events, the other mutation
// events plain mutation events; the rest (the value-changed event) plain events.
const char16_t *class_for(const SystemEvent &e) {
    if (!e.mutation) return kEventClass;
    if (e.after && is_removal(e.type)) return kMutationAfterEventClass;
    if (e.type == mt::ElementNameChanged || e.type == mt::AttributeNameChanged) return kMutationNameEventClass;
    return kMutationEventClass;
}

// A held wrapper of a node: the one the queued event holds, else made now.
HeldObject wrapper_of(const HeldObject &held, const DOMNode *node) {
    if (held) return held;
    if (!node) return HeldObject();
    VQSObject w = nullptr;
    if (Xerces_ConvertToTamberly(node, &w) != 0) return HeldObject();
    return HeldObject::adopt(w);
}

// ---- cloning ----

// The root level of the mutation classes: only the clone slot is their own; the other
// root methods come from the root class.
struct RootTable {
    int32_t **kindHolder;
    int32_t slotCount;
    uint32_t version;
    VQSProc slots[VQS_ROOT_SLOT_COUNT];
};
static_assert(offsetof(RootTable, slots) == offsetof(EPV, slots), "RootTable is laid out as an EPV");

// A new event of the class with a copy of everything the event holds: its own strings,
// its own reference on every node object.
template <const char16_t *const *Class, int32_t Loc> TBStatus clone_event(VQSObject o, VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(Loc);
        return -1;
    }
    *out = nullptr;
    EventData *d = data_of(o, Loc);
    if (!d) return -1;
    VQSObject c = VQSObject_AllocateObjectW(*Class, kClassVersion, 0, 0);
    EventData *cd = c ? event_data(c) : nullptr;
    if (!cd) {
        if (c) VQSObject_ReleaseRef(c);
        XDOM_CALL(Loc, -1);
        return -1;
    }
    try {
        *cd = *d;
    } catch (const std::bad_alloc &) {
        VQSObject_ReleaseRef(c);
        XDOM_NO_MEMORY(Loc);
        return -1;
    }
    *out = c;
    return 0;
}
const char16_t *const kMutationCloneClass = kMutationEventClass;
const char16_t *const kAfterCloneClass = kMutationAfterEventClass;

void fill_root_table(RootTable &t, VQSCloneProc clone) {
    t.kindHolder = nullptr;
    t.slotCount = VQS_ROOT_SLOT_COUNT;
    t.version = VQS_ROOT_VERSION;
    t.slots[VQS_ROOT_CLONE] = reinterpret_cast<VQSProc>(clone);
}

} // namespace

EventData *event_data(VQSObject event) {
    void *data = nullptr;
    if (!event || VQSObject_GetDataW(event, kEventDataKey, &data) != 0) return nullptr;
    return static_cast<EventData *>(data);
}

TBStatus event_set_target_node(VQSObject event, VQSObject node) {
    EventData *d = data_of(event, kLocSetTargetNode);
    if (!d) return -1;
    if (!node) {
        XDOM_INVALID(kLocAddRef);
        XDOM_CALL(kLocSetTargetNode, -1);
        return -1;
    }
    d->target = take(node);
    return 0;
}

TBStatus event_object_for(SystemEvent &e, const DOMNode *current, VQSObject *out) {
    *out = nullptr;
    try {
        if (!e.object) {
            VQSObject o = VQSObject_AllocateObjectW(class_for(e), kClassVersion, 0, 0);
            if (!o) {
                XDOM_CALL(kLocMakeEvent, -1);
                return -1;
            }
            HeldObject made = HeldObject::adopt(o);
            EventData *d = event_data(o);
            if (!d) {
                XDOM_CALL(kLocMakeEvent, -1);
                return -1;
            }
            d->cancelable = kEventFalse;
            d->phase = e.captured ? 2 : 0;
            d->target = wrapper_of(e.targetHeld, e.target);
            if (e.mutation) {
                d->related = wrapper_of(e.relatedHeld, e.relatedNode);
                if (e.relatedNode || e.captured) {
                    d->prevValue = e.prevValue.empty() ? std::nullopt : std::optional(e.prevValue);
                    d->newValue = e.newValue.empty() ? std::nullopt : std::optional(e.newValue);
                    d->attrName = e.attrName.empty() ? std::nullopt : std::optional(e.attrName);
                }
                d->attrChange = e.attrChange;
                if (e.after) {
                    d->parent = wrapper_of(e.parentHeld, e.parent);
                    d->prevSibling = wrapper_of(e.prevSiblingHeld, e.prevSibling);
                    d->nextSibling = wrapper_of(e.nextSiblingHeld, e.nextSibling);
                }
            }
            e.object = std::move(made);
        }
        EventData *d = event_data(e.object.get());
        if (d) {
            // The form-event pass may have renamed the event since it was queued.
            if (!d->type || *d->type != e.type) d->type = e.type;
            if (e.namespaceURI != d->namespaceURI) d->namespaceURI = e.namespaceURI;
            d->current = current == e.target && d->target ? d->target : wrapper_of(HeldObject(), current);
        }
    } catch (const std::bad_alloc &) {
        XDOM_NO_MEMORY(kLocMakeEvent);
        return -1;
    }
    *out = e.object.get();
    return 0;
}

TBStatus VQS_XercesEvent_RegisterClass() {
    static Event_EPV t{};
    fill_event_table(t);
    ClassDefinition def = event_definition(kEventClass, u"com.Tamberly.dom.events.Event", Event_VERSION,
                                           kClassFlagsUnlocked, kLocEventRegister);
    def.levelCount = 2;
    def.levels[0] = {nullptr, nullptr};
    def.levels[1] = {reinterpret_cast<EPV *>(&t), nullptr};
    def.onCreation = &event_on_creation;
    def.onDestruction = &event_on_destruction;
    def.onPassivation = &event_on_passivation;
    static ClassGuard activation; // guard 0 once the activation listener is registered
    TBStatus st = register_class(def, g_eventGuard);
    renew(activation);
    if (st != 0 || activation.guard == 0) return st;
    // Subclasses run it too: the listeners of a class reach its subclasses' objects.
    st = VQSObject_RegisterClassActivateListenerW(kEventClass, kClassVersion, &event_on_activation, 0);
    if (st != 0) {
        XDOM_CALL(kLocEventRegister, st);
        return st;
    }
    activation.guard = 0;
    return 0;
}

TBStatus VQS_XercesMutationEvent_RegisterClass() {
    // The class it takes levels from comes first.
    if (TBStatus base = VQS_XercesEvent_RegisterClass(); base != 0) return base;
    static MutationEvent_EPV t{};
    MutationEvent_InitTable(reinterpret_cast<EPV *>(&t), MutationEvent_VERSION);
    XDOM_SLOT(t, MutationEvent, GetRelatedNode, &get_related_node);
    XDOM_SLOT(t, MutationEvent, GetPrevValue, (&get_text<&EventData::prevValue, kLocGetPrevValue>));
    XDOM_SLOT(t, MutationEvent, GetNewValue, (&get_text<&EventData::newValue, kLocGetNewValue>));
    XDOM_SLOT(t, MutationEvent, GetAttrName, (&get_text<&EventData::attrName, kLocGetAttrName>));
    XDOM_SLOT(t, MutationEvent, GetAttrChange, (&get_field<&EventData::attrChange, kLocGetAttrChange, uint16_t{0}>));
    XDOM_SLOT(t, MutationEvent, InitMutationEvent, &init_mutation_event);
    XDOM_SLOT(t, MutationEvent, InitMutationEventNS, &init_mutation_event_ns);
    static RootTable root{};
    fill_root_table(root, &clone_event<&kMutationCloneClass, 6238>);
    return register_derived_event(kMutationEventClass, u"com.Tamberly.dom.events.MutationEvent", kInterfaceVersion,
                                  kClassFlagsUnlocked, kLocMutationRegister, 3, reinterpret_cast<EPV *>(&root),
                                  kEventClass, reinterpret_cast<EPV *>(&t), g_mutationGuard);
}

TBStatus VQS_XercesMutationAfterEvent_RegisterClass() {
    // The class it takes levels from comes first.
    if (TBStatus base = VQS_XercesMutationEvent_RegisterClass(); base != 0) return base;
    static MutationAfterEvent_EPV t{};
    MutationAfterEvent_InitTable(reinterpret_cast<EPV *>(&t), MutationAfterEvent_VERSION);
    XDOM_SLOT(t, MutationAfterEvent, GetParent, (&get_held<&EventData::parent, kLocGetParent>));
    XDOM_SLOT(t, MutationAfterEvent, GetPrevSibling, (&get_held<&EventData::prevSibling, kLocGetPrevSibling>));
    XDOM_SLOT(t, MutationAfterEvent, GetNextSibling, (&get_held<&EventData::nextSibling, kLocGetNextSibling>));
    XDOM_SLOT(t, MutationAfterEvent, InitMutationAfterEvent, &init_mutation_after_event);
    XDOM_SLOT(t, MutationAfterEvent, InitMutationAfterEventNS, &init_mutation_after_event_ns);
    static RootTable root{};
    fill_root_table(root, &clone_event<&kAfterCloneClass, 6354>);
    return register_derived_event(kMutationAfterEventClass, u"com.Tamberly.dom.events.MutationAfterEvent",
                                  kInterfaceVersion, kClassFlagsUnlocked, kLocAfterRegister, 4,
                                  reinterpret_cast<EPV *>(&root), kMutationEventClass, reinterpret_cast<EPV *>(&t),
                                  g_afterGuard);
}

TBStatus VQS_XercesMutationNameEvent_RegisterClass() {
    // The class it takes levels from comes first.
    if (TBStatus base = VQS_XercesMutationEvent_RegisterClass(); base != 0) return base;
    static MutationNameEvent_EPV t{};
    MutationNameEvent_InitTable(reinterpret_cast<EPV *>(&t), MutationNameEvent_VERSION);
    XDOM_UNIMPL(t, MutationNameEvent, GetPrevNamespaceURI, 3068);
    XDOM_UNIMPL(t, MutationNameEvent, GetPrevNodeName, 3069);
    // InitMutationNameEvent stays empty (749).
    XDOM_UNIMPL(t, MutationNameEvent, InitMutationNameEventNS, 3070);
    return register_derived_event(kMutationNameEventClass, u"com.Tamberly.dom.events.MutationNameEvent",
                                  kInterfaceVersion, kClassFlags, kLocMutationNameRegister, 4, nullptr,
                                  kMutationEventClass, reinterpret_cast<EPV *>(&t), g_nameGuard);
}

TBStatus VQS_XercesUIEvent_RegisterClass() {
    // The class it takes levels from comes first.
    if (TBStatus base = VQS_XercesEvent_RegisterClass(); base != 0) return base;
    static UIEvent_EPV t{};
    UIEvent_InitTable(reinterpret_cast<EPV *>(&t), UIEvent_VERSION);
    XDOM_UNIMPL(t, UIEvent, GetView, 3093);
    XDOM_UNIMPL(t, UIEvent, GetDetail, 3094);
    XDOM_UNIMPL(t, UIEvent, InitUIEvent, 3095);
    XDOM_UNIMPL(t, UIEvent, InitUIEventNS, 3096);
    return register_derived_event(kUIEventClass, u"com.Tamberly.dom.events.UIEvent", kInterfaceVersion, kClassFlags,
                                  kLocUIRegister, 3, nullptr, kEventClass, reinterpret_cast<EPV *>(&t), g_uiGuard);
}

TBStatus VQS_XercesMouseEvent_RegisterClass() {
    // The class it takes levels from comes first.
    if (TBStatus base = VQS_XercesUIEvent_RegisterClass(); base != 0) return base;
    static MouseEvent_EPV t{};
    MouseEvent_InitTable(reinterpret_cast<EPV *>(&t), MouseEvent_VERSION);
    XDOM_UNIMPL(t, MouseEvent, GetScreenX, 3041);
    XDOM_UNIMPL(t, MouseEvent, GetScreenY, 3042);
    XDOM_UNIMPL(t, MouseEvent, GetClientX, 3043);
    XDOM_UNIMPL(t, MouseEvent, GetClientY, 3044);
    XDOM_UNIMPL(t, MouseEvent, GetCtrlKey, 3045, kEventFalse);
    XDOM_UNIMPL(t, MouseEvent, GetShiftKey, 3046, kEventFalse);
    XDOM_UNIMPL(t, MouseEvent, GetAltKey, 3047, kEventFalse);
    XDOM_UNIMPL(t, MouseEvent, GetMetaKey, 3048, kEventFalse);
    XDOM_UNIMPL(t, MouseEvent, GetButton, 3049);
    XDOM_UNIMPL(t, MouseEvent, GetRelatedTarget, 3050);
    XDOM_UNIMPL(t, MouseEvent, InitMouseEvent, 3051);
    XDOM_UNIMPL(t, MouseEvent, InitMouseEventNS, 3052);
    return register_derived_event(kMouseEventClass, u"com.Tamberly.dom.events.MouseEvent", kInterfaceVersion,
                                  kClassFlags, kLocMouseRegister, 4, nullptr, kUIEventClass,
                                  reinterpret_cast<EPV *>(&t), g_mouseGuard);
}

TBStatus VQS_XercesTextEvent_RegisterClass() {
    // The class it takes levels from comes first.
    if (TBStatus base = VQS_XercesUIEvent_RegisterClass(); base != 0) return base;
    static TextEvent_EPV t{};
    TextEvent_InitTable(reinterpret_cast<EPV *>(&t), TextEvent_VERSION);
    XDOM_UNIMPL(t, TextEvent, GetData, 3993);
    XDOM_UNIMPL(t, TextEvent, SetData, 3994);
    XDOM_UNIMPL(t, TextEvent, InitTextEvent, 3086);
    XDOM_UNIMPL(t, TextEvent, InitTextEventNS, 3087);
    return register_derived_event(kTextEventClass, u"com.Tamberly.dom.events.TextEvent", kInterfaceVersion, kClassFlags,
                                  kLocTextRegister, 4, nullptr, kUIEventClass, reinterpret_cast<EPV *>(&t),
                                  g_textGuard);
}

TBStatus VQS_XercesCustomEvent_RegisterClass() {
    // The class it takes levels from comes first.
    if (TBStatus base = VQS_XercesEvent_RegisterClass(); base != 0) return base;
    static CustomEvent_EPV t{};
    CustomEvent_InitTable(reinterpret_cast<EPV *>(&t), CustomEvent_VERSION);
    XDOM_UNIMPL(t, CustomEvent, SetDispatchState, 3969);
    XDOM_UNIMPL(t, CustomEvent, IsPropagationStopped, 3970, kEventFalse);
    XDOM_UNIMPL(t, CustomEvent, IsImmediatePropagationStopped, 3971, kEventFalse);
    return register_derived_event(kCustomEventClass, u"com.Tamberly.dom.events.CustomEvent", kInterfaceVersion,
                                  kClassFlags, kLocCustomRegister, 3, nullptr, kEventClass, reinterpret_cast<EPV *>(&t),
                                  g_customGuard);
}

TBStatus VQS_XercesDocumentEvent_RegisterClass() {
    static DocumentEvent_EPV t{};
    static ClassGuard queries; // guard 0 once both queryable interfaces are registered
    DocumentEvent_InitTable(reinterpret_cast<EPV *>(&t), DocumentEvent_VERSION);
    XDOM_SLOT(t, DocumentEvent, CreateEvent, &create_event);
    // CanDispatch stays empty (749).
    ClassDefinition def = event_definition(kDocumentEventClass, u"com.Tamberly.dom.events.DocumentEvent",
                                           kInterfaceVersion, kClassFlags, kLocDocumentEventRegister);
    def.levelCount = 2;
    def.levels[0] = {nullptr, nullptr};
    def.levels[1] = {reinterpret_cast<EPV *>(&t), nullptr};
    def.onCreation = &document_event_on_creation;
    def.onDestruction = &document_event_on_destruction;
    def.queryInterface = &document_event_query;
    def.queryableInterface = u"com.Tamberly.dom.Node";
    TBStatus st = register_class(def, g_documentEventGuard);
    renew(queries);
    if (st != 0 || queries.guard == 0) return st;
    // The factory answers for the document interface as well, and the document answers
    // for the factory's.
    st = VQSObject_RegisterQueryableInterfaceW(kDocumentEventClass, u"com.Tamberly.dom.Document",
                                               &document_event_query);
    if (st == 0)
        st = VQSObject_RegisterQueryableInterfaceW(token_class_name(Token::Document),
                                                   u"com.Tamberly.dom.events.DocumentEvent",
                                                   &document_query_document_event);
    if (st != 0) {
        XDOM_CALL(kLocDocumentEventRegister, st);
        return st;
    }
    queries.guard = 0;
    return 0;
}

} // namespace tb::xdom
