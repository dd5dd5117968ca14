// When Xerces-C runs: started once on the system's start-up, terminated on shutdown, but
// never while a document wrapper (and so a Xerces document) still exists. A shutdown that
// finds documents alive is remembered and carried out when the last one goes.
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"

namespace tb::xdom {

// Initialises Xerces-C unless it runs; 0, or -1 after an error record (location given).
TBStatus xerces_start(int32_t location);
// Asks for Xerces-C to be terminated: now when no document wrapper is alive, else when
// the last one goes. Repeated requests are harmless. 0, or -1 after an error record.
TBStatus xerces_stop(int32_t location);
bool xerces_running();

// A document wrapper was made / is gone (its Xerces document released).
void document_wrapper_made();
void document_wrapper_gone();
int64_t live_document_wrappers();

} // namespace tb::xdom
