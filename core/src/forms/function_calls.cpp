// Registration of a whole table of form functions: the package object chooses between
// equal registrations through the manager's default listener, and every record goes to
// the manager singleton as a single registration would.
#define TB_SOURCE "src/forms/function_calls"

#include "forms/function_calls.h"

#include "FunctionCallManager.h"
#include "VQX.h"
#include "core_report.h"
#include "entry/entry.h"
#include "tamberly/legacy_objects.h"

namespace tb::core {
namespace {
constexpr int32_t kLocBulkRegister = 12580;
} // namespace

int16_t FCMBulkRegisterFunctionCalls(VQSObject manager, VQSObject object, const TBWChar *package,
                                     const FunctionCallRecordW *calls, int32_t count) {
    // The manager is only checked for presence: registration goes through the singleton.
    if (!manager || !object || !package || !calls || count < 1) {
        TB_CORE_INVALID(kLocBulkRegister);
        return -1;
    }
    VQSObject listener = FCMGetDefaultListener();
    if (!listener) {
        TB_CORE_CALL(kLocBulkRegister, 0);
        return -1;
    }
    int32_t st = VQXSetInterfaceCriteriaHandler(VQSGetGlobalVQXImpl(), object, listener);
    VQSObject_ReleaseRef(listener);
    if (st != 0) {
        TB_CORE_CALL(kLocBulkRegister, st);
        return static_cast<int16_t>(st);
    }
    for (int32_t i = 0; i < count; ++i) {
        const FunctionCallRecordW &r = calls[i];
        st = FCMRegisterFunctionCallW(object, package, r.name, r.id, r.flags, r.parameterTypes, r.version,
                                      r.description);
        if (st != 0) {
            TB_CORE_CALL(kLocBulkRegister, st);
            return static_cast<int16_t>(st);
        }
    }
    return 0;
}

} // namespace tb::core
