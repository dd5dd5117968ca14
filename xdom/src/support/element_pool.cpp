// The elements a document ends, kept for the elements it makes next (element_pool.h).
#include "support/element_pool.h"

#include <typeinfo>
#include <vector>

#include <xercesc/dom/impl/DOMAttrMapImpl.hpp>
#include <xercesc/dom/impl/DOMCasts.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMElementImpl.hpp>
#include <xercesc/dom/impl/DOMNodeImpl.hpp>

#include "nodes/node_table.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

// The table that keeps the document's ended elements. A document with a document type
// keeps none: its elements' default attributes follow their names, and an element's
// attribute removal may put a default one back.
NodeTable *keeping_table(const DOMDocument *doc) {
    if (!doc || doc->getDoctype()) return nullptr;
    return NodeTable::of_document(doc, false);
}

// Releases the element's attributes, each with its value's text, back to the document's
// lists. An attribute that the document's ID map names, or that a wrapper still holds,
// stays as the library's release leaves every attribute: taken, the element's.
void release_attributes(DOMElement *e, const NodeTable *t) {
    DOMAttrMapImpl *attrs = static_cast<DOMElementImpl *>(e)->fAttributes;
    if (!attrs) return;
    for (XMLSize_t i = attrs->getLength(); i-- > 0;) {
        auto *a = static_cast<DOMAttr *>(attrs->item(i));
        if (a->isId() || linked_wrapper(a, t)) continue;
        attrs->removeNamedItemAt(i);
        a->release();
    }
}

} // namespace

void release_detached(DOMNode *top) {
    if (!top) return;
    NodeTable *t = keeping_table(top->getOwnerDocument());
    if (!t) {
        top->release();
        return;
    }
    std::vector<DOMNode *> work{top};
    while (!work.empty()) {
        DOMNode *n = work.back();
        work.pop_back();
        const auto type = n->getNodeType();
        DOMNodeImpl *ni = type == DOMNode::ELEMENT_NODE ? castToNodeImpl(n) : nullptr;
        // Another kind, or an entity reference's read-only content: as the library releases it.
        if (!ni || ni->isReadOnly()) {
            n->release();
            continue;
        }
        auto *e = static_cast<DOMElement *>(n);
        // The element's handlers are told first, as its release tells them; the library
        // then forgets the element's user data, as its release does.
        if (ni->hasUserData()) {
            ni->callUserDataHandlers(DOMUserDataHandler::NODE_DELETED, nullptr, nullptr);
            ni->hasUserData(false);
        }
        release_attributes(e, t);
        // The children taken off from the last, so that the first is released first.
        while (DOMNode *c = e->getLastChild()) work.push_back(e->removeChild(c));
        const bool keep = typeid(*e) == typeid(DOMElementNSImpl) && e->getAttributes()->getLength() == 0 &&
                          !linked_wrapper(e, t);
        if (keep) {
            try {
                t->keep_element(e);
                continue;
            } catch (const std::bad_alloc &) {
            }
        }
        e->release();
    }
}

DOMElementNSImpl *take_kept_element(DOMDocument *doc) {
    NodeTable *t = keeping_table(doc);
    auto *e = t ? static_cast<DOMElementNSImpl *>(t->take_kept_element()) : nullptr;
    if (!e) return nullptr;
    // As DOMNodeImpl's constructor leaves the node: owned by nothing, every flag clear;
    // the attribute maps as the element's constructor makes them for a document without
    // a document type, empty and without defaults; no type information.
    DOMNodeImpl *ni = castToNodeImpl(e);
    ni->fOwnerNode = doc;
    ni->flags = 0;
    static_cast<DOMElementImpl *>(e)->fAttributes->hasDefaults(false);
    e->setSchemaTypeInfo(nullptr);
    return e;
}

DOMElement *make_element_ns(DOMDocument *doc, const XMLCh *namespaceURI, const XMLCh *qualifiedName) {
    // createElementNS refuses a name that is no XML name before it makes anything; it
    // makes the refusal here.
    if (qualifiedName && static_cast<DOMDocumentImpl *>(doc)->isXMLName(qualifiedName))
        if (DOMElementNSImpl *e = take_kept_element(doc)) {
            try {
                e->setName(namespaceURI, qualifiedName);
            } catch (...) {
                // A name the namespace refuses: the element stays kept.
                if (NodeTable *t = keeping_table(doc)) t->keep_element(e);
                throw;
            }
            return e;
        }
    return doc->createElementNS(namespaceURI, qualifiedName);
}

} // namespace tb::xdom
