// The module's entry points: C_ExtensionInit (its one export), the start-up routine and
// the system listener's procedure.
#pragma once

#include "module/registration.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

extern "C" {
// Registers the module's classes and its three system listeners; 0 or the failing step's
// status. Once it succeeded, further calls do nothing.
TBStatus XDom_Init(VQSObject vqx);
// The system listeners' procedure: starts Xerces-C and the module's services on start-up
// (24003), stops Xerces-C on shutdown (400, 401); other events succeed untouched.
int16_t XDom_ListenerOnStartup(VQSObject listener, VQSObject event);
// The module's one export, called by the core when it loads the module.
TB_API TBStatus C_ExtensionInit(VQSObject extension, VQSObject vqx);
}
