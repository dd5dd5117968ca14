// Releasing a whole Xerces-C 3.2 document whose nodes carry user data, without the
// library's walk over every node.
#pragma once

#include <xercesc/dom/DOMDocument.hpp>

#include "nodes/node_table.h"

namespace tb::xdom {

// Releases the document as DOMDocument::release does, telling the user-data handlers of
// its nodes of their deletion in the same order and the same number of times.
//
// When any node of a document carries user data, Xerces-C's release visits every node
// (attributes included) and asks for its user data through the library's node casts and a
// search of the user-data table, some 4,000 instructions a node, although only a handful
// of a form's nodes carry any. Here the same visit runs by the node links, and only a node
// marked as carrying user data is asked (its handlers told from its bucket of the table,
// as the library tells them, without the library's enumerator and list of keys on the
// heap); then the (emptied) table is let go of, so the
// library's own release finds none to walk. The visit is a loop: no recursion over the
// tree. A document of another implementation is released by the library.
//
// `links`: the wrapper links that the document's node table alone kept, taken out of it
// as the release began (forget_released); each wrapper hears of its node's deletion where
// the walk reaches the node, as the link's handler would have heard it there.
void release_document(xercesc::DOMDocument *document, const NodeTable::EndingLinks *links = nullptr);

} // namespace tb::xdom
