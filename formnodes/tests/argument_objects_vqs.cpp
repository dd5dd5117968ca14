// The makers of the vqs family's objects for the argument tables' calls (argument_objects.h):
// each makes its object as a program would, from what the base objects give.
#include "argument_objects.h"

namespace argtest {

void add_vqs_makers(Makers &) {}

} // namespace argtest
