// The function-call manager com.vexo.xfdl.FunctionCallManager.
#include "formlibs/formlibs.h"

namespace tb::nodecompat {

int32_t register_function_call_manager_class() { return 0; } // not built yet
int32_t publish_function_call_manager(VQSObject) { return 0; } // not built yet

} // namespace tb::nodecompat
