// The registration routines of the DOM module's classes and the start-up routines that
// run when the system has started. Each class's own file defines its routine; the order
// tables of module/entry.cpp call them.
#pragma once

#include "tamberly/tb_export.h"

namespace tb::xdom {

// A class's registration routine: 0, or the failing step's status (Part of the
// registration convention, module/registration.h).
using RegisterClassProc = TBStatus (*)();
// A routine run once the system has started (event 24003): 0 or a status.
using RunOnStartupProc = TBStatus (*)();

TBStatus VQS_XercesAbstractView_RegisterClass();
TBStatus VQS_XercesDocumentView_RegisterClass();

// One row of the class order: the class name and its routine (null while the class's
// area is not built; the row is skipped).
struct ClassRow {
    const char16_t *name;
    RegisterClassProc registerClass;
};
// Registers the rows in order; the first failure registers an error (kind 32, its status,
// `location`, message 118) and returns the status, leaving earlier classes registered.
TBStatus register_classes(const ClassRow *rows, int32_t count, int32_t location);

// One row of the start-up steps (event 24003).
struct StartupRow {
    const char *name;
    RunOnStartupProc run;
};
TBStatus run_startup_steps(const StartupRow *rows, int32_t count, int32_t location);

} // namespace tb::xdom
