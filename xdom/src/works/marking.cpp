// Transmit marking: the nodes that a submission, a filtered save or a signature leaves
// out, recorded in each node's flags word. The work "MarkTransmitFlags": a run first clears
// the marks of the whole document, then, for a run with a mode or a format, walks the form
// (the Marker, works/transmit_marker.h); a run that finds the marks of its request
// standing (its last run's record, nothing changed since) does nothing, and a plain
// write's clearing is done by the writer's own walk (FoldedClearing).
#define XDOM_SOURCE "xdom/works/marking"

#include "events/event_system.h"
#include "works/transmit_marker.h"

namespace tb::xdom::works {

using namespace marking;

namespace {

// The form element: from the document element up through its parents, the first element
// of XFDL kind 1.
TBStatus find_form(DOMElement *root, DOMElement **form) {
    *form = nullptr;
    for (DOMNode *n = root; is_element(n); n = n->getParentNode()) {
        int32_t kind = 0;
        if (compute_xfdl_type(static_cast<DOMElement *>(n), &kind, kLocMarkTransmitFlags) != 0) return -1;
        if (kind == kForm) {
            *form = static_cast<DOMElement *>(n);
            return 0;
        }
    }
    return 0;
}

// Whether the last run over the document had this request and nothing changed since.
// Whether a run of the request only clears the marks (no mode, no format): its marks
// depend on the tree, the flags words, the keep-controlled bit and the layout rules of
// the version alone.
bool only_clears(const MarkRequest &request) { return !(request.flags & kMarkAnyMode) && !request.hasFormat; }

bool same_as_last(const NodeTable &table, const MarkRequest &request) {
    const NodeTable::LastMarking *last = table.last_marking();
    // The text of options the marking does not read may have changed since (typed values,
    // the viewer's own options); below 6.0 a text node that came or went may need marks.
    if (!last || last->markingChanges != table.marking_changes() ||
        (request.version < kVersion600 && last->textShapeChanges != table.text_shape_changes()))
        return false;
    if (last->clearedOnly && only_clears(request))
        return last->anyClearing || (((last->flags ^ request.flags) & kMarkKeepControlled) == 0 &&
                                     (last->version >= kVersion600) == (request.version >= kVersion600));
    return last->trigger == request.trigger &&
           last->flags == request.flags && last->version == request.version &&
           last->hasFormat == request.hasFormat && (!request.hasFormat || last->format == request.format);
}

// Whether the last run had a request and filters like these, and nothing the marking
// depends on changed since. A run that is no signature's depends on its trigger only
// through the filters read from it (their references are resolved against the trigger's
// page and item), so another trigger with the same filters, such as the page-flip button of
// another page, finds the marks it would make.
bool same_filters_as_last(const NodeTable &table, const MarkRequest &request, const FilterInfo &filter) {
    const NodeTable::LastMarking *last = table.last_marking();
    return last && last->filters && last->markingChanges == table.marking_changes() &&
           (request.version >= kVersion600 || last->textShapeChanges == table.text_shape_changes()) &&
           last->flags == request.flags && last->version == request.version &&
           last->hasFormat == request.hasFormat && (!request.hasFormat || last->format == request.format) &&
           same_filters(*static_cast<const FilterInfo *>(last->filters.get()), filter);
}

// What a run marks by: the form element and the trigger's filters. 1 for a run that reads
// none (no mode and no format: it only clears), 0, or -1 after an error record.
TBStatus read_run(DOMDocument *doc, const MarkRequest &request, DOMElement **form, FilterInfo *filter) {
    if (!(request.flags & kMarkAnyMode) && !request.hasFormat) return 1;
    if (find_form(doc->getDocumentElement(), form) != 0 || !*form) {
        // Only a form has pages, items and filters to mark by.
        XDOM_CALL(kLocMarkTransmitFlags, -1);
        return -1;
    }
    if (build_filter_info(request.trigger, *form, request.flags, request.version, filter) != 0) {
        XDOM_CALL(kLocMarkTransmitFlags, -1);
        return -1;
    }
    return 0;
}

// One whole run: the clearing of every node's marks, then the marking by the request with
// what read_run read (`read`: its result).
TBStatus mark_fully(DOMDocument *doc, const MarkRequest &request, TBStatus read, const FilterInfo &filter);

// Whether a registration hears the event that follows a marking: its listeners would read
// the marks before the write, so the clearing is not left to the write then.
bool after_event_heard(DOMDocument *doc) {
    const DocumentEventSystem *es = event_system_of(doc, false);
    static const std::u16string kAfter[] = {u"mark-transmit-flags-after", u"mark-transmit-flags-after-cval-off"};
    return es && (es->registered(kAfter[0]) || es->registered(kAfter[1]));
}

} // namespace

int32_t item_type_code(const std::u16string &localName) {
    return static_cast<uint16_t>(ZFLFindCodeByNameW(localName.c_str(), kItemTypeSelector));
}

TBStatus mark_transmit(DOMDocument *doc, const MarkRequest &request) {
    if (!doc) {
        XDOM_INVALID(kLocMarkTransmitFlags);
        return -1;
    }
    return guarded(kLocMarkTransmitFlags, [&]() -> TBStatus {
        // A run is a function of the tree, the flags words and the request, and a second
        // run over its own result changes nothing: when nothing changed since the last run
        // with the same request, its marks stand as they are.
        NodeTable *table = NodeTable::of_document(doc, true);
        // A run asked now covers a clearing still owed.
        if (table) table->deferred_marking().reset();
        if (table && same_as_last(*table, request)) {
            // The marks the read's record keeps are written now, by the first run that
            // finds them.
            if (write_read_marks(doc, *table) != 0) {
                XDOM_CALL(kLocMarkTransmitFlags, -1);
                return -1;
            }
            return 0;
        }
        DOMElement *form = nullptr;
        auto filter = std::make_shared<FilterInfo>();
        const TBStatus read = read_run(doc, request, &form, filter.get());
        if (read == 1 && request.mayDefer && table && !after_event_heard(doc)) {
            table->deferred_marking() = last_marking_of(*table, request);
            return 0;
        }
        const bool byFilters = read == 0 && !(request.flags & kMarkSignature);
        if (table && byFilters && same_filters_as_last(*table, request, *filter)) {
            table->last_marking()->trigger = request.trigger;
            return 0;
        }
        // A signature run after one of the same request and filters shares its marks.
        bool refused = false;
        std::shared_ptr<void> kept;
        if (table && read == 0 && (request.flags & kMarkSignature) && same_filters_as_last(*table, request, *filter)) {
            NodeTable::LastMarking *last = table->last_marking();
            const TBStatus shared = mark_shared(doc, *table, request, form, *filter, *last, &refused, &kept);
            if (shared == 0) {
                last->trigger = request.trigger;
                last->markingChanges = table->marking_changes();
                last->textShapeChanges = table->text_shape_changes();
                return 0;
            }
            if (shared < 0) {
                table->set_last_marking(nullptr);
                XDOM_CALL(kLocMarkTransmitFlags, -1);
                return -1;
            }
        }
        const TBStatus st = mark_fully(doc, request, read, *filter);
        if (table) {
            if (st == 0) {
                auto last = last_marking_of(*table, request);
                if (read == 0) last->filters = filter;
                last->signatureMarksRefused = refused;
                last->signatureMarks = std::move(kept);
                table->set_last_marking(std::move(last));
            } else {
                table->set_last_marking(nullptr);
            }
        }
        return st;
    });
}

TBStatus settle_transmit_marks(DOMDocument *doc) {
    NodeTable *table = doc ? NodeTable::of_document(doc, false) : nullptr;
    if (!table || !table->deferred_marking()) return 0;
    return guarded(kLocMarkTransmitFlags, [&]() -> TBStatus {
        const MarkRequest request = request_of(*table->deferred_marking());
        table->deferred_marking().reset();
        return mark_transmit(doc, request);
    });
}

struct FoldedClearing::Impl {
    Impl(NodeTable *t, const MarkRequest &r) : table(t), request(r), marker(request, filter, t) {}
    NodeTable *table;
    MarkRequest request;
    FilterInfo filter; // a clearing reads none
    Marker marker;
};

FoldedClearing::FoldedClearing(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FoldedClearing::~FoldedClearing() = default;

TBStatus FoldedClearing::take(DOMDocument *doc, std::unique_ptr<FoldedClearing> *out) {
    out->reset();
    NodeTable *table = doc ? NodeTable::of_document(doc, false) : nullptr;
    if (!table || !table->deferred_marking()) return 0;
    const NodeTable::LastMarking &owed = *table->deferred_marking();
    if (owed.markingChanges != table->marking_changes() || owed.textShapeChanges != table->text_shape_changes())
        return settle_transmit_marks(doc);
    return guarded(kLocMarkTransmitFlags, [&]() -> TBStatus {
        out->reset(new FoldedClearing(std::make_unique<Impl>(table, request_of(owed))));
        return 0;
    });
}

TBStatus FoldedClearing::top(DOMDocument *doc) {
    return guarded(kLocClearAllTransmitFlags, [&]() { return impl_->marker.clear_top(doc); });
}
TBStatus FoldedClearing::element(DOMElement *e) {
    return guarded(kLocClearAllTransmitFlags, [&]() { return impl_->marker.clear_list(e); });
}
TBStatus FoldedClearing::below(DOMNode *n) {
    return guarded(kLocClearAllTransmitFlags, [&]() { return impl_->marker.clear_below(n); });
}
void FoldedClearing::finish() {
    NodeTable &table = *impl_->table;
    table.count_nodes_marked(impl_->marker.cleared);
    table.set_last_marking(last_marking_of(table, impl_->request));
    table.deferred_marking().reset();
}

namespace {
TBStatus mark_fully(DOMDocument *doc, const MarkRequest &request, TBStatus read, const FilterInfo &filter) {
    NodeTable *table = NodeTable::of_document(doc, true);
    Marker marker(request, filter, table);
    const TBStatus cleared = marker.clear_all(doc);
    if (table) table->count_nodes_marked(marker.cleared);
    if (cleared != 0) {
        XDOM_CALL(kLocMarkTransmitFlags, -1);
        return -1;
    }
    if (read == 1) return 0;
    if (read != 0) return -1;
    const std::u16string &format = request.hasFormat ? request.format : filter.format;
    if ((request.hasFormat || filter.hasFormat) && format == kUrlEncodedFormat) marker.allValues = false;
    if (marker.visit(doc->getDocumentElement()) != 0) {
        XDOM_CALL(kLocMarkTransmitFlags, -1);
        return -1;
    }
    marker.settle_deferred_page();
    return 0;
}
} // namespace

TBStatus mark_transmit_flags(const Call &call) {
    MarkRequest request;
    DOMNode *trigger = nullptr;
    bool formatIsNull = true;
    TBStatus st = arg_node(call, 0, &trigger, kLocMarkTransmitFlags);
    if (st == 0) st = arg_unsigned(call, 1, &request.flags, kLocMarkTransmitFlags);
    if (st == 0) st = arg_string(call, 2, &request.format, &formatIsNull, kLocMarkTransmitFlags);
    if (st == 0) st = arg_unsigned(call, 3, &request.version, kLocMarkTransmitFlags);
    // A fifth value: 1 lets a run that only clears wait for the write that follows, 2
    // runs the clearing such a write left owed.
    uint32_t mode = 0;
    if (st == 0 && call.count > 4) st = arg_unsigned(call, 4, &mode, kLocMarkTransmitFlags);
    if (st != 0) return st;
    if (mode == 2) return settle_transmit_marks(call.doc);
    request.mayDefer = mode == 1;
    if (trigger && trigger->getNodeType() != DOMNode::ELEMENT_NODE) {
        XDOM_INVALID(kLocMarkTransmitFlags);
        return -1;
    }
    request.trigger = static_cast<DOMElement *>(trigger);
    request.hasFormat = !formatIsNull;
    return mark_transmit(call.doc, request);
}

} // namespace tb::xdom::works
