// How an extension module registers its errors: one record on the calling thread's error
// system (no object), named after the reporting source unit ("src/<module>/...") with an
// optional extra text that fills the message's "%s".
#pragma once

#include <cstdint>

#include "tamberly/tb_messages.h"

namespace tb::modulekit {

// Where a failure of a shared helper is recorded: the caller's source unit and location
// id. Without a source no record is made and only the helper's result tells.
struct Blame {
    const char16_t *source = nullptr;
    int32_t location = 0;
};

void report(const char16_t *source, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message,
            const char16_t *extra = nullptr);

} // namespace tb::modulekit

// The records every module makes, named after the reporting unit `src` (a wide literal).
#define VK_INVALID(src, loc) \
    ::tb::modulekit::report((src), __LINE__, TB_ERRKIND_NEW, 0, (loc), TB_MSG_INVALID_PARAMETERS)
#define VK_NO_MEMORY(src, loc) \
    ::tb::modulekit::report((src), __LINE__, TB_ERRKIND_NEW, 0, (loc), TB_MSG_OUT_OF_MEMORY)
#define VK_CALL(src, loc, cause) \
    ::tb::modulekit::report((src), __LINE__, TB_ERRKIND_CALL, (cause), (loc), TB_MSG_CALL_FAILED)
#define VK_UNIMPLEMENTED(src, loc) \
    ::tb::modulekit::report((src), __LINE__, TB_ERRKIND_NEW, 0, (loc), TB_MSG_UNIMPLEMENTED)
// Any other message, with an optional extra text.
#define VK_REPORT(src, kind, cause, loc, message, extra) \
    ::tb::modulekit::report((src), __LINE__, (kind), (cause), (loc), (message), (extra))
