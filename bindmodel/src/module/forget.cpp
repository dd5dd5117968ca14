// Tests start the object system afresh for each case.
#include "module/classes.h"

#include "vqxkit/classes.h"

namespace tb::bindmodel {

void forget_classes_for_tests() { tb::vqxkit::forget_class_guards_for_tests(); }

} // namespace tb::bindmodel
