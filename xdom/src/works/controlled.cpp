// The run-time controlled options of a form and its navigation rings.
#define XDOM_SOURCE "xdom/works/controlled"

#include "works/works.h"

namespace tb::xdom::works {

TBStatus create_controlled_options(const Call &call) { return run_through_provider(call); }

} // namespace tb::xdom::works
