// Tests start the object system afresh for each case.
#include "module/classes.h"

#include "modulekit/classes.h"

namespace tb::bindmodel {

void forget_classes_for_tests() { tb::modulekit::forget_class_guards_for_tests(); }

} // namespace tb::bindmodel
