// The module entry: C_ExtensionInit, the module's registration sequence and its start-up
// listener for event 24003.
#include "tamberly/tb_version.h"
#include "module/entry.h"

#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "encoders/html.h"
#include "encoders/rfc1867.h"
#include "encoders/ufdl30.h"
#include "formnode/class.h"
#include "formnode/lifecycle.h"
#include "formnode/node.h"
#include "functioncalls/functioncalls.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/skel/skel_frame.h"
#include "modulekit/classes.h"
#include "nodecompat_skels.h"
#include "service/service.h"
#include "signatures/verify_pool.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "upgrade/upgrade.h"

#define NC_SOURCE u"src/nodecompat/module/entry"

namespace {

constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocInit = 2646;
constexpr int32_t kLocListener = 2647;
constexpr uint32_t kEventStartupComplete = 24003;
constexpr int32_t kListenerOrder = 2001;
constexpr int32_t kHandleEventId = 658;

int32_t register_form_nodes() {
    return tb::nodecompat::register_form_node_class(&tb::nodecompat::on_destruction, &tb::nodecompat::on_passivate);
}

// One step of the registration sequence. A step without a routine belongs to work the
// module does not carry: it keeps its place in the order and does nothing.
struct Step {
    const char *what;
    int32_t (*run)();
};

// The registration sequence in its order: the interface declarations come before the
// implementation classes that name them. Each class routine registers its class on its
// first call in the process and answers 0 at once on later calls.
const Step kSteps[] = {
    {"interface class com.vexo.security.DigitalSignature", VQS_DigitalSignature_RegisterClass},
    {"interface class com.vexo.xfdl.FormHandler", VQS_FormHandler_RegisterClass},
    {"interface class com.vexo.xfdl.formNodeP", VQS_formNodeP_RegisterClass},
    {"interface class com.vexo.xfdl.FormTraverser", VQS_FormTraverser_RegisterClass},
    {"class com.vexo.xfdl.FunctionCall", tb::nodecompat::register_function_call_class},
    {"class com.vexo.xfdl.FunctionCallManager", tb::nodecompat::register_function_call_manager_class},
    {"interface class com.vexo.xfdl.Parser", VQS_Parser_RegisterClass},
    {"interface class com.vexo.xfdl.XFDL", VQS_XFDL_RegisterClass},
    {"class com.vexo.xfdl.DOMXFDL", tb::nodecompat::register_xfdl_service_class},
    {"class com.vexo.xfdl.DOMformNodeP", register_form_nodes},
    // Its refusal of a node of a destroyed form, for the core's functions that take a form node.
    {"the destroyed-form check", [] { return tb::nodecompat::publish_destroyed_form_check(VQSGetGlobalVQXW()); }},
    {"class com.vexo.xfdl.FCIFormNodeP", tb::nodecompat::register_standalone_node_class},
    {"canonicalizer class UFDL30Canonicalizer", tb::nodecompat::encoders::register_ufdl30_canonicalizer},
    {"transformer class com.Tamberly.parser.xfdl60.XFDL60UpgradeTransformer",
     tb::nodecompat::upgrade::register_transformer_class},
    {"canonicalizer class com.Tamberly.parsers.html.HTMLCanonicalizer",
     tb::nodecompat::encoders::register_html_canonicalizer},
    {"canonicalizer class com.Tamberly.parsers.rfc1867.RFC1867Canonicalizer",
     tb::nodecompat::encoders::register_rfc1867_canonicalizer},
    {"data-pool class com.vexo.ui.VerifyPool", tb::nodecompat::digisign::register_verify_pool_class},
    // The function-call manager object, registered as the implementation of
    // com.vexo.xfdl.FunctionCallManager.
    {"the function-call manager", [] { return tb::nodecompat::publish_function_call_manager(VQSGetGlobalVQXW()); }},
    // The built-in "system" function package, initialised through a passing extension object.
    {"the system function package", [] { return tb::nodecompat::start_system_package(VQSGetGlobalVQXW()); }},
};

// Step 19: the start-up listener for event 24003; the registry keeps it.
int32_t register_startup_listener(VQSObject vqx) {
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    if (!listener) {
        NC_CALL(kLocInit, 0);
        return -1;
    }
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

// The start-up routines of event 24003 in their order: the form service, then the UFDL 3.0
// canonicalizer, the upgrade transformer, the URL-encoded and the multipart canonicalizers.
int32_t (*const kStartupRoutines[])() = {
    tb::nodecompat::xfdl_service_on_startup,
    tb::nodecompat::encoders::ufdl30_canonicalizer_on_startup,
    tb::nodecompat::upgrade::transformer_on_startup, // XFDL 6.0 upgrade transformer
    tb::nodecompat::encoders::html_canonicalizer_on_startup,
    tb::nodecompat::encoders::rfc1867_canonicalizer_on_startup,
};

} // namespace

extern "C" {

int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    // The declared interfaces register again after the object system ends.
    tb::modulekit::on_object_system_end(&tb::skel::forget_registrations);
    ActualOnDebugStringf("nodecompat.vqx version %s", TB_VERSION_TEXT);
    if (int32_t r = NodeCompat_Init(vqx); r != 0) {
        NC_CALL(kLocExtensionInit, r);
        return -1;
    }
    return 0;
}

int32_t NodeCompat_Init(VQSObject vqx) {
    if (!vqx) {
        NC_INVALID(kLocInit);
        return -1;
    }
    for (const Step &step : kSteps) {
        if (!step.run) continue;
        if (int32_t r = step.run(); r != 0) {
            NC_CALL(kLocInit, r);
            return r;
        }
    }
    return register_startup_listener(vqx);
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
    if (type != kEventStartupComplete) return 0;
    for (auto routine : kStartupRoutines) {
        if (!routine) continue;
        if (int32_t r = routine(); r != 0) {
            NC_CALL(kLocListener, r);
            return -1;
        }
    }
    return 0;
}

} // extern "C"
