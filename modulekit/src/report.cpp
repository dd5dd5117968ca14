// Error records of an extension module, registered through the API library.
#include "modulekit/report.h"

#include "tamberly/legacy_errors.h"

namespace tb::modulekit {

void report(const char16_t *source, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message,
            const char16_t *extra) {
    ZERegisterStrErrorExW(nullptr, source, u"", line, kind, cause, location, message, extra);
}

} // namespace tb::modulekit
