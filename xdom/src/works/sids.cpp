// Duplicate and malformed identifier checks of a form.
#define XDOM_SOURCE "xdom/works/sids"

#include "works/works.h"

namespace tb::xdom::works {

TBStatus duplicate_sids(const Call &call) { return run_through_provider(call); }

} // namespace tb::xdom::works
