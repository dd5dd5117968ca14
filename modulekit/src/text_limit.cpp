// The bound on texts that forms make the system build, read from the configuration.
#include "modulekit/text_limit.h"

#include <cstdint>

#include "modulekit/form_limits.h"

namespace tb::modulekit {

size_t form_text_limit() {
    uint64_t limit = configured_count(kFormTextLimitSetting);
    if (limit == 0 || limit > SIZE_MAX) limit = kDefaultFormTextLimit;
    return limit < kFormTextAlwaysAllowed ? kFormTextAlwaysAllowed : static_cast<size_t>(limit);
}

bool form_text_fits(size_t units) { return units <= kFormTextAlwaysAllowed || units <= form_text_limit(); }

} // namespace tb::modulekit
