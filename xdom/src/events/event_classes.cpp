// The object-system face of the event model: XercesEventSystem over the document's event
// system, the adapter that turns an object-system listener into a registration, the
// EventTarget companion of a node, the module's own listener and listener-group classes,
// and the node operations that listen and dispatch through the document's event system.
#define XDOM_SOURCE "xdom/events/event_classes"
#include "events/event_classes.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "Event.h"
#include "EventListener.h"
#include "EventListenerGroup_impl.h"
#include "EventListener_impl.h"
#include "EventSystem.h"
#include "EventSystem_impl.h"
#include "EventTarget_impl.h"
#include "Node_impl.h"
#include "bridge/bridge.h"
#include "bridge/instance_data.h"
#include "events/event_objects.h"
#include "events/event_system.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "support/report.h"
#include "tamberly/direct_value_listener.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

// Exposes event handling to object-system clients: the functions check their arguments, find the
// DocumentEventSystem behind an object and pass the call on, and failures are recorded under the
// location numbers here. Node operations get the document's event system object from
// Xerces_GetEventSystem, which makes it on first use, and call it through the C functions.
// system_add wraps a client's listener in an ObjectListener, which later hands it each event as an
// object. Object records are plain memory, so the destruction callbacks release by hand what they
// hold. The register functions at the end must run before objects of these classes can be
// allocated.
enum : int32_t {
    kLocAddRef = 756,
    kLocSystemRegister = 5996,
    kLocSystemDestruction = 5998,
    kLocInit = 6003,
    kLocAdd = 6004,
    kLocRemove = 6005,
    kLocDispatchQueued = 6006,
    kLocCreateGroup = 6025,
    kLocRemoveAll = 6026,
    kLocDispatchEvent = 6344,
    kLocDisable = 6350,
    kLocEnable = 6351,
    kLocGetEventSystem = 6017,
    kLocTargetRegister = 3026,
    kLocTargetCreation = 3027,
    kLocTargetDestruction = 3028,
    kLocTargetQuery = 3161,
    kLocConvertTarget = 3151,
    kLocListenerRegister = 3016,
    kLocListenerCreation = 3017,
    kLocListenerDestruction = 3018,
    kLocListenerHandleEvent = 3020,
    kLocGroupRegister = 3021,
    kLocGroupCreation = 3022,
    kLocGroupDestruction = 3023,
    kLocGroupRegisterListener = 3368,
    kLocGroupDeregisterListener = 3369,
    kLocGroupDetachAll = 3370,
    kLocDispatchEventHelper = 3618,
    kLocNodeAddEventListener = 6024,
    kLocNodeRemoveEventListener = 6023,
    kLocDispatchHelperNoSystem = 127526,
};

constexpr const char16_t *kTargetClass = u"com.Tamberly.dom.events.xerces.XercesEventTarget";
constexpr const char16_t *kListenerClass = u"com.Tamberly.dom.events.xerces.XercesEventListener";
constexpr const char16_t *kGroupClass = u"com.Tamberly.dom.events.xerces.XercesEventListenerGroup";
constexpr const char16_t *kEventTargetInterface = u"com.Tamberly.dom.events.EventTarget";
// False in the object system's boolean results and arguments; it is -1, not 0, so these values
// must not be tested as C++ booleans.
constexpr int32_t kFalse = -1;

// Makes an owning holder from a borrowed object: the reference is added first, then adopted, so
// the holder's release balances it. A null object or a failed AddRef gives an empty holder, which
// callers have to test.
HeldObject take(VQSObject object) {
    if (!object || VQSObject_AddRef(object) != 0) return HeldObject();
    return HeldObject::adopt(object);
}

// ---- the listener adapter ----

// A registration of an object-system listener: the event system calls it with the
// queued event, which it hands to the listener's HandleEvent as an event object. It holds
// one reference on the listener for as long as the registration lives.
class ObjectListener final : public SystemListener {
  public:
    explicit ObjectListener(VQSObject listener) : listener_(take(listener)) {
        // The model's value listener leaves its direct form in the object's named data.
        void *direct = nullptr;
        // The direct form is looked up once, at registration. Named data put on the listener later
        // is not noticed by this adapter.
        if (listener_ && VQSObject_GetDataW(listener_.get(), TB_DIRECT_VALUE_LISTENER_KEY, &direct) == 0 && direct)
            direct_ = reinterpret_cast<TBDirectValueListenerProc>(direct);
    }
    TBStatus handle_event(SystemEvent &event) override {
        VQSObject object = nullptr;
        // The event object is made for the node the event is at now, so currentNode must be set
        // before this call.
        if (event_object_for(event, event.currentNode, &object) != 0) return -1;
        // Whatever non-zero status the listener returns becomes -1.
        return EventListener_HandleEvent(listener_.get(), object) == 0 ? 0 : -1;
    }
    // True only if the listener had a direct form at registration. value_changed is meant for
    // adapters that answer true here.
    bool hears_values_directly() const override { return direct_ != nullptr; }
    TBStatus value_changed(DOMNode *, VQSObject element, VQSObject document, uint32_t xfdlType) override {
        // Without a direct form this fails with -1 instead of calling through a null pointer.
        return direct_ && direct_(listener_.get(), element, document, xfdlType) == 0 ? 0 : -1;
    }
    // The identity is the client's listener, not the adapter. system_remove can therefore name a
    // registration by the listener alone, although each system_add makes a new adapter.
    const void *identity() const override { return listener_.get(); }
    // False when take could not get a reference. system_add asks before it registers the adapter,
    // so handle_event can count on a listener.
    bool valid() const { return static_cast<bool>(listener_); }

  private:
    HeldObject listener_;
    TBDirectValueListenerProc direct_ = nullptr;
};

// ---- XercesEventSystem ----

struct EventSystemRecord {
    DOMDocument *document; // the document served; its life is checked before each use
    // Tells whether `document` may still be touched. An event system object can outlive its
    // document, because clients hold references of their own.
    DocumentLife *life;
};

TBStatus system_on_creation(VQSObject o) {
    return create_record<EventSystemRecord>(o, kEventSystemClass, kLocSystemDestruction);
}

TBStatus system_on_destruction(VQSObject o) {
    TBStatus st = 0;
    auto *rec = record_for_deletion<EventSystemRecord>(o, kEventSystemClass, kLocSystemDestruction, &st);
    // A null record means there is nothing to free; st then carries the outcome of the lookup.
    if (!rec) return st;
    // The record has no destructor to do this, so the hold on the document's life is given up
    // before the memory is freed.
    drop_document_life(rec->life);
    std::free(rec);
    return 0;
}

// The event system that an object serves; null after an error record (118 at `location`;
// 107 for a null object).
DocumentEventSystem *engine_of(VQSObject o, int32_t location) {
    if (!o) {
        XDOM_INVALID(location);
        return nullptr;
    }
    auto *rec = get_record<EventSystemRecord>(o, kEventSystemClass, location);
    if (!rec) return nullptr;
    // The life is asked before the document pointer is used. After the document has gone, each
    // call through this object ends here with -1.
    if (!rec->document || !document_alive(rec->life)) {
        XDOM_CALL(location, -1);
        return nullptr;
    }
    DocumentEventSystem *es = nullptr;
    TBStatus st = guarded(location, [&]() -> TBStatus {
        // The true argument makes the event system if the document has none yet, so a live
        // document normally gets past this point.
        es = event_system_of(rec->document, true);
        return es ? 0 : -1;
    });
    if (st != 0) {
        XDOM_CALL(location, st);
        return nullptr;
    }
    return es;
}

// Binds the object to a document (first binding wins for the document's own object).
TBStatus bind(VQSObject o, DOMDocument *document, int32_t location) {
    auto *rec = get_record<EventSystemRecord>(o, kEventSystemClass, location);
    if (!rec) return -1;
    // The new hold is taken before the old one is dropped. Binding again to the same document thus
    // never leaves its life without this object's hold in between.
    DocumentLife *life = hold_document_life(document);
    drop_document_life(rec->life);
    // Pointer and life are replaced together: engine_of judges the one by the other, so they must
    // always speak of the same document.
    rec->document = document;
    rec->life = life;
    return 0;
}

int32_t system_init(VQSObject o, VQSObject document) {
    if (!o || !document) {
        XDOM_INVALID(kLocInit);
        return -1;
    }
    DOMDocument *doc = nullptr;
    if (nodes::unwrap<DOMDocument>(document, &doc, kLocInit) != 0) return -1;
    if (!doc || bind(o, doc, kLocInit) != 0) {
        XDOM_CALL(kLocInit, -1);
        return -1;
    }
    // The object has to be bound before this, since engine_of reads the document from the record
    // that bind has just filled.
    DocumentEventSystem *es = engine_of(o, kLocInit);
    if (!es) return -1;
    // The first object becomes the one that Xerces_GetEventSystem hands out. A second object
    // initialised for the same document works on the same event system but does not take that
    // place.
    if (!es->object()) es->set_object(take(o));
    return 0;
}

int32_t system_add(VQSObject o, VQSObject node, const TBWChar *ns, const TBWChar *type, VQSObject listener,
                   int32_t priority, int32_t group) {
    // The namespace is not checked here, so null is allowed and passed on as it is.
    if (!o || !node || !type || !listener) {
        XDOM_INVALID(kLocAdd);
        return -1;
    }
    DocumentEventSystem *es = engine_of(o, kLocAdd);
    if (!es) return -1;
    DOMNode *n = nullptr;
    if (nodes::unwrap(node, &n, kLocAdd) != 0 || !n) return -1;
    return guarded(kLocAdd, [&]() -> TBStatus {
        // Each registration gets its own adapter and with it its own reference on the listener.
        // The client may release the listener after this call.
        auto adapter = std::make_shared<ObjectListener>(listener);
        if (!adapter->valid()) {
            XDOM_CALL(kLocAdd, -1);
            return -1;
        }
        // The adapter moves into the event system, which keeps it from here on; nothing in this
        // function holds it any longer.
        return es->add_listener(n, ns, type, std::move(adapter), priority, group);
    });
}

int32_t system_remove(VQSObject o, VQSObject node, const TBWChar *ns, const TBWChar *type, VQSObject listener,
                      int32_t priority, int32_t group) {
    if (!o || !node || !type || !listener) {
        XDOM_INVALID(kLocRemove);
        return -1;
    }
    DocumentEventSystem *es = engine_of(o, kLocRemove);
    if (!es) return -1;
    DOMNode *n = nullptr;
    if (nodes::unwrap(node, &n, kLocRemove) != 0 || !n) return -1;
    return guarded(kLocRemove, [&]() -> TBStatus {
        // No adapter is made for the search: the listener handle passed here is the value
        // ObjectListener::identity returns for its registrations.
        return es->remove_listener_by_identity(n, ns, type, listener, priority, group);
    });
}

int32_t system_remove_all(VQSObject o, VQSObject node, int32_t priority, int32_t group) {
    DocumentEventSystem *es = engine_of(o, kLocRemoveAll);
    if (!es) return -1;
    DOMNode *n = nullptr;
    // Unlike adding and removing, a null node is accepted and goes on to remove_listeners as null.
    // A node that is given but cannot be unwrapped is an error, so it is never mistaken for the
    // null case.
    if (node && (nodes::unwrap(node, &n, kLocRemoveAll) != 0 || !n)) return -1;
    return guarded(kLocRemoveAll, [&]() -> TBStatus { return es->remove_listeners(n, priority, group); });
}

int32_t system_dispatch_queued(VQSObject o) {
    DocumentEventSystem *es = engine_of(o, kLocDispatchQueued);
    if (!es) return -1;
    TBStatus st = guarded(kLocDispatchQueued, [&]() -> TBStatus { return es->dispatch_events(); });
    // Callers see only 0 or -1, whatever status the dispatch ended with.
    return st == 0 ? 0 : -1;
}

// Queues a client's event (an event object of this module) for the target node.
int32_t system_dispatch_event(VQSObject o, VQSObject node, VQSObject event) {
    if (!o || !node || !event) {
        XDOM_INVALID(kLocDispatchEvent);
        return -1;
    }
    // Only event objects with this module's data can be queued, because type, namespace and
    // related node are read from that data below.
    EventData *d = event_data(event);
    if (!d) {
        XDOM_INVALID(kLocDispatchEvent);
        return -1;
    }
    DocumentEventSystem *es = engine_of(o, kLocDispatchEvent);
    if (!es) return -1;
    DOMNode *n = nullptr;
    if (nodes::unwrap(node, &n, kLocDispatchEvent) != 0 || !n) return -1;
    // The target is written into the client's event object itself, before queueing, so listeners
    // that get this object find it there.
    if (event_set_target_node(event, node) != 0) {
        XDOM_CALL(kLocDispatchEvent, -1);
        return -1;
    }
    return guarded(kLocDispatchEvent, [&]() -> TBStatus {
        SystemEvent e;
        // An event that was never given a type is queued with an empty one.
        e.type = d->type.value_or(std::u16string());
        e.namespaceURI = d->namespaceURI;
        // The queued event holds references of its own on the event object and the target, so the
        // caller may release both before the event is delivered.
        e.object = take(event);
        e.targetHeld = take(node);
        // VQSObject_IsInstanceOfW answers 0 for yes, hence the comparison: an instance of either
        // mutation class sets the flag.
        e.mutation = VQSObject_IsInstanceOfW(event, kMutationEventClass) == 0 ||
                     VQSObject_IsInstanceOfW(event, kMutationAfterEventClass) == 0;
        if (d->related) {
            DOMNode *related = nullptr;
            // The raw pointer is set only if the wrapper leads to a node. The wrapper itself is
            // held in either case, so it lives as long as the queued event.
            if (wrapped_node(d->related.get(), &related) == 0) e.relatedNode = related;
            e.relatedHeld = d->related;
        }
        // take gives an empty holder when AddRef fails. Without the event object there would be
        // nothing to give the listeners, so the event is not queued.
        if (!e.object) {
            XDOM_CALL(kLocDispatchEvent, -1);
            return -1;
        }
        return es->dispatch_event(n, std::move(e));
    });
}

int32_t system_create_group(VQSObject o, int32_t *out) {
    // Set before any check, so a caller that overlooks the status reads 0 and not a stale group
    // number.
    if (out) *out = 0;
    if (!out) {
        XDOM_INVALID(kLocCreateGroup);
        return -1;
    }
    DocumentEventSystem *es = engine_of(o, kLocCreateGroup);
    if (!es) return -1;
    *out = es->create_group();
    return 0;
}

// Node wrappers for the queued events: made quietly, none when the node cannot be wrapped.
VQSObject make_wrapper(const DOMNode *node) {
    VQSObject w = nullptr;
    // No error record is written here. The event system calls this through the pointer set in
    // VQS_XercesEventSystem_RegisterClass.
    if (Xerces_ConvertToTamberly(node, &w) != 0) return nullptr;
    return w;
}

// ---- XercesEventTarget ----

struct TargetRecord {
    VQSObject node; // referenced
};

TBStatus target_on_creation(VQSObject o) { return create_record<TargetRecord>(o, kTargetClass, kLocTargetCreation); }

TBStatus target_on_destruction(VQSObject o) {
    TBStatus st = 0;
    auto *rec = record_for_deletion<TargetRecord>(o, kTargetClass, kLocTargetDestruction, &st);
    if (!rec) return st;
    // The node can be null: Xerces_ConvertEventTargetToTamberly releases a new companion that did
    // not get as far as receiving its node.
    if (rec->node) VQSObject_ReleaseRef(rec->node);
    std::free(rec);
    return 0;
}

// Asked for the node interface, the companion gives the node it stands for.
TBStatus target_query_node(VQSObject o, const void *, VQSObject *out, const void *) {
    if (!o || !out) {
        XDOM_INVALID(kLocTargetQuery);
        return -1;
    }
    *out = nullptr;
    auto *rec = get_record<TargetRecord>(o, kTargetClass, kLocTargetQuery);
    if (!rec) return -1;
    // A companion without a node is no error: the call succeeds and the result stays null, so
    // callers must test the object as well as the status.
    if (!rec->node) return 0;
    // The caller gets a reference of its own, apart from the one the companion keeps until it is
    // destroyed.
    if (VQSObject_AddRef(rec->node) != 0) {
        XDOM_CALL(kLocTargetQuery, -1);
        return -1;
    }
    *out = rec->node;
    return 0;
}

// A node asked for the EventTarget interface gives a companion.
TBStatus node_query_event_target(VQSObject node, const void *, VQSObject *out, const void *) {
    if (!out) {
        XDOM_INVALID(kLocTargetQuery);
        return -1;
    }
    // Each query makes a new companion. Two queries on one node give two different objects, so
    // companions cannot be compared to tell whether nodes are the same.
    return Xerces_ConvertEventTargetToTamberly(node, out);
}

// ---- XercesEventListener and XercesEventListenerGroup ----

struct ListenerRecord {
    void *adapter; // the Xerces-side adapter; none is ever made here
};

TBStatus listener_on_creation(VQSObject o) {
    return create_record<ListenerRecord>(o, kListenerClass, kLocListenerCreation);
}
TBStatus listener_on_destruction(VQSObject o) {
    TBStatus st = 0;
    auto *rec = record_for_deletion<ListenerRecord>(o, kListenerClass, kLocListenerDestruction, &st);
    if (rec) std::free(rec);
    return st;
}

int32_t listener_handle_event(VQSObject o, VQSObject event) {
    if (!o || !event) {
        XDOM_INVALID(kLocListenerHandleEvent);
        return -1;
    }
    // An object of another class fails at this lookup; only a real XercesEventListener reaches the
    // unimplemented report. The result is -1 on each path.
    if (!get_record<ListenerRecord>(o, kListenerClass, kLocListenerHandleEvent)) return -1;
    XDOM_UNIMPLEMENTED(kLocListenerHandleEvent);
    return -1;
}

struct GroupRecord {
    int32_t count;
    void *arrays[5]; // nothing fills them
};

TBStatus group_on_creation(VQSObject o) { return create_record<GroupRecord>(o, kGroupClass, kLocGroupCreation); }
TBStatus group_on_destruction(VQSObject o) {
    TBStatus st = 0;
    auto *rec = record_for_deletion<GroupRecord>(o, kGroupClass, kLocGroupDestruction, &st);
    if (rec) {
        // Freeing a null pointer does nothing, so unfilled entries need no test.
        for (void *a : rec->arrays) std::free(a);
        std::free(rec);
    }
    return st;
}

// The system's modules group registrations by the numbers of CreateGroup instead.
int32_t group_register(VQSObject o, VQSObject node, VQSObject listener, const TBWChar *, const TBWChar *, int32_t,
                       int32_t) {
    if (!o || !node || !listener) {
        XDOM_INVALID(kLocGroupRegisterListener);
        return -1;
    }
    // Null arguments are told apart from the missing implementation by the record written, since
    // both return -1.
    XDOM_UNIMPLEMENTED(kLocGroupRegisterListener);
    return -1;
}
int32_t group_deregister(VQSObject o, VQSObject, VQSObject, const TBWChar *, const TBWChar *, int32_t) {
    if (!o) {
        XDOM_INVALID(kLocGroupDeregisterListener);
        return -1;
    }
    XDOM_UNIMPLEMENTED(kLocGroupDeregisterListener);
    return -1;
}
int32_t group_detach_all(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocGroupDetachAll);
        return -1;
    }
    XDOM_UNIMPLEMENTED(kLocGroupDetachAll);
    return -1;
}

// The EventTarget methods are not implemented: listeners are added through the node's
// own methods. Boolean results are preset to false.
template <int32_t Loc> int32_t target_unimplemented(VQSObject o, int32_t *result = nullptr) {
    // Written before the null check, so that even a call without an object leaves a defined
    // answer: -1, which is false here.
    if (result) *result = kFalse;
    if (!o) {
        XDOM_INVALID(Loc);
        return -1;
    }
    XDOM_UNIMPLEMENTED(Loc);
    return -1;
}
// The template argument is the error location, which lets one body serve all seven slots: this one
// reports 3030, removal 3031, and so on.
int32_t target_add(VQSObject o, const TBWChar *, VQSObject, int32_t) { return target_unimplemented<3030>(o); }
int32_t target_remove(VQSObject o, const TBWChar *, VQSObject, int32_t) { return target_unimplemented<3031>(o); }
// The result pointer is handed on so that it is preset to false; slots without a boolean result
// leave it out.
int32_t target_dispatch(VQSObject o, VQSObject, int32_t *r) { return target_unimplemented<3032>(o, r); }
int32_t target_add_ns(VQSObject o, const TBWChar *, const TBWChar *, VQSObject, int32_t, VQSObject) {
    return target_unimplemented<3033>(o);
}
int32_t target_remove_ns(VQSObject o, const TBWChar *, const TBWChar *, VQSObject, int32_t) {
    return target_unimplemented<3034>(o);
}
int32_t target_will_trigger(VQSObject o, const TBWChar *, const TBWChar *, int32_t *r) {
    return target_unimplemented<3986>(o, r);
}
int32_t target_has_listener(VQSObject o, const TBWChar *, const TBWChar *, int32_t *r) {
    return target_unimplemented<3987>(o, r);
}

// ---- node operations ----

// Registers or removes through the document's event system (the C functions, so a
// replaced event system method answers).
template <bool Add>
int32_t node_listener(VQSObject o, const TBWChar *ns, const TBWChar *type, VQSObject listener, int32_t priority,
                      int32_t group) {
    // The direction is fixed at compile time, and with it the location: 6024 for adding, 6023 for
    // removing.
    constexpr int32_t loc = Add ? kLocNodeAddEventListener : kLocNodeRemoveEventListener;
    if (!o) {
        XDOM_INVALID(loc);
        return -1;
    }
    DOMNode *n = nodes::self(o, loc);
    if (!n) return -1;
    VQSObject es = nullptr;
    // The object comes back with a reference for this function, which has to be released below.
    if (Xerces_GetEventSystem(n, &es) != 0 || !es) {
        XDOM_CALL(loc, 0);
        return -1;
    }
    // Namespace, type and listener go on unchecked; system_add and system_remove refuse a null
    // type or listener themselves.
    TBStatus st = Add ? EventSystem_AddEventListenerNSW(es, o, ns, type, listener, priority, group)
                      : EventSystem_RemoveEventListenerNSW(es, o, ns, type, listener, priority, group);
    // Released before the status is looked at, so success and failure both give the reference
    // back.
    VQSObject_ReleaseRef(es);
    if (st != 0) {
        XDOM_CALL(loc, 0);
        return -1;
    }
    return 0;
}

// Raises a custom event of the namespace and type on the node and delivers it before the
// call returns. The bubbling and cancelable arguments are not used.
int32_t dispatch_event_helper(VQSObject o, const TBWChar *ns, const TBWChar *type, int32_t, int32_t,
                              int32_t *out) {
    // Preset before the checks and not written again, so it reads 0 whether the call succeeds or
    // fails.
    if (out) *out = 0;
    if (!o) {
        XDOM_INVALID(kLocDispatchEventHelper);
        return -1;
    }
    DOMNode *n = nodes::self(o, kLocDispatchEventHelper);
    if (!n) return -1;
    VQSObject event = VQSObject_AllocateObjectW(kCustomEventClass, kClassVersion, 0, 0);
    if (!event) {
        XDOM_CALL(kLocDispatchEventHelper, 0);
        return -1;
    }
    // From here the holder releases the event on each early return.
    HeldObject held = HeldObject::adopt(event);
    if (Event_InitEventNSW(event, ns, type, kFalse, kFalse) != 0) {
        XDOM_CALL(kLocDispatchEventHelper, 0);
        return -1;
    }
    VQSObject es = nullptr;
    if (Xerces_GetEventSystem(n, &es) != 0 || !es) {
        // Two records are left for this case: the first names the absent event system (127526),
        // the second the failed helper call (3618).
        XDOM_INVALID(kLocDispatchHelperNoSystem);
        XDOM_CALL(kLocDispatchEventHelper, 0);
        return -1;
    }
    // With system_dispatch_event behind the slot this only queues the event; delivery waits for
    // nodes::fire at the end.
    TBStatus st = EventSystem_DispatchEvent(es, o, event);
    VQSObject_ReleaseRef(es);
    if (st != 0) {
        XDOM_CALL(kLocDispatchEventHelper, 0);
        return -1;
    }
    // This function's reference is given up before delivery. The queued event has its own, taken
    // in system_dispatch_event, and keeps the object alive.
    held.reset();
    return nodes::fire(n, kLocDispatchEventHelper);
}

// One guard for each class, kept for the life of the module so that repeated register calls share
// it.
ClassGuard g_systemGuard, g_targetGuard, g_listenerGuard, g_groupGuard;
ClassGuard g_targetQueries; // guard 0 once every node class answers for the target

} // namespace

TBStatus Xerces_GetEventSystem(const DOMNode *node, VQSObject *out) {
    if (!node || !out) {
        XDOM_INVALID(kLocGetEventSystem);
        return -1;
    }
    *out = nullptr;
    // A document node has no owner document in the DOM, so it stands for itself; other nodes lead
    // to theirs.
    auto *doc = const_cast<DOMDocument *>(node->getNodeType() == DOMNode::DOCUMENT_NODE
                                              ? static_cast<const DOMDocument *>(node)
                                              : node->getOwnerDocument());
    DocumentEventSystem *es = nullptr;
    TBStatus st = guarded(kLocGetEventSystem, [&]() -> TBStatus {
        es = event_system_of(doc, true);
        return es ? 0 : -1;
    });
    if (st != 0) return -1;
    // The object is made on first request and then kept by the event system. Later calls for nodes
    // of the same document return the same object.
    if (!es->object()) {
        VQSObject o = VQSObject_AllocateObjectW(kEventSystemClass, kClassVersion, 0, 0);
        if (!o) {
            XDOM_CALL(kLocGetEventSystem, -1);
            return -1;
        }
        // The holder releases the new object if binding fails.
        HeldObject made = HeldObject::adopt(o);
        if (bind(o, doc, kLocGetEventSystem) != 0) return -1;
        // Stored only after bind has succeeded, so clients never receive an event system object
        // that has no document.
        es->set_object(std::move(made));
    }
    // This reference is for the caller, who must release it. The event system keeps its own.
    if (VQSObject_AddRef(es->object()) != 0) {
        XDOM_CALL(kLocGetEventSystem, -1);
        return -1;
    }
    *out = es->object();
    return 0;
}

TBStatus Xerces_ConvertEventTargetToTamberly(VQSObject node, VQSObject *out) {
    if (!node || !out) {
        XDOM_INVALID(kLocConvertTarget);
        return -1;
    }
    *out = nullptr;
    VQSObject t = VQSObject_AllocateObjectW(kTargetClass, kClassVersion, 0, 0);
    if (!t) {
        XDOM_CALL(kLocConvertTarget, -1);
        return -1;
    }
    auto *rec = get_record<TargetRecord>(t, kTargetClass, kLocConvertTarget);
    // The node is stored only once its reference is taken. If that fails, releasing the companion
    // runs target_on_destruction, which must not release a node that was never referenced.
    if (!rec || VQSObject_AddRef(node) != 0) {
        VQSObject_ReleaseRef(t);
        XDOM_CALL(kLocConvertTarget, -1);
        return -1;
    }
    rec->node = node;
    *out = t;
    return 0;
}

TBStatus XercesEventSystem_Disable(VQSObject eventSystem, bool detachAll) {
    DocumentEventSystem *es = engine_of(eventSystem, kLocDisable);
    if (!es) return -1;
    // engine_of has already turned away a null object or one whose document is gone, so only a
    // live event system is switched here.
    es->disable(detachAll);
    return 0;
}

TBStatus XercesEventSystem_Enable(VQSObject eventSystem) {
    DocumentEventSystem *es = engine_of(eventSystem, kLocEnable);
    if (!es) return -1;
    es->enable();
    return 0;
}

TBStatus VQS_XercesEventSystem_RegisterClass() {
    // Static, because the class keeps being called through this table after the function has
    // returned.
    static EventSystem_EPV t{};
    // The table is initialised first and the slots are set afterwards. The other way round, the
    // initialisation could wipe the module's functions.
    EventSystem_InitTable(reinterpret_cast<EPV *>(&t), EventSystem_VERSION);
    XDOM_SLOT(t, EventSystem, Init, &system_init);
    XDOM_SLOT(t, EventSystem, AddEventListenerNS, &system_add);
    XDOM_SLOT(t, EventSystem, RemoveEventListenerNS, &system_remove);
    XDOM_SLOT(t, EventSystem, RemoveEventListeners, &system_remove_all);
    XDOM_SLOT(t, EventSystem, DispatchQueuedEvents, &system_dispatch_queued);
    XDOM_SLOT(t, EventSystem, DispatchEvent, &system_dispatch_event);
    XDOM_SLOT(t, EventSystem, CreateGroup, &system_create_group);
    TBStatus st = register_one_level_class(kEventSystemClass, u"com.Tamberly.dom.events.EventSystem",
                                           reinterpret_cast<EPV *>(&t), kLocSystemRegister, &system_on_creation,
                                           &system_on_destruction, g_systemGuard);
    // From now on queued events hold the wrappers of their nodes.
    if (st == 0) DocumentEventSystem::set_wrapper_maker(&make_wrapper);
    // The wrapper maker is set only after a successful registration, and its setting does not
    // change the status returned.
    return st;
}

TBStatus VQS_XercesEventTarget_RegisterClass() {
    static EventTarget_EPV t{};
    EventTarget_InitTable(reinterpret_cast<EPV *>(&t), EventTarget_VERSION);
    XDOM_SLOT(t, EventTarget, AddEventListener, &target_add);
    XDOM_SLOT(t, EventTarget, RemoveEventListener, &target_remove);
    XDOM_SLOT(t, EventTarget, DispatchEvent, &target_dispatch);
    XDOM_SLOT(t, EventTarget, AddEventListenerNS, &target_add_ns);
    XDOM_SLOT(t, EventTarget, RemoveEventListenerNS, &target_remove_ns);
    XDOM_SLOT(t, EventTarget, WillTriggerNS, &target_will_trigger);
    XDOM_SLOT(t, EventTarget, HasEventListenerNS, &target_has_listener);
    ClassDefinition def{};
    def.name = kTargetClass;
    def.interfaceName = kEventTargetInterface;
    def.interfaceVersion = kInterfaceVersion;
    def.flags = kClassFlags;
    def.location = kLocTargetRegister;
    // Level 0 stays empty and level 1 carries the EventTarget table. The definition is filled by
    // hand because this class also answers queries, for which the calls of
    // register_one_level_class here pass nothing.
    def.levelCount = 2;
    def.levels[0] = {nullptr, nullptr};
    def.levels[1] = {reinterpret_cast<EPV *>(&t), nullptr};
    def.onCreation = &target_on_creation;
    def.onDestruction = &target_on_destruction;
    // Together with the loop below this works both ways: a companion asked for Node gives its
    // node, and a node asked for EventTarget gives a companion.
    def.queryInterface = &target_query_node;
    def.queryableInterface = u"com.Tamberly.dom.Node";
    TBStatus st = register_class(def, g_targetGuard);
    renew(g_targetQueries);
    // The class must be registered before nodes may offer companions of it. A guard of 0 means the
    // node classes have been dealt with already, so a repeated call stops here.
    if (st != 0 || g_targetQueries.guard == 0) return st;
    // Every node class answers for the EventTarget interface with a companion.
    for (Token tk : {Token::Node, Token::Document, Token::Element, Token::Attr, Token::Text, Token::CDATASection,
                     Token::EntityReference, Token::Entity, Token::ProcessingInstruction, Token::Comment,
                     Token::DocumentType, Token::DocumentFragment, Token::Notation}) {
        st = VQSObject_RegisterQueryableInterfaceW(token_class_name(tk), kEventTargetInterface,
                                                   &node_query_event_target);
        // The first refusal ends the loop with the guard still set, so the next call goes through
        // the classes again from the start.
        if (st != 0) {
            XDOM_CALL(kLocTargetRegister, st);
            return st;
        }
    }
    // Cleared only after all 13 classes have accepted the query.
    g_targetQueries.guard = 0;
    return 0;
}

TBStatus VQS_XercesEventListener_RegisterClass() {
    // Static for the same reason as the other tables: its address is handed to the class
    // registration and must stay valid.
    static EventListener_EPV t{};
    EventListener_InitTable(reinterpret_cast<EPV *>(&t), EventListener_VERSION);
    XDOM_SLOT(t, EventListener, HandleEvent, &listener_handle_event);
    // GetNameFilter and SetNameFilter stay empty (749).
    return register_one_level_class(kListenerClass, u"com.Tamberly.dom.events.EventListener",
                                    reinterpret_cast<EPV *>(&t), kLocListenerRegister, &listener_on_creation,
                                    &listener_on_destruction, g_listenerGuard);
}

TBStatus VQS_XercesEventListenerGroup_RegisterClass() {
    static EventListenerGroup_EPV t{};
    EventListenerGroup_InitTable(reinterpret_cast<EPV *>(&t), EventListenerGroup_VERSION);
    // All three methods only report and fail, but filling the slots gives clients this module's
    // error locations.
    XDOM_SLOT(t, EventListenerGroup, RegisterListener, &group_register);
    XDOM_SLOT(t, EventListenerGroup, DeregisterListener, &group_deregister);
    XDOM_SLOT(t, EventListenerGroup, DetachAllListeners, &group_detach_all);
    return register_one_level_class(kGroupClass, u"com.Tamberly.dom.events.EventListenerGroup",
                                    reinterpret_cast<EPV *>(&t), kLocGroupRegister, &group_on_creation,
                                    &group_on_destruction, g_groupGuard);
}

namespace nodes {
// Puts the event operations into a Node table supplied by the caller. Only these three slots are
// touched, so the table's other slots have to be filled elsewhere.
void fill_node_event_slots(Node_EPV &t) {
    XDOM_SLOT(t, Node, DispatchEventHelper, &dispatch_event_helper);
    // Adding and removing are two instances of one template, so a change in node_listener affects
    // both.
    XDOM_SLOT(t, Node, AddEventListener, &node_listener<true>);
    XDOM_SLOT(t, Node, RemoveEventListener, &node_listener<false>);
}
} // namespace nodes

} // namespace tb::xdom
