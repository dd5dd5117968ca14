// Explicit transmit marks of single nodes.
#define XDOM_SOURCE "xdom/works/explicit_marks"

#include "works/works.h"

namespace tb::xdom::works {

TBStatus recursive_mark_nodes(const Call &call) { return run_through_provider(call); }

} // namespace tb::xdom::works
