// The stand-ins that the module registers at start-up for services the system does not
// have yet, each only when nothing else provides it: a plain XML canonicalizer for XFDL
// forms and the document work "MarkTransmitFlags".
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// Registers the plain XML canonicalizer with the object model manager unless a
// canonicalizer already answers for XFDL forms. 0 or a status.
int32_t register_canonicalizer_stand_in();

// Registers a provider of the document work "MarkTransmitFlags" (clears every transmit
// mark of the form) unless a provider of that work is registered. 0 or a status.
int32_t register_document_work_stand_ins();

// Both stand-ins, in that order (the module's start-up step).
int32_t register_writing_stand_ins();

} // namespace tb::nodecompat
