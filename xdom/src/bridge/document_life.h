// The life of a document as the wrappers of its nodes see it; defined with the bridge,
// declared here so that what keeps per-document records (the node table) can hold it
// without the bridge.
#pragma once

#include <xercesc/dom/DOM.hpp>

namespace tb::xdom {

// Whether a wrapped node's document still exists: shared by the records of the wrappers of
// one document, cleared when Xerces-C releases the document, so that a wrapper that
// outlives its tree never touches freed nodes.
struct DocumentLife;
bool document_alive(const DocumentLife *life);
// One hold on the life of a node's document (none for none), and its release: a weak
// link to a node for objects that must not keep its document alive.
DocumentLife *hold_document_life(const xercesc::DOMNode *node);
void drop_document_life(DocumentLife *life);
// One more hold on a life already held.
DocumentLife *hold_document_life_again(DocumentLife *life);

class NodeTable;
// The node table serving the life's document, as that table told the life when it took its
// hold (no hold of its own); null when no table told it, or for no life. The table tells it
// again when it lets go of the life (at its document's end), so the answer never names a
// table that serves another document. A wrapper's record holds its document's life, so its
// methods find the table without the per-thread look-up by document.
NodeTable *document_table(const DocumentLife *life);
// The table tells the life that it serves the life's document, and that it no longer does
// (the second changes nothing when the life names another table).
void set_document_table(DocumentLife *life, NodeTable *table);
void forget_document_table(DocumentLife *life, NodeTable *table);

} // namespace tb::xdom
