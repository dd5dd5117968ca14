// Failures of the calls made without the API library's call frame (direct_calls.h).
#include "modulekit/direct_calls.h"

#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"

namespace tb::modulekit {

int32_t failed_as_frame(const FrameMethod &m, int32_t cause) {
    // TB_STUB_STAMP: the generated functions' build stamp, which capilib/runtime publishes.
    ZERegisterStrErrorExW(nullptr, m.source, u"" TB_STUB_STAMP, __LINE__, TB_ERRKIND_CALL, cause, m.location,
                          TB_MSG_CALL_FAILED, nullptr);
    return -1;
}

} // namespace tb::modulekit
