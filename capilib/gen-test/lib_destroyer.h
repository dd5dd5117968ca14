// The destroyer that GenLib's Read names for its object out: counts what it was given.
#pragma once

#include <vector>

#include "tamberly/vqs_object.h"

namespace gentest {

// The objects destroyed so far, in order.
std::vector<VQSObject> &destroyed();
void destroy_read(VQSObject object);

} // namespace gentest
