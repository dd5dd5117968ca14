// Signature locks and signature subsets.
#define XDOM_SOURCE "xdom/works/locks"

#include "works/works.h"

namespace tb::xdom::works {

TBStatus signature_subset(const Call &call) { return run_through_provider(call); }

TBStatus apply_signature_locks(const Call &call) { return run_through_provider(call); }

} // namespace tb::xdom::works
