// The module's start-up listener (method 658 of its VQXListener object).
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::dictionary {

// On event 24003 registers the module's classes (each once per process); other events
// are ignored.
int16_t dictionary_on_startup(VQSObject listener, VQSObject event);

} // namespace tb::dictionary
