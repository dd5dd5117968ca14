// The identifier checks of a form, by the rule of names (forms/name_rule.h): every page
// and item "sid" and every option name well formed by the rules of the form's version and
// unique in its scope (pages in the form, items in their page, options by namespace and
// name in their item), then the global page and the global items.
#define XDOM_SOURCE "xdom/works/sids"

#include <string>
#include <vector>

#include "forms/name_rule.h"
#include "nodes/node_common.h"
#include "platform/utf.h"
#include "support/report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocCheck = 3556;
constexpr int32_t kLocIsValid = 3557;
constexpr int32_t kLocFaults = 3567;
constexpr uint32_t kVersionLayout60 = 0x06000300;

} // namespace

// The read's check: the first fault of the form ends it, recorded with the offending
// name as its text (none for a missing global page or item).
TBStatus duplicate_sids(const Call &call) {
    uint32_t version = 0;
    if (arg_unsigned(call, 0, &version, kLocIsValid) != 0) return -1;
    const DOMElement *root = call.root();
    if (!root) return 0;
    return guarded(kLocCheck, [&]() -> TBStatus {
        TBStatus st = 0;
        const names::Judging judging(call.doc);
        names::each_fault(root, version, true, [&](const names::Fault &f) {
            char *narrow = nullptr;
            if (!f.shown.empty()) cp_convertWToA(f.shown.c_str(), &narrow);
            XDOM_ERROR(f.kind, 0, kLocCheck, f.message, f.shown.empty() ? nullptr : narrow ? narrow : "");
            cp_freeA(narrow);
            st = -1;
            return false;
        });
        // The names that came in with the read stand judged by the form's own version
        // (whose writes judge them by the same rule) until they change.
        if (st == 0 && version == names::form_version(call.doc)) judging.passed(version);
        return st;
    });
}

// The writer's check: every fault the next read of the form would find, as one text
// ("<fault>; <fault>; ..."), or no result when there is none. The form's version is the
// one its root's XFDL namespace names; a document without an XFDL form has no fault.
TBStatus name_faults(const Call &call) {
    const DOMElement *root = call.root();
    const uint32_t version = names::form_version(call.doc);
    std::u16string faults;
    size_t count = 0;
    constexpr size_t kNamedMost = 20;
    TBStatus st = guarded(kLocFaults, [&]() -> TBStatus {
        if (!root || !version || names::read_unchecked(call.doc) || names::judged(call.doc, version)) return 0;
        const names::Judging judging(call.doc);
        // The read gives forms before 6.0 the global page and items they lack.
        names::each_fault(root, version, version >= kVersionLayout60, [&](const names::Fault &f) {
            if (++count <= kNamedMost) {
                if (!faults.empty()) faults += u"; ";
                faults += platform::utf8_to_utf16(f.why);
            }
            return true;
        });
        if (count > kNamedMost)
            faults += u"; and " + platform::utf8_to_utf16(std::to_string(count - kNamedMost)) + u" more";
        if (count == 0) judging.passed(version);
        return 0;
    });
    if (st != 0) return st;
    std::vector<VQSObject> values;
    if (!faults.empty()) {
        VQSObject v = make_string_value(faults.c_str(), kLocFaults);
        if (!v) return -1;
        values.push_back(v);
    }
    return give_results(call, std::move(values), kLocFaults);
}

} // namespace tb::xdom::works
