// The module's four canonicalizer classes (XFDL 6.2 and the W3C identifiers, 6.1, 6.0,
// and the forms below 6.0): their registration, their start-up (one object of each
// entered in the object model manager's election) and the writer that a method URI
// chooses without an election.
#pragma once

#include <cstdint>

#include "seams/defaults.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

TBStatus VQS_XFDL62Canonicalizer_RegisterClass();
TBStatus VQS_XFDL61Canonicalizer_RegisterClass();
TBStatus VQS_XFDL60Canonicalizer_RegisterClass();
TBStatus VQS_XFDL44Canonicalizer_RegisterClass();

TBStatus VQS_XFDL62Canonicalizer_RunOnStartup();
TBStatus VQS_XFDL61Canonicalizer_RunOnStartup();
TBStatus VQS_XFDL60Canonicalizer_RunOnStartup();
TBStatus VQS_XFDL44Canonicalizer_RunOnStartup();

// Runs the four start-up routines in the order 6.2, 6.1, 6.0, 4.4; a failing one (its
// error registered) leaves only its own class out of the elections. Always 0: the
// module's start-up goes on.
TBStatus run_canonicalizer_startups();

// write_canonical_by_method: the writer that a method URI chooses (seams/defaults.h).

} // namespace tb::xdom
