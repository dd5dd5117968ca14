// The package interface com.vexo.xfdl.FunctionCall: its class and default procedures.
#include "formlibs/formlibs.h"

namespace tb::nodecompat {

int32_t register_function_call_class() { return 0; } // not built yet

} // namespace tb::nodecompat
