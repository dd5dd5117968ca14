// The XFDL 6.1 model object XFDL61BindModel.
#include "module/classes.h"

namespace tb::bindmodel {

int32_t register_model61_class() { return 0; }
int32_t model61_on_startup() { return 0; }

} // namespace tb::bindmodel
