// The form service class com.vexo.xfdl.DOMXFDL: its registration, its publication at
// start-up as the implementation of the XFDL interface, and the two listeners it sets:
// one on the form parsers (their compute events become events of the XFDL interface) and
// one on the root node of every form it reads (the form-drawn event).
#include <cstdlib>
#include <initializer_list>

#include "Document.h"
#include "GenericInterface.h"
#include "Node.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "XFDL.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "signatures/verify.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "tamberly/xfdl_namespace.h"

// Registers the class with its method table first, then at start-up allocates one instance by
// class name and hands it to the registry, so register_xfdl_service_class must have run before
// xfdl_service_on_startup. From then on control arrives through events. A parser's compute event
// is followed from its document to the root form node and sent to the listeners of the XFDL
// singleton. The root-node handler goes the other way, from a form node to its DOM document, where
// it dispatches a DOM event. Failures are recorded under a location number and come back as a
// non-zero status.
#define NC_SOURCE u"DOMXFDL"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;

constexpr const char16_t *kServiceClass = u"com.vexo.xfdl.DOMXFDL";
constexpr uint32_t kServiceClassVersion = 0x01000300u;
// The same name and version go into the class definition and into the registry call at start-up,
// and the version also into the method table, so a change here reaches all three.
constexpr const char16_t *kServiceInterface = u"com.vexo.xfdl.XFDL";
constexpr uint32_t kServiceInterfaceVersion = 0x01050300u;
constexpr uint32_t kServiceMinVersion = 0x01000300u;
constexpr uint32_t kServiceImplementationVersion = 0x02000300u;

constexpr int32_t kLocRegister = 1770;
constexpr int32_t kLocOnCreation = 1771;
constexpr int32_t kLocOnDestruction = 1772;
constexpr int32_t kLocStartup = 2646;
constexpr int32_t kLocParserEntry = 100114;
constexpr int32_t kLocComputeEvent = 3453;
constexpr int32_t kLocRootEvent = 6212;
constexpr int32_t kLocMissingEventData = 100209;
constexpr int32_t kLocMissingDocument = 114444;
constexpr int32_t kLocMissingElement = 115017;

// Compute events are renumbered on their way out: 3451 from a parser becomes 24100 on the XFDL
// interface, and 3452 becomes 24101.
constexpr uint32_t kEventComputeBefore = 3451;
constexpr uint32_t kEventComputeAfter = 3452;
constexpr uint32_t kEventXfdlComputeBefore = 24100;
constexpr uint32_t kEventXfdlComputeAfter = 24101;

constexpr const char16_t *kFormDrawnEvent = u"DOM_EVENT_AFTER_FORM_DRAWN";
constexpr const char16_t *kXfdl61 = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.1";

modulekit::ClassGuard g_guard;

// The instance record: one word, attached as named data. No method reads it.
struct ServiceRecord {
    uint32_t unused;
};

int16_t on_creation(VQSObject object) {
    auto *record = static_cast<ServiceRecord *>(std::calloc(1, sizeof(ServiceRecord)));
    if (!record) {
        NC_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    // Once attached, the record belongs to the object and on_destruction frees it; when attaching
    // fails nothing else knows the pointer, so it is freed here.
    if (int32_t st = VQSObject_SetDataW(object, kServiceClass, record); st != 0) {
        std::free(record);
        NC_CALL(kLocOnCreation, st);
        return st;
    }
    return 0;
}

int16_t on_destruction(VQSObject object) {
    void *record = nullptr;
    int32_t st = VQSObject_GetDataW(object, kServiceClass, &record);
    // Status 150 from the lookup ends the destruction quietly: nothing is freed and no error is
    // recorded. Other non-zero statuses are recorded and returned.
    if (st == 150) return 0;
    if (st != 0) {
        NC_CALL(kLocOnDestruction, st);
        return st;
    }
    // The record is detached before it is freed, so the object never holds a pointer to freed
    // memory.
    VQSObject_SetDataW(object, kServiceClass, nullptr);
    std::free(record);
    return 0;
}

// Read flag -> object-model flag, for the flags that pass through.
struct FlagPair {
    uint32_t read;
    uint32_t model;
};
// One read flag may set several model bits: 0x10000 gives 0x6, which includes the 0x2 that 0x8
// gives alone. The results are ORed together, so such overlaps do no harm and the order of the
// pairs does not matter.
constexpr FlagPair kFlagMap[] = {
    {0x8, 0x2},          {0x400, 0x20},       {0x800, 0x8},       {0x1000, 0x10},    {0x2000, 0x40},
    {0x4000, 0x80},      {0x8000, 0x100},     {0x10000, 0x6},     {0x20000, 0x200},  {0x40000, 0x400},
    {0x80000, 0x800},    {0x100000, 0x1000},  {0x200000, 0x2000}, {0x400000, 0x4000}, {0x800000, 0x8000},
};

// The document of an event's data: the event data's object, a counted reference.
int32_t event_object(VQSObject event, VQSObject *object, int32_t location) {
    *object = nullptr;
    OwnedRef data;
    if (int32_t st = VQXGetEventData(event, data.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    // A call that succeeds but yields no data is still a failure. It leaves two records, one at
    // the missing-data location and one at the caller's, so the log shows both the cause and the
    // handler concerned.
    if (!data.o) {
        NC_INVALID(kLocMissingEventData);
        NC_CALL(location, 0);
        return -1;
    }
    if (int32_t st = VQUDGetInterface(data.o, object); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (!*object) {
        NC_INVALID(kLocMissingEventData);
        NC_CALL(location, 0);
        return -1;
    }
    return 0;
}

// The form parsers' compute events, sent on as events of the XFDL interface with the
// root node of the form being read as data.
int16_t handle_compute_event(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        NC_INVALID(kLocComputeEvent);
        return -1;
    }
    OwnedRef xfdl;
    if (int32_t st = XFDL_GetSingleton(xfdl.out()); st != 0 || !xfdl.o) {
        NC_CALL(kLocComputeEvent, st);
        return -1;
    }
    OwnedRef document;
    if (event_object(event, document.out(), kLocComputeEvent) != 0) return -1;
    OwnedRef element;
    // A success status with no element is told apart from a failed call by the extra record, and
    // both end in -1.
    if (int32_t st = Document_GetDocumentElement(document.o, element.out()); st != 0 || !element.o) {
        if (st == 0) NC_INVALID(kLocMissingElement);
        NC_CALL(kLocComputeEvent, st);
        return -1;
    }
    VQSObject root = nullptr;
    if (int32_t st = form_node_of(element.o, &root, false); st != 0 || !root) {
        NC_CALL(kLocComputeEvent, st);
        return -1;
    }
    uint32_t type = 0;
    if (int32_t st = VQXGetEventType(event, &type); st != 0) {
        NC_CALL(kLocComputeEvent, st);
        return -1;
    }
    // Example: type 3452 is not 3451, so the second test picks 24101. Any other type gives 0,
    // which the next line takes as nothing to forward and answers with success. The document and
    // root are looked up before this point, so even an ignored event must carry them.
    uint32_t forwarded = type == kEventComputeBefore ? kEventXfdlComputeBefore
                         : type == kEventComputeAfter ? kEventXfdlComputeAfter
                                                      : 0;
    if (forwarded == 0) return 0;
    if (int32_t st = VQSNotifyListenersOfObjectW(xfdl.o, root, forwarded); st != 0) {
        NC_CALL(kLocComputeEvent, st);
        return -1;
    }
    return 0;
}

} // namespace

namespace service {

// Builds a listener whose event method is the given procedure. The caller owns the returned
// reference; on failure the half-made listener is released, the error is recorded at the caller's
// location and null comes back.
VQSObject new_listener(int16_t (*proc)(VQSObject, VQSObject), int32_t location) {
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", kListenerVersion, -1, 0);
    if (!listener) {
        NC_CALL(location, 0);
        return nullptr;
    }
    if (int32_t st = VQXListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(proc), kHandleEventId);
        st != 0) {
        NC_CALL(location, st);
        release(listener);
        return nullptr;
    }
    return listener;
}

// Acts on two event types, form drawn and signature changed, and answers 0 for others. The event's
// object is fetched before the type is looked at, so an event without one is an error whatever its
// type.
int16_t handle_root_node_event(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        NC_INVALID(kLocRootEvent);
        return -1;
    }
    OwnedRef node;
    if (event_object(event, node.out(), kLocRootEvent) != 0) return -1;
    uint32_t type = 0;
    if (int32_t st = VQXGetEventType(event, &type); st != 0) {
        NC_CALL(kLocRootEvent, st);
        return -1;
    }
    // The DOM event is dispatched at the document element, reached through the owner document,
    // whichever node of the form the event carried.
    if (type == kEventFormDrawn) {
        OwnedRef domNode, document, root;
        if (int32_t st = OMUtils_ConvertToNode(node.o, domNode.out()); st != 0 || !domNode.o) {
            NC_CALL(kLocRootEvent, st);
            return -1;
        }
        if (int32_t st = Node_GetOwnerDocument(domNode.o, document.out()); st != 0 || !document.o) {
            if (st == 0) NC_INVALID(kLocMissingDocument);
            NC_CALL(kLocRootEvent, st);
            return -1;
        }
        if (int32_t st = Document_GetDocumentElement(document.o, root.out()); st != 0 || !root.o) {
            if (st == 0) NC_INVALID(kLocMissingElement);
            NC_CALL(kLocRootEvent, st);
            return -1;
        }
        if (int32_t st = Node_DispatchEventHelperW(root.o, kXfdl61, kFormDrawnEvent, -1, -1, nullptr); st != 0) {
            NC_CALL(kLocRootEvent, st);
            return -1;
        }
    }
    // A changed signature renews the signature's image.
    if (type == kEventSignatureChanged && digisign::update_signature_image(node.o) != 0) {
        NC_CALL(kLocRootEvent, -1);
        return -1;
    }
    return 0;
}

} // namespace service

// Translates in one pass and writes the result only at the end, so a refused call leaves the model
// flags at 0. Example: 0x408 is 0x400 and 0x8, giving 0x20 and 0x2, and with the fixed 0x1 the
// result is 0x23.
int32_t read_flags_to_model(uint32_t flags, uint32_t *model, int32_t location) {
    *model = 0;
    // These two flags are only logged; the call goes on and they add nothing to the result, so 0x3
    // alone gives 0x1.
    if (flags & 0x3)
        ActualOnDebugStringfW(u"The flag ZFL_INCLUDE_STORE and ZFL_INCLUDE_RESOLVE are no longer supported by the "
                              u"API. The actual flags passed to ZFLWriteXXX was %ld",
                              static_cast<long>(flags));
    if (flags & 0x4) {
        NC_REPORT(TB_ERRKIND_NEW, 0, location, 2355, nullptr);
        return -1;
    }
    // Bit 0x1 is set for every accepted call. Read flags that are neither in the map nor refused
    // are dropped without a record.
    uint32_t out = 0x1;
    for (const FlagPair &f : kFlagMap)
        if (flags & f.read) out |= f.model;
    // With several refused flags set, only the first one tested is reported: 0x4, then 0x10, then
    // 0x20. So 0x30 reports 2356.
    if (flags & 0x10) {
        NC_REPORT(TB_ERRKIND_NEW, 0, location, 2356, nullptr);
        return -1;
    }
    if (flags & 0x20) {
        NC_REPORT(TB_ERRKIND_NEW, 0, location, 2357, nullptr);
        return -1;
    }
    *model = out;
    return 0;
}

int32_t register_xfdl_service_class() {
    // A zero in the guard marks the class as already registered, which makes repeated calls
    // harmless.
    if (g_guard.done == 0) return 0;
    // The table is static because the class definition refers to it through epv(), and the methods
    // are called through it long after this function returns.
    static service::ServiceTable table;
    table.version = kServiceInterfaceVersion;
    service::fill_read_slots(table);
    service::fill_code_slots(table);
    modulekit::ClassDefinition def{};
    def.name = kServiceClass;
    def.version = kServiceClassVersion;
    def.interfaceName = kServiceInterface;
    def.interfaceVersion = kServiceInterfaceVersion;
    // Counted, so that the registry's reference is the service's life: the registry lets
    // go of it at shutdown and the service goes with it.
    def.flags = VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED;
    def.location = kLocRegister;
    def.source = NC_SOURCE;
    def.levelCount = XFDL_LEVEL + 1;
    def.levels[XFDL_LEVEL] = {table.epv(), nullptr};
    def.onCreation = on_creation;
    def.onDestruction = on_destruction;
    return modulekit::register_class(def, g_guard);
}

int32_t xfdl_service_on_startup() {
    OwnedRef manager;
    if (int32_t st = ObjectModelManager_GetSingleton(manager.out()); st != 0 || !manager.o) {
        NC_CALL(kLocStartup, st);
        // A manager that is null despite status 0 must not pass for success, so it becomes -1.
        return st ? st : -1;
    }
    VQSObject service = VQSObject_AllocateObjectW(kServiceClass, kServiceClassVersion, 0, 0);
    if (!service) {
        NC_CALL(kLocStartup, 0);
        return -1;
    }
    if (int32_t st = VQXRegisterInterfaceW(VQSGetGlobalVQXW(), service, kServiceInterface, kServiceInterfaceVersion,
                                           kServiceMinVersion, kServiceImplementationVersion, 0, nullptr, 0,
                                           nullptr);
        st != 0) {
        NC_CALL(kLocStartup, st);
        // Registration failed, so the registry does not keep the service and it is deleted here.
        // After a successful registration, later failures in this function leave the service
        // published.
        VQSObject_DeleteObjectW(service);
        return st;
    }
    // The registry holds the service now.
    release(service);

    VQSObject *parsers = nullptr;
    int32_t count = 0;
    if (int32_t st = ObjectModelManager_GetFormParserList(manager.o, &parsers, &count); st != 0) {
        NC_CALL(kLocStartup, st);
        return st;
    }
    // One listener serves all parsers and both event types. The local reference is dropped on
    // return.
    OwnedRef listener(service::new_listener(handle_compute_event, kLocStartup));
    int32_t result = listener.o ? 0 : -1;
    // The result is part of the loop condition because the break in the inner loop leaves only
    // that loop. Without it, registration would go on with the next parser after a failure.
    for (int32_t i = 0; result == 0 && i < count; ++i) {
        if (!parsers[i]) {
            NC_INVALID(kLocParserEntry);
            result = -1;
            break;
        }
        for (uint32_t type : {kEventComputeBefore, kEventComputeAfter}) {
            if (int32_t st = GIRegisterListener(parsers[i], listener.o, type, service::kListenerOrder); st != 0) {
                NC_CALL(kLocStartup, st);
                result = st;
                break;
            }
        }
    }
    // Reached after a failure as well as a success, so the list and its references are given back
    // either way.
    if (parsers) VQSObject_ReleaseRefListW(parsers, count);
    return result;
}

} // namespace tb::nodecompat
