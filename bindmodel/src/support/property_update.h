// Rereading an object's settings from its element through its property monitor.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::bindmodel {

// Asks `object`'s property monitor to read the settings again from the object's element
// (PropertyUpdated runs for each one that changed). An object that answers the query
// without a monitor is recorded as an invalid call under `source`; the status of the query
// or the update is returned (-1 without a monitor). The caller records its own location.
int32_t force_property_update(VQSObject object, const char16_t *source);

} // namespace tb::bindmodel
