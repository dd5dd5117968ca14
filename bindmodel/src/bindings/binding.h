// What the binding units share: the binding's record (binding_record.h) and its settings
// read from the `bind` element; the value conversions are in convert.h.
#pragma once

#include <cstdint>

#include "bindings/binding_record.h"
#include "tamberly/vqs_object.h"

namespace tb::bindmodel::bindings {

// Has the binding's property monitor read the settings again from the children of its
// `bind` element; the monitor runs the property update of every string setting that
// changed. 0 or the failing status.
int32_t refresh_settings(VQSObject binding);

} // namespace tb::bindmodel::bindings
