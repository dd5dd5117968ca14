// Traversal over Xerces-C: the document-traversal companion of a document, node iterators
// and tree walkers wrapping Xerces's own, node filters in both directions between the
// object system and Xerces, and the built-in XFDL node filters chosen by the what-to-show
// bits above the DOM's node-type bits.
#pragma once

#include <cstdint>

#include <xercesc/dom/DOM.hpp>

#include "forms/form_helpers.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

// What-to-show bits of the built-in XFDL filters (bits 16 to 31; bits 0 to 15 are the
// DOM's node-type bits).
inline constexpr uint32_t SHOW_XFDL_ITEMS = 0x00010000u;
inline constexpr uint32_t SHOW_XFDL_COMPUTES = 0x00020000u;
inline constexpr uint32_t SHOW_XFDL_FORMATS = 0x00040000u;
inline constexpr uint32_t SHOW_XFDL_BINARY_OPTIONS = 0x00080000u;
inline constexpr uint32_t SHOW_XFDL_PRE60_COMPUTES = 0x00100000u;
inline constexpr uint32_t SHOW_XFDL_SIGNATURES_AND_BUTTONS = 0x00200000u;
inline constexpr uint32_t SHOW_XFDL_UNLOCKED = 0x00400000u;
inline constexpr uint32_t SHOW_XFDL_DATA_ITEMS = 0x00800000u;
inline constexpr uint32_t SHOW_XFDL_TRANSIENTS = 0x01000000u;
inline constexpr uint32_t kShowXFDLMask = 0xFFFF0000u;

// Builds the chain of built-in filters that the XFDL bits of `whatToShow` select around
// `inner` (none allowed) and gives its outermost filter, which owns the rest of the chain
// and `inner`; `inner` itself when no XFDL bit is set. `lockInfo` is the signature-lock
// information of the document; without it a node counts as locked when it carries any
// signature lock. Null after an error record (108) when memory runs out; `inner` is then
// deleted.
xercesc::DOMNodeFilter *XercesDocumentTraversal_CreateXFDLNodeFilter(xercesc::DOMNodeFilter *inner,
                                                                     uint32_t whatToShow,
                                                                     const SignatureSet *lockInfo);

// Whether the XFDL bits of `whatToShow` select the compute filter alone (computes or
// transients, the lock bit only with computes): the chain is then that one filter, which
// skips every node that is not an element.
bool XercesDocumentTraversal_ComputeFilterAlone(uint32_t whatToShow);

class NodeTable;
// The answer of a chain that XercesDocumentTraversal_ComputeFilterAlone describes (the
// compute filter alone, no inner filter) for `node`, as its acceptNode gives it, read with
// the node's document's node table at hand (`table`, found by the caller; null: each type
// is found as the filter finds it).
xercesc::DOMNodeFilter::FilterAction XercesDocumentTraversal_ComputeVerdict(const xercesc::DOMNodeFilter *chain,
                                                                            const xercesc::DOMNode *node,
                                                                            const NodeTable *table);

// Whether the built-in item filter (SHOW_XFDL_ITEMS) accepts the node: an element whose
// XFDL type is item. A failure to tell the type is recorded and answers no, as the filter
// answers it with skip.
bool XercesDocumentTraversal_IsXFDLItem(const xercesc::DOMNode *node);

// Whether the XFDL bits of `whatToShow` select the format filter alone: the chain is then
// that one filter, which skips every node that is not an element.
bool XercesDocumentTraversal_FormatFilterAlone(uint32_t whatToShow);
// The answer of that chain (no inner filter) for `node`, as its acceptNode gives it: true
// for an accepted node, an element in an XFDL namespace named "format" under a field,
// combobox, label, list, popup or button of a version that has formats there. A failure
// is recorded and answers no, as the filter answers it with skip.
bool XercesDocumentTraversal_IsFormatOption(const xercesc::DOMNode *node);

// The records' walk by node: a step of `walker` as its NextNode takes it, where the walker
// is this module's own with NextNode standing behind no hook and the format filter alone
// as its chain. 1: stepped, `*next` the option reached, now the walker's current node
// (null at the walk's end); 0: any other walker, nothing done (the caller asks NextNode);
// -1 after NextNode's own error record.
int32_t XercesDocumentTraversal_NextFormatOption(VQSObject walker, xercesc::DOMNode **next);
// The current node of such a walker (null for any other). The caller knows whether it is
// still alive.
xercesc::DOMNode *XercesDocumentTraversal_FormatWalkPosition(VQSObject walker);

// A Xerces-side filter adapting an object-system NodeFilter (one reference held until the
// adapter is deleted); none for none. 0 or -1 after an error record.
TBStatus Xerces_ConvertNodeFilterToXerces(VQSObject filter, xercesc::DOMNodeFilter **out);
// A new XercesNodeFilter presenting a Xerces-side filter; `holder` (the iterator or
// walker that owns the filter chain) is referenced by the new object so that the chain
// outlives it. None for none.
TBStatus Xerces_ConvertNodeFilterToTamberly(xercesc::DOMNodeFilter *filter, VQSObject holder, VQSObject *out);

// Records the document that a traversal object belongs to (not referenced: the document
// joins the companion to itself). 0 or -1 after an error record.
TBStatus XercesDocumentTraversal_SetDocument(VQSObject traversal, VQSObject document);

TBStatus VQS_XercesDocumentTraversal_RegisterClass();
// Registers the class and makes documents answer a query for the DocumentTraversal
// interface with their traversal companion (one per document, made on first request).
TBStatus VQS_XercesDocumentTraversal_RegisterWithDocument();
void forget_document_companion_for_tests();
TBStatus VQS_XercesNodeIterator_RegisterClass();
TBStatus VQS_XercesTreeWalker_RegisterClass();
TBStatus VQS_XercesNodeFilter_RegisterClass();
TBStatus VQS_XercesXFDLNodeFilter_RegisterClass();
// Forgets what the classes registered (tests that restart the object system).
void forget_traversal_classes_for_tests();

} // namespace tb::xdom
