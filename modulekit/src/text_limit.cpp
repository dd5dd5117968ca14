// The bound on texts that forms make the system build, read from the configuration.
#include "modulekit/text_limit.h"

#include <cstdint>

#include "ConfigManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace tb::modulekit {
namespace {

// A decimal count without sign or blanks; 0 for anything else (and for an overflow).
size_t parse_count(const char16_t *text) {
    if (!text || !*text) return 0;
    size_t n = 0;
    for (const char16_t *p = text; *p; ++p) {
        if (*p < u'0' || *p > u'9') return 0;
        if (n > (SIZE_MAX - 9) / 10) return 0;
        n = n * 10 + static_cast<size_t>(*p - u'0');
    }
    return n;
}

} // namespace

size_t form_text_limit() {
    size_t limit = 0;
    VQSObject config = nullptr;
    // No configuration (the system not started, or a failure) leaves the default: the
    // bound must hold whatever the configuration can answer.
    if (ConfigManager_GetSingleton(&config) == 0 && config) {
        TBWChar *value = nullptr;
        if (ConfigManager_GetFromCurrentConfigW(config, kFormTextLimitSetting, &value) == 0 && value) {
            limit = parse_count(value);
            cp_freeW(value);
        }
        VQSObject_ReleaseRef(config);
    }
    if (limit == 0) limit = kDefaultFormTextLimit;
    return limit < kFormTextAlwaysAllowed ? kFormTextAlwaysAllowed : limit;
}

bool form_text_fits(size_t units) { return units <= kFormTextAlwaysAllowed || units <= form_text_limit(); }

} // namespace tb::modulekit
