// Data fragments: XFDL61DataFragment and XFDL61DataFragments.
#include "module/classes.h"

namespace tb::bindmodel {

int32_t register_fragment_class() { return 0; }
int32_t register_fragments_class() { return 0; }
int32_t fragment_on_startup() { return 0; }
int32_t fragments_on_startup() { return 0; }

} // namespace tb::bindmodel
