// The makers of the security family's objects for the argument tables' calls (argument_objects.h):
// each makes its object as a program would, from what the base objects give.
#include "argument_objects.h"

namespace argtest {

void add_security_makers(Makers &) {}

} // namespace argtest
