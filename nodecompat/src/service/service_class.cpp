// The form service class com.vexo.xfdl.DOMXFDL (filled in as the service is built).
#include "service/service.h"

namespace tb::nodecompat {

int32_t register_xfdl_service_class() { return 0; }

int32_t xfdl_service_on_startup() { return 0; }

} // namespace tb::nodecompat
