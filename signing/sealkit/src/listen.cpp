// Listeners of the module entries.
#include "sealkit/listen.h"

#include "VQX.h"
#include "VQXListener.h"
#include "tamberly/legacy_objects.h"

namespace tb::sealkit {
namespace {

// Creates a listener object, binds a procedure to it under one event id and passes it to a
// registration call. The two public functions differ only in the lambda that makes that call.
constexpr int32_t kHandleEventId = 658;
constexpr uint32_t kListenerVersion = 0x01000300u;

template <class Register> int32_t listen(VQSProc proc, Register &&registerWith) {
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", kListenerVersion, -1, 0);
    if (!listener) return -1;
    int32_t st = VQXListener_SetObjectProcW(listener, proc, kHandleEventId);
    if (st == 0) st = registerWith(listener);
    // The reference from the allocation is dropped on success and failure alike, and st carries
    // the first error back.
    VQSObject_ReleaseRef(listener);
    return st;
}

} // namespace

int32_t listen_for_event(VQSObject registry, VQSProc proc, uint32_t eventType, int32_t order) {
    return listen(proc, [&](VQSObject l) { return VQXRegisterListener(registry, l, eventType, order); });
}

int32_t listen_for_registration(VQSObject registry, VQSProc proc, const char16_t *interfaceName, int32_t order) {
    return listen(proc,
                  [&](VQSObject l) { return VQXRegisterListenerForRegistrationW(registry, l, interfaceName, order); });
}

} // namespace tb::sealkit
