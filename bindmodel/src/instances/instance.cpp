// XFDL60Instance and its container XFDL60Instances.
#include "module/classes.h"

namespace tb::bindmodel {

int32_t register_instance_class() { return 0; }
int32_t register_instances_class() { return 0; }
int32_t instance_on_startup() { return 0; }
int32_t instances_on_startup() { return 0; }

} // namespace tb::bindmodel
