#include "capiruntime/frame/stamp.h"

// The build passes the stamp in (CMake: TB_STUB_STAMP); a build without it still says
// something of the asctime layout rather than nothing.
#ifndef TB_STUB_STAMP
#define TB_STUB_STAMP "Thu Jan  1 00:00:00 1970"
#endif

namespace tb::frame {

const char *stub_stamp() { return TB_STUB_STAMP; }

} // namespace tb::frame
