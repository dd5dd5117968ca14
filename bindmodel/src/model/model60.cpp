// The XFDL 6.0 model object XFDL60BindModel.
#include "module/classes.h"

namespace tb::bindmodel {

int32_t register_model60_class() { return 0; }
int32_t model60_on_startup() { return 0; }

} // namespace tb::bindmodel
