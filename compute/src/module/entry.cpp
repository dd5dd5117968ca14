// The module entry: C_ExtensionInit and the module's initialisation, which registers the
// module's classes and hands the engine "XFDL" and the reference schemes "XFDL" and "xfdl"
// to the core's compute manager.
#include "tamberly/tb_version.h"

#include "ComputeManager.h"
#include "VQX.h"
#include "compute_classes.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "objects/objects.h"
#include "reference/reference.h"
#include "system/compute_system.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_export.h"
#include "toggle/toggle.h"

#define CP_SOURCE u"src/compute/module/FormCompute_ext"
#include "compute_report.h"

namespace {

constexpr int32_t kLocExtensionInit = 507;

using tb::compute::kComputeVersion;

// Adds one engine object to the compute manager, which keeps its own reference.
int32_t add_engine(VQSObject manager) {
    VQSObject engine = VQSObject_AllocateObjectW(tb::compute::kFormComputeEngineClass, kComputeVersion, -1, 0);
    if (!engine) return -1;
    int32_t st = ComputeManager_AddComputeEngine(manager, engine);
    tb::modulekit::release(engine);
    return st;
}

// The module's initialisation, in its order; the first failing step ends it.
int32_t initialise() {
    int32_t (*const registrations[])() = {
        tb::compute::VQS_FormComputeEngine_RegisterClass,
        tb::compute::VQS_XFDLReference_RegisterClass,
        tb::compute::VQS_ComputeSystem_RegisterClass,
        tb::compute::VQS_ComputeParameter_RegisterClass,
        tb::compute::VQS_FormCompute_RegisterClass,
        tb::compute::VQS_XFDLToggleComputeNotifier_RegisterClass,
    };
    for (auto step : registrations) {
        if (int32_t st = step(); st != 0) {
            CP_CALL(kLocExtensionInit, st);
            return st;
        }
    }
    VQSObject manager = nullptr;
    int32_t st = ComputeManager_GetSingleton(&manager);
    if (st == 0 && !manager) st = -1;
    if (st == 0) st = add_engine(manager);
    // Scheme names are compared case-sensitively by the manager: both spellings are served.
    if (st == 0)
        st = ComputeManager_RegisterReferenceW(manager, u"XFDL", tb::compute::kXFDLReferenceClass, kComputeVersion);
    if (st == 0)
        st = ComputeManager_RegisterReferenceW(manager, u"xfdl", tb::compute::kXFDLReferenceClass, kComputeVersion);
    tb::modulekit::release(manager);
    if (st != 0) CP_CALL(kLocExtensionInit, st);
    return st;
}

} // namespace

extern "C" {

TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringfW(u"FormCompute.vqx version %s", TB_VERSION_TEXT_W);
    return initialise() == 0 ? 0 : -1;
}

} // extern "C"
