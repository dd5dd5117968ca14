// The elements a document ends, kept for the elements it makes next.
//
// Xerces-C 3.2 gives a released node's object back to a list of its document for its kind
// and makes the next node of that kind in it, but much of what a node takes comes from the
// document's own heap, which gives nothing back before the document ends: an element's
// constructor takes its two attribute maps there on every construction (on an object
// given back too), its first attribute takes its map's list there, and the release of an
// element releases none of its attributes, whose objects and value texts stay taken. A
// form that makes and ends items for as long as it lives (a server's, an editor's) grew so
// by some 800 bytes an item.
//
// Here every node a document ends goes through release_detached: an element's attributes
// are released with it, back to the document's lists, and an element of the kind
// createElementNS makes is emptied and kept with its maps. The document's next element of
// any name (make_element_ns) is a kept one named anew, as the constructor names one, and
// Xerces-C makes one only when none is kept. The kept elements are the document's and end
// with it; the node table holds the list, which it forgets with its records.
// The functions are the mutation facade's (events/mutation.cpp): they take nodes off and
// name elements without events, as the library's release and constructor do.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/dom/impl/DOMElementNSImpl.hpp>

namespace tb::xdom {

// Releases a node that is in no tree (its top, detached) with everything below it, as
// DOMNode::release does: the user-data handlers of each node are told of the deletion, in
// the library's order (a node before what lies below it). Unlike the library's release it
// releases the attributes of each element too (but for one the document's ID map names, or
// one a wrapper still holds), and keeps each emptied element for the document's next. The
// caller has forgotten the records of the tree (forget_released).
void release_detached(xercesc::DOMNode *top);

// A new element of the qualified name in the namespace, as DOMDocument::createElementNS
// makes it (and with its errors): a kept element named anew when the document has one.
xercesc::DOMElement *make_element_ns(xercesc::DOMDocument *doc, const XMLCh *namespaceURI,
                                     const XMLCh *qualifiedName);

// A copy of the node, as DOMNode::cloneNode makes it (the same copies in the same state, the
// user-data handlers of the copied nodes told in the library's order: a node's after those
// of its attributes and descendants), each element of it a kept one of the document when
// the document has one.
xercesc::DOMNode *copy_node(const xercesc::DOMNode *source, bool deep);

// A new element with the names of `proto` (an element of the same document), which
// Xerces-C checked and pooled for it, so they are not checked or pooled again: as the
// constructor of a name alone makes one (empty attribute maps, no parent, children or user
// data) with the prototype's namespace, local name, prefix and type; a kept element of the
// document when it has one.
xercesc::DOMElementNSImpl *make_element_like(xercesc::DOMDocument *doc, const xercesc::DOMElementNSImpl *proto);

} // namespace tb::xdom
