// Text normalisation and duplication of a form document.
#define XDOM_SOURCE "xdom/works/duplication"

#include "nodes/node_common.h"
#include "support/report.h"
#include "tamberly/legacy_objects.h"
#include "works/works.h"

namespace tb::xdom::works {

TBStatus normalize_text_nodes(const Call &call) { return run_through_provider(call); }

// The provider gives the new document itself; the caller gets it in one typed value.
TBStatus duplicate_form(const Call &call) {
    if (!call.results || !call.resultCount) {
        XDOM_INVALID(kLocPerformWork);
        return -1;
    }
    VQSObject *made = nullptr;
    int32_t madeCount = 0;
    Call inner = call;
    inner.results = &made;
    inner.resultCount = &madeCount;
    TBStatus st = run_through_provider(inner);
    VQSObject copy = st == 0 && made && madeCount > 0 ? made[0] : nullptr;
    if (copy && nodes::add_ref(copy) != 0) copy = nullptr;
    if (made) VQSObject_ReleaseRefListW(made, madeCount);
    if (st != 0 || !copy) {
        nodes::release(copy);
        return st ? st : -1;
    }
    VQSObject value = make_node_value(copy, kLocPerformWork);
    nodes::release(copy);
    if (!value) return -1;
    std::vector<VQSObject> values{value};
    return give_results(call, std::move(values), kLocPerformWork);
}

} // namespace tb::xdom::works
