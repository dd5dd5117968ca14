// How the module "dom" registers its errors: one record on the calling thread's error
// system (no object, no extra text), named after the reporting source unit from "src"
// or "gen_c" on ("src/dom/SimpleNodeList", "gen_c/skels/Attr_skel").
#pragma once

#include <cstdint>

#include "tamberly/tb_messages.h"

namespace tb::dom {

// One error record: (source unit, line, kind, cause, location id, message id).
void report(const char16_t *source, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message);

// For the tests: a sink that receives every record in place of the error system (null
// restores the error system).
using ReportSink = void (*)(const char16_t *source, int32_t kind, int32_t cause, int32_t location, int32_t message);
void set_report_sink(ReportSink sink);

} // namespace tb::dom

// Each reporting file defines TB_DOM_SOURCE (a wide literal) before using these.
#define TB_DOM_INVALID(loc) \
    ::tb::dom::report(TB_DOM_SOURCE, __LINE__, TB_ERRKIND_NEW, 0, (loc), TB_MSG_INVALID_PARAMETERS)
#define TB_DOM_NO_MEMORY(loc, cause) \
    ::tb::dom::report(TB_DOM_SOURCE, __LINE__, TB_ERRKIND_NEW, (cause), (loc), TB_MSG_OUT_OF_MEMORY)
#define TB_DOM_CALL(loc, cause) \
    ::tb::dom::report(TB_DOM_SOURCE, __LINE__, TB_ERRKIND_CALL, (cause), (loc), TB_MSG_CALL_FAILED)
#define TB_DOM_UNIMPLEMENTED(loc) \
    ::tb::dom::report(TB_DOM_SOURCE, __LINE__, TB_ERRKIND_NEW, 0, (loc), TB_MSG_UNIMPLEMENTED)
