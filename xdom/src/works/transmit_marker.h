// The walk of a transmit marking run, shared by the files of the marking: the Marker,
// which clears the marks of a document (or of the lists a writer's walk or the read hands
// it) and decides, for a run with a mode or a format, every page, item, option and array
// element by the trigger's filters, a few fixed rules for signatures and URL-encoded
// submissions, and the layout rules that keep the written form tidy around left-out
// nodes (its visit and decisions in transmit_visit.cpp; the clearing here, inline, as the
// writers' walks call it for every node); the records of a run; and the marks shared by
// the signature runs of the same filters (signature_marks.cpp). The work and its records
// are in marking.cpp, the marks the read keeps for its first clearing in read_marks.cpp.
// Signatures are computed over the marked form, so each rule and version switch here is
// part of the signature format. The includer defines XDOM_SOURCE first.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "XFDL.h"
#include "bridge/bridge.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "works/filters.h"
#include "works/works.h"

namespace tb::xdom::works::marking {

using namespace xercesc;


enum : int32_t {
    kLocMarkTransmitFlags = 221030,
    kLocTraverseNodes = 221031,
    kLocFilterPermitsItem = 221032,
    kLocClearAllTransmitFlags = 221033,
};

// Versions (32-bit version numbers) at which the rules change.
constexpr uint32_t kTwoPassBelow = 0x04050000u;  // below: items are visited twice
constexpr uint32_t kFirstPageKeptBelow = 0x04050300u; // below: the first page is always kept
constexpr uint32_t kVersion600 = 0x06000300u;   // below: the older white-space rule
constexpr uint32_t kVersion620 = 0x06020300u;   // from: groups affect only taking part items

// XFDL kinds of elements.
enum : int32_t { kForm = 1, kPage = 2, kItem = 3, kOption = 4, kArray = 5 };

// Selector of item types for the XFDL library's name lookup, and the codes of the item
// types whose value a URL-encoded submission sends.
constexpr int32_t kItemTypeSelector = 0x20000;
constexpr int32_t kNoItemType = 0x3FFF;
constexpr int32_t kValueItemTypes[] = {0x2004, 0x2005, 0x2007, 0x200D, 0x200E, 0x200F, kNoItemType};

inline bool is_element(const DOMNode *n) { return n && n->getNodeType() == DOMNode::ELEMENT_NODE; }
// The node after `n` in document order within the subtree of `top` (its children and
// theirs; null after the last).
inline DOMNode *next_below(DOMNode *n, const DOMNode *top) {
    if (DOMNode *c = n->getFirstChild()) return c;
    for (; n && n != top; n = links::parent(n))
        if (DOMNode *s = n->getNextSibling()) return s;
    return nullptr;
}
inline bool is_ignorable(const DOMNode *n) { return Xerces_IsIgnorableWhitespaceNode(n) == 0; }
inline bool is_comment_or_pi(const DOMNode *n) {
    return n && (n->getNodeType() == DOMNode::COMMENT_NODE || n->getNodeType() == DOMNode::PROCESSING_INSTRUCTION_NODE);
}

// The answer of a group or data-group filter for an item.
enum class GroupAnswer { Found, NotFound, NotAffected };

// The bits of a flags word that a run's visit writes (the clearing writes the rest).
constexpr uint32_t kVisitBits = XFDL_NO_TRANSMIT_FLAG | XFDL_NO_TRANSMIT_CONTROLLED_FLAG | XFDL_CONTAINER_ONLY_FLAG;

// What a base run records for the page outcomes: the pages kept, and the parents among
// whose children a left-out node marked its following siblings left out too.
struct BaseOutcomes {
    std::unordered_set<const DOMNode *> keptPages;
    std::unordered_set<const DOMNode *> spreadParents;
};

class Marker {
  public:
    // `table`: the node table of the document marked (none: each flags word is looked up
    // on its own).
    Marker(const MarkRequest &request, const FilterInfo &filter, NodeTable *table)
        : flags_(request.flags), version_(request.version), trigger_(request.trigger), filter_(filter),
          signature_((request.flags & kMarkSignature) != 0),
          optionRefsRead_(filter.optionRefs.present || filter.arrayRefs.present), table_(table),
          startedUnmarked_(table && !table->any_marked()) {}

    bool allValues = true;
    // The nodes cleared so far.
    uint64_t cleared = 0;
    // Set for a base run of shared signature marks: the page outcomes are recorded there.
    BaseOutcomes *record = nullptr;

    // The visit of one item of a page alone, with the state the whole run has when it
    // comes to the item (the page's reference and answer); `kept` tells whether the item
    // counts as kept for its page.
    TBStatus visit_item_of_page(DOMElement *page, DOMElement *item, bool *kept);

    // Clearing before the run: the document element, its following siblings and all
    // below them, in document order.
    TBStatus clear_all(DOMDocument *doc) {
        for (DOMNode *n = doc->getDocumentElement(); n; n = n->getNextSibling())
            if (clear(n) != 0) return -1;
        return 0;
    }

    // The clearing in the order of a writer's walk (FoldedClearing): the document
    // element's own marks and the nodes after it, then each element's attributes and the
    // own marks of its children as the walk reaches it, and whole subtrees the walk
    // passes over.
    TBStatus clear_top(DOMDocument *doc) {
        DOMNode *first = doc->getDocumentElement();
        if (!first) return 0;
        if (clear_own(first, nullptr, 0) != 0) return -1;
        for (DOMNode *n = first->getNextSibling(); n; n = n->getNextSibling())
            if (clear(n) != 0) return -1;
        return 0;
    }
    TBStatus clear_list(DOMElement *e) {
        if (DOMNamedNodeMap *attrs = e->getAttributes())
            for (XMLSize_t i = 0, n = attrs->getLength(); i < n; ++i)
                if (clear(attrs->item(i)) != 0) return -1;
        if (by_links()) {
            // The walk reads ahead: a child's next sibling, and an element's first child,
            // which the writer reaches next (after a read most of the document has left
            // the caches, and each node's first touch is a wait otherwise).
            LinkedPlace place;
            for (DOMNode *c = e->getFirstChild(); c;) {
                const short type = c->getNodeType();
                DOMNode *next = links::next_sibling(c, type);
                if (next) __builtin_prefetch(next);
                if (type == DOMNode::ELEMENT_NODE)
                    if (DOMNode *first = links::first_child(c, type)) read_ahead_from(first);
                if (clear_own(c, nullptr, 0, &place) != 0) return -1;
                place.pass(c, *this);
                c = next;
            }
            return 0;
        }
        // Level 0 is free: the clearing of the attributes is done.
        const Kids &k = kids_of(e, 0);
        for (size_t i = 0; i < k.nodes.size(); ++i)
            if (clear_own(k.nodes[i], &k, i) != 0) return -1;
        return 0;
    }
    // Character data has neither attributes nor children.
    TBStatus clear_below(DOMNode *n) { return is_character_data(n) ? 0 : clear(n, true); }
    // Whether an element's local name is one a rule may call controlled (answered by the
    // name's address, as the clearing asks it).
    bool may_be_controlled(const DOMNode *e) { return controlled_name(e); }

    // Visits the node and everything below it: every element is handled by its XFDL kind
    // (form, page, item, option, array element, other), attributes by namespace. Each
    // handler has a part before the element's contents and a part after; the contents are
    // walked with an explicit stack of frames, so that no depth deepens the call stack.
    TBStatus visit(DOMNode *root);

    // The page at index 1 waits for the count of kept pages.
    void settle_deferred_page();

  private:
    const uint32_t flags_;
    const uint32_t version_;
    DOMElement *const trigger_;
    const FilterInfo &filter_;
    const bool signature_;
    // Whether any filter reads the options' references (else they are not made).
    const bool optionRefsRead_;
    // The document's node table, found once for the run: every node's flags word is read
    // and written there (a run changes flags words only, never the tree).
    NodeTable *const table_;
    // No node of the document was marked as the run began; the nodes the run has marked
    // since (but those marked behind the clearing's place) are in markedAhead_.
    const bool startedUnmarked_;
    std::unordered_set<const DOMNode *> markedAhead_;
    bool recordAhead_ = startedUnmarked_; // until the visit, which clears nothing, begins
    // The last namespace URIs asked whether they are XFDL's, with the answers. Xerces-C
    // keeps one pooled copy of each URI per document, and a run changes no name, so a URI
    // met again is the same pointer.
    struct NamespaceAnswer {
        const XMLCh *uri = nullptr;
        bool xfdl = false;
    };
    NamespaceAnswer namespaces_[2];

    // ---- flags words ----

    uint32_t flags_of(const DOMNode *n) const { return table_ ? get_xfdl_flags_in(*table_, n) : get_xfdl_flags(n); }
    void store_flags(DOMNode *n, uint32_t f) {
        if (table_) set_xfdl_flags_in(*table_, n, f);
        else set_xfdl_flags(n, f);
    }
    void add_flags(DOMNode *n, uint32_t bits) {
        uint32_t f = flags_of(n);
        if ((f | bits) != f) store_flags(n, f | bits);
        if (recordAhead_ && (bits & XFDL_NO_TRANSMIT_FLAG)) markedAhead_.insert(n);
    }
    // add_flags for a node whose clearing is done (the white space before a node cleared
    // after it).
    void add_flags_behind(DOMNode *n, uint32_t bits) {
        uint32_t f = flags_of(n);
        if ((f | bits) != f) store_flags(n, f | bits);
    }
    void remove_flags(DOMNode *n, uint32_t bits) {
        uint32_t f = flags_of(n);
        if (f & bits) store_flags(n, f & ~bits);
    }
    bool is_marked(const DOMNode *n) const {
        return table_ ? table_->marked(n) : (get_xfdl_flags(n) & XFDL_NO_TRANSMIT_FLAG) != 0;
    }

    bool xfdl_namespace(const XMLCh *uri) {
        if (!uri) return false;
        for (const NamespaceAnswer &a : namespaces_)
            if (a.uri == uri) return a.xfdl;
        namespaces_[1] = namespaces_[0];
        namespaces_[0] = {uri, is_xfdl(uri)};
        return namespaces_[0].xfdl;
    }

    // controlled_by_flags, answering the cases that need no XFDL type here: a flags word
    // that already says, a node that is no element, an element outside the XFDL
    // namespaces. The rest (the type computed and cached, the name) is that function's.
    TBStatus controlled(DOMNode *node, uint32_t *flags, int32_t *out) {
        *out = -1;
        if (*flags & XFDL_CONTROLLED_FLAG) {
            *out = 0;
            return 0;
        }
        if (*flags & XFDL_CONTROLLED_COMPUTED_FLAG) return 0;
        if (node->getNodeType() != DOMNode::ELEMENT_NODE || !xfdl_namespace(node->getNamespaceURI())) return 0;
        return controlled_xfdl_element(node, flags, out);
    }

    std::u16string pageRef_, itemRef_, optionRef_;

    // The name components met in the run, by the two texts they are made of (a run changes
    // no name, so a name met again is the same pair of pointers), each with the answers of
    // the item-type and option-name filters for it once asked: the component is made and
    // searched in the filters once a run rather than once for every item and option.
    struct Component {
        std::u16string text;
        int8_t itemFound = -1, itemLeft = 0; // -1: not asked yet
        int8_t optionFound = -1, optionLeft = 0;
    };
    mutable std::map<std::pair<const XMLCh *, const XMLCh *>, Component> components_;

    Component &component(const DOMNode *n) const {
        const XMLCh *local = n->getLocalName();
        if (!local) local = n->getNodeName();
        auto [at, added] = components_.try_emplace({n->getNamespaceURI(), local});
        if (added) at->second.text = name_component(n);
        return at->second;
    }
    // Filter::found for a component, answered once a run.
    static bool found_once(const Filter &filter, const Component &c, int8_t &found, int8_t &left, bool *leftOut) {
        if (found < 0) {
            bool l = false;
            found = filter.found(c.text, &l) ? 1 : 0;
            left = l ? 1 : 0;
        }
        *leftOut = left != 0;
        return found != 0;
    }
    int32_t arrayDepth_ = 0;
    bool allOmitted_ = true;
    bool inheritedOmit_ = true;
    DOMElement *deferredPage_ = nullptr;
    int32_t pageIndex_ = 0;
    int32_t keptPages_ = 0;
    bool markingOn_ = true;

    // ---- marks ----

    // Marks the node left out, with the layout around it (controlled variant: also the
    // controlled bit, and comments before it stay).
    static uint32_t no_transmit_bits(bool controlled) {
        return XFDL_NO_TRANSMIT_FLAG | (controlled ? XFDL_NO_TRANSMIT_CONTROLLED_FLAG : 0u);
    }
    void set_no_transmit(DOMNode *node, bool controlled) {
        if (!markingOn_) return;
        const uint32_t bits = no_transmit_bits(controlled);
        add_flags(node, bits);
        mark_layout_around(node, bits, controlled);
    }

    // The layout around a node just marked left out: the white space and comments that
    // go with it, and the siblings after it once nothing else at its level is kept.
    void mark_layout_around(DOMNode *node, uint32_t bits, bool controlled) {
        if (version_ < kVersion600) {
            for (DOMNode *c = node->getFirstChild(); c && !is_element(c); c = c->getNextSibling()) add_flags(c, bits);
            for (DOMNode *s = node->getNextSibling(); s && !is_element(s); s = s->getNextSibling()) add_flags(s, bits);
            return;
        }
        // The clearing has passed the siblings before the node.
        DOMNode *p = links::previous_sibling(node);
        if (p && is_ignorable(p)) {
            add_flags_behind(p, bits);
            while (!controlled && p && is_ignorable(p)) p = links::previous_sibling(p);
        }
        if (!controlled && is_comment_or_pi(p)) add_flags(p, bits);
        DOMNode *last = links::last_child(node);
        while (last && Xerces_IsWhitespaceText(last) == 0) last = links::previous_sibling(last);
        if (is_comment_or_pi(last)) add_flags(last, bits);
        // The mark is looked at first: a read of the node table (most siblings passed here
        // are left out themselves), where telling layout white space searches the siblings.
        for (DOMNode *s = links::previous_sibling(node); s; s = links::previous_sibling(s))
            if (!is_marked(s) && !is_ignorable(s)) return;
        for (DOMNode *s = node->getNextSibling(); s; s = s->getNextSibling())
            if (!is_marked(s) && !is_ignorable(s)) return;
        if (record && node->getNextSibling()) record->spreadParents.insert(links::parent(node));
        for (DOMNode *s = node->getNextSibling(); s; s = s->getNextSibling()) add_flags(s, bits);
    }

    // Kept as the container of something kept below it: its sid stays.
    void keep_as_container(DOMElement *e) {
        if (DOMAttr *sid = sid_attribute(e)) remove_flags(sid, XFDL_NO_TRANSMIT_FLAG);
        if (markingOn_) add_flags(e, XFDL_CONTAINER_ONLY_FLAG);
    }

    // The children of a node as the clearing sees them. The clearing changes flags words
    // only, never the tree, so each child list and each child's answer to "layout white
    // space?" are taken once (every step through Xerces-C's tree costs a type check of
    // the node there); an answer is asked only when a left-out sibling needs it. One list
    // per depth, reused.
    struct Kids {
        std::vector<DOMNode *> nodes;
        bool nonText = false;                 // some child is no text node
        mutable std::vector<int8_t> ignorable; // per child: -1 not asked yet, else 0 or 1
        // White space text is layout white space when some sibling is no text node.
        bool ignorable_at(size_t i) const {
            if (!nonText) return false;
            if (ignorable[i] < 0) ignorable[i] = Xerces_IsWhitespaceText(nodes[i]) == 0 ? 1 : 0;
            return ignorable[i] != 0;
        }
    };
    std::vector<std::unique_ptr<Kids>> levels_;

    Kids &kids_of(DOMNode *parent, size_t depth) {
        while (levels_.size() <= depth) levels_.push_back(std::make_unique<Kids>());
        Kids &k = *levels_[depth];
        k.nodes.clear();
        bool nonText = false;
        for (DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling()) {
            k.nodes.push_back(c);
            if (c->getNodeType() != DOMNode::TEXT_NODE) nonText = true;
        }
        k.nonText = nonText;
        k.ignorable.assign(k.nodes.size(), -1);
        return k;
    }

    // Where a clearing through the links stands in a child list: the child before, and
    // whether every child before that is no layout white space is marked.
    struct LinkedPlace {
        DOMNode *previous = nullptr;
        bool beforeAllMarked = true;
        // After the clearing of `node`, the place of the child after it.
        void pass(DOMNode *node, const Marker &m) {
            if (beforeAllMarked && !m.is_marked(node) && !is_ignorable(node)) beforeAllMarked = false;
            previous = node;
        }
    };

    // mark_layout_around for a controlled node at a place of a clearing through the links:
    // the same rules, with what the clearing knows of the siblings before it.
    void mark_layout_at(DOMNode *node, const LinkedPlace &place, uint32_t bits) {
        if (version_ < kVersion600) {
            mark_layout_around(node, bits, true);
            return;
        }
        // The node is no text, so white space before it is layout white space.
        if (place.previous && Xerces_IsWhitespaceText(place.previous) == 0) add_flags_behind(place.previous, bits);
        DOMNode *last = links::last_child(node);
        while (last && Xerces_IsWhitespaceText(last) == 0) last = links::previous_sibling(last);
        if (is_comment_or_pi(last)) add_flags(last, bits);
        if (!place.beforeAllMarked) return;
        for (DOMNode *s = node->getNextSibling(); s; s = s->getNextSibling())
            if (!is_marked(s) && !is_ignorable(s)) return;
        for (DOMNode *s = node->getNextSibling(); s; s = s->getNextSibling()) add_flags(s, bits);
    }

    // mark_layout_around for a controlled node that is child `i` of a list: the same
    // rules, over the list.
    void mark_layout_among(const Kids &k, size_t i, uint32_t bits) {
        DOMNode *node = k.nodes[i];
        if (version_ < kVersion600) {
            mark_layout_around(node, bits, true);
            return;
        }
        if (i > 0 && k.ignorable_at(i - 1)) add_flags_behind(k.nodes[i - 1], bits);
        DOMNode *last = links::last_child(node);
        while (last && Xerces_IsWhitespaceText(last) == 0) last = links::previous_sibling(last);
        if (is_comment_or_pi(last)) add_flags(last, bits);
        for (size_t j = i; j-- > 0;)
            if (!k.ignorable_at(j) && !is_marked(k.nodes[j])) return;
        for (size_t j = i + 1; j < k.nodes.size(); ++j)
            if (!k.ignorable_at(j) && !is_marked(k.nodes[j])) return;
        for (size_t j = i + 1; j < k.nodes.size(); ++j) add_flags(k.nodes[j], bits);
    }

    // The node, its attributes and everything below them, in document order (attributes
    // before children; `ownDone`: the node's own marks are cleared already). An explicit
    // stack of frames, one per depth, keeps the walk off the call stack.
    struct ClearFrame {
        DOMNode *owner;
        DOMNamedNodeMap *attrs;
        XMLSize_t nextAttr;
        XMLSize_t attrCount;
        const Kids *kids; // taken once the attributes are done
        size_t nextKid;
        size_t depth;
        DOMNode *next = nullptr; // by_links: the next child, once the attributes are done
        bool childrenStarted = false;
        LinkedPlace place{};
    };
    // The frames of clear, kept from one call to the next (a folded run clears many small
    // subtrees).
    std::vector<ClearFrame> clearStack_;

    TBStatus clear(DOMNode *root, bool ownDone = false) {
        std::vector<ClearFrame> &stack = clearStack_;
        stack.clear();
        const bool linked = by_links();
        auto enter = [&](DOMNode *n, const Kids *siblings, size_t index, size_t depth,
                         const LinkedPlace *place = nullptr) -> TBStatus {
            if (!(ownDone && n == root) && clear_own(n, siblings, index, place) != 0) return -1;
            if (is_character_data(n)) return 0;
            DOMNamedNodeMap *attrs = n->getAttributes();
            stack.push_back({n, attrs, 0, attrs ? attrs->getLength() : 0, nullptr, 0, depth});
            return 0;
        };
        if (enter(root, nullptr, 0, 0) != 0) return -1;
        while (!stack.empty()) {
            ClearFrame &f = stack.back();
            const size_t below = f.depth + 1;
            if (f.nextAttr < f.attrCount) {
                if (enter(f.attrs->item(f.nextAttr++), nullptr, 0, below) != 0) return -1;
                continue;
            }
            if (linked) {
                if (f.childrenStarted && f.place.previous) f.place.pass(f.place.previous, *this);
                DOMNode *c = f.childrenStarted ? f.next : f.owner->getFirstChild();
                f.childrenStarted = true;
                if (c) {
                    f.next = c->getNextSibling();
                    const LinkedPlace place = f.place;
                    f.place.previous = c;
                    if (enter(c, nullptr, 0, below, &place) != 0) return -1;
                    continue;
                }
                stack.pop_back();
                continue;
            }
            if (!f.kids) f.kids = &kids_of(f.owner, f.depth);
            if (f.nextKid < f.kids->nodes.size()) {
                const Kids *kids = f.kids;
                const size_t i = f.nextKid++;
                if (enter(kids->nodes[i], kids, i, below) != 0) return -1;
                continue;
            }
            stack.pop_back();
        }
        return 0;
    }

    // Whether the node's clearing would leave its word as it is, told without reading the
    // word: while no word of the document carries a clearing's other bits (the default
    // node's, the container's) nor a "controlled" answer that its rule did not give, a
    // node that is not marked and that no rule can call controlled (no element, or an
    // element of a name no controlled option or array element has) keeps its word. After
    // a read that is most nodes of a form, and reading each one's word would take the
    // node table's slots of the whole document through the caches.
    // When no node was marked as the run began, a node is marked at its clearing only if
    // the run marked it ahead of its place (markedAhead_), which the set of the marked
    // nodes need not be asked.
    bool left_as_it_is(const DOMNode *node) {
        if (!table_ || !table_->clearing_reads_marks_alone()) return false;
        if (!(flags_ & kMarkKeepControlled) && node->getNodeType() == DOMNode::ELEMENT_NODE &&
            controlled_name(node))
            return false;
        if (startedUnmarked_) return markedAhead_.empty() || markedAhead_.erase(node) == 0;
        return !table_->marked(node);
    }

    // Whether the element's local name is one a rule may call controlled. Xerces-C pools
    // one copy of each name of a document and a run changes no name, so the answers are
    // kept by the name's address, a few at each of a small table's places.
    struct NameAnswer {
        const XMLCh *name = nullptr;
        bool controlled = false;
    };
    NameAnswer names_[64];
    bool controlled_name(const DOMNode *e) {
        const XMLCh *local = e->getLocalName();
        if (!local) local = e->getNodeName();
        NameAnswer &a = names_[(reinterpret_cast<uintptr_t>(local) >> 4) & 63];
        if (a.name != local) {
            const std::u16string_view name = local ? std::u16string_view(local) : std::u16string_view();
            a = {local, controlled_by_type(kOption, name) || controlled_by_type(kArray, name)};
        }
        return a.controlled;
    }

    // Starts reading the memory from a node on: Xerces-C lays a parsed document's nodes out
    // one after another in document order, so an element's children and theirs follow its
    // first child.
    [[gnu::always_inline]] static void read_ahead_from(const DOMNode *node) {
        // By address arithmetic: the lines after a node need not belong to it.
        const uintptr_t at = reinterpret_cast<uintptr_t>(node);
        for (uintptr_t line = 0; line < kLinesAhead; ++line)
            __builtin_prefetch(reinterpret_cast<const void *>(at + 64 * line));
    }
    static constexpr uintptr_t kLinesAhead = 8;

    // Whether the clearing takes each child list through the nodes' links, clearing every
    // node on its own (clear_own without the list: the layout rules through the links too),
    // instead of a list of the children taken first: when most nodes are left as they are
    // (left_as_it_is) and no base run records its outcomes.
    bool by_links() const { return table_ && table_->clearing_reads_marks_alone() && !record; }

    // The bits of the flags word that only cache the "controlled" answer.
    static constexpr uint32_t kControlledCache = XFDL_CONTROLLED_COMPUTED_FLAG | XFDL_CONTROLLED_FLAG;

    // The node's own flags. The flags word is read once and stored at most once, and only
    // when a mark changes: the "controlled" answer the clearing computes goes into the
    // word with a mark, never alone. After a read most elements carry no cached answer,
    // and storing it would write every element's word (one store and a dirty cache line
    // each) where the marks change for the controlled options alone; the answer is cheap
    // to compute again from the cached XFDL type and the name. `siblings` is the list the
    // node is child `index` of (none for an attribute or a node at the top).
    TBStatus clear_own(DOMNode *node, const Kids *siblings, size_t index, const LinkedPlace *place = nullptr) {
        ++cleared;
        if (left_as_it_is(node)) return 0;
        const uint32_t before = flags_of(node);
        const auto store_if_marked = [&](uint32_t now) {
            if ((now ^ before) & ~kControlledCache) store_flags(node, now);
        };
        uint32_t now = before & ~XFDL_CONTAINER_ONLY_FLAG;
        if (now & XFDL_DEFAULT_NODE) {
            now |= XFDL_NO_TRANSMIT_FLAG;
            if (now != before) store_flags(node, now);
        } else {
            int32_t isControlled = -1;
            if (!(flags_ & kMarkKeepControlled)) {
                const TBStatus st = controlled(node, &now, &isControlled);
                now &= ~XFDL_CONTAINER_ONLY_FLAG;
                if (st != 0) {
                    store_if_marked(now);
                    XDOM_CALL(kLocClearAllTransmitFlags, -1);
                    return -1;
                }
            }
            const bool leftOut = isControlled == 0 && markingOn_;
            if (leftOut) now |= no_transmit_bits(true);
            else if (isControlled != 0) now &= ~XFDL_NO_TRANSMIT_FLAG;
            store_if_marked(now);
            if (leftOut) {
                if (siblings) mark_layout_among(*siblings, index, no_transmit_bits(true));
                else if (place) mark_layout_at(node, *place, no_transmit_bits(true));
                else mark_layout_around(node, no_transmit_bits(true), true);
            }
        }
        return 0;
    }

    // ---- visiting ----

    static DOMAttr *sid_attribute(const DOMElement *e) {
        DOMAttr *sid = nullptr;
        XercesNode_HasXFDLAttribute(e, u"sid", &sid);
        return sid;
    }

    // An element being visited: what its handler keeps until its contents are done, and
    // where the walk through its contents (attributes, then children) stands.
    struct Frame {
        DOMElement *e;
        int32_t kind;
        bool savedAll, savedInherited;
        bool contents = false; // the contents are walked
        const DOMAttr *skip = nullptr;
        DOMNamedNodeMap *attrs = nullptr;
        XMLSize_t nextAttr = 0;
        DOMNode *nextChild = nullptr;
        bool childrenStarted = false;
        int pass = 0; // an older item: 1 in its first pass, 2 in its second
        bool left = false, below = true, savedMarking = true, firstAnswer = false;
        DOMAttr *sid = nullptr;
        std::u16string savedRef{};
    };

    static void start_contents(Frame &f, const DOMAttr *skip) {
        f.contents = true;
        f.skip = skip;
        f.attrs = f.e->getAttributes();
        f.nextAttr = 0;
        f.nextChild = nullptr;
        f.childrenStarted = false;
    }

    // The next attribute (but the skipped one) or child of the frame's element, or none.
    static DOMNode *next_content(Frame &f) {
        while (f.attrs && f.nextAttr < f.attrs->getLength()) {
            DOMNode *a = f.attrs->item(f.nextAttr++);
            if (a != f.skip) return a;
        }
        DOMNode *c = f.childrenStarted ? f.nextChild : f.e->getFirstChild();
        f.childrenStarted = true;
        f.nextChild = c ? c->getNextSibling() : nullptr;
        return c;
    }

    // The part of the element's handler before its contents; pushes its frame.
    TBStatus enter(DOMElement *e, std::vector<Frame> &stack);

    // The part of the element's handler after its contents.
    void leave(Frame &f);

    // Left out by the namespace rule.
    bool namespace_leaves_out(const XMLCh *ns) const;

    void begin_element(Frame &f);
    void end_element(Frame &f);

    void handle_attribute(DOMAttr *a);

    TBStatus begin_page(Frame &f);
    void end_page(Frame &f);

    TBStatus begin_item(Frame &f);
    void between_item_passes(Frame &f);
    void end_item(Frame &f);

    TBStatus begin_option(Frame &f);
    void end_option(Frame &f);

    void begin_array(Frame &f);
    void end_array(Frame &f);

    // ---- decisions (true: left out) ----

    bool page_leaves_out(const DOMElement *page) const;

    TBStatus item_leaves_out(const DOMElement *item, bool *left) const;

    // The group names of an item: the text of its first "group" child, or the texts of
    // the element children of its first "datagroup" child.
    static std::vector<std::u16string> group_names(const DOMElement *item, bool dataGroups);

    TBStatus group_check(const DOMElement *item, bool dataGroups, GroupAnswer *answer) const;

    bool option_leaves_out(const DOMElement *option) const;

    // A sibling's component for the name steps: without a namespace its bare local name.
    static std::u16string sibling_component(const DOMNode *n);

    static bool step_matches(const ArrayStep &step, const DOMNode *atStep, const std::u16string &innermost);

    bool array_leaves_out(const DOMElement *e) const;
};

// The record of a run of the request over the document as it stands (no filters).
inline std::unique_ptr<NodeTable::LastMarking> last_marking_of(const NodeTable &table, const MarkRequest &request) {
    auto last = std::make_unique<NodeTable::LastMarking>();
    last->markingChanges = table.marking_changes();
    last->textShapeChanges = table.text_shape_changes();
    last->trigger = request.trigger;
    last->flags = request.flags;
    last->version = request.version;
    last->hasFormat = request.hasFormat;
    last->format = request.format;
    return last;
}

// The request a run's record was made of.
inline MarkRequest request_of(const NodeTable::LastMarking &m) {
    MarkRequest request;
    request.trigger = static_cast<DOMElement *>(const_cast<DOMNode *>(m.trigger));
    request.flags = m.flags;
    request.version = m.version;
    request.hasFormat = m.hasFormat;
    request.format = m.format;
    return request;
}

// A signature run through the marks shared with the last run of the same request and
// filters (`last`): 0 when its marks are set, 1 when they are to be had by a whole run
// (`refuse`: so are those of any trigger of these filters; `keep`: the record of shared
// marks for the whole run to keep), -1 after an error record.
TBStatus mark_shared(DOMDocument *doc, NodeTable &table, const MarkRequest &request, DOMElement *form,
                     const FilterInfo &filter, NodeTable::LastMarking &last, bool *refuse,
                     std::shared_ptr<void> *keep);

} // namespace tb::xdom::works::marking
