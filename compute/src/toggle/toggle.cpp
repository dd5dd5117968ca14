// Placeholder toggle notifier.
#include "toggle/toggle.h"

namespace tb::compute {

int32_t VQS_XFDLToggleComputeNotifier_RegisterClass() { return 0; }
int32_t XCUNewToggleNotifier(VQSObject *notifier, ToggleRecord **record) {
    *notifier = nullptr;
    *record = nullptr;
    return -1;
}

} // namespace tb::compute
