// Releasing a whole document: its user-data handlers told by a loop over the node links.
#include "support/document_release.h"

#include <vector>

#include <xercesc/dom/impl/DOMAttrImpl.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>

#include "bridge/wrapper_links.h"
#include "support/node_links.h"
#include "support/private_member.h"
#include "support/user_data_link.h"

using namespace xercesc;

// The user-data table's buckets and their number are private to it.
namespace tb::xdom::private_member {
struct UserDataBucketsTag {
    using type = RefHash2KeysTableBucketElem<DOMUserDataRecord> **UserDataTableOf::Table::*;
    friend type member_of(UserDataBucketsTag);
};
struct UserDataModulusTag {
    using type = XMLSize_t UserDataTableOf::Table::*;
    friend type member_of(UserDataModulusTag);
};
template struct Expose<UserDataBucketsTag, &UserDataTableOf::Table::fBucketList>;
template struct Expose<UserDataModulusTag, &UserDataTableOf::Table::fHashModulus>;
} // namespace tb::xdom::private_member

namespace tb::xdom {
namespace {

using Table = UserDataTableOf::Table;
using Bucket = RefHash2KeysTableBucketElem<DOMUserDataRecord>;

// What DOMDocumentImpl::callUserDataHandlers(node, NODE_DELETED) does, without its
// enumerator object and its heap-allocated list of keys: the node's keys are taken from
// its bucket first, in the bucket's order (every entry of a node lies in the bucket of the
// node's address), then each key's handler is told with its data and key name, looked up
// again as the library does (a handler may have changed the node's entries meanwhile; one
// gone is passed over), and then every entry of the node is removed by the table itself.
void tell_node_deleted(DOMDocumentImpl *doc, Table *table, const DOMNodeImpl *node) {
    Bucket **buckets = table->*member_of(private_member::UserDataBucketsTag{});
    const XMLSize_t modulus = table->*member_of(private_member::UserDataModulusTag{});
    int few[8];
    std::vector<int> more;
    size_t count = 0;
    DOMUserDataRecord *first = nullptr;
    for (Bucket *e = buckets[PtrHasher().getHashVal(node, modulus)]; e; e = e->fNext) {
        if (e->fKey1 != node) continue;
        if (count == 0) first = e->fData;
        if (count < std::size(few)) {
            few[count++] = e->fKey2;
            continue;
        }
        if (more.empty()) more.assign(few, few + count);
        more.push_back(e->fKey2);
        ++count;
    }
    if (count == 0) return;
    const int *keys = more.empty() ? few : more.data();
    XMLStringPool &names = doc->*UserDataTableOf::keys();
    for (size_t i = 0; i < count; ++i) {
        // The first key's entry is the one just read: no handler has run since. The later
        // ones are looked up again, after the handlers before them.
        DOMUserDataRecord *record = i == 0 ? first : table->get(node, keys[i]);
        if (!record) continue;
        if (DOMUserDataHandler *handler = record->getValue())
            handler->handle(DOMUserDataHandler::NODE_DELETED, names.getValueForId(static_cast<unsigned int>(keys[i])),
                            record->getKey(), nullptr, nullptr);
    }
    table->removeKey(node);
}

// A node as the walk holds it: the node and its kind, asked once.
struct Kinded {
    DOMNode *node = nullptr;
    short type = 0;
};

Kinded kinded(DOMNode *n) { return n ? Kinded{n, static_cast<short>(n->getNodeType())} : Kinded{}; }

// The common record, children and attributes of a node of a known kind: elements, texts,
// comments and attributes are read where the library keeps them (node_links.h says why each
// of these kinds has that one class); other kinds ask the library.
[[gnu::always_inline]] inline const DOMNodeImpl *record_of(const Kinded &k) {
    switch (k.type) {
    case DOMNode::ELEMENT_NODE:
        return &static_cast<DOMElementImpl *>(static_cast<DOMElement *>(k.node))->fNode;
    case DOMNode::TEXT_NODE:
        return &static_cast<DOMTextImpl *>(static_cast<DOMText *>(k.node))->fNode;
    case DOMNode::COMMENT_NODE:
        return &static_cast<DOMCommentImpl *>(static_cast<DOMComment *>(k.node))->fNode;
    case DOMNode::ATTRIBUTE_NODE:
        return &static_cast<DOMAttrImpl *>(static_cast<DOMAttr *>(k.node))->fNode;
    default:
        return castToNodeImpl(k.node);
    }
}

DOMNode *first_child(const Kinded &k) {
    if (k.type == DOMNode::ELEMENT_NODE)
        return static_cast<DOMElementImpl *>(static_cast<DOMElement *>(k.node))->fParent.fFirstChild;
    return k.node->getFirstChild();
}

DOMNode *next_sibling(const Kinded &k) {
    switch (k.type) {
    case DOMNode::ELEMENT_NODE:
        return static_cast<DOMElementImpl *>(static_cast<DOMElement *>(k.node))->fChild.nextSibling;
    case DOMNode::TEXT_NODE:
        return static_cast<DOMTextImpl *>(static_cast<DOMText *>(k.node))->fChild.nextSibling;
    case DOMNode::COMMENT_NODE:
        return static_cast<DOMCommentImpl *>(static_cast<DOMComment *>(k.node))->fChild.nextSibling;
    default:
        return k.node->getNextSibling();
    }
}

DOMNamedNodeMap *attributes_of(const Kinded &k) {
    switch (k.type) {
    case DOMNode::ELEMENT_NODE:
        return static_cast<DOMElementImpl *>(static_cast<DOMElement *>(k.node))->fAttributes;
    case DOMNode::TEXT_NODE:
    case DOMNode::COMMENT_NODE:
        return nullptr;
    default:
        return k.node->getAttributes();
    }
}

// A text or a comment has neither children nor attributes: its subtree is itself.
bool is_leaf(short type) { return type == DOMNode::TEXT_NODE || type == DOMNode::COMMENT_NODE; }

// Starts reading a wrapper's block (null: none): its header and, after the level words,
// the node's record, which the deletion's telling reads first. Always inlined: a call to
// a function that only reads ahead counts as one without effect, and the compiler drops it.
[[gnu::always_inline]] inline void read_wrapper_ahead(const void *wrapper) {
    if (!wrapper) return;
    const auto *at = static_cast<const char *>(wrapper);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
    __builtin_prefetch(at + 128);
}

// Kept out of the walk: most nodes hold no user data, and the walk then stays a loop that
// saves no registers per node.
//
// An element whose wrapper link its document's node table alone kept is marked as carrying
// user data: its wrapper hears of the deletion here, after the node's entries (it has no
// other entry with a handler: whatever puts one gives the link its user data first, and
// then its entry's handler has told the wrapper, which no longer names the node).
[[gnu::noinline]] void tell_held(DOMDocumentImpl *doc, const DOMNodeImpl *rec, const Kinded &k,
                                 const NodeTable::EndingLinks *links) {
    // A handler may have let go of the table (it never does today); the library's call then
    // finds none and does nothing, and so does this.
    // The wrapper is found first, and the start of its block (its header and the node's
    // record after the level words) read ahead while the node's entries are told: the
    // links were taken out of the table before the walk, so nothing a handler does
    // changes the answer.
    void *w = links && k.type == DOMNode::ELEMENT_NODE ? links->wrapper(k.node) : nullptr;
    read_wrapper_ahead(w);
    if (Table *table = doc->*UserDataTableOf::member()) tell_node_deleted(doc, table, rec);
    if (w) wrapper_node_deleted(static_cast<VQSObject>(w), k.node);
}

inline void tell_if_held(DOMDocumentImpl *doc, const Kinded &k, const NodeTable::EndingLinks *links) {
    const DOMNodeImpl *rec = record_of(k);
    if (rec->hasUserData()) tell_held(doc, rec, k, links);
}

// What DOMDocumentImpl::releaseDocNotifyUserData(top) does, in its order: for each child,
// the subtrees of its attributes, then its own subtree, then the next child (asked after
// the child's handlers ran); the node itself last. A node never given user data is not
// asked (the library keeps no user data for it). Each node's kind is asked once, when the
// walk reaches it; a text or comment child is told in its parent's frame, without a frame
// of its own.
void notify_subtree(DOMDocumentImpl *doc, DOMNode *top, const NodeTable::EndingLinks *links) {
    struct Frame {
        Kinded node;
        Kinded child{};
        DOMNamedNodeMap *attrs = nullptr;
        XMLSize_t nextAttr = 0;
        int stage = 0; // 0: start; 1: at a child, its attributes next; 2: the child's subtree done
    };
    // An element reached is told after its attributes and subtree, and its wrapper's
    // block is read ahead when the walk enters it: the place of its link is read ahead
    // from further back. The links' places follow the nodes' addresses (the table's page
    // placement), and Xerces-C lays a parsed document's nodes out in document order, so
    // the place a node some way ahead would have is where the walk's coming look-ups go.
    constexpr uintptr_t kLinksAhead = 512;
    auto reach = [links](Frame &f, DOMNode *child) {
        f.child = kinded(child);
        if (links && f.child.type == DOMNode::ELEMENT_NODE)
            links->prefetch(reinterpret_cast<const DOMNode *>(reinterpret_cast<uintptr_t>(child) + kLinksAhead));
        f.attrs = child ? attributes_of(f.child) : nullptr;
        f.nextAttr = 0;
        f.stage = 1;
    };
    std::vector<Frame> stack;
    stack.reserve(64);
    stack.push_back(Frame{kinded(top)});
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.stage == 0) reach(f, first_child(f.node));
        else if (f.stage == 2) reach(f, next_sibling(f.child));
        for (;;) {
            if (!f.child.node) {
                const Kinded done = f.node;
                stack.pop_back();
                tell_if_held(doc, done, links);
                break;
            }
            if (f.attrs && f.nextAttr < f.attrs->getLength()) {
                DOMNode *attr = f.attrs->item(f.nextAttr++);
                stack.push_back(Frame{Kinded{attr, DOMNode::ATTRIBUTE_NODE}});
                break;
            }
            if (!is_leaf(f.child.type)) {
                f.stage = 2;
                const Kinded child = f.child;
                // An element is told after its subtree: the wrapper's block of one marked
                // as carrying user data (the only kind told) is read ahead meanwhile.
                if (links && child.type == DOMNode::ELEMENT_NODE && record_of(child)->hasUserData())
                    read_wrapper_ahead(links->wrapper(child.node));
                stack.push_back(Frame{child});
                break;
            }
            // A text or comment child: told here, then the next child (asked after its
            // handlers ran).
            tell_if_held(doc, f.child, links);
            reach(f, next_sibling(f.child));
        }
    }
}

} // namespace

void release_document(DOMDocument *document, const NodeTable::EndingLinks *links) {
    if (!document) return;
    auto *doc = dynamic_cast<DOMDocumentImpl *>(document);
    UserDataTableOf::Table *DOMDocumentImpl::*table = UserDataTableOf::member();
    if (!doc || !(doc->*table)) {
        document->release();
        return;
    }
    // DOMDocumentImpl::release: the document's handlers, then every node's (the walk asks
    // for the document's again at its end; the library forgets a node's user data once
    // told, so that finds only data given meanwhile), then the rest of the release.
    doc->callUserDataHandlers(&doc->fNode, DOMUserDataHandler::NODE_DELETED, nullptr, nullptr);
    if (doc->*table) {
        notify_subtree(doc, doc, links && !links->empty() ? links : nullptr);
        // The table goes as the document's destructor would let it go; the library's
        // release then has no user data to tell of (its own call for the document finds no
        // table and does nothing).
        UserDataTableOf::Table *t = doc->*table;
        doc->*table = nullptr;
        delete t;
    }
    document->release();
}

} // namespace tb::xdom
