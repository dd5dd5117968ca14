// The lint-rule module's start-up: its listener and the registration of its handlers.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::lintrules {

// Adds the 38 option handlers and the generic handler to "DefaultZidadSet".
int32_t create_default_handlers(VQSObject manager);
// On event 24003 adds the handlers to the lint manager; other events are ignored.
int16_t lintrules_on_startup(VQSObject listener, VQSObject event);

} // namespace tb::lintrules
