// XFDL60Binding and its container XFDL60Bindings: bound form options and instance nodes kept in step.
#include "module/classes.h"

namespace tb::bindmodel {

int32_t register_binding_class() { return 0; }
int32_t register_bindings_class() { return 0; }
int32_t binding_on_startup() { return 0; }
int32_t bindings_on_startup() { return 0; }

} // namespace tb::bindmodel
