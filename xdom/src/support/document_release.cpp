// Releasing a whole document: its user-data handlers told by a loop over the node links.
#include "support/document_release.h"

#include <vector>

#include <xercesc/dom/impl/DOMAttrImpl.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>

#include "support/node_links.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

// The document's user-data table is a protected member; a pointer to it is taken through
// a class derived for that alone (never made).
struct UserDataTableOf : DOMDocumentImpl {
    using Table = RefHash2KeysTableOf<DOMUserDataRecord, PtrHasher>;
    static Table *DOMDocumentImpl::*member() { return &UserDataTableOf::fUserDataTable; }
};

// The node's common record, without the library's cast for the usual kinds.
const DOMNodeImpl *record_of(DOMNode *n) {
    if (n->getNodeType() == DOMNode::ATTRIBUTE_NODE)
        return &static_cast<DOMAttrImpl *>(static_cast<DOMAttr *>(n))->fNode;
    return links::impl(n);
}

// What DOMDocumentImpl::releaseDocNotifyUserData(top) does, in its order: for each child,
// the subtrees of its attributes, then its own subtree, then the next child (asked after
// the child's handlers ran); the node itself last. A node never given user data is not
// asked (the library keeps no user data for it).
void notify_subtree(DOMDocumentImpl *doc, DOMNode *top) {
    struct Frame {
        DOMNode *node;
        DOMNode *child = nullptr;
        DOMNamedNodeMap *attrs = nullptr;
        XMLSize_t nextAttr = 0;
        int stage = 0; // 0: start; 1: at a child, its attributes next; 2: the child done
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{top});
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.stage == 0) {
            f.child = f.node->getFirstChild();
            f.stage = 1;
            f.attrs = f.child ? f.child->getAttributes() : nullptr;
            f.nextAttr = 0;
        }
        if (f.stage == 1) {
            if (!f.child) {
                const DOMNodeImpl *rec = record_of(f.node);
                stack.pop_back();
                if (rec->hasUserData()) doc->callUserDataHandlers(rec, DOMUserDataHandler::NODE_DELETED, nullptr, nullptr);
                continue;
            }
            if (f.attrs && f.nextAttr < f.attrs->getLength()) {
                DOMNode *attr = f.attrs->item(f.nextAttr++);
                stack.push_back(Frame{attr});
                continue;
            }
            f.stage = 2;
            DOMNode *child = f.child;
            stack.push_back(Frame{child});
            continue;
        }
        // The child's subtree and the child are done: the next child.
        f.child = f.child->getNextSibling();
        f.stage = 1;
        f.attrs = f.child ? f.child->getAttributes() : nullptr;
        f.nextAttr = 0;
    }
}

} // namespace

void release_document(DOMDocument *document) {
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
        notify_subtree(doc, doc);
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
