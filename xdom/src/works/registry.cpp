// The document-work registry: the table of work names in their order of comparison, the
// readers of typed-value arguments, the results array, and the dispatch of the document's
// queued events after a work.
#define XDOM_SOURCE "xdom/works/registry"

#include <cstdlib>
#include <string>

#include "VQSUserData.h"
#include "events/event_system.h"
#include "forms/form_helpers.h"
#include "forms/name_rule.h"
#include "nodes/node_common.h"
#include "nodes/xerces_node.h"
#include "support/report.h"
#include "tamberly/debuglog.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr const char16_t *kUserDataClass = u"com.vexo.VQSUserData";
constexpr uint32_t kUserDataVersion = 0x01030300u;
constexpr int32_t kLocGetInterface = 100209;

// A work and the argument counts it accepts; a work whose callers always pass what it
// reads checks no count (kAnyCount), and reads a missing position as a missing value.
constexpr int32_t kAnyCount = -1;
struct Entry {
    const char16_t *name;
    TBStatus (*run)(const Call &);
    int32_t minCount, maxCount;
};

// Order of comparison; the names differ, so the order has no visible effect.
constexpr Entry kWorks[] = {
    {u"DuplicateSIDs", duplicate_sids, kAnyCount, kAnyCount},
    {u"NameFaults", name_faults, 0, 0},
    {u"MarkTransmitFlags", mark_transmit_flags, kAnyCount, kAnyCount},
    {u"AddNamespaces", add_namespaces, 1, 3},
    {u"NormalizeTextNodes", normalize_text_nodes, kAnyCount, kAnyCount},
    {u"CreateControlledOptions", create_controlled_options, kAnyCount, kAnyCount},
    {u"DisableAllEvents", disable_all_events, kAnyCount, kAnyCount},
    {u"UpgradeForm", upgrade_form, 1, 1},
    {u"DuplicateForm", duplicate_form, kAnyCount, kAnyCount},
    {u"CalculateInheritedVisibleNamespaces", calculate_inherited_visible_namespaces, 1, 1},
    {u"FormatChildNodes", format_child_nodes, 2, 2},
    {u"RecursiveMarkNodes", recursive_mark_nodes, 2, 3},
    {u"SignatureSubset", signature_subset, kAnyCount, kAnyCount},
    {u"ApplySignatureLocks", apply_signature_locks, kAnyCount, kAnyCount},
    {u"SignedContentCheck", signed_content_check, 2, 2},
    {u"SignedContentToNormalize", signed_content_to_normalize, 2, 2},
    {u"LayOutSignedTargets", lay_out_signed_targets, 2, 2},
    {u"EndSignedLayout", end_signed_layout, 1, 1},
    {u"TransientCandidates", transient_candidates, 0, 1},
    {u"ElementOfType", element_of_type, 3, 3},
    {u"FirstFormatCandidate", first_format_candidate, 0, 1},
    {u"OptionsNamed", options_named, 3, 3},
    {u"ElementChangeCount", element_change_count, 0, 0},
    {u"SignatureLookupCounts", signature_lookup_counts, 0, 0},
    {u"ReferenceWalk", reference_walk, 0, 0},
    {u"FormatTreeRead", format_tree_read, 0, 0},
    {u"FormNodeStep", form_node_step, 0, 0},
    {u"FormatValueRead", format_value_read, 0, 0},
};

// A work that only reads the tree leaves the queued events where they are.
bool reads_only(const Entry *e) {
    return e && (e->run == &transient_candidates || e->run == &element_of_type || e->run == &first_format_candidate ||
                 e->run == &element_change_count || e->run == &signature_lookup_counts ||
                 e->run == &signed_content_check || e->run == &signed_content_to_normalize ||
                 e->run == &reference_walk ||
                 e->run == &format_tree_read || e->run == &form_node_step ||
                 e->run == &format_value_read || e->run == &options_named);
}

bool count_accepted(const Entry &e, int32_t count) {
    return e.minCount == kAnyCount || (count >= e.minCount && count <= e.maxCount);
}

// The work's name for a record's text (the names of the table are plain ASCII).
std::string narrow_name(const char16_t *name) {
    std::string out;
    for (const char16_t *c = name; c && *c; ++c) out += *c < 0x80 ? static_cast<char>(*c) : '?';
    return out;
}

// Set when a work refused one of its arguments (the refusal, a 107 that names
// Document_PerformWork, is then the newest record and stays so).
thread_local bool t_argumentRefused = false;

// A refused argument of Document_PerformWork: 107 with a text that names the function and
// says which argument and why.
void refuse(int32_t location, const std::string &what) {
    const std::string text = "Document_PerformWork: " + what;
    XDOM_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS, text.c_str());
}

// The typed value at `i`, or null after a 107 record that says which argument is missing.
VQSObject value_at(const Call &call, int32_t i, int32_t location) {
    VQSObject v = call.params && i >= 0 && i < call.count ? call.params[i] : nullptr;
    if (!v) {
        const std::string work = "the work \"" + narrow_name(call.name) + "\" ";
        refuse(location, i < call.count ? work + "was given a null value as its argument " + std::to_string(i + 1) +
                                              " (entry " + std::to_string(i) + " of its third argument)"
                                        : work + "needs at least " + std::to_string(i + 1) +
                                              " arguments, and was given " + std::to_string(call.count) +
                                              " (its fourth argument)");
        t_argumentRefused = true;
    }
    return v;
}

TBStatus passed_on(TBStatus st, int32_t location) {
    if (st != 0) {
        XDOM_CALL(location, st);
        return -1;
    }
    return 0;
}

VQSObject new_value(int32_t location) {
    VQSObject v = VQSObject_AllocateObjectW(kUserDataClass, kUserDataVersion, -1, 0);
    if (!v) XDOM_CALL(location, -1);
    return v;
}

// Fills a new typed value by `set`; null after an error record.
template <class F> VQSObject filled_value(int32_t location, F set) {
    VQSObject v = new_value(location);
    if (!v) return nullptr;
    if (TBStatus st = set(v); st != 0) {
        XDOM_CALL(location, st);
        nodes::release(v);
        return nullptr;
    }
    return v;
}

} // namespace

TBStatus arg_node(const Call &call, int32_t i, DOMNode **out, int32_t location) {
    *out = nullptr;
    VQSObject v = value_at(call, i, location);
    if (!v) return -1;
    VQSObject node = nullptr;
    TBStatus st = VQUDGetInterface(v, &node);
    if (st != 0) {
        XDOM_CALL(kLocGetInterface, st);
        return passed_on(st, location);
    }
    if (!node) return 0;
    st = wrapped_node(node, out);
    // The work uses the Xerces node; the extra reference goes back at once.
    nodes::release(node);
    return passed_on(st, location);
}

TBStatus arg_unsigned(const Call &call, int32_t i, uint32_t *out, int32_t location) {
    *out = 0;
    VQSObject v = value_at(call, i, location);
    return v ? passed_on(VQUDGetUnsignedLong(v, out), location) : -1;
}

TBStatus arg_long(const Call &call, int32_t i, int32_t *out, int32_t location) {
    *out = 0;
    VQSObject v = value_at(call, i, location);
    return v ? passed_on(VQUDGetLong(v, out), location) : -1;
}

TBStatus arg_boolean(const Call &call, int32_t i, bool *out, int32_t location) {
    *out = false;
    VQSObject v = value_at(call, i, location);
    if (!v) return -1;
    int16_t flag = 0;
    TBStatus st = VQUDGetBoolean(v, &flag);
    if (st == 0) *out = flag != 0;
    return passed_on(st, location);
}

TBStatus arg_string(const Call &call, int32_t i, std::u16string *out, bool *isNull, int32_t location) {
    out->clear();
    if (isNull) *isNull = true;
    VQSObject v = value_at(call, i, location);
    if (!v) return -1;
    TBWChar *text = nullptr;
    TBStatus st = VQUDGetStringW(v, &text);
    if (st == 0 && text) {
        out->assign(text);
        if (isNull) *isNull = false;
    }
    cp_freeW(text);
    return passed_on(st, location);
}

TBStatus give_results(const Call &call, std::vector<VQSObject> &&values, int32_t location) {
    if (!call.results || !call.resultCount || values.empty()) {
        for (VQSObject v : values) nodes::release(v);
        return 0;
    }
    auto *array = static_cast<VQSObject *>(zt_malloc(sizeof(VQSObject) * values.size()));
    if (!array) {
        for (VQSObject v : values) nodes::release(v);
        XDOM_NO_MEMORY(location);
        return -1;
    }
    for (size_t k = 0; k < values.size(); ++k) array[k] = values[k];
    *call.results = array;
    *call.resultCount = static_cast<int32_t>(values.size());
    values.clear();
    return 0;
}

VQSObject make_string_value(const char16_t *text, int32_t location) {
    return filled_value(location, [&](VQSObject v) { return VQUDSetStringW(v, text); });
}

VQSObject make_node_value(VQSObject node, int32_t location) {
    return filled_value(location, [&](VQSObject v) { return VQUDSetInterface(v, node); });
}

VQSObject make_octet_value(const uint8_t *bytes, int32_t length, int32_t location) {
    // The value keeps its own copy (copy flag 0): the caller's bytes do not outlive the call.
    return filled_value(location, [&](VQSObject v) { return VQUDSetOctetList(v, 0, bytes, length); });
}

VQSObject new_raw_value(intptr_t raw, int32_t location) {
    return filled_value(location, [&](VQSObject v) { return VQUDSetRaw(v, raw); });
}

TBStatus disable_all_events(const Call &call) {
    // Capture stops except for node removals, which are delivered later.
    if (DocumentEventSystem *es = event_system_of(call.doc, false)) es->disable(false);
    return 0;
}

TBStatus format_child_nodes(const Call &call) {
    DOMNode *element = nullptr;
    uint32_t version = 0;
    TBStatus st = arg_node(call, 0, &element, kLocPerformWork);
    if (st == 0) st = arg_unsigned(call, 1, &version, kLocPerformWork);
    if (st != 0) return st;
    if (!element || element->getNodeType() != DOMNode::ELEMENT_NODE) {
        XDOM_CALL(kLocPerformWork, -1);
        return -1;
    }
    return VQS_XercesNode_FormatChildNodes(element, layout_depth(element), static_cast<int32_t>(version),
                                           Xerces_IsSpacePreserved(element->getParentNode()));
}

TBStatus perform_object(VQSObject document, const char16_t *name, const VQSObject *params, int32_t count,
                        VQSObject **results, int32_t *resultCount, int32_t location) {
    if (results) *results = nullptr;
    if (resultCount) *resultCount = 0;
    DOMDocument *doc = nullptr;
    TBStatus st = Xerces_ConvertToXercesAs<DOMDocument>(document, &doc, location, false);
    if (st == 0 && !doc) st = -1;
    if (st == 0) st = perform(document, doc, name, params, count, results, resultCount);
    if (st != 0) XDOM_CALL(location, st);
    return st;
}

TBStatus perform(VQSObject document, DOMDocument *doc, const char16_t *name, const VQSObject *params, int32_t count,
                 VQSObject **results, int32_t *resultCount) {
    if (results) *results = nullptr;
    if (resultCount) *resultCount = 0;
    if (!document || !doc || !name) {
        if (!name) refuse(kLocPerformWork, "the work's name (its second argument) is null");
        else XDOM_INVALID(kLocPerformWork);
        return -1;
    }
    const Call call{document, doc, name, params, count, results, resultCount};
    const Entry *work = nullptr;
    for (const Entry &e : kWorks)
        if (cp_strcmpW(name, e.name) == 0) {
            work = &e;
            break;
        }
    TBStatus st = 0;
    if (!work) {
        // Callers rely on an unknown name succeeding; the log names it so that a misspelt
        // work can be found.
        ActualOnDebugStringfW(u"PerformWork: no document work is named \"%s\"; nothing was run", name);
    } else if (count > 0 && !params) {
        refuse(kLocPerformWork, "the arguments (its third argument) are null, and their count (its fourth "
                                "argument) is " + std::to_string(count));
        return -1;
    } else if (!count_accepted(*work, count)) {
        const std::string range = work->minCount == work->maxCount
                                      ? std::to_string(work->minCount)
                                      : std::to_string(work->minCount) + " to " + std::to_string(work->maxCount);
        refuse(kLocPerformWork, "the work \"" + narrow_name(name) + "\" takes " + range +
                                    (work->maxCount == 1 ? " argument" : " arguments") + ", and was given " +
                                    std::to_string(count) + " (its fourth argument)");
        return -1;
    } else {
        t_argumentRefused = false;
        st = guarded(kLocPerformWork, [&]() -> TBStatus {
            // A work changes a form as a whole and judges its names itself (the read's
            // upgrade checks them after moving a page's items): the rule of single
            // changes waits until it returns.
            const names::Suspended whole;
            return work->run(call);
        });
    }
    if (st != 0) {
        // A refused argument stays the newest record; any other failure is passed on.
        if (!t_argumentRefused) XDOM_CALL(kLocPerformWork, st);
        t_argumentRefused = false;
        return st;
    }
    if (reads_only(work)) return 0;
    return nodes::fire(doc, kLocPerformWork);
}

} // namespace tb::xdom::works
