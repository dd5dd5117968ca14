// The plug-in's shared object: what a host reads before it initialises the plug-in (MIME
// description, name, description), and the trace lines of its load and unload.
#include "hosting/plugin/adapter.h"
#include "hosting/plugin/plugin.h"
#include "hosting/trace/hosttrace.h"

namespace {

// NPAPI variables a host asks with NP_GetValue.
constexpr int kPluginNameString = 1;
constexpr int kPluginDescriptionString = 2;

__attribute__((constructor)) void on_load() { HostDebugStringf("loaded plugin"); }
__attribute__((destructor)) void on_unload() { HostDebugStringf("unloaded plugin"); }

} // namespace

extern "C" {

TB_PLUGIN_EXPORT const char *NP_GetMIMEDescription(void) { return tb::hosting::mime_description(); }

TB_PLUGIN_EXPORT NPError NP_GetValue(void *, int variable, void *value) {
    if (!value) return NPERR_INVALID_PARAM;
    switch (variable) {
    case kPluginNameString:
        *static_cast<const char **>(value) = "Tamberly Viewer Plug-in";
        return NPERR_NO_ERROR;
    case kPluginDescriptionString:
        *static_cast<const char **>(value) = "Responsible for the display of XFDL documents";
        return NPERR_NO_ERROR;
    default:
        return NPERR_INVALID_PARAM;
    }
}

} // extern "C"
