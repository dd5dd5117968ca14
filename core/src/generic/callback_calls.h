// The calls through which the core reaches a callback object's installed method (its own
// table, not the class default): an event's type, an event listener's handler, an
// interface listener's answer. Kept by the events (event.cpp) and declared apart from
// them, so that the generic interface's listener lists, which the event classes derive
// from, can call their listeners without including the events.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

// A missing table or slot registers message 749 at `location` and gives -1.
TBStatus call_get_event_type(VQSObject event, uint32_t *type, int32_t location);
TBStatus call_handle_event(VQSObject listener, VQSObject event, int32_t location);
// Wide strings; a slot installed for narrow strings gets UTF-8 copies.
TBStatus call_ask_for_interface(VQSObject listener, const char16_t *name, uint32_t version,
                                const char16_t *const *criteria, int32_t count, VQSObject *object,
                                uint32_t *objectVersion, uint32_t *score, int16_t *match,
                                int32_t location);

} // namespace tb::core
