// The two output callbacks behind the formatted-output entry points, shared inside the
// library. Each takes a CPOutputContext: the buffer callback stores what fits in the
// caller's buffer, the malloc callback grows a block from the library's allocator.
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"

namespace tb::capi {

int32_t sprintfBufferCallback(void *context, const TBWChar *data, int32_t unitSize, int32_t count);
int32_t sprintfMallocCallback(void *context, const TBWChar *data, int32_t unitSize, int32_t count);

} // namespace tb::capi
