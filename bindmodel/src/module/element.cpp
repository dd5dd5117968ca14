// The model element wrapper XFDL60BindModelElement.
#include "module/classes.h"

namespace tb::bindmodel {

int32_t register_model_element_class() { return 0; }

} // namespace tb::bindmodel
