// The object-system classes of traversal: XercesDocumentTraversal, XercesNodeIterator,
// XercesTreeWalker, XercesNodeFilter and XercesXFDLNodeFilter.
//
// An iterator or walker holds a reference on the wrapper of its document: Xerces-C keeps
// iterators and walkers in the document's own memory, so the document must outlive them.
// It also holds its traversal object, and owns its Xerces-side filter chain. A
// XercesNodeFilter that presents such a chain holds a reference on the iterator or walker,
// so the chain it calls into cannot be deleted under it.
#define XDOM_SOURCE "xdom/traversal/traversal_classes"

#include <cstdlib>
#include <initializer_list>
#include <type_traits>

#include <xercesc/dom/impl/DOMTreeWalkerImpl.hpp>

#include "DocumentTraversal_impl.h"
#include "NodeFilter_impl.h"
#include "NodeIterator_impl.h"
#include "TreeWalker_impl.h"
#include "XFDLNodeFilter_impl.h"
#include "bridge/instance_data.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "nodes/node_forms.h"
#include "nodes/node_table.h"
#include "support/node_links.h"
#include "support/report.h"
#include "traversal/traversal.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

using nodes::kFalse;
using nodes::kTrue;

constexpr const char16_t *kTraversalClass = u"com.Tamberly.dom.traversal.xerces.XercesDocumentTraversal";
constexpr const char16_t *kIteratorClass = u"com.Tamberly.dom.traversal.xerces.XercesNodeIterator";
constexpr const char16_t *kWalkerClass = u"com.Tamberly.dom.traversal.xerces.XercesTreeWalker";
constexpr const char16_t *kFilterClass = u"com.Tamberly.dom.traversal.xerces.XercesNodeFilter";
constexpr const char16_t *kXFDLFilterClass = u"com.Tamberly.dom.traversal.xerces.XercesXFDLNodeFilter";

enum : int32_t {
    kLocTraversalRegister = 3180,
    kLocTraversalCreation = 3181,
    kLocTraversalDestruction = 3182,
    kLocCreateNodeIterator = 3183,
    kLocCreateTreeWalker = 3184,
    kLocCreateIncludedTreeWalker = 3615,
    kLocFilterRegister = 3189,
    kLocFilterCreation = 3190,
    kLocFilterDestruction = 3191,
    kLocFilterAcceptNode = 3192,
    kLocIteratorRegister = 3193,
    kLocIteratorCreation = 3194,
    kLocIteratorDestruction = 3195,
    kLocIteratorGetRoot = 3196,
    kLocIteratorGetWhatToShow = 3197,
    kLocIteratorGetFilter = 3198,
    kLocIteratorGetExpand = 3199,
    kLocIteratorNextNode = 3200,
    kLocIteratorPreviousNode = 3201,
    kLocIteratorDetach = 3202,
    kLocWalkerRegister = 3203,
    kLocWalkerCreation = 3204,
    kLocWalkerDestruction = 3205,
    kLocWalkerGetRoot = 3206,
    kLocWalkerGetWhatToShow = 3207,
    kLocWalkerGetFilter = 3208,
    kLocWalkerGetExpand = 3209,
    kLocWalkerGetCurrentNode = 3210,
    kLocWalkerSetCurrentNode = 3211,
    kLocWalkerParentNode = 3212,
    kLocWalkerFirstChild = 3213,
    kLocWalkerLastChild = 3214,
    kLocWalkerPreviousSibling = 3215,
    kLocWalkerNextSibling = 3216,
    kLocWalkerPreviousNode = 3217,
    kLocWalkerNextNode = 3218,
    kLocXFDLFilterRegister = 3219,
    kLocXFDLFilterCreation = 3220,
    kLocXFDLFilterDestruction = 3221,
    kLocAcceptNodeWithData = 3222,
    kLocXFDLAcceptNode = 3223,
};

struct TraversalRecord {
    VQSObject document; // not referenced
};
struct IteratorRecord {
    DOMNodeIterator *iterator;
    DOMNodeFilter *filter; // owned
    VQSObject traversal;   // referenced
    VQSObject document;    // referenced: keeps the Xerces document alive
};
struct WalkerRecord {
    DOMTreeWalker *walker;
    int32_t included;         // 0 for walkers that include their root
    int32_t firstStepPending; // 0 once an including walker made its first NextNode
    VQSObject traversal;      // referenced
    VQSObject document;       // referenced
    bool ownFiltersOnly;      // no caller's filter in the chain: NextNode searches by itself
    bool elementsOnly;        // the chain skips every node but elements, shown or not
    bool formatsOnly;         // with elementsOnly: the chain is the format filter alone
};
struct FilterRecord {
    DOMNodeFilter *filter; // not owned
    VQSObject holder;      // the iterator or walker owning the chain, referenced
};
struct XFDLFilterRecord {
    void *unused;
};

// What each class has registered in the running object system.
ClassGuard g_traversalGuard, g_iteratorGuard, g_walkerGuard, g_filterGuard, g_xfdlFilterGuard;

// ---- creation and deletion ----

template <class R, const char16_t *const *Name, int32_t Loc> TBStatus on_creation(VQSObject o) {
    return create_record<R>(o, *Name, Loc);
}
constexpr const char16_t *const kTraversalName = kTraversalClass;
constexpr const char16_t *const kIteratorName = kIteratorClass;
constexpr const char16_t *const kFilterName = kFilterClass;
constexpr const char16_t *const kXFDLFilterName = kXFDLFilterClass;

// A walker's record is kept under the class name, and its address also in the object's
// TreeWalker level word from its creation to its deletion, so that the walker's methods
// (NextNode above all, once for every compute a form has) find it without a search of the
// object's named data. The named entry stays for everyone else.
bool has_walker_level(VQSObject o) { return o->vepv->levelCount > TreeWalker_LEVEL; }

TBStatus walker_on_creation(VQSObject o) {
    WalkerRecord *r = nullptr;
    if (create_record<WalkerRecord>(o, kWalkerClass, kLocWalkerCreation, &r) != 0) return -1;
    r->included = kFalse;
    r->firstStepPending = kFalse;
    if (has_walker_level(o)) o->levelWords[TreeWalker_LEVEL] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

// The record of a walker, for its own methods: from the level word, else by name (null
// after an error record, kind 32, message 118, when it has none).
WalkerRecord *walker_record(VQSObject o, int32_t location) {
    if (has_walker_level(o))
        if (auto *r = reinterpret_cast<WalkerRecord *>(o->levelWords[TreeWalker_LEVEL])) return r;
    return get_record<WalkerRecord>(o, kWalkerClass, location);
}

template <class R, const char16_t *const *Name, int32_t Loc> TBStatus free_only(VQSObject o) {
    TBStatus st = 0;
    std::free(record_for_deletion<R>(o, *Name, Loc, &st));
    return st;
}

TBStatus iterator_on_destruction(VQSObject o) {
    TBStatus st = 0;
    IteratorRecord *r = record_for_deletion<IteratorRecord>(o, kIteratorClass, kLocIteratorDestruction, &st);
    if (!r) return st;
    if (r->iterator) guarded(kLocIteratorDestruction, [&]() -> TBStatus {
            r->iterator->release();
            return 0;
        });
    delete r->filter;
    if (r->traversal) VQSObject_ReleaseRef(r->traversal);
    if (r->document) VQSObject_ReleaseRef(r->document);
    std::free(r);
    return st;
}

TBStatus walker_on_destruction(VQSObject o) {
    TBStatus st = 0;
    if (has_walker_level(o)) o->levelWords[TreeWalker_LEVEL] = 0;
    WalkerRecord *r = record_for_deletion<WalkerRecord>(o, kWalkerClass, kLocWalkerDestruction, &st);
    if (!r) return st;
    if (r->walker) guarded(kLocWalkerDestruction, [&]() -> TBStatus {
            DOMNodeFilter *filter = r->walker->getFilter();
            delete r->walker;
            delete filter;
            return 0;
        });
    if (r->traversal) VQSObject_ReleaseRef(r->traversal);
    if (r->document) VQSObject_ReleaseRef(r->document);
    std::free(r);
    return st;
}

TBStatus filter_on_destruction(VQSObject o) {
    TBStatus st = 0;
    FilterRecord *r = record_for_deletion<FilterRecord>(o, kFilterClass, kLocFilterDestruction, &st);
    if (!r) return st;
    if (r->holder) VQSObject_ReleaseRef(r->holder);
    std::free(r);
    return st;
}

// ---- document traversal ----

enum class Kind { Iterator, Walker, IncludedWalker };

int32_t create(Kind kind, VQSObject o, VQSObject root, uint32_t whatToShow, VQSObject filter, int32_t expand,
               VQSObject *out, int32_t location) {
    if (!o || !out) {
        XDOM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    auto *tr = get_record<TraversalRecord>(o, kTraversalClass, location);
    if (!tr) return -1;
    if (!tr->document) {
        XDOM_CALL(location, 0);
        return -1;
    }
    DOMNode *xroot = nullptr;
    if (nodes::unwrap(root, &xroot, location) != 0) return -1;
    if (!xroot) {
        XDOM_INVALID(location);
        return -1;
    }
    DOMDocument *doc = nodes::document_of(xroot);
    if (!doc) {
        XDOM_CALL(location, 0);
        return -1;
    }
    DOMNodeFilter *chain = nullptr;
    TBStatus st = Xerces_ConvertNodeFilterToXerces(filter, &chain);
    if (st != 0) {
        XDOM_CALL(location, st);
        return st;
    }
    const uint32_t xfdlBits = whatToShow;
    if (whatToShow & kShowXFDLMask) {
        // The lock information of the form comes with the form globals; until they are
        // there, a node counts as locked when it carries any signature lock.
        chain = XercesDocumentTraversal_CreateXFDLNodeFilter(chain, whatToShow, nullptr);
        if (!chain) {
            XDOM_CALL(location, -1);
            return -1;
        }
        whatToShow &= ~kShowXFDLMask;
    }
    VQSObject docWrapper = nullptr;
    st = nodes::wrap(doc, &docWrapper, location);
    if (st != 0 || !docWrapper) {
        delete chain;
        return st != 0 ? st : -1;
    }
    const bool expansion = expand == kTrue;
    const char16_t *cls = kind == Kind::Iterator ? kIteratorClass : kWalkerClass;
    VQSObject made = VQSObject_AllocateObjectW(cls, kClassVersion, 0, 0);
    if (!made) {
        delete chain;
        VQSObject_ReleaseRef(docWrapper);
        XDOM_CALL(location, -1);
        return -1;
    }
    st = guarded(location, [&]() -> TBStatus {
        if (kind == Kind::Iterator) {
            auto *r = get_record<IteratorRecord>(made, kIteratorClass, location);
            if (!r) return -1;
            r->filter = chain;
            chain = nullptr;
            r->document = docWrapper;
            docWrapper = nullptr;
            r->iterator = doc->createNodeIterator(xroot, whatToShow, r->filter, expansion);
            TBStatus s = VQSObject_AddRef(o);
            if (s != 0) return s;
            r->traversal = o;
            return 0;
        }
        auto *r = get_record<WalkerRecord>(made, kWalkerClass, location);
        if (!r) return -1;
        r->document = docWrapper;
        docWrapper = nullptr;
        // The walker is the one createTreeWalker makes, but made on the heap: the document
        // makes it from its own memory, which a walker's release does not give back before
        // the document ends (a walker a call makes and ends, as a compute's walk over a
        // subtree is, left 48 bytes each). The document keeps no list of its walkers.
        r->walker = new DOMTreeWalkerImpl(xroot, whatToShow, chain, expansion);
        chain = nullptr; // the walker's deletion deletes its filter
        r->ownFiltersOnly = filter == nullptr;
        // Elements shown, and the compute filter alone, which skips every other node: the
        // search need not ask the chain about the texts and comments it passes.
        // The format filter alone likewise (the format records' walk over every field).
        const bool elementsShown = r->ownFiltersOnly && (whatToShow & ~kShowXFDLMask) == DOMNodeFilter::SHOW_ELEMENT;
        r->formatsOnly = elementsShown && XercesDocumentTraversal_FormatFilterAlone(xfdlBits);
        r->elementsOnly =
            elementsShown && (XercesDocumentTraversal_ComputeFilterAlone(xfdlBits) || r->formatsOnly);
        if (kind == Kind::IncludedWalker) {
            r->included = kTrue;
            r->firstStepPending = kTrue;
        }
        TBStatus s = VQSObject_AddRef(o);
        if (s != 0) return s;
        r->traversal = o;
        return 0;
    });
    delete chain;
    if (docWrapper) VQSObject_ReleaseRef(docWrapper);
    if (st != 0) {
        XDOM_CALL(location, st);
        VQSObject_ReleaseRef(made);
        return st;
    }
    *out = made;
    return 0;
}

int32_t create_node_iterator(VQSObject o, VQSObject root, uint32_t what, VQSObject filter, int32_t expand,
                             VQSObject *out) {
    return create(Kind::Iterator, o, root, what, filter, expand, out, kLocCreateNodeIterator);
}
int32_t create_tree_walker(VQSObject o, VQSObject root, uint32_t what, VQSObject filter, int32_t expand,
                           VQSObject *out) {
    return create(Kind::Walker, o, root, what, filter, expand, out, kLocCreateTreeWalker);
}
int32_t create_included_tree_walker(VQSObject o, VQSObject root, uint32_t what, VQSObject filter, int32_t expand,
                                    VQSObject *out) {
    return create(Kind::IncludedWalker, o, root, what, filter, expand, out, kLocCreateIncludedTreeWalker);
}

// ---- iterator and walker methods ----

// The record of an iterator or walker for a method with an out-parameter: checked
// arguments (107), the out-parameter cleared, the Xerces object present (118).
template <class R, class Out> R *begin(VQSObject o, Out *out, const char16_t *cls, int32_t location) {
    if (!o || !out) {
        XDOM_INVALID(location);
        return nullptr;
    }
    *out = Out{};
    if constexpr (std::is_same_v<R, WalkerRecord>)
        return walker_record(o, location);
    else
        return get_record<R>(o, cls, location);
}

template <class R> auto *xerces_of(R *r) {
    if constexpr (std::is_same_v<R, IteratorRecord>)
        return r->iterator;
    else
        return r->walker;
}
template <class R> const char16_t *class_of() {
    if constexpr (std::is_same_v<R, IteratorRecord>)
        return kIteratorClass;
    else
        return kWalkerClass;
}

// The Xerces object of an iterator or walker, with `*out` preset to `preset`; none when the
// call is refused, and a call on an object that holds no Xerces object is recorded (118,
// no cause) at the caller's location.
template <class R, int32_t Loc, class Out> auto *live_xerces(VQSObject o, Out *out, Out preset = Out{}) {
    R *r = begin<R>(o, out, class_of<R>(), Loc);
    decltype(xerces_of(r)) x = nullptr;
    if (!r) return x;
    *out = preset;
    x = xerces_of(r);
    if (!x) XDOM_CALL(Loc, 0);
    return x;
}

// A node result of the Xerces object's operation `f`.
template <class R, int32_t Loc, class F> int32_t node_result(VQSObject o, VQSObject *out, F f) {
    auto *x = live_xerces<R, Loc>(o, out);
    if (!x) return -1;
    return guarded(Loc, [&]() -> TBStatus { return nodes::wrap(f(x), out, Loc); });
}

template <class R, int32_t Loc> int32_t get_root(VQSObject o, VQSObject *out) {
    return node_result<R, Loc>(o, out, [](auto *x) { return x->getRoot(); });
}
template <class R, int32_t Loc> int32_t get_what_to_show(VQSObject o, uint32_t *out) {
    auto *x = live_xerces<R, Loc>(o, out);
    if (!x) return -1;
    *out = static_cast<uint32_t>(x->getWhatToShow());
    return 0;
}
template <class R, int32_t Loc> int32_t get_expand(VQSObject o, int32_t *out) {
    auto *x = live_xerces<R, Loc>(o, out, kFalse);
    if (!x) return -1;
    *out = x->getExpandEntityReferences() ? kTrue : kFalse;
    return 0;
}
template <class R, int32_t Loc> int32_t get_filter(VQSObject o, VQSObject *out) {
    auto *x = live_xerces<R, Loc>(o, out);
    if (!x) return -1;
    TBStatus st = Xerces_ConvertNodeFilterToTamberly(x->getFilter(), o, out);
    if (st != 0) XDOM_CALL(Loc, st);
    return st;
}

int32_t iterator_next(VQSObject o, VQSObject *out) {
    return node_result<IteratorRecord, kLocIteratorNextNode>(o, out, [](DOMNodeIterator *x) { return x->nextNode(); });
}
int32_t iterator_previous(VQSObject o, VQSObject *out) {
    return node_result<IteratorRecord, kLocIteratorPreviousNode>(o, out,
                                                                 [](DOMNodeIterator *x) { return x->previousNode(); });
}
int32_t iterator_detach(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocIteratorDetach);
        return -1;
    }
    auto *r = get_record<IteratorRecord>(o, kIteratorClass, kLocIteratorDetach);
    if (!r) return -1;
    if (!r->iterator) {
        XDOM_CALL(kLocIteratorDetach, 0);
        return -1;
    }
    return guarded(kLocIteratorDetach, [&]() -> TBStatus {
        r->iterator->detach();
        return 0;
    });
}

int32_t walker_current(VQSObject o, VQSObject *out) {
    return node_result<WalkerRecord, kLocWalkerGetCurrentNode>(o, out,
                                                               [](DOMTreeWalker *x) { return x->getCurrentNode(); });
}
int32_t walker_set_current(VQSObject o, VQSObject node) {
    if (!o || !node) {
        XDOM_INVALID(kLocWalkerSetCurrentNode);
        return -1;
    }
    auto *r = walker_record(o, kLocWalkerSetCurrentNode);
    if (!r) return -1;
    DOMNode *x = nullptr;
    if (nodes::unwrap(node, &x, kLocWalkerSetCurrentNode) != 0) return -1;
    if (!r->walker || !x) {
        XDOM_CALL(kLocWalkerSetCurrentNode, 0);
        return -1;
    }
    return guarded(kLocWalkerSetCurrentNode, [&]() -> TBStatus {
        r->walker->setCurrentNode(x);
        return 0;
    });
}
#define XDOM_WALK(name, Loc, op)                                                                                   \
    int32_t name(VQSObject o, VQSObject *out) {                                                                     \
        return node_result<WalkerRecord, Loc>(o, out, [](DOMTreeWalker *x) { return x->op(); });                  \
    }
XDOM_WALK(walker_parent, kLocWalkerParentNode, parentNode)
XDOM_WALK(walker_first_child, kLocWalkerFirstChild, firstChild)
XDOM_WALK(walker_last_child, kLocWalkerLastChild, lastChild)
XDOM_WALK(walker_previous_sibling, kLocWalkerPreviousSibling, previousSibling)
XDOM_WALK(walker_next_sibling, kLocWalkerNextSibling, nextSibling)
#undef XDOM_WALK

// A walker's verdict on a node: the filter is asked even for a node of a type the walker
// does not show, whose answer then counts only as a rejection (as Xerces-C's walker does).
DOMNodeFilter::FilterAction walker_verdict(DOMTreeWalker *w, const DOMNode *n, const int type) {
    const bool shown = type >= 1 && type <= 32 && (w->getWhatToShow() & (1ul << (type - 1))) != 0;
    DOMNodeFilter *f = w->getFilter();
    if (!f) return shown ? DOMNodeFilter::FILTER_ACCEPT : DOMNodeFilter::FILTER_SKIP;
    const DOMNodeFilter::FilterAction a = f->acceptNode(n);
    if (shown) return a;
    return a == DOMNodeFilter::FILTER_REJECT ? DOMNodeFilter::FILTER_REJECT : DOMNodeFilter::FILTER_SKIP;
}
DOMNodeFilter::FilterAction walker_verdict(DOMTreeWalker *w, const DOMNode *n) {
    return walker_verdict(w, n, n->getNodeType());
}

// The next node of the walker's view in document order after its current node, made the
// current node; none at the end of the root's subtree. The search is a loop: Xerces-C's
// own recurses once for every node it passes over, so that a large form whose nodes the
// filters skip exhausts the stack (and every step up asks the filters again). A skipped
// node's children are looked at, a rejected node's are not; an entity reference is
// entered only when the walker expands them. Each node passed is asked once; with
// `elementsOnly` (elements shown, the chain the compute filter or the format filter alone,
// each of which skips every node but elements) only elements are asked, and the filter
// answers directly: the compute filter with the node table of the current node's document
// (every node the search passes lies in its tree) found once for the search, the format
// filter (`formatsOnly`) by its own test. Each node's type is read once, and the links
// between nodes are read where the library keeps them (support/node_links.h).
DOMNode *walker_next_node(DOMTreeWalker *w, bool elementsOnly = false, bool formatsOnly = false) {
    DOMNode *node = w->getCurrentNode();
    if (!node) return nullptr;
    short type = node->getNodeType();
    const DOMNode *root = w->getRoot();
    const bool expand = w->getExpandEntityReferences();
    // The current node's children come first, whatever the filters say of it.
    DOMNodeFilter::FilterAction verdict = DOMNodeFilter::FILTER_ACCEPT;
    const DOMNodeFilter *chain = elementsOnly ? w->getFilter() : nullptr;
    const NodeTable *table = elementsOnly && !formatsOnly ? NodeTable::of(node, false) : nullptr;
    auto judge = [w, chain, table, formatsOnly](const DOMNode *n, short t) {
        if (!chain) return walker_verdict(w, n, t);
        if (t != DOMNode::ELEMENT_NODE) return DOMNodeFilter::FILTER_SKIP;
        if (formatsOnly)
            return XercesDocumentTraversal_IsFormatOption(n) ? DOMNodeFilter::FILTER_ACCEPT : DOMNodeFilter::FILTER_SKIP;
        return XercesDocumentTraversal_ComputeVerdict(chain, n, table);
    };
    for (;;) {
        while (verdict != DOMNodeFilter::FILTER_REJECT && (expand || type != DOMNode::ENTITY_REFERENCE_NODE)) {
            DOMNode *child = links::first_child(node, type);
            if (!child) break;
            node = child;
            type = node->getNodeType();
            verdict = judge(node, type);
            if (verdict == DOMNodeFilter::FILTER_ACCEPT) {
                w->setCurrentNode(node);
                return node;
            }
        }
        // Up to the nearest ancestor-or-self with a following sibling (the parent is
        // asked only when there is none).
        DOMNode *next = nullptr;
        for (DOMNode *up = node;;) {
            if (up == root) return nullptr;
            if ((next = links::next_sibling(up, type))) break;
            if (!(up = links::parent(up, type))) return nullptr;
            type = up->getNodeType();
        }
        node = next;
        type = node->getNodeType();
        verdict = judge(node, type);
        if (verdict == DOMNodeFilter::FILTER_ACCEPT) {
            w->setCurrentNode(node);
            return node;
        }
    }
}

// The previous node of the walker's view in document order before its current node, made
// the current node; none before the root. The previous sibling's deepest last descendant
// that passes comes first (Xerces-C's own goes down a single level), then the sibling
// itself, then the parent. A rejected node is passed over with its subtree, a skipped one
// is entered from its last child; an entity reference is entered only when the walker
// expands them. A loop, so that no depth of the tree deepens the stack.
DOMNode *walker_previous_node(DOMTreeWalker *w) {
    DOMNode *node = w->getCurrentNode();
    if (!node) return nullptr;
    const DOMNode *root = w->getRoot();
    const bool expand = w->getExpandEntityReferences();
    auto enterable = [&](const DOMNode *n) { return expand || n->getNodeType() != DOMNode::ENTITY_REFERENCE_NODE; };
    while (node != root) {
        for (DOMNode *sibling = node->getPreviousSibling(); sibling; sibling = node->getPreviousSibling()) {
            node = sibling;
            DOMNodeFilter::FilterAction verdict = walker_verdict(w, node);
            while (verdict != DOMNodeFilter::FILTER_REJECT && enterable(node) && node->getLastChild()) {
                node = node->getLastChild();
                verdict = walker_verdict(w, node);
            }
            if (verdict == DOMNodeFilter::FILTER_ACCEPT) {
                w->setCurrentNode(node);
                return node;
            }
        }
        DOMNode *parent = links::parent(node);
        if (!parent) return nullptr;
        node = parent;
        if (walker_verdict(w, node) == DOMNodeFilter::FILTER_ACCEPT) {
            w->setCurrentNode(node);
            return node;
        }
    }
    return nullptr;
}

int32_t walker_previous(VQSObject o, VQSObject *out) {
    return node_result<WalkerRecord, kLocWalkerPreviousNode>(
        o, out, [](DOMTreeWalker *x) { return walker_previous_node(x); });
}

// NextNode: a walker that includes its root considers the root on its first call. A
// walker with only the module's own filters searches by itself (above); one with a
// caller's filter leaves the search to Xerces-C, so that the filter is asked as before.
// The walker's next node, made its current node (null: none). May throw what the library
// or a caller's filter throws.
DOMNode *walker_step(WalkerRecord *r) {
    DOMTreeWalker *w = r->walker;
    if (r->included == kTrue && r->firstStepPending == kTrue) {
        r->firstStepPending = kFalse;
        DOMNode *root = w->getRoot();
        const DOMNodeFilter::FilterAction verdict = walker_verdict(w, root);
        if (verdict == DOMNodeFilter::FILTER_ACCEPT) {
            w->setCurrentNode(root);
            return root;
        }
        if (verdict == DOMNodeFilter::FILTER_REJECT) return nullptr;
    }
    return r->ownFiltersOnly ? walker_next_node(w, r->elementsOnly, r->formatsOnly) : w->nextNode();
}

int32_t walker_next(VQSObject o, VQSObject *out) {
    WalkerRecord *r = begin<WalkerRecord>(o, out, kWalkerClass, kLocWalkerNextNode);
    if (!r) return -1;
    if (!r->walker) {
        XDOM_CALL(kLocWalkerNextNode, 0);
        return -1;
    }
    return guarded(kLocWalkerNextNode, [&]() -> TBStatus { return nodes::wrap(walker_step(r), out, kLocWalkerNextNode); });
}

// The record of a walker whose NextNode is this module's own and stands behind no hook,
// and whose chain is the format filter alone: the records' walk; null for any other.
WalkerRecord *format_walk_record(VQSObject o) {
    if (!o || !has_walker_level(o) ||
        !nodes::runs_own_procedure(o, TreeWalker_LEVEL, TreeWalker_Slot_NextNode, reinterpret_cast<VQSProc>(&walker_next)))
        return nullptr;
    auto *r = reinterpret_cast<WalkerRecord *>(o->levelWords[TreeWalker_LEVEL]);
    return r && r->walker && r->ownFiltersOnly && r->formatsOnly ? r : nullptr;
}

// ---- node filters ----

int32_t filter_accept_node(VQSObject o, VQSObject node, int16_t *verdict) {
    if (!o || !verdict) {
        XDOM_INVALID(kLocFilterAcceptNode);
        return -1;
    }
    *verdict = -1;
    auto *r = get_record<FilterRecord>(o, kFilterClass, kLocFilterAcceptNode);
    if (!r) return -1;
    DOMNode *x = nullptr;
    if (nodes::unwrap(node, &x, kLocFilterAcceptNode) != 0) return -1;
    if (!x || !r->filter) {
        XDOM_INVALID(kLocFilterAcceptNode);
        return -1;
    }
    return guarded(kLocFilterAcceptNode, [&]() -> TBStatus {
        *verdict = static_cast<int16_t>(r->filter->acceptNode(x));
        return 0;
    });
}

// The XFDL filter class is a base for filters whose owners install their own procedures.
int32_t xfdl_accept_node(VQSObject o, VQSObject, int16_t *verdict) {
    if (!o || !verdict) {
        XDOM_INVALID(kLocXFDLAcceptNode);
        return -1;
    }
    *verdict = -1;
    if (!get_record<XFDLFilterRecord>(o, kXFDLFilterClass, kLocXFDLAcceptNode)) return -1;
    XDOM_UNIMPLEMENTED(kLocXFDLAcceptNode);
    return -1;
}
int32_t xfdl_accept_node_with_data(VQSObject o, VQSObject, int32_t, const TBWChar *, const TBWChar *, int16_t,
                                   uint32_t, const TBWChar *, int16_t *verdict) {
    if (!o || !verdict) {
        XDOM_INVALID(kLocAcceptNodeWithData);
        return -1;
    }
    *verdict = -1;
    if (!get_record<XFDLFilterRecord>(o, kXFDLFilterClass, kLocAcceptNodeWithData)) return -1;
    XDOM_UNIMPLEMENTED(kLocAcceptNodeWithData);
    return -1;
}

} // namespace

int32_t XercesDocumentTraversal_NextFormatOption(VQSObject walker, DOMNode **next) {
    *next = nullptr;
    WalkerRecord *r = format_walk_record(walker);
    if (!r) return 0;
    DOMNode *found = nullptr;
    // A failure is the method's own, recorded where NextNode records it.
    if (guarded(kLocWalkerNextNode, [&]() -> TBStatus {
            found = walker_step(r);
            return 0;
        }) != 0)
        return -1;
    *next = found;
    return 1;
}

DOMNode *XercesDocumentTraversal_FormatWalkPosition(VQSObject walker) {
    WalkerRecord *r = format_walk_record(walker);
    return r ? r->walker->getCurrentNode() : nullptr;
}

TBStatus Xerces_ConvertNodeFilterToTamberly(DOMNodeFilter *filter, VQSObject holder, VQSObject *out) {
    if (!out) {
        XDOM_INVALID(kLocXercesSide);
        return -1;
    }
    *out = nullptr;
    if (!filter) return 0;
    VQSObject made = VQSObject_AllocateObjectW(kFilterClass, kClassVersion, 0, 0);
    if (!made) {
        XDOM_CALL(kLocXercesSide, -1);
        return -1;
    }
    auto *r = get_record<FilterRecord>(made, kFilterClass, kLocXercesSide);
    TBStatus st = r ? 0 : -1;
    if (st == 0 && holder) {
        st = VQSObject_AddRef(holder);
        if (st == 0) r->holder = holder;
    }
    if (st != 0) {
        XDOM_CALL(kLocXercesSide, st);
        VQSObject_ReleaseRef(made);
        return st;
    }
    r->filter = filter;
    *out = made;
    return 0;
}

void forget_traversal_classes_for_tests() {
    for (ClassGuard *g : {&g_traversalGuard, &g_iteratorGuard, &g_walkerGuard, &g_filterGuard, &g_xfdlFilterGuard})
        *g = ClassGuard{};
}

TBStatus XercesDocumentTraversal_SetDocument(VQSObject traversal, VQSObject document) {
    if (!traversal) {
        XDOM_INVALID(kLocTraversalCreation);
        return -1;
    }
    auto *r = get_record<TraversalRecord>(traversal, kTraversalClass, kLocTraversalCreation);
    if (!r) return -1;
    r->document = document;
    return 0;
}

TBStatus VQS_XercesDocumentTraversal_RegisterClass() {
    static DocumentTraversal_EPV t{};
    ClassGuard &guard = g_traversalGuard;
    DocumentTraversal_InitTable(reinterpret_cast<EPV *>(&t), DocumentTraversal_VERSION);
    XDOM_SLOT(t, DocumentTraversal, CreateNodeIterator, &create_node_iterator);
    XDOM_SLOT(t, DocumentTraversal, CreateTreeWalker, &create_tree_walker);
    XDOM_SLOT(t, DocumentTraversal, CreateIncludedTreeWalker, &create_included_tree_walker);
    return register_one_level_class(kTraversalClass, u"com.Tamberly.dom.traversal.DocumentTraversal",
                                    reinterpret_cast<EPV *>(&t), kLocTraversalRegister,
                                    &on_creation<TraversalRecord, &kTraversalName, kLocTraversalCreation>,
                                    &free_only<TraversalRecord, &kTraversalName, kLocTraversalDestruction>, guard);
}

TBStatus VQS_XercesNodeIterator_RegisterClass() {
    static NodeIterator_EPV t{};
    ClassGuard &guard = g_iteratorGuard;
    NodeIterator_InitTable(reinterpret_cast<EPV *>(&t), NodeIterator_VERSION);
    XDOM_SLOT(t, NodeIterator, GetRoot, (&get_root<IteratorRecord, kLocIteratorGetRoot>));
    XDOM_SLOT(t, NodeIterator, GetWhatToShow, (&get_what_to_show<IteratorRecord, kLocIteratorGetWhatToShow>));
    XDOM_SLOT(t, NodeIterator, GetFilter, (&get_filter<IteratorRecord, kLocIteratorGetFilter>));
    XDOM_SLOT(t, NodeIterator, GetExpandEntityReferences, (&get_expand<IteratorRecord, kLocIteratorGetExpand>));
    XDOM_SLOT(t, NodeIterator, NextNode, &iterator_next);
    XDOM_SLOT(t, NodeIterator, PreviousNode, &iterator_previous);
    XDOM_SLOT(t, NodeIterator, Detach, &iterator_detach);
    return register_one_level_class(kIteratorClass, u"com.Tamberly.dom.traversal.NodeIterator",
                                    reinterpret_cast<EPV *>(&t), kLocIteratorRegister,
                                    &on_creation<IteratorRecord, &kIteratorName, kLocIteratorCreation>,
                                    &iterator_on_destruction, guard);
}

TBStatus VQS_XercesTreeWalker_RegisterClass() {
    static TreeWalker_EPV t{};
    ClassGuard &guard = g_walkerGuard;
    TreeWalker_InitTable(reinterpret_cast<EPV *>(&t), TreeWalker_VERSION);
    XDOM_SLOT(t, TreeWalker, GetRoot, (&get_root<WalkerRecord, kLocWalkerGetRoot>));
    XDOM_SLOT(t, TreeWalker, GetWhatToShow, (&get_what_to_show<WalkerRecord, kLocWalkerGetWhatToShow>));
    XDOM_SLOT(t, TreeWalker, GetFilter, (&get_filter<WalkerRecord, kLocWalkerGetFilter>));
    XDOM_SLOT(t, TreeWalker, GetExpandEntityReferences, (&get_expand<WalkerRecord, kLocWalkerGetExpand>));
    XDOM_SLOT(t, TreeWalker, GetCurrentNode, &walker_current);
    XDOM_SLOT(t, TreeWalker, SetCurrentNode, &walker_set_current);
    XDOM_SLOT(t, TreeWalker, ParentNode, &walker_parent);
    XDOM_SLOT(t, TreeWalker, FirstChild, &walker_first_child);
    XDOM_SLOT(t, TreeWalker, LastChild, &walker_last_child);
    XDOM_SLOT(t, TreeWalker, PreviousSibling, &walker_previous_sibling);
    XDOM_SLOT(t, TreeWalker, NextSibling, &walker_next_sibling);
    XDOM_SLOT(t, TreeWalker, PreviousNode, &walker_previous);
    XDOM_SLOT(t, TreeWalker, NextNode, &walker_next);
    return register_one_level_class(kWalkerClass, u"com.Tamberly.dom.traversal.TreeWalker",
                                    reinterpret_cast<EPV *>(&t), kLocWalkerRegister, &walker_on_creation,
                                    &walker_on_destruction, guard);
}

TBStatus VQS_XercesNodeFilter_RegisterClass() {
    static NodeFilter_EPV t{};
    ClassGuard &guard = g_filterGuard;
    NodeFilter_InitTable(reinterpret_cast<EPV *>(&t), NodeFilter_VERSION);
    XDOM_SLOT(t, NodeFilter, AcceptNode, &filter_accept_node);
    return register_one_level_class(kFilterClass, u"com.Tamberly.dom.traversal.NodeFilter",
                                    reinterpret_cast<EPV *>(&t), kLocFilterRegister,
                                    &on_creation<FilterRecord, &kFilterName, kLocFilterCreation>,
                                    &filter_on_destruction, guard);
}

TBStatus VQS_XercesXFDLNodeFilter_RegisterClass() {
    ClassGuard &guard = g_xfdlFilterGuard;
    if (registered(guard)) return 0;
    static NodeFilter_EPV base{};
    static XFDLNodeFilter_EPV own{};
    NodeFilter_InitTable(reinterpret_cast<EPV *>(&base), NodeFilter_VERSION);
    XFDLNodeFilter_InitTable(reinterpret_cast<EPV *>(&own), XFDLNodeFilter_VERSION);
    XDOM_SLOT(base, NodeFilter, AcceptNode, &xfdl_accept_node);
    XDOM_SLOT(own, XFDLNodeFilter, AcceptNodeWithData, &xfdl_accept_node_with_data);
    ClassDefinition def{};
    def.name = kXFDLFilterClass;
    def.interfaceName = u"com.Tamberly.dom.traversal.XFDLNodeFilter";
    def.interfaceVersion = kInterfaceVersion;
    def.flags = kClassFlags;
    def.location = kLocXFDLFilterRegister;
    def.levelCount = 3;
    def.levels[0] = {nullptr, nullptr};
    def.levels[1] = {reinterpret_cast<EPV *>(&base), nullptr};
    def.levels[2] = {reinterpret_cast<EPV *>(&own), nullptr};
    def.onCreation = &on_creation<XFDLFilterRecord, &kXFDLFilterName, kLocXFDLFilterCreation>;
    def.onDestruction = &free_only<XFDLFilterRecord, &kXFDLFilterName, kLocXFDLFilterDestruction>;
    return register_class(def, guard);
}

} // namespace tb::xdom
