// Transmit marking of the instance data: the form's transmit marks carried over to the
// instance nodes through the bindings.
#include "model/model60.h"

#define BM_SOURCE u"src/bindmodel/model/XFDL60BindModel"
#include "support/report.h"

namespace tb::bindmodel::model60 {

int32_t handle_mark_nodes_for_transmit(VQSObject model, int32_t) {
    constexpr int32_t kLocMark = 4269;
    if (!model) {
        BM_INVALID(kLocMark);
        return -1;
    }
    return 0;
}

} // namespace tb::bindmodel::model60
