// The entry points of the plug-in's shared object and the adapter between the browser's
// NPAPI calls and the plug-in's objects (interfaces.h).
#pragma once

#include "hosting/npapi/npapi.h"

#define TB_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {
// Fills the plug-in's function table (version 12, nine functions, no event function).
// No table: NPERR_INVALID_FUNCTABLE_ERROR.
TB_PLUGIN_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs *plugin_funcs);
// Keeps the browser's table and makes the plug-in object. A host that passes the plug-in's
// table too (as hosts on this platform do) gets it filled first. No browser table:
// NPERR_INVALID_FUNCTABLE_ERROR; a browser of major version 1 or more:
// NPERR_INCOMPATIBLE_VERSION_ERROR. From minor version 9 the table offers NPP_URLNotify.
TB_PLUGIN_EXPORT NPError NP_Initialize(NPNetscapeFuncs *browser_funcs, NPPluginFuncs *plugin_funcs);
// Shuts the plug-in object down and forgets the browser's table.
TB_PLUGIN_EXPORT NPError NP_Shutdown(void);
}
