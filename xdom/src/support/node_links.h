// The links between Xerces-C 3.2 nodes (parent, siblings, ownership flags), read where the
// library keeps them. The library's own accessors reach a node's link records through a
// dynamic_cast each (DOMCasts.hpp), which costs hundreds of instructions where a module
// loaded on its own compares type names as strings; the usual node kinds are told by their
// node type here and their records taken directly. Every element of Xerces-C 3.2 is a
// DOMElementImpl (the namespace and schema elements derive from it), every text a
// DOMTextImpl, every comment a DOMCommentImpl, every attribute a DOMAttrImpl; other kinds
// take the library's casts.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/dom/impl/DOMAttrImpl.hpp>
#include <xercesc/dom/impl/DOMCasts.hpp>
#include <xercesc/dom/impl/DOMCommentImpl.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMElementImpl.hpp>
#include <xercesc/dom/impl/DOMTextImpl.hpp>

namespace tb::xdom::links {

// The readers that take a node's type take it as the caller read it (`n->getNodeType()`),
// so that a walk that reads each node's type once asks the library for nothing else.

// The node record (ownership flags and owner) of a child node of the given type; null for
// other kinds.
inline xercesc::DOMNodeImpl *impl(xercesc::DOMNode *n, short type) {
    switch (type) {
    case xercesc::DOMNode::ELEMENT_NODE:
        return &static_cast<xercesc::DOMElementImpl *>(static_cast<xercesc::DOMElement *>(n))->fNode;
    case xercesc::DOMNode::TEXT_NODE:
        return &static_cast<xercesc::DOMTextImpl *>(static_cast<xercesc::DOMText *>(n))->fNode;
    case xercesc::DOMNode::COMMENT_NODE:
        return &static_cast<xercesc::DOMCommentImpl *>(static_cast<xercesc::DOMComment *>(n))->fNode;
    default:
        return nullptr;
    }
}

// The link records of a child node of the given type; null for other kinds.
inline xercesc::DOMChildNode *child_part(xercesc::DOMNode *n, short type) {
    switch (type) {
    case xercesc::DOMNode::ELEMENT_NODE:
        return &static_cast<xercesc::DOMElementImpl *>(static_cast<xercesc::DOMElement *>(n))->fChild;
    case xercesc::DOMNode::TEXT_NODE:
        return &static_cast<xercesc::DOMTextImpl *>(static_cast<xercesc::DOMText *>(n))->fChild;
    case xercesc::DOMNode::COMMENT_NODE:
        return &static_cast<xercesc::DOMCommentImpl *>(static_cast<xercesc::DOMComment *>(n))->fChild;
    default:
        return nullptr;
    }
}

// The node record and the link records of any node: the usual kinds' taken directly,
// other kinds' through the library's casts.
inline xercesc::DOMNodeImpl *impl(xercesc::DOMNode *n) {
    if (xercesc::DOMNodeImpl *i = impl(n, n->getNodeType())) return i;
    return xercesc::castToNodeImpl(n);
}

inline xercesc::DOMChildNode *child_part(xercesc::DOMNode *n) {
    if (xercesc::DOMChildNode *c = child_part(n, n->getNodeType())) return c;
    return xercesc::castToChildImpl(n);
}

inline xercesc::DOMParentNode *parent_part(xercesc::DOMNode *n) {
    if (n->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
        return &static_cast<xercesc::DOMElementImpl *>(static_cast<xercesc::DOMElement *>(n))->fParent;
    return xercesc::castToParentImpl(n);
}

// The parent of a child node (an element, text or comment; others ask the library).
inline xercesc::DOMNode *parent(xercesc::DOMNode *n) {
    switch (n->getNodeType()) {
    case xercesc::DOMNode::ELEMENT_NODE:
    case xercesc::DOMNode::TEXT_NODE:
    case xercesc::DOMNode::COMMENT_NODE: {
        xercesc::DOMNodeImpl *i = impl(n);
        return i->isOwned() ? i->fOwnerNode : nullptr;
    }
    default:
        return n->getParentNode();
    }
}

inline xercesc::DOMNode *parent(const xercesc::DOMNode *n) { return parent(const_cast<xercesc::DOMNode *>(n)); }

// The last child of an element (others ask the library).
inline xercesc::DOMNode *last_child(xercesc::DOMNode *n) {
    if (n->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) return n->getLastChild();
    xercesc::DOMNode *first = parent_part(n)->fFirstChild;
    return first ? child_part(first)->previousSibling : nullptr;
}

// The previous sibling of a child node.
inline xercesc::DOMNode *previous_sibling(xercesc::DOMNode *n) {
    switch (n->getNodeType()) {
    case xercesc::DOMNode::ELEMENT_NODE:
    case xercesc::DOMNode::TEXT_NODE:
    case xercesc::DOMNode::COMMENT_NODE:
        return impl(n)->isFirstChild() ? nullptr : child_part(n)->previousSibling;
    default:
        return n->getPreviousSibling();
    }
}

inline const xercesc::DOMNode *previous_sibling(const xercesc::DOMNode *n) {
    return previous_sibling(const_cast<xercesc::DOMNode *>(n));
}

// The first child of a node of the given type.
inline xercesc::DOMNode *first_child(xercesc::DOMNode *n, short type) {
    if (type == xercesc::DOMNode::ELEMENT_NODE)
        return static_cast<xercesc::DOMElementImpl *>(static_cast<xercesc::DOMElement *>(n))->fParent.fFirstChild;
    return n->getFirstChild();
}

// The next sibling of a node of the given type (the last child's link is null).
inline xercesc::DOMNode *next_sibling(xercesc::DOMNode *n, short type) {
    if (xercesc::DOMChildNode *c = child_part(n, type)) return c->nextSibling;
    return n->getNextSibling();
}

// The parent of a node of the given type.
inline xercesc::DOMNode *parent(xercesc::DOMNode *n, short type) {
    if (xercesc::DOMNodeImpl *i = impl(n, type)) return i->isOwned() ? i->fOwnerNode : nullptr;
    return n->getParentNode();
}

// The document a node belongs to, as the library's getOwnerDocument gives it (none for
// the document itself), read from the link records: an element or an attribute keeps its
// document in its parent part, a text or comment reaches it through its owner (its
// parent while it is placed, the document while it is not). Other kinds ask the library.
inline xercesc::DOMDocument *owner_document(const xercesc::DOMNode *node) {
    auto *n = const_cast<xercesc::DOMNode *>(node);
    for (auto type = n->getNodeType();;) {
        xercesc::DOMNode *owner = nullptr;
        switch (type) {
        case xercesc::DOMNode::ELEMENT_NODE:
            return static_cast<xercesc::DOMElementImpl *>(static_cast<xercesc::DOMElement *>(n))->fParent.fOwnerDocument;
        case xercesc::DOMNode::ATTRIBUTE_NODE:
            return static_cast<xercesc::DOMAttrImpl *>(static_cast<xercesc::DOMAttr *>(n))->fParent.fOwnerDocument;
        case xercesc::DOMNode::TEXT_NODE:
            owner = static_cast<xercesc::DOMTextImpl *>(static_cast<xercesc::DOMText *>(n))->fNode.fOwnerNode;
            break;
        case xercesc::DOMNode::COMMENT_NODE:
            owner = static_cast<xercesc::DOMCommentImpl *>(static_cast<xercesc::DOMComment *>(n))->fNode.fOwnerNode;
            break;
        case xercesc::DOMNode::DOCUMENT_NODE:
            return nullptr;
        default:
            return n->getOwnerDocument();
        }
        if (!owner) return nullptr;
        type = owner->getNodeType();
        if (type == xercesc::DOMNode::DOCUMENT_NODE) return static_cast<xercesc::DOMDocument *>(owner);
        n = owner;
    }
}

// A node's user data under a key, as the library's getUserData gives it. The library
// finds the document that keeps the data through its owner-document look-up, whose node
// casts cost some 1,000 instructions a call; for an element, an attribute, a text or a
// comment (their document read from the link records, owner_document) and for the
// document itself the data is read from the document's table directly, under the same
// node record and only when the node is marked as carrying user data, as the library
// reads it. Other kinds ask the library.
inline void *user_data(const xercesc::DOMNode *node, const XMLCh *key) {
    auto *n = const_cast<xercesc::DOMNode *>(node);
    const auto type = n->getNodeType();
    switch (type) {
    case xercesc::DOMNode::ELEMENT_NODE:
    case xercesc::DOMNode::ATTRIBUTE_NODE:
    case xercesc::DOMNode::TEXT_NODE:
    case xercesc::DOMNode::COMMENT_NODE: {
        xercesc::DOMNodeImpl *i =
            type == xercesc::DOMNode::ATTRIBUTE_NODE
                ? &static_cast<xercesc::DOMAttrImpl *>(static_cast<xercesc::DOMAttr *>(n))->fNode
                : impl(n, type);
        if (!i->hasUserData()) return nullptr;
        if (xercesc::DOMDocument *doc = owner_document(n))
            return static_cast<xercesc::DOMDocumentImpl *>(doc)->getUserData(i, key);
        return n->getUserData(key);
    }
    case xercesc::DOMNode::DOCUMENT_NODE: {
        auto *doc = static_cast<xercesc::DOMDocumentImpl *>(static_cast<xercesc::DOMDocument *>(n));
        return doc->fNode.hasUserData() ? doc->getUserData(&doc->fNode, key) : nullptr;
    }
    default:
        return n->getUserData(key);
    }
}

// An attribute's value. The usual value, one text child, is that text's data, as the
// library's getValue gives it; other shapes (none, several children, entity references)
// ask the library.
inline const XMLCh *attr_value(xercesc::DOMAttr *a) {
    xercesc::DOMNode *first = static_cast<xercesc::DOMAttrImpl *>(a)->fParent.fFirstChild;
    if (first && first->getNodeType() == xercesc::DOMNode::TEXT_NODE && !child_part(first)->nextSibling)
        return first->getNodeValue();
    return a->getValue();
}

} // namespace tb::xdom::links
