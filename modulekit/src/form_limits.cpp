// Settings that bound what forms make the system do, read from the current configuration.
#include "modulekit/form_limits.h"

#include "ConfigManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace tb::modulekit {
namespace {

// A decimal count without sign or blanks; 0 for anything else (and for an overflow).
uint64_t parse_count(const char16_t *text) {
    if (!text || !*text) return 0;
    uint64_t n = 0;
    for (const char16_t *p = text; *p; ++p) {
        if (*p < u'0' || *p > u'9') return 0;
        if (n > (UINT64_MAX - 9) / 10) return 0;
        n = n * 10 + static_cast<uint64_t>(*p - u'0');
    }
    return n;
}

uint64_t count_or(const char16_t *setting, uint64_t fallback) {
    const uint64_t n = configured_count(setting);
    return n != 0 ? n : fallback;
}

} // namespace

uint64_t configured_count(const char16_t *setting) {
    uint64_t n = 0;
    VQSObject config = nullptr;
    // No configuration (the system not started, or a failure) leaves no value: the bounds
    // must hold whatever the configuration can answer.
    if (ConfigManager_GetSingleton(&config) == 0 && config) {
        TBWChar *value = nullptr;
        if (ConfigManager_GetFromCurrentConfigW(config, setting, &value) == 0 && value) {
            n = parse_count(value);
            cp_freeW(value);
        }
        VQSObject_ReleaseRef(config);
    }
    return n;
}

std::u16string decimal_text(uint64_t value) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value);
    return s;
}

uint64_t compute_loop_limit() { return count_or(kLoopLimitSetting, kDefaultLoopLimit); }

uint64_t form_loop_limit() { return count_or(kFormLoopLimitSetting, kDefaultFormLoopLimit); }

uint64_t copied_elements_limit() { return count_or(kCopiedElementsLimitSetting, kDefaultCopiedElementsLimit); }

uint64_t computed_text_limit() { return count_or(kComputedTextLimitSetting, kDefaultComputedTextLimit); }

} // namespace tb::modulekit
