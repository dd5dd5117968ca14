// The marks a read keeps for its first clearing: the parse's record that nothing can be
// controlled, the lists that the controlled-options work and a new option by reference
// change, kept with the record, and their clearing by the first run that only clears
// (works/filters.h, ReadMarking).
#define XDOM_SOURCE "xdom/works/marking"

#include "works/transmit_marker.h"

namespace tb::xdom::works {

using namespace marking;

void note_parsed_marks(DOMDocument *doc, bool controlledNames) {
    NodeTable *table = doc ? NodeTable::of_document(doc, false) : nullptr;
    if (!table || controlledNames || table->any_marked() || !table->clearing_reads_marks_alone()) return;
    // No node is marked, no element is controlled (none has a name the rule reads, and no
    // word carries an answer the rule did not give), no word carries a bit a clearing
    // reads: every node keeps its word through a clearing.
    auto last = last_marking_of(*table, MarkRequest{});
    last->clearedOnly = true;
    last->anyClearing = true;
    last->byRead = true;
    table->set_last_marking(std::move(last));
}

// What the read's record keeps of the marks its clearings of the targets' lists give
// (ReadMarking): the targets met, each with how its list is marked, the lists to be
// cleared whole in the order met, and the options marked at once with the list they went
// into.
struct ReadMarks {
    // A list whose options are all marked at once as they came, or one cleared whole.
    enum : uint8_t { kDirect, kCleared };
    // An open table of the targets by address (one per item of a form; no allocation for
    // each): the kind of a target, or null when it was not met.
    class Known {
      public:
        uint8_t *find(const DOMElement *e) {
            if (count_ == 0) return nullptr;
            for (size_t i = home(e);; i = (i + 1) & (keys_.size() - 1)) {
                if (keys_[i] == e) return &kinds_[i];
                if (!keys_[i]) return nullptr;
            }
        }
        // The target's kind, made `kind` when it was not met (`added`).
        uint8_t &take(const DOMElement *e, uint8_t kind, bool *added) {
            *added = false;
            if (uint8_t *k = find(e)) return *k;
            if ((count_ + 1) * 2 > keys_.size()) {
                // Twice the room, every target placed again (at most half of the table is used).
                std::vector<const DOMElement *> keys(keys_.empty() ? 1024 : keys_.size() * 2, nullptr);
                std::vector<uint8_t> kinds(keys.size(), 0);
                keys.swap(keys_);
                kinds.swap(kinds_);
                for (size_t j = 0; j < keys.size(); ++j) {
                    if (!keys[j]) continue;
                    size_t i = home(keys[j]);
                    while (keys_[i]) i = (i + 1) & (keys_.size() - 1);
                    keys_[i] = keys[j];
                    kinds_[i] = kinds[j];
                }
            }
            size_t i = home(e);
            while (keys_[i]) i = (i + 1) & (keys_.size() - 1);
            keys_[i] = e;
            kinds_[i] = kind;
            ++count_;
            *added = true;
            return kinds_[i];
        }

      private:
        size_t home(const DOMElement *e) const {
            return static_cast<size_t>(reinterpret_cast<uintptr_t>(e) * 0x9E3779B97F4A7C15ull >> 24) &
                   (keys_.size() - 1);
        }
        std::vector<const DOMElement *> keys_;
        std::vector<uint8_t> kinds_;
        size_t count_ = 0;
    };
    Known known;
    std::vector<DOMElement *> cleared;
    std::vector<std::pair<const DOMElement *, DOMElement *>> placed; // (target, option)
};

namespace {
// Clears a target's list and its controlled elements' subtrees (`again`: from the words
// before an earlier clearing of it). 0, or -1 after an error record.
TBStatus clear_target(NodeTable &table, Marker &marker, DOMElement *target, bool again) {
    // A list cleared before starts again from the words it had before that clearing: the
    // marks are the only bits a clearing writes (beside cached answers, which every
    // clearing gives alike), and no node of the list had one.
    const auto strip = [&](DOMNode *n) {
        const uint32_t f = get_xfdl_flags_in(table, n);
        if (f & kVisitBits) set_xfdl_flags_in(table, n, f & ~kVisitBits);
    };
    if (again)
        for (DOMNode *c = target->getFirstChild(); c; c = c->getNextSibling()) {
            strip(c);
            if (c->getNodeType() != DOMNode::ELEMENT_NODE || !marker.may_be_controlled(c)) continue;
            for (DOMNode *d = c->getFirstChild(); d; d = next_below(d, c)) strip(d);
        }
    if (marker.clear_list(target) != 0) return -1;
    for (DOMNode *c = target->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == DOMNode::ELEMENT_NODE && marker.may_be_controlled(c) && marker.clear_below(c) != 0)
            return -1;
    return 0;
}
} // namespace

TBStatus write_read_marks(DOMDocument *doc, NodeTable &table) {
    NodeTable::LastMarking *last = table.last_marking();
    if (!doc || !last || !last->readMarks) return 0;
    const auto marks = std::static_pointer_cast<ReadMarks>(last->readMarks);
    return guarded(kLocClearAllTransmitFlags, [&]() -> TBStatus {
        const MarkRequest request = request_of(*last);
        FilterInfo filter; // a clearing reads none
        Marker marker(request, filter, &table);
        // The marks of an earlier read written already may lie in a list cleared again.
        const bool again = table.any_marked();
        for (DOMElement *target : marks->cleared)
            if (clear_target(table, marker, target, again) != 0) {
                table.set_last_marking(nullptr);
                return -1;
            }
        // What the clearing of such a list gives: the option left out as controlled, with
        // the white space before it; every other node of the list and of the option keeps
        // its word.
        const uint32_t bits = XFDL_NO_TRANSMIT_FLAG | XFDL_NO_TRANSMIT_CONTROLLED_FLAG;
        for (const auto &[target, option] : marks->placed) {
            const uint8_t *kind = marks->known.find(target);
            if (!kind || *kind != ReadMarks::kDirect) continue;
            const uint32_t f = get_xfdl_flags_in(table, option);
            if ((f | bits) != f) set_xfdl_flags_in(table, option, f | bits);
            marker.cleared += 1;
            if (DOMNode *before = links::previous_sibling(option); before && Xerces_IsWhitespaceText(before) == 0) {
                const uint32_t b = get_xfdl_flags_in(table, before);
                if ((b | bits) != b) set_xfdl_flags_in(table, before, b | bits);
                marker.cleared += 1;
            }
        }
        table.count_nodes_marked(marker.cleared);
        last->readMarks.reset();
        last->markingChanges = table.marking_changes();
        return 0;
    });
}

struct ReadMarking::Impl {
    explicit Impl(NodeTable *table, uint32_t version)
        : request(with_version(version)), marker(request, filter, table) {}
    static MarkRequest with_version(uint32_t version) {
        MarkRequest r;
        r.version = version;
        return r;
    }
    MarkRequest request; // a run that only clears, flags 0
    FilterInfo filter;   // a clearing reads none
    Marker marker;       // asked which names a rule may call controlled
    std::shared_ptr<ReadMarks> marks;
};

ReadMarking::ReadMarking(DOMDocument *doc) {
    NodeTable *table = doc ? NodeTable::of_document(doc, false) : nullptr;
    const NodeTable::LastMarking *last = table ? table->last_marking() : nullptr;
    DOMElement *root = doc ? doc->getDocumentElement() : nullptr;
    if (!root || !last || !last->byRead || last->markingChanges != table->marking_changes() ||
        (last->anyClearing && table->any_marked()) || !table->clearing_reads_marks_alone())
        return;
    impl_ = std::make_unique<Impl>(table, static_cast<uint32_t>(Xerces_FindXFDLVersion(root)));
    // The marks an earlier run of the read kept (the read's own options, then one made by
    // reference) go on with this run's; the record keeps them as they were until it ends.
    impl_->marks = last->readMarks
                       ? std::make_shared<ReadMarks>(*static_cast<const ReadMarks *>(last->readMarks.get()))
                       : std::make_shared<ReadMarks>();
    table_ = table;
    expected_ = table->marking_changes();
}

ReadMarking::~ReadMarking() = default;

void ReadMarking::before(DOMElement *target) {
    if (!table_) return;
    if (table_->marking_changes() != expected_) {
        spoil();
        return;
    }
    take(target);
}

bool ReadMarking::direct(DOMElement *target) {
    if (!table_) return false;
    if (table_->marking_changes() != expected_) {
        spoil();
        return false;
    }
    if (target == lastDirect_) return true;
    // Below 6.0 the layout rules are the older ones.
    if (impl_->request.version < kVersion600) {
        take(target);
        return false;
    }
    // A list whose options were all marked at once goes on so; one the clearing covers
    // is cleared with it.
    ReadMarks &marks = *impl_->marks;
    if (uint8_t *kind = marks.known.find(target)) {
        if (*kind != ReadMarks::kDirect) {
            take(target);
            return false;
        }
        lastDirect_ = target;
        return true;
    }
    for (const DOMNode *up = target; up; up = links::parent(up))
        if (up->getNodeType() == DOMNode::ELEMENT_NODE && impl_->marker.may_be_controlled(up)) {
            spoil();
            return false;
        }
    bool added = false;
    marks.known.take(target, ReadMarks::kDirect, &added);
    lastDirect_ = target;
    return true;
}

void ReadMarking::placed(DOMElement *target, DOMElement *option, bool settled) {
    if (!table_) return;
    NodeTable &table = *table_;
    const uint32_t f = get_xfdl_flags_in(table, option);
    // The option's word holds the answer its place gives (settle_placed_element), and no
    // bit a clearing writes or reads.
    bool plain = settled && links::parent(option) == target && (f & XFDL_CONTROLLED_COMPUTED_FLAG) &&
                 !(f & (kVisitBits | XFDL_DEFAULT_NODE));
    const bool controlled = plain && (f & XFDL_CONTROLLED_FLAG);
    if (controlled) {
        // The clearing passes over an element whose name no rule reads.
        plain = impl_->marker.may_be_controlled(option);
        // Its one text, made with it: no comment closes it.
        const DOMNode *c = option->getFirstChild();
        plain = plain && (!c || (c->getNodeType() == DOMNode::TEXT_NODE && !c->getNextSibling()));
        // The options go in before the list's last child, so the list's first element
        // stays before this one; unmarked, it is kept, and the clearing marks no sibling
        // after the option.
        const DOMNode *first = target->getFirstChild();
        while (first && first->getNodeType() != DOMNode::ELEMENT_NODE) first = first->getNextSibling();
        plain = plain && first && first != option && !table.marked(first);
    }
    if (!plain) {
        // The list is cleared whole.
        take(target);
        return;
    }
    // Not controlled: the clearing leaves the option and its list as they are.
    if (!controlled) return;
    impl_->marks->placed.emplace_back(target, option);
}

void ReadMarking::take(DOMElement *target) {
    if (target == lastTaken_) return;
    ReadMarks &marks = *impl_->marks;
    bool added = false;
    if (uint8_t &kind = marks.known.take(target, ReadMarks::kCleared, &added); !added) {
        // A list whose options were marked at once, changed otherwise: cleared whole.
        if (kind == ReadMarks::kDirect) {
            kind = ReadMarks::kCleared;
            marks.cleared.push_back(target);
            if (target == lastDirect_) lastDirect_ = nullptr;
        }
        lastTaken_ = target;
        return;
    }
    // A list inside an element a rule may call controlled is read by that element's
    // clearing too.
    for (const DOMNode *up = target; up; up = links::parent(up))
        if (up->getNodeType() == DOMNode::ELEMENT_NODE && impl_->marker.may_be_controlled(up)) {
            spoil();
            return;
        }
    marks.cleared.push_back(target);
    lastTaken_ = target;
}

void ReadMarking::after() {
    if (table_) expected_ = table_->marking_changes();
}

TBStatus ReadMarking::finish(DOMElement *root) {
    if (!table_ || !root) return 0;
    // Something else changed the document, or wrote an answer or a bit that the coverage
    // of the targets' lists does not account for.
    if (table_->marking_changes() != expected_ || !table_->clearing_reads_marks_alone()) {
        spoil();
        return 0;
    }
    NodeTable &table = *table_;
    table_ = nullptr;
    auto last = last_marking_of(table, impl_->request);
    last->clearedOnly = true;
    last->byRead = true;
    last->readMarks = impl_->marks;
    table.set_last_marking(std::move(last));
    return 0;
}

} // namespace tb::xdom::works
