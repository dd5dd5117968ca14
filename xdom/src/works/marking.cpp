// Transmit marking: the nodes that a submission, a filtered save or a signature leaves
// out, recorded in each node's flags word. The run first clears the marks of the whole
// document, then, for a run with a mode or a format, walks the form deciding each page,
// item, option and array element by the trigger's filters, a few fixed rules for
// signatures and URL-encoded submissions, and the layout rules that keep the written
// form tidy around left-out nodes. Signatures are computed over the marked form, so each
// rule and version switch here is part of the signature format.
#define XDOM_SOURCE "xdom/works/marking"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "XFDL.h"
#include "bridge/bridge.h"
#include "events/event_system.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "works/filters.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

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

bool is_element(const DOMNode *n) { return n && n->getNodeType() == DOMNode::ELEMENT_NODE; }
// The node after `n` in document order within the subtree of `top` (its children and
// theirs; null after the last).
DOMNode *next_below(DOMNode *n, const DOMNode *top) {
    if (DOMNode *c = n->getFirstChild()) return c;
    for (; n && n != top; n = links::parent(n))
        if (DOMNode *s = n->getNextSibling()) return s;
    return nullptr;
}
bool is_ignorable(const DOMNode *n) { return Xerces_IsIgnorableWhitespaceNode(n) == 0; }
bool is_comment_or_pi(const DOMNode *n) {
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
    TBStatus visit_item_of_page(DOMElement *page, DOMElement *item, bool *kept) {
        std::u16string component;
        if (sid_component(page, &component, kLocTraverseNodes) != 0) return -1;
        pageRef_ = std::move(component);
        inheritedOmit_ = page_leaves_out(page);
        allOmitted_ = true;
        if (visit(item) != 0) return -1;
        *kept = !allOmitted_;
        return 0;
    }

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
    TBStatus clear_below(DOMNode *n) { return is_leaf(n) ? 0 : clear(n, true); }
    // Whether an element's local name is one a rule may call controlled (answered by the
    // name's address, as the clearing asks it).
    bool may_be_controlled(const DOMNode *e) { return controlled_name(e); }

    // Visits the node and everything below it: every element is handled by its XFDL kind
    // (form, page, item, option, array element, other), attributes by namespace. Each
    // handler has a part before the element's contents and a part after; the contents are
    // walked with an explicit stack of frames, so that no depth deepens the call stack.
    TBStatus visit(DOMNode *root) {
        recordAhead_ = false;
        if (root->getNodeType() == DOMNode::ATTRIBUTE_NODE) {
            handle_attribute(static_cast<DOMAttr *>(root));
            return 0;
        }
        if (root->getNodeType() != DOMNode::ELEMENT_NODE) return 0;
        std::vector<Frame> stack;
        if (enter(static_cast<DOMElement *>(root), stack) != 0) return -1;
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (DOMNode *next = f.contents ? next_content(f) : nullptr) {
                // An attribute changes only the answers of its element; other nodes nothing.
                if (next->getNodeType() == DOMNode::ATTRIBUTE_NODE) handle_attribute(static_cast<DOMAttr *>(next));
                else if (next->getNodeType() == DOMNode::ELEMENT_NODE &&
                         enter(static_cast<DOMElement *>(next), stack) != 0)
                    return -1;
                continue;
            }
            if (f.pass == 1) {
                // Older items: the first pass only answered; the second marks as if the
                // item were kept.
                between_item_passes(f);
                continue;
            }
            leave(f);
            inheritedOmit_ = f.savedInherited;
            allOmitted_ = f.savedAll && allOmitted_;
            stack.pop_back();
        }
        return 0;
    }

    // The page at index 1 waits for the count of kept pages.
    void settle_deferred_page() {
        if (!deferredPage_) return;
        if (keptPages_ >= 2) {
            set_no_transmit(deferredPage_, false);
        } else if (keptPages_ == 1) {
            if (DOMAttr *sid = sid_attribute(deferredPage_)) remove_flags(sid, XFDL_NO_TRANSMIT_FLAG);
        }
    }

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

    // Character data (text, CDATA, comments, processing instructions) has neither
    // attributes nor children.
    static bool is_leaf(const DOMNode *n) {
        switch (n->getNodeType()) {
        case DOMNode::TEXT_NODE:
        case DOMNode::CDATA_SECTION_NODE:
        case DOMNode::COMMENT_NODE:
        case DOMNode::PROCESSING_INSTRUCTION_NODE:
            return true;
        default:
            return false;
        }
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
            if (is_leaf(n)) return 0;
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
    TBStatus enter(DOMElement *e, std::vector<Frame> &stack) {
        int32_t kind = 0;
        if (compute_xfdl_type(e, &kind, kLocTraverseNodes) != 0) return -1;
        Frame f{e, kind, allOmitted_, inheritedOmit_};
        TBStatus st = 0;
        switch (kind) {
        case kForm:
            inheritedOmit_ = false;
            start_contents(f, nullptr);
            break;
        case kPage: st = begin_page(f); break;
        case kItem: st = begin_item(f); break;
        case kOption: st = begin_option(f); break;
        case kArray:
            ++arrayDepth_;
            begin_array(f);
            break;
        default: begin_element(f); break;
        }
        if (st != 0) return -1;
        stack.push_back(std::move(f));
        return 0;
    }

    // The part of the element's handler after its contents.
    void leave(Frame &f) {
        switch (f.kind) {
        case kForm: break;
        case kPage: end_page(f); break;
        case kItem: end_item(f); break;
        case kOption: end_option(f); break;
        case kArray:
            end_array(f);
            --arrayDepth_;
            break;
        default: end_element(f); break;
        }
    }

    // Left out by the namespace rule.
    bool namespace_leaves_out(const XMLCh *ns) const {
        if (inheritedOmit_) return true;
        if (!filter_.namespaces.present) return false;
        bool left = false;
        filter_.namespaces.found(text(ns), &left);
        return left;
    }

    void begin_element(Frame &f) {
        f.left = namespace_leaves_out(f.e->getNamespaceURI());
        allOmitted_ = true;
        inheritedOmit_ = f.left;
        start_contents(f, nullptr);
    }
    void end_element(Frame &f) {
        if (!f.left) allOmitted_ = false;
        else if (allOmitted_) set_no_transmit(f.e, false);
        else keep_as_container(f.e);
    }

    void handle_attribute(DOMAttr *a) {
        const XMLCh *ns = a->getNamespaceURI();
        if (!ns && a->getOwnerElement()) ns = a->getOwnerElement()->getNamespaceURI();
        if (namespace_leaves_out(ns)) set_no_transmit(a, false);
        else allOmitted_ = false;
    }

    TBStatus begin_page(Frame &f) {
        std::u16string component;
        if (sid_component(f.e, &component, kLocTraverseNodes) != 0) return -1;
        f.savedRef = std::move(pageRef_);
        pageRef_ = std::move(component);
        f.left = page_leaves_out(f.e);
        allOmitted_ = true;
        inheritedOmit_ = f.left;
        f.sid = sid_attribute(f.e);
        start_contents(f, f.sid);
        return 0;
    }
    void end_page(Frame &f) {
        DOMElement *page = f.e;
        DOMAttr *sid = f.sid;
        bool countsLeft = f.left;
        if (record && (flags_ & kMarkAnyMode) && !allOmitted_) record->keptPages.insert(page);
        if (flags_ & kMarkAnyMode) {
            if (allOmitted_) {
                countsLeft = true;
            } else {
                countsLeft = false;
                if (f.left && markingOn_) add_flags(page, XFDL_CONTAINER_ONLY_FLAG);
                if (sid) remove_flags(sid, XFDL_NO_TRANSMIT_FLAG);
            }
        }
        if (countsLeft) {
            if (version_ < kFirstPageKeptBelow && pageIndex_ == 0) countsLeft = false;
            else if (pageIndex_ == 1) deferredPage_ = page;
            else set_no_transmit(page, false);
        }
        if (!countsLeft) {
            ++keptPages_;
            allOmitted_ = false;
        }
        ++pageIndex_;
        pageRef_ = std::move(f.savedRef);
    }

    TBStatus begin_item(Frame &f) {
        DOMElement *item = f.e;
        std::u16string component;
        if (sid_component(item, &component, kLocTraverseNodes) != 0) return -1;
        f.savedRef = std::move(itemRef_);
        itemRef_ = pageRef_ + u"." + component;
        bool left = false;
        if (item_leaves_out(item, &left) != 0) return -1;
        const std::u16string local(local_name(item));
        if (signature_ && item == trigger_ && local == u"signature") left = false;
        if (!allValues && !left) {
            const int32_t code = item_type_code(local);
            bool valueType = false;
            for (int32_t c : kValueItemTypes) valueType = valueType || c == code;
            if (!valueType) left = true;
        }
        allOmitted_ = true;
        inheritedOmit_ = left;
        f.left = left;
        f.sid = sid_attribute(item);
        if (version_ < kTwoPassBelow) {
            // Older forms: a first pass that only answers, then a marking pass as if the
            // item were kept; the answer of the first pass stands.
            f.savedMarking = markingOn_;
            markingOn_ = false;
            f.pass = 1;
        }
        start_contents(f, f.sid);
        return 0;
    }
    void between_item_passes(Frame &f) {
        f.firstAnswer = allOmitted_;
        markingOn_ = true;
        inheritedOmit_ = false;
        allOmitted_ = true;
        f.pass = 2;
        start_contents(f, f.sid);
    }
    void end_item(Frame &f) {
        DOMElement *item = f.e;
        const bool left = f.left;
        if (f.pass == 2) {
            markingOn_ = f.savedMarking;
            allOmitted_ = f.firstAnswer;
        }
        if (!left) {
            if (allOmitted_ && allValues) allOmitted_ = false;
            else if (allOmitted_) set_no_transmit(item, false);
        } else if (!allOmitted_) {
            keep_as_container(item);
        } else {
            set_no_transmit(item, false);
        }
        itemRef_ = std::move(f.savedRef);
    }

    TBStatus begin_option(Frame &f) {
        DOMElement *option = f.e;
        f.savedRef = std::move(optionRef_);
        if (optionRefsRead_) optionRef_ = itemRef_ + u"." + component(option).text;
        else optionRef_.clear();
        const std::u16string_view local = local_name(option);
        const DOMNode *parent = links::parent(option);
        const std::u16string_view itemLocal = parent ? local_name(parent) : std::u16string_view();
        bool left = false, below = true, decided = false;
        if (local == u"version" && itemLocal == u"global") {
            below = false;
            decided = true;
        } else if (signature_) {
            // Only the XFDL option: an option of that name in any other namespace is the
            // form's own content and is signed like any other.
            if (local == u"excludedmetadata" && is_xfdl(option->getNamespaceURI())) {
                left = true;
                below = false;
                decided = true;
            } else if (parent && parent == trigger_ && local_name(trigger_) == u"signature") {
                if (local == u"mimedata") {
                    left = true;
                    below = false;
                }
                decided = true;
            } else if (itemLocal == u"data" && filter_.hasSignatureImage && itemRef_ == filter_.signatureImage &&
                       (local == u"mimedata" || local == u"mimetype")) {
                left = true;
                below = false;
                decided = true;
            }
        }
        if (!decided) left = option_leaves_out(option);
        if (!allValues && !left) {
            if (local != u"value") {
                left = true;
            } else if (itemLocal == u"check" || itemLocal == u"radio") {
                std::u16string value;
                if (!text_value(option, &value) || value.empty() || value == u"off") left = true;
            }
        }
        allOmitted_ = true;
        inheritedOmit_ = left;
        f.left = left;
        f.below = below;
        if (below) start_contents(f, nullptr);
        return 0;
    }
    void end_option(Frame &f) {
        DOMElement *option = f.e;
        const bool left = f.left, below = f.below;
        if (!left) {
            if (version_ >= kTwoPassBelow || below) allOmitted_ = false;
        } else if (!allOmitted_) {
            if (markingOn_) add_flags(option, XFDL_CONTAINER_ONLY_FLAG);
        } else {
            set_no_transmit(option, false);
        }
        optionRef_ = std::move(f.savedRef);
    }

    void begin_array(Frame &f) {
        f.left = array_leaves_out(f.e);
        allOmitted_ = true;
        inheritedOmit_ = f.left;
        start_contents(f, nullptr);
    }
    void end_array(Frame &f) {
        DOMElement *e = f.e;
        const bool left = f.left;
        if (!left) allOmitted_ = false;
        else if (!allOmitted_) {
            if (markingOn_) add_flags(e, XFDL_CONTAINER_ONLY_FLAG);
        } else {
            set_no_transmit(e, false);
        }
    }

    // ---- decisions (true: left out) ----

    bool page_leaves_out(const DOMElement *page) const {
        bool left = false;
        if (filter_.pageRefs.present && filter_.pageRefs.found(pageRef_, &left)) return left;
        if (filter_.namespaces.present) {
            filter_.namespaces.found(text(page->getNamespaceURI()), &left);
            return left;
        }
        if (filter_.pageRefs.present) return !filter_.pageRefs.omit;
        return false;
    }

    TBStatus item_leaves_out(const DOMElement *item, bool *left) const {
        *left = false;
        if (filter_.itemRefs.present && filter_.itemRefs.found(itemRef_, left)) return 0;
        GroupAnswer groups = GroupAnswer::NotAffected, dataGroups = GroupAnswer::NotAffected;
        if (filter_.groups.present) {
            if (group_check(item, false, &groups) != 0) return -1;
            if (groups == GroupAnswer::Found) {
                *left = filter_.groups.omit;
                return 0;
            }
        }
        if (filter_.dataGroups.present) {
            if (group_check(item, true, &dataGroups) != 0) return -1;
            if (dataGroups == GroupAnswer::Found) {
                *left = filter_.dataGroups.omit;
                return 0;
            }
        }
        if (inheritedOmit_) {
            *left = true;
            return 0;
        }
        if (filter_.items.present) {
            Component &c = component(item);
            if (found_once(filter_.items, c, c.itemFound, c.itemLeft, left)) return 0;
        }
        if (filter_.namespaces.present) {
            filter_.namespaces.found(text(item->getNamespaceURI()), left);
            return 0;
        }
        if (filter_.items.present) *left = !filter_.items.omit;
        else if (dataGroups == GroupAnswer::NotFound) *left = !filter_.dataGroups.omit;
        else if (groups == GroupAnswer::NotFound) *left = !filter_.groups.omit;
        else if (filter_.itemRefs.present) *left = !filter_.itemRefs.omit;
        else *left = false;
        return 0;
    }

    // The group names of an item: the text of its first "group" child, or the texts of
    // the element children of its first "datagroup" child.
    static std::vector<std::u16string> group_names(const DOMElement *item, bool dataGroups) {
        std::vector<std::u16string> names;
        const std::u16string_view wanted = dataGroups ? u"datagroup" : u"group";
        const DOMNode *holder = nullptr;
        for (DOMNode *c = item->getFirstChild(); c && !holder; c = c->getNextSibling())
            if (is_element(c) && is_xfdl(c->getNamespaceURI()) && local_name(c) == wanted) holder = c;
        if (!holder) return names;
        std::u16string value;
        if (!dataGroups) {
            if (text_value(holder, &value) && !value.empty()) names.push_back(value);
            return names;
        }
        for (DOMNode *c = holder->getFirstChild(); c; c = c->getNextSibling())
            if (is_element(c) && text_value(c, &value) && !value.empty()) names.push_back(value);
        return names;
    }

    TBStatus group_check(const DOMElement *item, bool dataGroups, GroupAnswer *answer) const {
        const StringSet &qualified = dataGroups ? filter_.dataGroupsQualified : filter_.groupsQualified;
        const StringSet &unqualified = dataGroups ? filter_.dataGroupsUnqualified : filter_.groupsUnqualified;
        const GroupAnswer absent = version_ >= kVersion620 ? GroupAnswer::NotAffected : GroupAnswer::NotFound;
        *answer = absent;
        const bool old = version_ < kTwoPassBelow;
        if (!old && local_name(item) != (dataGroups ? u"data" : u"cell")) return 0;
        const std::vector<std::u16string> names = group_names(item, dataGroups);
        if (names.empty()) return 0;
        *answer = GroupAnswer::NotFound;
        for (const std::u16string &name : names) {
            std::u16string resolved;
            if (resolve_reference(trigger_, item, name, false, RefKind::Group, &resolved) != 0) {
                XDOM_CALL(kLocFilterPermitsItem, -1);
                return -1;
            }
            const size_t hash = resolved.find(u'#');
            const size_t dot = hash == std::u16string::npos ? std::u16string::npos : resolved.find(u'.', hash);
            if (old) {
                if (set_contains(unqualified, resolved) ||
                    (dot != std::u16string::npos && set_contains(unqualified, resolved.substr(dot)))) {
                    *answer = GroupAnswer::Found;
                    return 0;
                }
                continue;
            }
            if (dot != std::u16string::npos) {
                // A group of a named page counts on that page only; one naming another
                // page is an error of the form.
                if (resolved.compare(0, dot, pageRef_) != 0 || dot != pageRef_.size()) {
                    XDOM_CALL(kLocFilterPermitsItem, -1);
                    return -1;
                }
            } else {
                resolved = pageRef_ + u"." + resolved;
            }
            if (set_contains(qualified, resolved)) {
                *answer = GroupAnswer::Found;
                return 0;
            }
        }
        return 0;
    }

    bool option_leaves_out(const DOMElement *option) const {
        bool left = false;
        if (filter_.optionRefs.present && filter_.optionRefs.found(optionRef_, &left)) return left;
        if (inheritedOmit_) return true;
        if (filter_.options.present) {
            Component &c = component(option);
            if (found_once(filter_.options, c, c.optionFound, c.optionLeft, &left)) return left;
        }
        if (filter_.namespaces.present) {
            filter_.namespaces.found(text(option->getNamespaceURI()), &left);
            return left;
        }
        if (filter_.options.present) return !filter_.options.omit;
        if (filter_.optionRefs.present) return !filter_.optionRefs.omit;
        return false;
    }

    // A sibling's component for the name steps: without a namespace its bare local name.
    static std::u16string sibling_component(const DOMNode *n) {
        return n->getNamespaceURI() ? name_component(n) : std::u16string(local_name(n));
    }

    static bool step_matches(const ArrayStep &step, const DOMNode *atStep, const std::u16string &innermost) {
        if (step.isPosition) {
            uint32_t before = 0;
            for (const DOMNode *s = atStep->getPreviousSibling(); s; s = s->getPreviousSibling())
                if (is_element(s)) ++before;
            return before == step.position;
        }
        if (step.name != innermost) return false;
        for (const DOMNode *s = atStep->getPreviousSibling(); s; s = s->getPreviousSibling())
            if (is_element(s) && sibling_component(s) == step.name) return false;
        return true;
    }

    bool array_leaves_out(const DOMElement *e) const {
        const Filter &refs = filter_.arrayRefs;
        if (refs.present) {
            const std::u16string innermost = name_component(e);
            for (const ArrayReference &a : filter_.arrays) {
                if (a.option != optionRef_ || a.path.size() != static_cast<size_t>(arrayDepth_)) continue;
                const DOMNode *atStep = e;
                bool all = true;
                for (size_t k = a.path.size(); k-- > 0 && all; atStep = atStep ? atStep->getParentNode() : nullptr)
                    all = atStep && step_matches(a.path[k], atStep, innermost);
                if (all) return refs.omit;
            }
        }
        if (inheritedOmit_) return true;
        if (filter_.namespaces.present) {
            bool left = false;
            filter_.namespaces.found(text(e->getNamespaceURI()), &left);
            return left;
        }
        if (refs.present) return !refs.omit;
        return false;
    }
};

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

// The record of a run of the request over the document as it stands (no filters).
std::unique_ptr<NodeTable::LastMarking> last_marking_of(const NodeTable &table, const MarkRequest &request) {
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
MarkRequest request_of(const NodeTable::LastMarking &m) {
    MarkRequest request;
    request.trigger = static_cast<DOMElement *>(const_cast<DOMNode *>(m.trigger));
    request.flags = m.flags;
    request.version = m.version;
    request.hasFormat = m.hasFormat;
    request.format = m.format;
    return request;
}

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
