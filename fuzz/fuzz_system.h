// The start-up the XML fuzz programs share: the core (object system and registry) in this
// process with the library bound to it, so that the modules' error records go to the core,
// whose records are dropped; then Xerces-C. Also the check that stops a program at the
// first broken promise.
#pragma once

#include <cstdlib>

#include "core_report.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "module/lifetime.h"
#include "registry/registry.h"
#include "capiruntime/report.h"
#include "startup/startup.h"
#include "tamberly/vqs_object.h"
#include "util/globals.h"

namespace tb::fuzz {

// A broken promise ends the run where the fuzzer sees it.
inline void require(bool condition) {
    if (!condition) std::abort();
}

inline void ignore_record(const tb::core::ErrorRecordArgs &) {}

// The core alone, once a process; false when a step fails. The core is taken down at exit
// before its own objects are destroyed.
inline bool start_core_system() {
    if (tb::core::ZGInitialize() != 0 || tb::core::VQXInitialize(0) != 0) return false;
    std::atexit([] {
        VQSSetGlobalVQX(nullptr);
        tb::core::shutdown_core_startup();
        tb::core::ZGShutdown();
    });
    VQSSetGlobalVQX(tb::core::VQXGetGlobalVQX());
    if (!tb::legacy::install_routes()) return false;
    tb::capi::set_stub_unbound(0);
    tb::core::set_error_sink(&ignore_record);
    return true;
}

// Lower limits of reading than a program's defaults, unless the environment sets them: an
// input reaches the refusal of too much expanded text, or of too many expansions, after a
// small part of the work (each of the parser's entity readers is a large block, slow to
// make and free under the sanitizers), while every path through the limits stays the same.
inline void lower_read_limits() {
    ::setenv("TAMBERLY_XML_EXPANSION_LIMIT", "65536", 0);
    ::setenv("TAMBERLY_XML_EXPANSION_COUNT_LIMIT", "256", 0);
}

// The core, then Xerces-C.
inline bool start_xml_system() {
    lower_read_limits();
    return start_core_system() && tb::xdom::xerces_start(0) == 0;
}

} // namespace tb::fuzz
