// The stand-in that the module registers at start-up for a service the system does not
// have yet, only when nothing else provides it: the document work "MarkTransmitFlags".
// (The canonicalizers of XFDL forms are the DOM module's.)
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// Registers a provider of the document work "MarkTransmitFlags" (clears every transmit
// mark of the form) unless a provider of that work is registered. 0 or a status.
int32_t register_document_work_stand_ins();

// The module's start-up step for its stand-ins.
int32_t register_writing_stand_ins();

} // namespace tb::nodecompat
