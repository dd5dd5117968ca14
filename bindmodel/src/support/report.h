// How the data-model module registers its errors: every unit defines BM_SOURCE (its own
// "src/bindmodel/..." name) before it includes this header.
#pragma once

#include "modulekit/report.h"

#define BM_INVALID(loc) VK_INVALID(BM_SOURCE, loc)
#define BM_NO_MEMORY(loc) VK_NO_MEMORY(BM_SOURCE, loc)
#define BM_CALL(loc, cause) VK_CALL(BM_SOURCE, loc, cause)
#define BM_UNIMPLEMENTED(loc) VK_UNIMPLEMENTED(BM_SOURCE, loc)
#define BM_REPORT(kind, cause, loc, message, extra) VK_REPORT(BM_SOURCE, kind, cause, loc, message, extra)
