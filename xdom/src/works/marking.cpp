// Transmit marking: the nodes that a submission, a filtered save or a signature leaves out.
#define XDOM_SOURCE "xdom/works/marking"

#include "works/works.h"

namespace tb::xdom::works {

TBStatus mark_transmit_flags(const Call &call) { return run_through_provider(call); }

} // namespace tb::xdom::works
