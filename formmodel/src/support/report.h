// The forms object model registers its errors through the modules' shared routine.
#pragma once

#include "modulekit/report.h"

namespace tb::formmodel {
using modulekit::Blame;
using modulekit::report;
} // namespace tb::formmodel

// Each reporting file defines FM_SOURCE (a wide literal) before using these.
#define FM_INVALID(loc) VK_INVALID(FM_SOURCE, loc)
#define FM_NO_MEMORY(loc) VK_NO_MEMORY(FM_SOURCE, loc)
#define FM_CALL(loc, cause) VK_CALL(FM_SOURCE, loc, cause)
#define FM_UNIMPLEMENTED(loc) VK_UNIMPLEMENTED(FM_SOURCE, loc)
#define FM_REPORT(kind, cause, loc, message, extra) VK_REPORT(FM_SOURCE, kind, cause, loc, message, extra)
