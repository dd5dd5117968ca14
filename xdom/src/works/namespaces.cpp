// Namespace works: moving elements between namespaces and the namespaces a subtree uses.
#define XDOM_SOURCE "xdom/works/namespaces"

#include "works/works.h"

namespace tb::xdom::works {

TBStatus add_namespaces(const Call &call) { return run_through_provider(call); }

TBStatus calculate_inherited_visible_namespaces(const Call &call) { return run_through_provider(call); }

} // namespace tb::xdom::works
