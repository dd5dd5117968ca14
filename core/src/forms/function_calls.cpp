// FCMBulkRegisterFunctionCalls: a package's table of form functions registered with the
// function-call manager in one call, after the manager's criteria handler has been put on
// the package's registration so that registry look-ups by (package, function) find it.
#define TB_SOURCE "src/forms/function_calls"

#include "forms/function_calls.h"

#include "FunctionCallManager.h"
#include "core_report.h"
#include "registry/registry.h"
#include "tamberly/legacy_objects.h"

namespace tb::core {
namespace {

constexpr int32_t kLocBulkRegister = 12580;

} // namespace

int16_t FCMBulkRegisterFunctionCalls(VQSObject manager, VQSObject object, const TBWChar *package,
                                     const FunctionCallRecordW *calls, int32_t count) {
    if (!manager || !object || !package || !calls || count < 1) {
        TB_CORE_INVALID(kLocBulkRegister);
        return -1;
    }
    VQSObject listener = ::FCMGetDefaultListener();
    if (!listener) {
        TB_CORE_CALL(kLocBulkRegister, 0);
        return -1;
    }
    // The registration keeps its own reference to the handler.
    TBStatus st = VQXSetInterfaceCriteriaHandler(VQXGetGlobalVQX(), object, listener);
    VQSObject_ReleaseRef(listener);
    if (st != 0) {
        TB_CORE_CALL(kLocBulkRegister, st);
        return st;
    }
    for (int32_t i = 0; i < count; ++i) {
        const FunctionCallRecordW &r = calls[i];
        int16_t rs = ::FCMRegisterFunctionCallW(object, package, r.name, r.id, r.flags, r.parameterTypes, r.version,
                                                r.description);
        if (rs != 0) {
            TB_CORE_CALL(kLocBulkRegister, rs);
            return rs;
        }
    }
    return 0;
}

} // namespace tb::core
