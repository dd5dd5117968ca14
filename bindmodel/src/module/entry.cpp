// The module entry: C_ExtensionInit, the registration sequence of the data-model interfaces
// and classes, and the start-up listener for event 24003.
#include "module/entry.h"

#include "BindModel.h"
#include "Document.h"
#include "EventSystem.h"
#include "GenericInterface.h"
#include "OMNode.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "bindmodel_skels.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/skel/skel_frame.h"
#include "module/classes.h"
#include "module/events.h"
#include "module/held.h"
#include "modulekit/classes.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_version.h"

// Brings the data model into the host in three stages, each arming the next. C_ExtensionInit runs
// BindModel_Init, which registers the interfaces and classes and leaves a listener for event
// 24003. That listener puts one shared read-event listener on the form parsers and runs the
// classes' start-up steps. The read-event listener then works per document: 3885 adds the DOM
// listeners and the record before the construct event goes out, and 3452 fetches the model and
// dispatches the refresh events. No document state is kept here; the DOM handlers find theirs
// through the record that BindModel_SetupGlobals attaches to the document.
#define BM_SOURCE u"src/bindmodel/module/entry"
#include "support/report.h"

namespace {

// The kLoc values go to BM_CALL and BM_INVALID as the place of a failure. One failure can leave
// two records: the specific cause first, then the step that was running.
constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocInit = 3696;
constexpr int32_t kLocStartup = 3697;
constexpr int32_t kLocReadEvent = 3698;
constexpr int32_t kLocParserList = 108638;
constexpr int32_t kLocParserListener = 100114;
constexpr int32_t kLocEventInterface = 100209;
constexpr int32_t kLocEventSystem = 115125;
constexpr int32_t kLocGroup = 127529;
constexpr int32_t kLocDocumentElement = 115017;
constexpr uint32_t kEventBeforeVerify = 3885;
constexpr uint32_t kEventAfterCompute = 3452;
constexpr int32_t kBeforeVerifyOrder = 2001;
constexpr int32_t kAfterComputeOrder = 0;
// Tested against the form's read flags in before_verify: with read flags 0x81, 0x81 & 0x80 is
// 0x80, so the construct event is not dispatched during the read.
constexpr uint32_t kNoBuildAtRead = 0x80;
constexpr uint32_t kEventStartupComplete = 24003;
constexpr int32_t kListenerOrder = 2001;
constexpr int32_t kHandleEventId = 658;

// The registration sequence: the twelve interfaces, then the classes that implement them.
int32_t (*const kRegistrations[])() = {
    VQS_Binding_RegisterClass,
    VQS_Instance_RegisterClass,
    VQS_Submission_RegisterClass,
    VQS_DataFragment_RegisterClass,
    VQS_ModelSchema_RegisterClass,
    VQS_Bindings_RegisterClass,
    VQS_Instances_RegisterClass,
    VQS_Submissions_RegisterClass,
    VQS_DataFragments_RegisterClass,
    VQS_ModelSchemas_RegisterClass,
    VQS_BindModel_RegisterClass,
    VQS_BindModelElement_RegisterClass,
    tb::bindmodel::register_binding_class,
    tb::bindmodel::register_instance_class,
    tb::bindmodel::register_submission_class,
    tb::bindmodel::register_bindings_class,
    tb::bindmodel::register_instances_class,
    tb::bindmodel::register_submissions_class,
    tb::bindmodel::register_model60_class,
    tb::bindmodel::register_model_element_class,
    tb::bindmodel::register_instance_canonicalizer_class,
    tb::bindmodel::register_model61_class,
    tb::bindmodel::register_fragment_class,
    tb::bindmodel::register_fragments_class,
    tb::bindmodel::register_model_schema_class,
    tb::bindmodel::register_model_schemas_class,
};

// The classes' start-up steps of event 24003, in their order.
int32_t (*const kStartupSteps[])() = {
    tb::bindmodel::model60_on_startup,
    tb::bindmodel::binding_on_startup,
    tb::bindmodel::instance_on_startup,
    tb::bindmodel::submission_on_startup,
    tb::bindmodel::bindings_on_startup,
    tb::bindmodel::instances_on_startup,
    tb::bindmodel::submissions_on_startup,
    tb::bindmodel::instance_canonicalizer_on_startup,
    tb::bindmodel::model61_on_startup,
    tb::bindmodel::fragments_on_startup,
    tb::bindmodel::fragment_on_startup,
    tb::bindmodel::model_schema_on_startup,
    tb::bindmodel::model_schemas_on_startup,
};

// A new start-up or read-event listener with `handler` (null after a record).
VQSObject new_registry_listener(VQSProc handler, int32_t location) {
    // The caller receives the reference made here and has to release it, also after the listener
    // has been registered.
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    if (!listener) {
        BM_CALL(location, 0);
        return nullptr;
    }
    if (int32_t s = VQXListener_SetObjectProcW(listener, handler, kHandleEventId); s != 0) {
        BM_CALL(location, s);
        // Without its handler the listener is of no use, so the new reference is dropped here and
        // callers have just null to test for.
        tb::modulekit::release(listener);
        return nullptr;
    }
    return listener;
}

// One read-event listener on every form parser known now, for 3885 and for 3452.
int32_t attach_read_listener() {
    tb::bindmodel::Held manager;
    // A zero status with a null manager also counts as a failure; it gets its own record, and -1
    // stands in for the missing status.
    if (int32_t s = ObjectModelManager_GetSingleton(manager.out()); s != 0 || !manager) {
        if (s == 0) BM_INVALID(kLocParserList);
        BM_CALL(kLocStartup, s ? s : -1);
        return -1;
    }
    VQSObject *parsers = nullptr;
    int32_t count = 0;
    int32_t s = ObjectModelManager_GetFormParserList(manager.o, &parsers, &count);
    manager.reset();
    if (s != 0) {
        BM_CALL(kLocStartup, s);
        return -1;
    }
    // One listener object serves all the parsers and both events, so its handler has to tell the
    // events apart by type. Held drops the local reference on return.
    tb::bindmodel::Held listener(
        new_registry_listener(reinterpret_cast<VQSProc>(&VQS_BindModel_HandleReadEvent), kLocStartup));
    int32_t result = listener ? 0 : -1;
    // An empty parser list is a success with nothing registered. The first failure ends the loop,
    // and parsers handled before it keep their registrations.
    for (int32_t i = 0; result == 0 && i < count; ++i) {
        if (!parsers[i]) {
            BM_INVALID(kLocParserListener);
            result = -1;
            break;
        }
        // The second registration is tried only when the first gave 0, so s holds the status of
        // whichever call failed.
        s = GIRegisterListener(parsers[i], listener.o, kEventBeforeVerify, kBeforeVerifyOrder);
        if (s == 0) s = GIRegisterListener(parsers[i], listener.o, kEventAfterCompute, kAfterComputeOrder);
        if (s != 0) {
            BM_CALL(kLocStartup, s);
            result = -1;
        }
    }
    // Reached on success, on a null parser and on a failed registration alike, because the loop
    // leaves through result and break instead of returning. A return inside the loop would leak
    // the list.
    if (parsers) VQSObject_ReleaseRefListW(parsers, count);
    return result;
}

// Event 3885: the document's listener group, the form-drawn listener, the construct
// listener on the model element, the record, and the construction unless the form was
// read without building its model.
int32_t before_verify(VQSObject document) {
    using namespace tb::bindmodel;
    // 0 means no group: BindModel_SetupGlobals refuses it and the document's cleanup skips
    // listener removal for it, so a zero group is turned into a failure here.
    int32_t group = 0;
    {
        Held system;
        int32_t s = Document_GetEventSystem(document, system.out());
        if (s == 0 && !system) {
            BM_INVALID(kLocEventSystem);
            s = -1;
        }
        if (s == 0) s = EventSystem_CreateGroup(system.o, &group);
        if (s == 0 && group == 0) {
            BM_INVALID(kLocGroup);
            s = -1;
        }
        if (s != 0) {
            BM_CALL(kLocReadEvent, s);
            return -1;
        }
    }
    Held root, modelElement;
    if (int32_t s = Document_GetDocumentElement(document, root.out()); s != 0 || !root) {
        if (s == 0) BM_INVALID(kLocDocumentElement);
        BM_CALL(kLocReadEvent, s ? s : -1);
        return -1;
    }
    // Added even when the form has no model element. VQS_BindModel_HandleEvent then finds a record
    // without a model and does nothing for this event.
    if (int32_t s = add_listener(root.o, kXfdl61Namespace, u"DOM_EVENT_AFTER_FORM_DRAWN",
                                 reinterpret_cast<VQSProc>(&VQS_BindModel_HandleEvent), group);
        s != 0) {
        BM_CALL(kLocReadEvent, s);
        return -1;
    }
    // A zero status with a null modelElement is the normal result for a form without a data model;
    // the steps below test the pointer, not the status.
    if (int32_t s = find_model_element(root.o, modelElement.out()); s != 0) {
        BM_CALL(kLocReadEvent, s);
        return -1;
    }
    root.reset();
    if (modelElement) {
        // Only the construct event is hooked here. Its handler adds the listeners for the other
        // model events once it has decided that the form gets a model.
        if (int32_t s = add_listener(modelElement.o, kXfdl60Namespace, u"bindmodel-construct",
                                     reinterpret_cast<VQSProc>(&VQS_BindModel_InitialHandleConstruct), group);
            s != 0) {
            BM_CALL(kLocReadEvent, s);
            return -1;
        }
    }
    // Has to come before the dispatch below: the construct handler looks the record up and returns
    // without building when there is none.
    if (int32_t s = BindModel_SetupGlobals(document, group); s != 0) {
        BM_CALL(kLocReadEvent, s);
        return -1;
    }
    // read_flags_of gives 0 when the flags can't be read, so the model is built in that case. When
    // the flag holds construction back, after_compute asks the document for the model later.
    if (modelElement && !(read_flags_of(document) & kNoBuildAtRead)) {
        if (int32_t s = dispatch_model_event(modelElement.o, u"bindmodel-construct"); s != 0) {
            BM_CALL(kLocReadEvent, s);
            return -1;
        }
    }
    return 0;
}

// Event 3452: the model (built on this request when it is not yet) is refreshed after the
// form's first compute.
int32_t after_compute(VQSObject document) {
    using namespace tb::bindmodel;
    Held model, element;
    // The request goes through the document's interfaces and not through the record, because the
    // record holds no model yet when construction was left out at read time.
    if (int32_t s = VQSObject_QueryInterfaceW(document, u"com.Tamberly.bindmodel.BindModel", model.out()); s != 0) {
        BM_CALL(kLocReadEvent, s);
        return -1;
    }
    // A null model with status 0 is a form without a data model, which is not an error.
    if (!model) return 0;
    if (int32_t s = OMNode_GetDOMNode(model.o, element.out()); s != 0 || !element) {
        BM_CALL(kLocReadEvent, s ? s : -1);
        return -1;
    }
    // The dispatches need just the element; VQS_BindModel_HandleEvent takes the model from the
    // document's record.
    model.reset();
    // Dispatched in the order listed, so values are recalculated on the rebuilt model before they
    // are validated. A failure stops the remaining events.
    for (const char16_t *type :
         {u"bindmodel-rebuild", u"bindmodel-recalculate", u"bindmodel-revalidate", u"bindmodel-ui-initialize"}) {
        if (int32_t s = dispatch_model_event(element.o, type); s != 0) {
            BM_CALL(kLocReadEvent, s);
            return -1;
        }
    }
    return 0;
}

} // namespace

extern "C" {

int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    // Set before any registration runs, so the registry is in place for the steps that follow.
    VQSSetGlobalVQXW(vqx);
    // The declared interfaces register again after the object system ends.
    tb::modulekit::on_object_system_end(&tb::skel::forget_registrations);
    ActualOnDebugStringf("bindmodel.vqx version %s", TB_VERSION_TEXT);
    // A failure is reported as -1 and not narrowed: a status of 65536 cast to int16_t would come
    // out as 0 and look like success.
    if (int32_t r = BindModel_Init(vqx); r != 0) {
        BM_CALL(kLocExtensionInit, r);
        return -1;
    }
    return 0;
}

int32_t BindModel_Init(VQSObject vqx) {
    if (!vqx) {
        BM_INVALID(kLocInit);
        return -1;
    }
    // Runs in table order and stops at the first nonzero result, which is returned unchanged.
    // Steps already done are not undone.
    for (auto *step : kRegistrations) {
        if (int32_t r = step(); r != 0) {
            BM_CALL(kLocInit, r);
            return r;
        }
    }
    // Comes after the registrations, so a failed one leaves no start-up listener behind.
    VQSObject listener = new_registry_listener(reinterpret_cast<VQSProc>(&BindModel_ListenerOnStartup), kLocInit);
    if (!listener) return -1;
    int32_t s = VQXRegisterListener(vqx, listener, kEventStartupComplete, kListenerOrder);
    // Released before the status is looked at, so both outcomes drop the local reference.
    tb::modulekit::release(listener);
    if (s != 0) {
        BM_CALL(kLocInit, s);
        return s;
    }
    return 0;
}

int16_t BindModel_ListenerOnStartup(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        BM_INVALID(kLocStartup);
        return -1;
    }
    uint32_t type = 0;
    if (int32_t s = VQXGetEventType(event, &type); s != 0) {
        BM_CALL(kLocStartup, s);
        return -1;
    }
    // Other event types are ignored with success, so they don't show up as failures of this
    // listener.
    if (type != kEventStartupComplete) return 0;
    // If the parsers can't be hooked, none of the classes' start-up steps runs.
    if (attach_read_listener() != 0) return -1;
    for (auto *step : kStartupSteps) {
        if (int32_t r = step(); r != 0) {
            BM_CALL(kLocStartup, r);
            return -1;
        }
    }
    return 0;
}

int16_t VQS_BindModel_HandleReadEvent(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        BM_INVALID(kLocReadEvent);
        return -1;
    }
    uint32_t type = 0;
    if (int32_t s = VQXGetEventType(event, &type); s != 0) {
        BM_CALL(kLocReadEvent, s);
        return -1;
    }
    // Filtering here leaves exactly two types, which is what lets the last line choose between
    // them with one comparison.
    if (type != kEventBeforeVerify && type != kEventAfterCompute) return 0;
    tb::bindmodel::Held document;
    {
        tb::bindmodel::Held data;
        if (int32_t s = VQXGetEventData(event, data.out()); s != 0) {
            BM_CALL(kLocReadEvent, s);
            return -1;
        }
        // Missing event data, a failed lookup and a null document all end in the same failure
        // branch; the inner block releases the data before the document is used.
        int32_t s = data ? VQUDGetInterface(data.o, document.out()) : -1;
        if (s == 0 && !document) s = -1;
        if (s != 0) {
            BM_INVALID(kLocEventInterface);
            BM_CALL(kLocReadEvent, s);
            return -1;
        }
    }
    // Both functions return 0 or -1, so the cast to int16_t loses nothing.
    return static_cast<int16_t>(type == kEventBeforeVerify ? before_verify(document.o) : after_compute(document.o));
}

} // extern "C"
