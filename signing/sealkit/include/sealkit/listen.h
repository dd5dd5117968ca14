// The listeners a module's entry registers with the module registry: one listener object
// whose handling method (658) is `proc`.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::sealkit {

// Registers a listener calling `proc` for events of `eventType` at `order`; 0, or the
// failing status (-1 when the listener could not be made). Nothing is recorded here.
int32_t listen_for_event(VQSObject registry, VQSProc proc, uint32_t eventType, int32_t order);

// Registers a listener calling `proc` whenever an object of `interfaceName` is registered.
int32_t listen_for_registration(VQSObject registry, VQSProc proc, const char16_t *interfaceName, int32_t order);

} // namespace tb::sealkit
