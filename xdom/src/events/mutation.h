// The one place where the module changes a Xerces-C tree. Every change goes through these
// functions, which make it and raise the mutation events of W3C DOM Level 2 Events in
// their order through the document's event hub (events/hub.h):
//   removal:   DOMNodeRemoved (before, bubbles), DOMNodeRemovedFromDocument (before, on the
//              node and each descendant, when in the document), DOMSubtreeModified on the
//              former parent (after);
//   insertion: DOMNodeInserted (after, bubbles), DOMNodeInsertedIntoDocument (on the node
//              and each descendant, when now in the document), DOMSubtreeModified on the
//              parent;
//   attribute: one DOMAttrModified per change (1 modification, 2 addition, 3 removal) at
//              the element, then DOMSubtreeModified at the element;
//   text:      DOMCharacterDataModified, then DOMSubtreeModified at the node;
//   renaming:  DOMElementNameChanged / DOMAttributeNameChanged, then DOMSubtreeModified.
// They throw Xerces-C's DOMException where the Xerces operation would, and every other
// refusal of theirs, before any change or event: a refused change leaves the tree as it
// was. Callers catch it as they catch every Xerces-C call. A text that would put a unit XML
// cannot carry into the tree (support/char_rule.h) is refused first, with names::Refused,
// which the guard of every method reports as message 107; so is an attribute that would
// declare a namespace XML with namespaces reserves, or a prefix for no namespace
// (support/namespace_rule.h), whatever change gives it its name, its value or its element. A script run by the
// tests refuses Xerces-C mutators anywhere else in the module.
#pragma once

#include <xercesc/dom/DOM.hpp>

namespace tb::xdom {
class NodeTable;
}

namespace tb::xdom::mutate {

using xercesc::DOMAttr;
using xercesc::DOMCharacterData;
using xercesc::DOMDocument;
using xercesc::DOMElement;
using xercesc::DOMNode;
using xercesc::DOMText;

// While one is held on this thread, the agreement of an element's name with its own
// declarations (a change that would leave an element whose own declaration binds its
// name's prefix, or an attribute's, to another namespace is refused with names::Refused)
// is left unjudged: for a work that moves names and declarations together, which judges
// the result before its first change (works/namespaces.cpp) or leaves it agreeing by its
// construction (the read's upgrade of an older form).
class OwnDeclarationsLater {
public:
    OwnDeclarationsLater();
    ~OwnDeclarationsLater();
    OwnDeclarationsLater(const OwnDeclarationsLater &) = delete;
    OwnDeclarationsLater &operator=(const OwnDeclarationsLater &) = delete;
};

// ---- children ----
DOMNode *insert_before(DOMNode *parent, DOMNode *child, DOMNode *ref);
DOMNode *append_child(DOMNode *parent, DOMNode *child);
// Throws what insert_before would throw for the same insertion, changing nothing: for a
// change made of several (a child put in with the text that lays it out), judged whole
// before its first part is made.
void check_insert_before(DOMNode *parent, DOMNode *child, DOMNode *ref);
DOMNode *replace_child(DOMNode *parent, DOMNode *child, DOMNode *old);
DOMNode *remove_child(DOMNode *parent, DOMNode *child);
// Inserts a node that this document made and that has never been in a tree (nothing but
// nodes put in by this function below it) before `ref`, a child of `parent` (none: at
// the end), with the links Xerces-C's parser sets and none of the checks or mutation
// events of insert_before. Only for a change that no listener can hear but the module's
// own insertion upkeep, which the caller then does itself (works/controlled.cpp). The
// shape counter and the forgotten XFDL types below the node are kept as insert_before
// keeps them; a document with Xerces-C ranges gets the checked insertion instead.
DOMNode *insert_new_unheard(DOMNode *parent, DOMNode *child, DOMNode *ref);
// insert_new_unheard for a node that the caller made itself during its run, and never
// placed before (nothing but such nodes below it), in the document whose node table is
// `table` (none when the document has none): the same links and change counts, without
// looking the table up for every insertion or walking the new nodes for XFDL types that
// no node made in the run can have.
DOMNode *insert_made_unheard(tb::xdom::NodeTable *table, DOMNode *parent, DOMNode *child, DOMNode *ref);

// ---- attributes ----
void set_attribute(DOMElement *element, const XMLCh *name, const XMLCh *value);
void set_attribute_ns(DOMElement *element, const XMLCh *namespaceURI, const XMLCh *qualifiedName,
                      const XMLCh *value);
void remove_attribute(DOMElement *element, const XMLCh *name);
void remove_attribute_ns(DOMElement *element, const XMLCh *namespaceURI, const XMLCh *localName);
// The attribute that the new one replaces, or none.
DOMAttr *set_attribute_node(DOMElement *element, DOMAttr *attr);
DOMAttr *set_attribute_node_ns(DOMElement *element, DOMAttr *attr);
DOMAttr *remove_attribute_node(DOMElement *element, DOMAttr *attr);
void set_attr_value(DOMAttr *attr, const XMLCh *value);

// ---- content ----
// Attributes, character data and processing instructions; no effect on other kinds.
void set_node_value(DOMNode *node, const XMLCh *value);
void set_data(DOMCharacterData *node, const XMLCh *value);
void append_data(DOMCharacterData *node, const XMLCh *value);
void insert_data(DOMCharacterData *node, XMLSize_t offset, const XMLCh *value);
void delete_data(DOMCharacterData *node, XMLSize_t offset, XMLSize_t count);
void replace_data(DOMCharacterData *node, XMLSize_t offset, XMLSize_t count, const XMLCh *value);
DOMText *split_text(DOMText *node, XMLSize_t offset);
// Gives the node `content` in place of the text and CDATA siblings next to it, which go;
// an empty content takes the node away too and answers none.
DOMText *replace_whole_text(DOMText *node, const XMLCh *content);
void set_pi_data(xercesc::DOMProcessingInstruction *node, const XMLCh *value);
// Replaces every child by one text node (none for an empty value); attributes and
// character data get the value.
void set_text_content(DOMNode *node, const XMLCh *value);
// Joins adjacent text nodes and drops empty ones below the node.
void normalize(DOMNode *node);

// ---- documents ----
// Renames an element or attribute in place (namespace URI, qualified name).
DOMNode *rename_node(DOMNode *node, const XMLCh *namespaceURI, const XMLCh *qualifiedName);
// Takes a node from its place (with the removal events) into the document; gives the source.
DOMNode *adopt_node(DOMDocument *document, DOMNode *source);

// ---- new nodes ----
// A new element or attribute of the document, its name refused (Xerces-C's NAMESPACE_ERR,
// before anything is made) where XML with namespaces reserves it (support/namespace_rule.h):
// an element with the prefix "xmlns" or in the namespace of the declarations, the prefix
// "xml" outside its namespace, that namespace under another prefix (or, for an element,
// none). A name of DOM Level 1 (create_element) is judged by the prefix its text gives.
// Every element or attribute that the module makes under a caller's name is made here.
xercesc::DOMElement *create_element(DOMDocument *document, const XMLCh *tagName);
xercesc::DOMElement *create_element_ns(DOMDocument *document, const XMLCh *namespaceURI, const XMLCh *qualifiedName);
DOMAttr *create_attribute_ns(DOMDocument *document, const XMLCh *namespaceURI, const XMLCh *qualifiedName);
// Throws what create_element_ns throws for the name: for an element another part of
// Xerces-C makes (a new document's root).
void check_element_name(const XMLCh *namespaceURI, const XMLCh *qualifiedName);
// A new text, CDATA section, comment or processing instruction of the document, its data
// (none: empty) refused (support/char_rule.h) when it holds a unit that begins no XML
// character; `parent`, where the text is made for an element, names it in the refusal.
// Every text that the module puts into a tree from a caller's value is made here.
DOMText *create_text(DOMDocument *document, const XMLCh *data, const DOMNode *parent = nullptr);
xercesc::DOMCDATASection *create_cdata(DOMDocument *document, const XMLCh *data);
xercesc::DOMComment *create_comment(DOMDocument *document, const XMLCh *data);
xercesc::DOMProcessingInstruction *create_processing_instruction(DOMDocument *document, const XMLCh *target,
                                                                 const XMLCh *data);

// ---- release ----
// Makes a tree about to be released shallow, without events: Xerces-C releases a
// document, and a subtree, by recursing once per level (and tells the user-data handlers
// of every node the same way), which a deep tree would take past the end of the stack.
// When the subtree of `top` (a document or a node without a parent) is deeper than a few
// hundred levels, every node below it becomes a child of its top element; every node
// stays in the tree, so that each is still released and its handlers told.
void flatten_for_release(DOMNode *top);

} // namespace tb::xdom::mutate
