// C functions of the base object operations: they reach an object's root method
// table directly.
#define TB_SOURCE "src/stubs/VQSObject"

#include "report.h"
#include "tamberly/vqs_object.h"

namespace {
// The root table holds AddRef/ReleaseRef only from version 2.0.3 on.
constexpr uint32_t kRefCountVersion = 0x02000300u;

using RefProc = TBStatus (*)(VQSObject);

RefProc root_slot(VQSObject object, int slot) {
    if (!object->vepv || object->vepv->levelCount < 1) return nullptr;
    EPV *root = object->vepv->levels[0];
    if (!root || root->version < kRefCountVersion || root->slotCount <= slot) return nullptr;
    return reinterpret_cast<RefProc>(root->slots[slot]);
}
} // namespace

extern "C" {

TBStatus VQSObject_AddRef(VQSObject object) {
    if (!object) {
        TB_REPORT_INVALID(12);
        return -1;
    }
    RefProc proc = root_slot(object, VQS_ROOT_ADD_REF);
    if (proc && proc(object) != 0) {
        TB_REPORT_CALL(12, -1);
        return -1;
    }
    return 0;
}

TBStatus VQSObject_ReleaseRef(VQSObject object) {
    if (!object) return 0;
    RefProc proc = root_slot(object, VQS_ROOT_RELEASE_REF);
    if (proc && proc(object) != 0) {
        TB_REPORT_CALL(15, -1);
        return -1;
    }
    return 0;
}

} // extern "C"
