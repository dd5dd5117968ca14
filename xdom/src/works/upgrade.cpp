// Upgrade of forms older than XFDL 6.0.
#define XDOM_SOURCE "xdom/works/upgrade"

#include "works/works.h"

namespace tb::xdom::works {

TBStatus upgrade_form(const Call &call) { return run_through_provider(call); }

} // namespace tb::xdom::works
