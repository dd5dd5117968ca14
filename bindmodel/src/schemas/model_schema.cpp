// Model schemas: XFDL61ModelSchema and XFDL61ModelSchemas.
#include "module/classes.h"

namespace tb::bindmodel {

int32_t register_model_schema_class() { return 0; }
int32_t register_model_schemas_class() { return 0; }
int32_t model_schema_on_startup() { return 0; }
int32_t model_schemas_on_startup() { return 0; }

} // namespace tb::bindmodel
