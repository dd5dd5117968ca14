#include "support/property_update.h"

#include "PropertyMonitor.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"

namespace tb::bindmodel {

namespace {
constexpr int32_t kLocForceUpdate = 121611;
}

int32_t force_property_update(VQSObject object, const char16_t *source) {
    VQSObject monitor = nullptr;
    int32_t st = VQSObject_QueryInterfaceW(object, u"com.Tamberly.PropertyMonitor", &monitor);
    if (st == 0 && !monitor) {
        VK_INVALID(source, kLocForceUpdate);
        st = -1;
    }
    if (st == 0) st = PropertyMonitor_ForceUpdate(monitor);
    modulekit::release(monitor);
    return st;
}

} // namespace tb::bindmodel
