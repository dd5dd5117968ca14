// The makers of the om family's objects for the argument tables' calls (argument_objects.h):
// each makes its object as a program would, from what the base objects give.
#include "argument_objects.h"

namespace argtest {

void add_om_makers(Makers &) {}

} // namespace argtest
