// Marks shared by the signature runs of the same filters: at the second signature run in
// a row with the same filters, one run of those filters without a trigger (the base), and
// each signature's marks made from it by deciding its own item again.
#define XDOM_SOURCE "xdom/works/marking"

#include "works/transmit_marker.h"

namespace tb::xdom::works::marking {
namespace {

// ---- marks shared by the signatures of the same filters ----
//
// A signature's run differs from a run of its filters without a trigger only at its own
// signature item, which it keeps with its options (but its mime data) where the filters
// leave it out. While the item's page is kept either way and no left-out node among the
// page's children marked its following siblings (the one rule by which a node's mark
// reaches past its own neighbours), that difference stays within the nodes whose marks the
// item's decision writes: the item with everything below it, the layout white space just
// before it and the comment or processing instruction before that. No other decision reads
// them (the items after it read its mark only in that spreading rule; the page's outcome
// is the same). So the signature runs of the same filters share one run without a
// trigger, the base: each signature's marks are the base's with its item's nodes set back
// to their cleared marks and visited again with the item as the trigger, and set back to
// the base's marks before the next signature's.
struct SharedSignatureMarks {
    struct Saved {
        DOMNode *node;
        uint32_t cleared = 0, base = 0; // the visit's bits after the clearing, after the base
    };
    struct Region {
        DOMElement *page = nullptr;
        size_t begin = 0, end = 0; // in `saved`
        bool usable = false;
    };
    std::unordered_map<const DOMNode *, Region> regions; // by signature item
    std::vector<Saved> saved;
    const Region *applied = nullptr; // the region that holds a signature's marks now
    // Whether the document holds the base's marks (but `applied`'s region). A whole run
    // since leaves the record standing for what it knows: which triggers the base serves.
    bool current = true;

    bool serves(const DOMNode *trigger) const {
        auto found = regions.find(trigger);
        return found != regions.end() && found->second.usable;
    }
};

// Whether runs of this request and filters can share their marks: the layout rules of 6.0
// and later, a mode, every value kept, no group filters (whose references are resolved
// against the trigger).
bool shareable(const MarkRequest &request, const FilterInfo &filter) {
    if (request.version < kVersion600 || !(request.flags & kMarkAnyMode) || !request.trigger) return false;
    if (filter.groups.present || filter.dataGroups.present) return false;
    const std::u16string &format = request.hasFormat ? request.format : filter.format;
    return !((request.hasFormat || filter.hasFormat) && format == kUrlEncodedFormat);
}

// The nodes whose marks an item of a page decides (see SharedSignatureMarks).
void region_nodes(DOMElement *item, std::vector<DOMNode *> &out) {
    std::vector<DOMNode *> stack{item};
    while (!stack.empty()) {
        DOMNode *n = stack.back();
        stack.pop_back();
        out.push_back(n);
        if (DOMNamedNodeMap *attrs = n->getAttributes())
            for (XMLSize_t i = 0; i < attrs->getLength(); ++i) stack.push_back(attrs->item(i));
        for (DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) stack.push_back(c);
    }
    DOMNode *p = links::previous_sibling(item);
    if (p && is_ignorable(p)) {
        out.push_back(p);
        while (p && is_ignorable(p)) p = links::previous_sibling(p);
    }
    if (is_comment_or_pi(p)) out.push_back(p);
}

// Writes the visit's bits of the node's flags word.
void put_visit_bits(NodeTable &table, DOMNode *node, uint32_t bits) {
    const uint32_t f = get_xfdl_flags_in(table, node);
    const uint32_t now = (f & ~kVisitBits) | bits;
    if (now != f) set_xfdl_flags_in(table, node, now);
}

// The base run: the whole run of the filters without a trigger, with the cleared and the
// base marks of every signature item's nodes kept.
TBStatus build_shared(DOMDocument *doc, NodeTable &table, const MarkRequest &request, DOMElement *form,
                      const FilterInfo &filter, SharedSignatureMarks &shared) {
    MarkRequest base = request;
    base.trigger = nullptr;
    Marker marker(base, filter, &table);
    BaseOutcomes outcomes;
    marker.record = &outcomes;
    const TBStatus cleared = marker.clear_all(doc);
    table.count_nodes_marked(marker.cleared);
    if (cleared != 0) return -1;
    std::vector<DOMNode *> nodes;
    for (DOMNode *page = form->getFirstChild(); page; page = page->getNextSibling()) {
        int32_t kind = 0;
        if (!is_element(page)) continue;
        if (compute_xfdl_type(static_cast<DOMElement *>(page), &kind, kLocMarkTransmitFlags) != 0) return -1;
        if (kind != kPage) continue;
        for (DOMNode *item = page->getFirstChild(); item; item = item->getNextSibling()) {
            if (!is_element(item) || local_name(item) != u"signature") continue;
            if (compute_xfdl_type(static_cast<DOMElement *>(item), &kind, kLocMarkTransmitFlags) != 0) return -1;
            if (kind != kItem) continue;
            SharedSignatureMarks::Region r;
            r.page = static_cast<DOMElement *>(page);
            r.begin = shared.saved.size();
            nodes.clear();
            region_nodes(static_cast<DOMElement *>(item), nodes);
            for (DOMNode *n : nodes) shared.saved.push_back({n, get_xfdl_flags_in(table, n) & kVisitBits, 0});
            r.end = shared.saved.size();
            shared.regions.emplace(item, r);
        }
    }
    if (marker.visit(doc->getDocumentElement()) != 0) return -1;
    marker.settle_deferred_page();
    for (SharedSignatureMarks::Saved &v : shared.saved) v.base = get_xfdl_flags_in(table, v.node) & kVisitBits;
    for (auto &[item, r] : shared.regions)
        r.usable = outcomes.keptPages.contains(r.page) && !outcomes.spreadParents.contains(r.page);
    return 0;
}

// A signature's marks from the base: 0 when they are set, 1 when they cannot be had that
// way, -1 after an error record.
TBStatus apply_shared(NodeTable &table, const MarkRequest &request, const FilterInfo &filter,
                      SharedSignatureMarks &shared) {
    if (!shared.serves(request.trigger)) return 1;
    auto found = shared.regions.find(request.trigger);
    if (const SharedSignatureMarks::Region *was = shared.applied)
        for (size_t i = was->begin; i < was->end; ++i) put_visit_bits(table, shared.saved[i].node, shared.saved[i].base);
    shared.applied = nullptr;
    const SharedSignatureMarks::Region &r = found->second;
    for (size_t i = r.begin; i < r.end; ++i) put_visit_bits(table, shared.saved[i].node, shared.saved[i].cleared);
    Marker marker(request, filter, &table);
    bool kept = false;
    if (marker.visit_item_of_page(r.page, request.trigger, &kept) != 0) return -1;
    table.count_nodes_marked(r.end - r.begin);
    if (!kept) return 1; // the page's outcome may differ: a whole run decides
    shared.applied = &r;
    return 0;
}

} // namespace

// A signature run through the marks shared with the last run of the same request and
// filters (`last`): 0 when its marks are set, 1 when they are to be had by a whole run
// (`refuse`: so are those of any trigger of these filters; `keep`: the record of shared
// marks for the whole run to keep), -1 after an error record.
TBStatus mark_shared(DOMDocument *doc, NodeTable &table, const MarkRequest &request, DOMElement *form,
                     const FilterInfo &filter, NodeTable::LastMarking &last, bool *refuse,
                     std::shared_ptr<void> *keep) {
    *refuse = false;
    auto shared = std::static_pointer_cast<SharedSignatureMarks>(last.signatureMarks);
    if (shared && !shared->current) {
        // A whole run came since the base: it is made again only for a trigger it serves.
        if (!shared->serves(request.trigger)) {
            *keep = shared;
            return 1;
        }
        shared.reset();
    }
    if (!shared) {
        if (last.signatureMarksRefused || !shareable(request, filter) || local_name(request.trigger) != u"signature") {
            *refuse = last.signatureMarksRefused || !shareable(request, filter);
            return 1;
        }
        shared = std::make_shared<SharedSignatureMarks>();
        if (build_shared(doc, table, request, form, filter, *shared) != 0) return -1;
        bool any = false;
        for (const auto &[item, r] : shared->regions) any = any || r.usable;
        if (!any) {
            *refuse = true;
            return 1;
        }
        last.signatureMarks = shared;
    }
    const TBStatus st = apply_shared(table, request, filter, *shared);
    if (st == 1) {
        shared->current = false;
        shared->applied = nullptr;
        *keep = shared;
    }
    return st;
}

} // namespace tb::xdom::works::marking
