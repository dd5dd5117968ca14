// The error records of the compute module, named after the reporting source unit. Each
// source file defines CP_SOURCE (a wide literal such as u"src/compute/language/parse")
// before it uses these.
#pragma once

#include "modulekit/report.h"
#include "tamberly/tb_messages.h"

#define CP_INVALID(loc) VK_INVALID(CP_SOURCE, loc)
#define CP_NO_MEMORY(loc) VK_NO_MEMORY(CP_SOURCE, loc)
#define CP_CALL(loc, cause) VK_CALL(CP_SOURCE, loc, cause)
#define CP_UNIMPLEMENTED(loc) VK_UNIMPLEMENTED(CP_SOURCE, loc)
#define CP_REPORT(kind, cause, loc, message, extra) VK_REPORT(CP_SOURCE, kind, cause, loc, message, extra)
