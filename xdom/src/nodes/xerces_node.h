// The node classes of the DOM module: XercesNode (the base of every node class) and the
// classes of elements, documents, attributes, character data, document types and the
// rest, with the collections that present children and attributes.
#pragma once

#include <cstdint>
#include <string>

#include <xercesc/dom/DOM.hpp>

#include "module/registration.h"
#include "seams/defaults.h"
#include "tamberly/tb_export.h"
#include "tamberly/form_node_step.h"
#include "tamberly/format_tree.h"
#include "tamberly/vqs_object.h"

struct Node_EPV;
struct Element_EPV;

namespace tb::xdom {

// ---- registration routines (module/entry.cpp calls them in the module's order) ----
TBStatus VQS_XercesNode_RegisterClass();
TBStatus VQS_XercesElement_RegisterClass();
TBStatus VQS_XercesDocument_RegisterClass();
TBStatus VQS_XercesAttr_RegisterClass();
TBStatus VQS_XercesCharacterData_RegisterClass();
TBStatus VQS_XercesText_RegisterClass();
TBStatus VQS_XercesCDATASection_RegisterClass();
TBStatus VQS_XercesComment_RegisterClass();
TBStatus VQS_XercesProcessingInstruction_RegisterClass();
TBStatus VQS_XercesNamedNodeMap_RegisterClass();
TBStatus VQS_XercesNodeList_RegisterClass();
TBStatus VQS_XercesDocumentType_RegisterClass();
TBStatus VQS_XercesEntity_RegisterClass();
TBStatus VQS_XercesEntityReference_RegisterClass();
TBStatus VQS_XercesNotation_RegisterClass();
TBStatus VQS_XercesDocumentFragment_RegisterClass();

// VQS_XercesElement_GetXFDLType: the XFDL type of a Xerces node (seams/defaults.h).

// Caches for an element just made and placed under `parent`, without attributes, what the
// type and controlled computations would find for it there: its XFDL type and type
// context from the parent's known context and, for an element of an XFDL namespace
// (`xfdlNamespace`, the caller knows), whether it is controlled. Only an option or an
// array element settles here; anything else, a parent whose context is not known, an
// element with a flags word already, or an installed type service leaves it to the
// computations, which find it as before.
// `table`: the node table of the element's document.
// `names`, when given, remembers what the element's local name decides (a caller that
// settles many elements of few names keeps one for one document: the names of a
// document's elements are texts it pools, one per name).
class NodeTable;
struct SettledNames {
    const XMLCh *local = nullptr; // the pooled local name the rest is of
    bool settles = false;         // not a name that makes a form or page
    bool controlledOption = false;
    bool controlledArray = false;
};
void settle_placed_element(NodeTable &table, xercesc::DOMNode *parent, xercesc::DOMElement *element,
                           bool xfdlNamespace, SettledNames *names = nullptr);

// ---- layout white space of written forms ----

// The indentation of depth `depth` for XFDL version `version`: a line feed, then one tab
// per level for versions below XFDL 6.0 (other than 0, unknown), else three spaces per level.
std::u16string indentation(int32_t depth, int32_t version);

// Inserts N before R under P keeping the layout: indentation before (and after) the new
// node and, unless `keepLayout` is nonzero, N's own subtree laid out. With the document's
// no-white-space flag it is a plain insertion without events. 0 or a status.
TBStatus VQS_XercesNode_InsertBeforeWithWS(xercesc::DOMNode *parent, xercesc::DOMNode *newChild,
                                           xercesc::DOMNode *refChild, int32_t keepLayout,
                                           xercesc::DOMNode **out);
// Gives the children of E the indentation of depth+1 and E's end tag that of depth, and
// so on down; not where white space is data (an element that holds text, below one, or
// under xml:space="preserve", where E's place is when `preservedAbove`).
TBStatus VQS_XercesNode_FormatChildNodes(xercesc::DOMNode *element, int32_t depth, int32_t version,
                                         bool preservedAbove);

// The number of ancestors of a node minus one (a child of the document element has 1).
int32_t layout_depth(const xercesc::DOMNode *node);

namespace nodes {

// DOM Level 3 document positions (the bits CompareDocumentPosition answers).
enum : uint16_t {
    kPositionDisconnected = 0x01,
    kPositionPreceding = 0x02,
    kPositionFollowing = 0x04,
    kPositionContains = 0x08,
    kPositionContainedBy = 0x10,
    kPositionImplementationSpecific = 0x20
};
// Xerces-C's answer masked to those bits: 0 for the node itself, disconnected alone for
// nodes of different trees, implementation-specific alone where Xerces-C has no order.
uint16_t document_position(uint16_t xercesBits);

// The registration guards of the node classes, one per class, kept in one place so
// that the tests can start each object system afresh.
enum class NodeClassId : int32_t {
    Node, Element, Document, Attr, CharacterData, Text, CDATASection, Comment, ProcessingInstruction,
    NamedNodeMap, NodeList, DocumentType, Entity, EntityReference, Notation, DocumentFragment, Count
};
ClassGuard &class_guard(NodeClassId id);
// Registers every node class (in the module's order); 0 or the first failure's status.
TBStatus register_node_classes();
// Forgets which node classes are registered (tests, after their object system ended).
void forget_node_classes_for_tests();

// Fills the form operations of the Element table (slots 20 to 44) and makes wrapping an
// element compute its XFDL type.
void fill_element_form_slots(Element_EPV &table);
// Fills the form operations of the Node table (slots 41 to 55, 64 and 65).
void fill_node_form_slots(Node_EPV &table);

// Fills the Node table of XercesNode (level 1 of every node class).
TBStatus fill_node_table(Node_EPV &table);
// A form-node walk's step over the Xerces nodes (tamberly/form_node_step.h); the document
// work "FormNodeStep" answers its address.
TBStatus step_form_node(VQSObject element, int32_t step, TBFormNodeStepSlotProc slotOf, int32_t *walked,
                        int32_t *held, VQSObject *out);
// Lets the handlers of the wrappers' own user data hear of deleted and renamed nodes.
void install_wrapper_data();
// Frees what a wrapper keeps besides its node record (its user data store), then tells the
// watch of its end.
void free_node_extras(VQSObject wrapper);
// Ties the end of a wrapper's store (the wrapper deleted or passivated) to `ended(wrapper,
// context)`, told once after its user data are let go (TBFormatValueCalls::watch_end): 1
// kept, 2 the same watch kept already, 0 not a node's wrapper or another watch kept, -1
// memory ran out.
int32_t watch_wrapper_end(VQSObject wrapper, TBNodeEndProc ended, void *context);
// A number kept as a wrapper's user data under `key` without its typed value, which the
// store makes (a VQSUserData of kind long) when a caller asks for the key's datum
// (TBFormatValueCalls::number_data). `number_data`: 1 answered, `*held` 1 with the number
// or 0 for no datum under the key; 0 the key holds a datum (or the object is no node's
// wrapper): the caller reads the user data. `set_number_data`: 1 kept, 0 the key holds a
// datum or the store has no room for the number beside its keys (nothing changed: the
// caller stores a typed value), -1 memory ran out.
int32_t number_data(VQSObject wrapper, const char16_t *key, int32_t *number, int32_t *held);
int32_t set_number_data(VQSObject wrapper, const char16_t *key, int32_t number);

} // namespace nodes

// The Node methods that live in their own files.
int32_t VQS_XercesNode_setUserData(VQSObject node, const char16_t *key, VQSObject data, VQSObject handler);
int32_t VQS_XercesNode_getUserData(VQSObject node, const char16_t *key, VQSObject *out);
int32_t VQS_XercesNode_InsertBeforeWithWSMethod(VQSObject node, VQSObject newChild, VQSObject refChild,
                                                int32_t keepLayout, VQSObject *out);
int32_t VQS_XercesNode_RemoveChildWithWS(VQSObject node, VQSObject oldChild, VQSObject *out);
int32_t VQS_XercesNode_AppendChildWithWSMethod(VQSObject node, VQSObject newChild, int32_t keepLayout,
                                               VQSObject *out);

} // namespace tb::xdom
