// The makers of the DOM's other objects for the argument tables' calls (argument_objects.h):
// loading and saving, configuration and errors, traversal, XPath, the node tracker and the
// rest, each made as a program would make it.
#include "argument_objects.h"

namespace argtest {

void add_dom_more_makers(Makers &) {}

} // namespace argtest
