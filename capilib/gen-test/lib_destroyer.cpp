/*
 * Appends each object given to destroy_read to one process-wide list.
 */
#include "lib_destroyer.h"

namespace gentest {

std::vector<VQSObject> &destroyed() {
    static std::vector<VQSObject> objects;
    return objects;
}

void destroy_read(VQSObject object) { destroyed().push_back(object); }

} // namespace gentest
