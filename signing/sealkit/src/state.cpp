// States held by typed values.
#include "sealkit/state.h"

#include "VQSUserData.h"
#include "tamberly/legacy_objects.h"

namespace tb::sealkit {

VQSObject hold_state(void *state, StateListener onDelete) {
    VQSObject holder = VQSObject_AllocateObjectW(kUserDataClass, kUserDataVersion, 0, 0);
    if (!holder) return nullptr;
    if (VQSObject_RegisterDeleteListenerW(holder, onDelete, 0, 0) != 0) {
        VQSObject_ReleaseRef(holder);
        return nullptr;
    }
    if (VQUDSetRaw(holder, reinterpret_cast<intptr_t>(state)) != 0) {
        // The listener finds nothing to free: the caller still owns the state.
        VQSObject_ReleaseRef(holder);
        return nullptr;
    }
    return holder;
}

void *state_in(VQSObject holder) {
    if (!holder) return nullptr;
    intptr_t raw = 0;
    if (VQUDGetRaw(holder, &raw) != 0) return nullptr;
    return reinterpret_cast<void *>(raw);
}

void *take_state(VQSObject holder) {
    void *state = state_in(holder);
    if (holder) VQUDSetRaw(holder, 0);
    return state;
}

} // namespace tb::sealkit
