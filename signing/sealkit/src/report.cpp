// Reports of failed callees.
#include "sealkit/report.h"

namespace tb::sealkit {

int32_t failed(const char16_t *source, int32_t line, int32_t location, int32_t status) {
    modulekit::report(source, line, TB_ERRKIND_CALL, status, location, TB_MSG_CALL_FAILED);
    return status ? status : -1;
}

} // namespace tb::sealkit
