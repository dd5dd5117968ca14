// The module entry: C_ExtensionInit, the module's registration sequence and its start-up
// listener for event 24003.
#include "module/entry.h"

#include "VQXEvent.h"
#include "VQXListener.h"
#include "VQX.h"
#include "formnode/class.h"
#include "formnode/node.h"
#include "legacy/legacy_rt.h"
#include "nodecompat_skels.h"
#include "service/service.h"
#include "standins/standins.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"

#define NC_SOURCE u"src/nodecompat/module/entry"

namespace {

constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocInit = 2646;
constexpr int32_t kLocListener = 2647;
constexpr uint32_t kEventStartupComplete = 24003;
constexpr int32_t kListenerOrder = 2001;
constexpr int32_t kHandleEventId = 658;

// The table below holds functions without parameters, so this wrapper supplies the two null
// arguments of register_form_node_class.
int32_t register_form_nodes() { return tb::nodecompat::register_form_node_class(nullptr, nullptr); }

// The class registrations in their order; the interface declarations come before the
// implementation classes that name them.
int32_t (*const kRegistrations[])() = {
    VQS_FormHandler_RegisterClass,
    VQS_formNodeP_RegisterClass,
    VQS_FormTraverser_RegisterClass,
    VQS_Parser_RegisterClass,
    VQS_XFDL_RegisterClass,
    tb::nodecompat::register_xfdl_service_class,
    register_form_nodes,
};

} // namespace

extern "C" {

int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("nodecompat.vqx version %s", "6.5.0 Build 38");
    if (int32_t r = NodeCompat_Init(vqx); r != 0) {
        NC_CALL(kLocExtensionInit, r);
        return -1;
    }
    return 0;
}

// Stops at the first class that fails and returns its status; the classes registered before it are
// not undone.
int32_t NodeCompat_Init(VQSObject vqx) {
    for (auto registerClass : kRegistrations) {
        if (int32_t r = registerClass(); r != 0) {
            NC_CALL(kLocInit, r);
            return r;
        }
    }
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    if (!listener) {
        NC_CALL(kLocInit, 0);
        return -1;
    }
    // The listener is registered only if its procedure was set. On success and on failure alike,
    // the reference from the allocation is released once below, so listener must not be used after
    // that.
    int32_t s = VQXListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&NodeCompat_ListenerOnStartup),
                                           kHandleEventId);
    if (s == 0) s = VQXRegisterListener(vqx, listener, kEventStartupComplete, kListenerOrder);
    if (s != 0) {
        NC_CALL(kLocInit, s);
        tb::nodecompat::release(listener);
        return s;
    }
    if (int32_t r = tb::nodecompat::release(listener); r != 0) {
        NC_CALL(kLocInit, r);
        return r;
    }
    return 0;
}

int16_t NodeCompat_ListenerOnStartup(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        NC_INVALID(kLocListener);
        return -1;
    }
    uint32_t type = 0;
    if (int32_t s = VQXGetEventType(event, &type); s != 0) {
        NC_CALL(kLocListener, s);
        return -1;
    }
    // An event of another type is answered with 0: it is ignored, not treated as an error.
    if (type != kEventStartupComplete) return 0;
    if (int32_t r = tb::nodecompat::xfdl_service_on_startup(); r != 0) {
        NC_CALL(kLocListener, r);
        return -1;
    }
    // The canonicalizer and document works that the writer needs, where the system has none.
    if (int32_t r = tb::nodecompat::register_writing_stand_ins(); r != 0) {
        NC_CALL(kLocListener, r);
        return -1;
    }
    return 0;
}

} // extern "C"
