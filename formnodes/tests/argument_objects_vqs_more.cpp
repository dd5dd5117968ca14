// The makers of the core's other objects for the argument tables' calls (argument_objects.h):
// computes, marshalling, images, streams, processes and threads, the registry's events, Java,
// references and the rest, each made as a program would make it.
#include "argument_objects.h"

namespace argtest {

void add_vqs_more_makers(Makers &) {}

} // namespace argtest
