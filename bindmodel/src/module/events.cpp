// The document's data-model record and the DOM event listeners of the model.
#include "module/events.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "BindModel.h"
#include "DataFragments.h"
#include "Document.h"
#include "Element.h"
#include "Event.h"
#include "EventListener.h"
#include "EventSystem.h"
#include "Node.h"
#include "OMUtils.h"
#include "module/held.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "tamberly/xfdl_namespace.h"

// Keeps one BindModelGlobals record per document and routes DOM events to the model it holds.
// BindModel_SetupGlobals stores the record under a key on the document, with the listener group,
// and BindModel_CleanupDocument takes it apart when the document is deleted. The construct event
// reaches VQS_BindModel_InitialHandleConstruct, which adds the remaining listeners, parses the
// element into a model and puts that in the record. Later events reach VQS_BindModel_HandleEvent,
// which goes from the target node to its document, record and model, and picks the method from a
// table by event type. The record must therefore exist before the construct event is dispatched.
#define BM_SOURCE u"src/bindmodel/module/BindModelEvents"
#include "support/report.h"

namespace tb::bindmodel {

const char16_t *const kXfdl60Namespace = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.0";
const char16_t *const kXfdl61Namespace = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.1";

namespace {

// Setting, reading and clearing the record all use this one key; a different key in one of them
// would leave the others working on a separate entry.
constexpr const char16_t *kGlobalsKey = u"BindModel Globals Key";
constexpr const char16_t *kListenerClass = u"com.Tamberly.dom.events.EventListener";
constexpr uint32_t kListenerVersion = 0x01000300u;

constexpr int32_t kLocHandleEvent = 3693;
constexpr int32_t kLocInitialConstruct = 3694;
constexpr int32_t kLocRegisterListeners = 3695;
constexpr int32_t kLocRegisterOne = 4270;
constexpr int32_t kLocSetupGlobals = 3699;
constexpr int32_t kLocGetGlobals = 3700;
constexpr int32_t kLocCleanup = 3701;
constexpr int32_t kLocOwnerDocument = 114444;
constexpr int32_t kLocDocumentElement = 115017;
constexpr int32_t kLocRemoveListeners = 127520;
constexpr int32_t kLocConstructMethod = 120429;

// The model events of the model element, in the order their listeners are added.
constexpr const char16_t *kModelElementEvents[] = {
    u"bindmodel-initialize", u"bindmodel-destruct",    u"bindmodel-rebuild",
    u"bindmodel-revalidate", u"bindmodel-recalculate", u"bindmodel-reset",
};
// These two are listened for on the document element, not the model element, yet they end in the
// same handler and table as the model events.
constexpr const char16_t *kDocumentElementEvents[] = {u"mark-transmit-flags-after",
                                                      u"mark-transmit-flags-after-cval-off"};

// The owner document of a node, or null after a record (107 under 114444 when the node
// has none).
int32_t owner_document(VQSObject node, VQSObject *document, int32_t location) {
    *document = nullptr;
    // Hands back a reference that the caller has to release. Failures are already recorded under
    // the caller's location, so callers return the status without a record of their own.
    if (int32_t st = Node_GetOwnerDocument(node, document); st != 0) {
        BM_CALL(location, st);
        return st;
    }
    if (!*document) {
        BM_INVALID(kLocOwnerDocument);
        BM_CALL(location, -1);
        return -1;
    }
    return 0;
}

// The version text ("5.0") of the XFDL namespace of an element of a form older than
// XFDL 6.0, or "" for any other element.
std::u16string older_form_version(VQSObject element) {
    TBWChar *raw = nullptr;
    // An unreadable namespace gives the empty text, so such an element is treated like one of a
    // current form.
    if (Node_GetNamespaceURIW(element, &raw) != 0) return {};
    const std::u16string ns = raw ? raw : u"";
    cp_freeW(raw);
    const std::u16string base = u"" TB_NAMESPACE_BASE_URI "/XFDL/";
    // The size test also turns away a namespace that ends right after the base, so version[0]
    // below always has a character to read.
    if (ns.size() <= base.size() || ns.compare(0, base.size(), base) != 0) return {};
    const std::u16string version = ns.substr(base.size());
    const char16_t major = version[0];
    // With the base removed, "5.0" passes and is returned. "6.0" fails on its major digit, "5" is
    // too short, and "10.0" fails because its second character is '0' and not a dot.
    if (major < u'1' || major > u'5' || version.size() < 2 || version[1] != u'.') return {};
    return version;
}

// One row of the event table: the method called and the location of a missing model.
struct ModelCall {
    // Compared with the whole event type, so a type that merely begins like another doesn't match
    // it.
    const char16_t *type;
    // Used when the event arrives while the document has no record or the record has no model; it
    // tells which event was left without one.
    int32_t missingLocation;
    int32_t (*call)(VQSObject model);
};

// The two mark events share one model method and differ only in the second argument, 0 here and -1
// in the next function. The wrappers give both the signature the table needs.
int32_t mark_sent(VQSObject model) { return BindModel_HandleMarkNodesForTransmit(model, 0); }
int32_t mark_sent_cval_off(VQSObject model) { return BindModel_HandleMarkNodesForTransmit(model, -1); }

// Types must stay unique, since the search stops at the first match. A type added to one of the
// listener lists above also needs a row here, or the handler will accept the event and do nothing.
constexpr ModelCall kModelCalls[] = {
    {u"bindmodel-initialize", 120432, &BindModel_HandleBindModelInitialize},
    {u"bindmodel-destruct", 120447, &BindModel_HandleBindModelDestruct},
    {u"bindmodel-rebuild", 120435, &BindModel_HandleBindModelRebuild},
    {u"bindmodel-recalculate", 120438, &BindModel_HandleBindModelRecalculate},
    {u"bindmodel-reset", 120444, &BindModel_HandleBindModelReset},
    {u"bindmodel-revalidate", 120441, &BindModel_HandleBindModelRevalidate},
    {u"mark-transmit-flags-after", 120450, &mark_sent},
    {u"mark-transmit-flags-after-cval-off", 120450, &mark_sent_cval_off},
};

// The form is drawn: the model's data fragments are offered for loading.
int32_t load_fragments(BindModelGlobals *globals) {
    // The form-drawn listener is also present on forms without a model, so a missing record or
    // model is success here, unlike for the events in the table.
    if (!globals || !globals->model) return 0;
    Held fragments;
    if (int32_t st = BindModel_GetDataFragments(globals->model, fragments.out()); st != 0) {
        BM_CALL(kLocHandleEvent, st);
        return st;
    }
    // A model that gives no fragments object has nothing to load, which is not a failure.
    if (!fragments) return 0;
    if (int32_t st = DataFragments_Load(fragments.o); st != 0) {
        BM_CALL(kLocHandleEvent, st);
        return st;
    }
    return 0;
}

} // namespace

int32_t dispatch_model_event(VQSObject node, const char16_t *type) {
    return Node_DispatchEventHelperW(node, kXfdl60Namespace, type, -1, -1, nullptr);
}

int32_t add_listener(VQSObject node, const char16_t *ns, const char16_t *type, VQSProc handler, int32_t group) {
    // Held gives up the local reference on return, whether or not the listener could be added to
    // the node.
    Held listener(VQSObject_AllocateObjectW(kListenerClass, kListenerVersion, -1, 0));
    if (!listener) {
        BM_CALL(kLocRegisterOne, 0);
        return -1;
    }
    // The handler is set before the listener is added, so a listener without one never gets onto
    // the node. The status is returned as well as recorded, and callers add their own record.
    int32_t st = EventListener_SetObjectProcW(listener.o, handler, kEventListenerHandlerId);
    if (st == 0) st = Node_AddEventListenerW(node, ns, type, listener.o, kListenerPriority, group);
    if (st != 0) BM_CALL(kLocRegisterOne, st);
    return st;
}

int32_t find_model_element(VQSObject documentElement, VQSObject *modelElement) {
    *modelElement = nullptr;
    // Callers have to test the pointer as well as the status: a form without this option is
    // handled as status 0 with a null element.
    return Element_GetSingleByReferenceW(documentElement, u"XFDL", u"global.global.bindmodel", 0, documentElement,
                                         modelElement);
}

uint32_t read_flags_of(VQSObject document) {
    void *raw = nullptr;
    // A failed lookup reads as no flags set, so callers can't tell it from a form that was read
    // without flags.
    if (FormModel_GetGlobals(document, &raw) != 0 || !raw) return 0;
    return static_cast<TBFormGlobals *>(raw)->readFlags;
}

} // namespace tb::bindmodel

using namespace tb::bindmodel;

extern "C" {

// Has three outcomes: a nonzero status for a failure, 0 with null when the document has no record,
// and 0 with the record. The pointer is borrowed; the record is freed by
// BindModel_CleanupDocument, so callers must neither free it nor keep it beyond the document.
int32_t BindModel_GetGlobals(VQSObject document, BindModelGlobals **globals) {
    if (!document || !globals) {
        BM_INVALID(kLocGetGlobals);
        return -1;
    }
    *globals = nullptr;
    void *data = nullptr;
    int32_t st = VQSObject_GetDataW(document, kGlobalsKey, &data);
    // No entry under the key is the ordinary case of a document that was never set up, so it is
    // not recorded as an error.
    if (st == TB_MSG_NO_LIST_ENTRY) return 0;
    if (st != 0) {
        BM_CALL(kLocGetGlobals, st);
        return st;
    }
    *globals = static_cast<BindModelGlobals *>(data);
    return 0;
}

int32_t BindModel_SetupGlobals(VQSObject document, int32_t group) {
    if (!document || group == 0) {
        BM_INVALID(kLocSetupGlobals);
        return -1;
    }
    // Cleared first so that the errno value in the report below comes from this allocation and not
    // from an earlier call.
    errno = 0;
    // Zeroed memory leaves the model null, which the handlers and the cleanup read as not built
    // yet.
    auto *globals = static_cast<BindModelGlobals *>(std::calloc(1, sizeof(BindModelGlobals)));
    if (!globals) {
        BM_REPORT(TB_ERRKIND_NEW, errno, kLocSetupGlobals, TB_MSG_OUT_OF_MEMORY, nullptr);
        return -1;
    }
    globals->group = group;
    int32_t st = VQSObject_SetDataW(document, kGlobalsKey, globals);
    if (st != 0) {
        BM_CALL(kLocSetupGlobals, st);
        // The document did not take the record, so it is still owned here and has to be freed.
        std::free(globals);
        return st;
    }
    // This listener is what frees the record and the model reference when the document goes;
    // without it both would outlive the document.
    st = VQSObject_RegisterDeleteListenerW(document, &BindModel_CleanupDocument, 0, 0);
    if (st != 0) {
        BM_CALL(kLocSetupGlobals, st);
        // The entry is cleared before the memory is freed, otherwise BindModel_GetGlobals would
        // hand out a dangling pointer.
        VQSObject_SetDataW(document, kGlobalsKey, nullptr);
        std::free(globals);
        return st;
    }
    return 0;
}

TBStatus BindModel_CleanupDocument(VQSObject document) {
    if (!document) {
        BM_INVALID(kLocCleanup);
        return -1;
    }
    BindModelGlobals *globals = nullptr;
    if (int32_t st = BindModel_GetGlobals(document, &globals); st != 0) {
        BM_CALL(kLocCleanup, st);
        return static_cast<TBStatus>(st);
    }
    if (!globals) return 0;
    // Detached from the document first, so that code run by the release of the model finds no
    // record instead of one that is being taken apart.
    VQSObject_SetDataW(document, kGlobalsKey, nullptr);
    VQSObject model = globals->model;
    globals->model = nullptr;
    // Gives back the one reference the record owns. The model goes before the listeners are
    // removed, and the record's pointer is already null by then.
    if (model) VQSObject_ReleaseRef(model);
    int32_t result = 0;
    if (globals->group != 0) {
        Held system;
        int32_t st = Document_GetEventSystem(document, system.out());
        if (st == 0 && !system) {
            BM_INVALID(kLocRemoveListeners);
            st = -1;
        }
        // Uses the same priority and group that the listeners were added with. The group belongs
        // to this document's record, so one call covers the listeners on both the root and the
        // model element.
        if (st == 0) st = EventSystem_RemoveEventListeners(system.o, nullptr, kListenerPriority, globals->group);
        if (st != 0) {
            BM_CALL(kLocCleanup, st);
            // A failed removal is remembered and not returned at once, so the record is still
            // freed below.
            result = -1;
        }
    }
    std::free(globals);
    return static_cast<TBStatus>(result);
}

int32_t VQS_BindModel_RegisterOneListener(VQSObject node, int32_t priority, int32_t group, const TBWChar *ns,
                                          const TBWChar *type) {
    // The namespace is not checked here but passed on as given; node and type are required.
    if (!node || !type) {
        BM_INVALID(kLocRegisterOne);
        return -1;
    }
    Held listener(VQSObject_AllocateObjectW(kListenerClass, kListenerVersion, -1, 0));
    if (!listener) {
        BM_CALL(kLocRegisterOne, 0);
        return -1;
    }
    // The handler is fixed to the general event handler, whereas add_listener takes it as a
    // parameter, as the construct event needs a different one.
    int32_t st = EventListener_SetObjectProcW(listener.o, reinterpret_cast<VQSProc>(&VQS_BindModel_HandleEvent),
                                              kEventListenerHandlerId);
    if (st == 0) st = Node_AddEventListenerW(node, ns, type, listener.o, priority, group);
    if (st != 0) BM_CALL(kLocRegisterOne, st);
    return st;
}

// Adds eight listeners in all, six on the model element and two on the document element, all in
// the record's group so that the cleanup can remove them together. It stops at the first failure
// and leaves the ones already added to that cleanup.
int32_t VQS_BindModel_RegisterListeners(VQSObject modelElement, BindModelGlobals *globals) {
    if (!modelElement || !globals) {
        BM_INVALID(kLocRegisterListeners);
        return -1;
    }
    for (const char16_t *type : kModelElementEvents) {
        if (int32_t st = VQS_BindModel_RegisterOneListener(modelElement, kListenerPriority, globals->group,
                                                           kXfdl60Namespace, type);
            st != 0) {
            BM_CALL(kLocRegisterListeners, st);
            return st;
        }
    }
    Held document, root;
    if (int32_t st = owner_document(modelElement, document.out(), kLocRegisterListeners); st != 0) return st;
    // A document without a root element is a failure here, since the mark events would have
    // nowhere to be heard.
    if (int32_t st = Document_GetDocumentElement(document.o, root.out()); st != 0 || !root) {
        if (st == 0) BM_INVALID(kLocDocumentElement);
        BM_CALL(kLocRegisterListeners, st ? st : -1);
        return st ? st : -1;
    }
    document.reset();
    for (const char16_t *type : kDocumentElementEvents) {
        if (int32_t st =
                VQS_BindModel_RegisterOneListener(root.o, kListenerPriority, globals->group, kXfdl60Namespace, type);
            st != 0) {
            BM_CALL(kLocRegisterListeners, st);
            return st;
        }
    }
    return 0;
}

int32_t VQS_BindModel_InitialHandleConstruct(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        BM_INVALID(kLocInitialConstruct);
        return -1;
    }
    Held element, document;
    // The target is the element the construct event was dispatched to, that is, the model element.
    if (int32_t st = Event_GetTargetNode(event, element.out()); st != 0 || !element) {
        BM_CALL(kLocInitialConstruct, st ? st : -1);
        return st ? st : -1;
    }
    if (int32_t st = owner_document(element.o, document.out(), kLocInitialConstruct); st != 0) return st;
    BindModelGlobals *globals = nullptr;
    if (int32_t st = BindModel_GetGlobals(document.o, &globals); st != 0) {
        BM_CALL(kLocInitialConstruct, st);
        return st;
    }
    document.reset();
    // Every model event comes after the record exists; a document without one is left alone.
    if (!globals) return 0;
    // A form older than the data model may carry an option of that name: it is data
    // there, and the form is read without a model, and without the model's listeners,
    // which every write of the form would ask for a model it has not.
    if (const std::u16string version = older_form_version(element.o); !version.empty()) {
        ActualOnDebugStringfW(u"The \"bindmodel\" option of a version %s form is kept as data: forms have a "
                              u"data model from XFDL 6.0 on",
                              version.c_str());
        return 0;
    }
    // Comes after the version check, so an older form gets none of these listeners, and before
    // parsing, so a failure here leaves the record's model unchanged.
    if (int32_t st = VQS_BindModel_RegisterListeners(element.o, globals); st != 0) {
        BM_CALL(kLocInitialConstruct, st);
        return st;
    }
    Held model;
    if (int32_t st = OMUtils_ParseNode(element.o, model.out()); st != 0) {
        BM_CALL(kLocInitialConstruct, st);
        return st;
    }
    // A zero status without a model is still a failure: the element exists, so a model is expected
    // from it.
    if (!model) {
        BM_INVALID(kLocConstructMethod);
        BM_CALL(kLocInitialConstruct, -1);
        return -1;
    }
    // A second construction replaces the model; the record owns exactly one reference.
    VQSObject previous = globals->model;
    // take() moves the reference from the local holder into the record. The new model is stored
    // before the previous one is released, so the record never points at a released object.
    globals->model = model.take();
    if (previous) VQSObject_ReleaseRef(previous);
    // Runs with the model already in the record, so model events raised during construction can
    // find it. If it fails, the model stays there and is released with the record or by a later
    // construction.
    if (int32_t st = BindModel_HandleBindModelConstruct(globals->model); st != 0) {
        BM_CALL(kLocInitialConstruct, st);
        return st;
    }
    return 0;
}

int32_t VQS_BindModel_HandleEvent(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        BM_INVALID(kLocHandleEvent);
        return -1;
    }
    Held target, document;
    if (int32_t st = Event_GetTargetNode(event, target.out()); st != 0 || !target) {
        BM_CALL(kLocHandleEvent, st ? st : -1);
        return st ? st : -1;
    }
    // The model is found through the target's document and not through the listener, so one
    // handler serves all documents.
    if (int32_t st = owner_document(target.o, document.out(), kLocHandleEvent); st != 0) return st;
    BindModelGlobals *globals = nullptr;
    if (int32_t st = BindModel_GetGlobals(document.o, &globals); st != 0) {
        BM_CALL(kLocHandleEvent, st);
        return st;
    }
    document.reset();
    TBWChar *rawType = nullptr;
    if (int32_t st = Event_GetTypeW(event, &rawType); st != 0) {
        BM_CALL(kLocHandleEvent, st);
        return st;
    }
    // A view onto rawType, not a copy, so rawType must not be freed before the last comparison
    // below.
    const std::u16string_view type(rawType ? rawType : u"");
    int32_t result = 0;
    bool matched = false;
    // For "bindmodel-reset", four rows are passed over, the fifth matches and
    // BindModel_HandleBindModelReset is called with the record's model.
    for (const ModelCall &row : kModelCalls) {
        if (type != row.type) continue;
        matched = true;
        // An event from the table needs a model, so a missing one is an error recorded under that
        // row's own location.
        if (!globals || !globals->model) {
            BM_INVALID(row.missingLocation);
            result = -1;
        } else if (int32_t st = row.call(globals->model); st != 0) {
            BM_CALL(kLocHandleEvent, st);
            result = st;
        }
        break;
    }
    // Handled outside the table because it may arrive without a model. Other unmatched types fall
    // through with result 0.
    if (!matched && type == u"DOM_EVENT_AFTER_FORM_DRAWN") result = load_fragments(globals);
    // Failures above are kept in result and not returned directly, so the type text is freed on
    // those paths too.
    cp_freeW(rawType);
    return result;
}

} // extern "C"
