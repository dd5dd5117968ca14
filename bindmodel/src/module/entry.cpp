// The module entry: C_ExtensionInit, the registration sequence of the data-model interfaces
// and classes, and the start-up listener for event 24003.
#include "module/entry.h"

#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "bindmodel_skels.h"
#include "legacy/legacy_rt.h"
#include "module/classes.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_version.h"
#include "vqxkit/classes.h"

#define BM_SOURCE u"src/bindmodel/module/entry"
#include "support/report.h"

namespace {

constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocInit = 3696;
constexpr int32_t kLocStartup = 3697;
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

} // namespace

extern "C" {

int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("bindmodel.vqx version %s", TB_VERSION_TEXT);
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
    for (auto *step : kRegistrations) {
        if (int32_t r = step(); r != 0) {
            BM_CALL(kLocInit, r);
            return r;
        }
    }
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    if (!listener) {
        BM_CALL(kLocInit, 0);
        return -1;
    }
    int32_t s = VQXListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&BindModel_ListenerOnStartup),
                                           kHandleEventId);
    if (s == 0) s = VQXRegisterListener(vqx, listener, kEventStartupComplete, kListenerOrder);
    tb::vqxkit::release(listener);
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
    if (type != kEventStartupComplete) return 0;
    // The read-event listener on every form parser comes here.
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
        BM_INVALID(3698);
        return -1;
    }
    return 0;
}

} // extern "C"
