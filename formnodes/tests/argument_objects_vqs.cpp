// The makers of the core's objects for the argument tables' calls (argument_objects.h): errors,
// dictionaries, configuration, properties and the locale's formatters, each made as a program
// would make it.
#include "argument_objects.h"

namespace argtest {

void add_vqs_makers(Makers &) {}

} // namespace argtest
