// The bridge between the object system and Xerces-C: the node wrappers (one object per
// wrapped Xerces node, linked through the node's user data "TamberlyNode" and its
// document's node table, or for an element of a document no program holds a Xerces-C node
// of, through the table alone), the conversions in both directions and the reporting of
// Xerces DOM exceptions.
#pragma once

#include <cstdint>

#include <xercesc/dom/DOM.hpp>

#include "bridge/document_life.h"
#include "bridge/wrapper_links.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

class InsertRemoveListener;

// Instance-data names of the wrapper levels and containers.
inline constexpr const char16_t *kNodeClass = u"com.Tamberly.dom.xerces.XercesNode";
inline constexpr const char16_t *kNodeListClass = u"com.Tamberly.dom.xerces.XercesNodeList";
inline constexpr const char16_t *kNamedNodeMapClass = u"com.Tamberly.dom.xerces.XercesNamedNodeMap";
inline constexpr const char16_t *kSimpleNodeListClass = u"com.Tamberly.dom.SimpleNodeList";

// The XercesNode level's instance data of every node wrapper. The bridge owns the first
// fields; the node classes keep theirs after them.
struct NodeRecord {
    xercesc::DOMNode *node;              // the wrapped node; null once the node is gone
    DocumentLife *life;                  // its document's life (one hold per record)
    VQSObject parent;                    // relationship holder (parent or owner element), not referenced
    VQSObject eventTarget;               // the node's event-target object, made on demand
    InsertRemoveListener *detachedListener; // while the wrapper is the root of a detached subtree
    VQSObject heldDocument;              // the document wrapper a detached subtree holds a reference on
    bool countedDocument;                // a document wrapper counted for Xerces-C's lifetime
    // The watch of the wrapper's end (nodes::watch_wrapper_end): its place in the shared
    // table of watches, plus one (0: none). Kept in the record's padding, so a watched node
    // costs no block of its own. Read and written through std::atomic_ref.
    uint16_t endWatch;
    // Kept by the node classes.
    xercesc::DOMNode *oldPreviousSibling;
    xercesc::DOMNode *oldNextSibling;
    void *classData;                     // the node classes' own further state
    // The node's form node under the user-data key "formNodeP" and that entry's handler,
    // no references (node classes). Kept here rather than in `classData`: every element a
    // form-node walk reaches gets one, and most wrappers hold nothing else. Read and written
    // through std::atomic_ref (the record is a zero-filled block).
    VQSObject formNode;
    VQSObject formNodeHandler;
};

// The creation and deletion listeners of the XercesNode level: they start and end the
// node record. The node class registers them; deletion also unlinks the Xerces node.
// A wrapper of a class derived from XercesNode keeps its record in its own block, in the
// area of the class's data token under the class name (`declare_node_record_area`): the
// record starts zero-filled there, its address goes into the XercesNode level word, and
// it ends by the word's going back to 0. The object system answers a look-up of the class
// name with the area only while that word is set, so a wrapper whose record has ended
// (passivated into the pool, or at its deletion) keeps no data under the name, as one
// whose record was a block of its own kept none once it was freed. Objects of other
// classes (without the area) keep a zero-filled block under the class name.
TBStatus node_record_on_creation(VQSObject wrapper);
TBStatus node_record_on_destruction(VQSObject wrapper);
// Declares the record's area in the XercesNode class: its data token, under the class
// name, answering by name while the level word holds the record. Called once the class is
// registered and before it or a class derived from it is built (the areas are laid out
// then); a class built without it keeps its records by name.
TBStatus declare_node_record_area();
// The record of a wrapper; null after an error record (kind 32, message 118, location).
// Only for objects known to be node wrappers (a node method's own object, a wrapper linked
// to its node): it reads the record from the wrapper's XercesNode level word first.
NodeRecord *node_record(VQSObject wrapper, int32_t location);

// The XercesNode level of every node wrapper's method tables. The record keeps its address
// in that level's word of the object header from its creation to its end, so that the
// methods of a wrapper find it without a search of the object's named data (the named
// entry stays for everyone else).
inline constexpr int32_t kNodeLevel = 1;
// The record of an object known to be a node wrapper; null when it has none (never made,
// or ended, or a class of fewer levels that keeps its record by name alone).
inline bool has_node_level(VQSObject wrapper) { return wrapper->vepv->levelCount > kNodeLevel; }
inline NodeRecord *wrapper_record(VQSObject wrapper) {
    return has_node_level(wrapper) ? reinterpret_cast<NodeRecord *>(wrapper->levelWords[kNodeLevel]) : nullptr;
}
// The record of an object known to be a node wrapper, from its level word or else by
// name; null, without an error record, when it has none.
NodeRecord *find_node_record(VQSObject wrapper);

// Class tokens, fetched one by one on first use (a class whose area is not registered yet
// does not stop the others).
enum class Token : int32_t {
    Document, Element, Node, Attr, Text, CDATASection, EntityReference, Entity, ProcessingInstruction, Comment,
    DocumentType, DocumentFragment, Notation, NodeList, NamedNodeMap, SimpleNodeList, MutationEvent,
    MutationAfterEvent, Count
};
const char16_t *token_class_name(Token t);
// Loads every token not loaded yet; 0 when all are, else the first failure's status after
// an error record (location 4174). Loaded tokens stay loaded while the object system runs.
TBStatus Xerces_LoadTokens();
// Forgets the loaded tokens: the object system ended, and the records they named with it
// (the module's end procedure; tests that restart the object system).
void forget_tokens();
void forget_tokens_for_tests();
// Allocates an object of the token's class; null after an error record at `location`.
VQSObject allocate_by_token(Token t, int32_t location);

// A step run on a new wrapper of a node type (document initialisation and the like),
// installed by the class of that type: 0 or a status; a failure releases the wrapper.
using WrapperInitProc = TBStatus (*)(VQSObject wrapper, xercesc::DOMNode *node);
void set_wrapper_init(int16_t nodeType, WrapperInitProc proc);

// Makes the wrapper of a node that has none (the class follows the node type).
TBStatus Xerces_CreateTamberlyNode(xercesc::DOMNode *node, VQSObject *out);
// The node's wrapper with one new reference, made and linked into its tree's relationship
// group when missing; none for none.
TBStatus Xerces_ConvertToTamberly(const xercesc::DOMNode *node, VQSObject *out);
// The same when the caller knows the wrapper of the node's holder (its parent, or for an
// attribute its owner element): a wrapper made for the node joins `holder`'s group without
// the holder being looked up. `holder` null: as above.
TBStatus Xerces_ConvertToTamberlyUnder(const xercesc::DOMNode *node, VQSObject holder, VQSObject *out);
// The same with the node's document's table at hand when the caller knows it (null: looked
// up), as a method of a wrapper of the same document reads it from its record's life.
// `unlinked`: the caller's look-up of the node's wrapper, in this table, has just found none
// (nothing ran since), so it is not looked up again.
TBStatus convert_to_tamberly_under(const xercesc::DOMNode *node, VQSObject holder, NodeTable *table, VQSObject *out,
                                   bool unlinked = false);
// The Xerces node of a wrapper; none for none. No type check: see the typed form. The
// caller is taken to be a program that may use the node as Xerces-C's own (release, clone,
// import, rename it): the wrapper links of its document get their Xerces-C user data.
TBStatus Xerces_ConvertToXerces(VQSObject wrapper, xercesc::DOMNode **out);
// The same for the module's own use of the node, which tells the links itself of whatever
// Xerces-C would not (bridge/wrapper_links.h): the links stay where they are.
TBStatus wrapped_node(VQSObject wrapper, xercesc::DOMNode **out);

// The typed conversion: the node's type is checked before the result is cast, so a
// wrapper of another kind is refused (107) rather than misread.
template <class T> struct NodeKind;
template <> struct NodeKind<xercesc::DOMNode> { static bool accepts(int16_t) { return true; } };
template <> struct NodeKind<xercesc::DOMElement> { static bool accepts(int16_t t) { return t == 1; } };
template <> struct NodeKind<xercesc::DOMAttr> { static bool accepts(int16_t t) { return t == 2; } };
template <> struct NodeKind<xercesc::DOMText> { static bool accepts(int16_t t) { return t == 3 || t == 4; } };
template <> struct NodeKind<xercesc::DOMCDATASection> { static bool accepts(int16_t t) { return t == 4; } };
template <> struct NodeKind<xercesc::DOMCharacterData> {
    static bool accepts(int16_t t) { return t == 3 || t == 4 || t == 8; }
};
template <> struct NodeKind<xercesc::DOMComment> { static bool accepts(int16_t t) { return t == 8; } };
template <> struct NodeKind<xercesc::DOMEntityReference> { static bool accepts(int16_t t) { return t == 5; } };
template <> struct NodeKind<xercesc::DOMEntity> { static bool accepts(int16_t t) { return t == 6; } };
template <> struct NodeKind<xercesc::DOMProcessingInstruction> { static bool accepts(int16_t t) { return t == 7; } };
template <> struct NodeKind<xercesc::DOMDocument> { static bool accepts(int16_t t) { return t == 9; } };
template <> struct NodeKind<xercesc::DOMDocumentType> { static bool accepts(int16_t t) { return t == 10; } };
template <> struct NodeKind<xercesc::DOMDocumentFragment> { static bool accepts(int16_t t) { return t == 11; } };
template <> struct NodeKind<xercesc::DOMNotation> { static bool accepts(int16_t t) { return t == 12; } };

// Reports a node of the wrong kind (107 at the location).
void report_wrong_node_kind(int32_t location);

// `forProgram`: as Xerces_ConvertToXerces (true) or as wrapped_node (false).
template <class T>
TBStatus Xerces_ConvertToXercesAs(VQSObject wrapper, T **out, int32_t location, bool forProgram = true) {
    if (!out) {
        report_wrong_node_kind(location);
        return -1;
    }
    *out = nullptr;
    xercesc::DOMNode *node = nullptr;
    TBStatus st = forProgram ? Xerces_ConvertToXerces(wrapper, &node) : wrapped_node(wrapper, &node);
    if (st != 0 || !node) return st;
    if (!NodeKind<T>::accepts(static_cast<int16_t>(node->getNodeType()))) {
        report_wrong_node_kind(location);
        return -1;
    }
    *out = static_cast<T *>(node);
    return 0;
}

// Containers, each a new object on every call (their classes fill them on creation).
TBStatus Xerces_ConvertNodeListToTamberly(xercesc::DOMNodeList *list, VQSObject *out);
TBStatus Xerces_ConvertNamedNodeMapToTamberly(xercesc::DOMNamedNodeMap *map, VQSObject owner, VQSObject *out);
TBStatus Xerces_CreateNodeList(VQSObject *out);
// The instance data of the two container classes: their Xerces object first.
struct NodeListRecord {
    xercesc::DOMNodeList *list;
};
struct NamedNodeMapRecord {
    xercesc::DOMNamedNodeMap *map;
    VQSObject owner; // the owner element's wrapper, referenced
};

// Registers the DOM message of a Xerces DOM exception: 2866 + code for codes 1 to 16
// (kind 32 when the thread holds no error yet, else 8), 118 for any other code; the
// exception's text is the record's extra text.
void Xerces_ReportDOMException(const xercesc::DOMException &e);

// Runs `body` (which calls Xerces-C) and turns anything it throws into error records:
// a DOM exception is reported as above and then 118 at `location`; memory exhaustion
// 108; anything else 118. Gives the body's status, or -1 after a throw.
template <class F> TBStatus guarded(int32_t location, F &&body);

} // namespace tb::xdom

#include "bridge/guarded.h"
