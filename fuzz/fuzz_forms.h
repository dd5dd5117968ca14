// The start-up the form readers' fuzz programs share: the whole system in this process,
// started once from the build's staged installation (the modules the readers need are
// loaded from there as a program loads them), and its error records cleared after each
// input so that they do not pile up over a run.
#pragma once

#include <cstdlib>

#include "Config.h"
#include "ConfigManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace tb::fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

// Sets `name` in the current configuration unless it holds a value already.
inline void lower_setting(const char16_t *name, const char16_t *value) {
    VQSObject configs = nullptr, current = nullptr;
    if (ConfigManager_GetSingleton(&configs) != 0 || !configs) return;
    TBWChar *held = nullptr;
    if (ConfigManager_GetFromCurrentConfigW(configs, name, &held) == 0 && held) {
        cp_freeW(held);
    } else if (ConfigManager_GetCurrentConfig(configs, &current) == 0 && current) {
        Config_SetW(current, name, value);
        VQSObject_ReleaseRef(current);
    }
    VQSObject_ReleaseRef(configs);
}

// The system, once a process; false when it does not start. It is taken down at exit.
inline bool start_form_system() {
    // Lower limits of expanded text than a program's, unless the environment sets them (an
    // input reaches the refusals after a small part of the work; every path stays the same).
    ::setenv("TAMBERLY_XML_EXPANSION_LIMIT", "65536", 0);
    ::setenv("TAMBERLY_XML_EXPANSION_COUNT_LIMIT", "256", 0);
    ::setenv("TAMBERLY_INI", TB_FUZZ_INI, 1);
    if (VQSInitialize("tb_fuzz_forms", "6.5.0", "6.5") != 0) return false;
    std::atexit([] { ShutdownVQS(); });
    // Likewise lower bounds on the computes' loops and on what their values hold together.
    lower_setting(u"maxComputeLoopIterations", u"10000");
    lower_setting(u"maxFormLoopIterations", u"20000");
    lower_setting(u"maxFormComputedText", u"1048576");
    lower_setting(u"maxFormCopiedElements", u"16384");
    return true;
}

} // namespace tb::fuzz
