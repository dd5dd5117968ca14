// XFDL-aware helpers over Xerces-C nodes: the XFDL namespace and version in force, option
// values, the per-node flags (transmit, controlled, cached XFDL type), transient values,
// signature locks, white space and layout, option elements, and the document's queued
// events.
#pragma once

#include <cstdint>
#include <string_view>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/tb_export.h"

namespace tb::xdom {

// User-data keys on nodes.
inline constexpr const char16_t *kGetSetMarkKey = u"GetSetHACK";
inline constexpr const char16_t *kTransientValueKey = u"TransientValue";
// XFDL 6.2.0, from which the "transient" attribute counts.
inline constexpr int32_t kTransientMinimumVersion = 0x06020300;
// XFDL 6.0.0: older forms indent with tabs, newer with three spaces per level.
inline constexpr int32_t kSpaceIndentVersion = 0x06000300;

// White space: below 128 the characters 9 to 13 and 32; from 128 a fixed table (the
// spaces of Unicode other than the no-break ones), never the locale.
bool is_xml_layout_space(char16_t c);

// The XFDL namespace URI / version in force at the node (from the node upwards); none / 0.
const XMLCh *Xerces_FindXFDLNamespace(const xercesc::DOMNode *node);
int32_t Xerces_FindXFDLVersion(const xercesc::DOMNode *node);

// The element's first attribute of that local name in an XFDL namespace of at least the
// version (0: any); none when there is none. 0 or -1.
TBStatus Xerces_HasXFDLAttributeMinimumVersion(const xercesc::DOMNode *element, const XMLCh *localName,
                                               int32_t minimumVersion, xercesc::DOMAttr **out);
TBStatus XercesNode_HasXFDLAttribute(const xercesc::DOMNode *element, const XMLCh *localName,
                                     xercesc::DOMAttr **out);

// The value of an option element: its text before the first element child, as a new
// string (cp_freeW), none when there is no text. 0 or -1.
TBStatus Xerces_GetXFDLValue(const xercesc::DOMNode *element, char16_t **out);
// Sets the option's value, keeping its first text node and its element children.
TBStatus Xerces_SetXFDLValue(xercesc::DOMNode *element, const XMLCh *value);
// What Xerces_SetXFDLValue will do to the element with that value, in the two plain
// cases: a new text in an element without children (kValueWriteNewText), or new data in
// its one text child, which is not marked (kValueWriteData, `text` names the child);
// otherwise kValueWriteOther (nothing to change, several children, an empty value).
enum ValueWrite { kValueWriteOther, kValueWriteNewText, kValueWriteData };
ValueWrite Xerces_PlainValueWrite(const xercesc::DOMNode *element, const XMLCh *value, xercesc::DOMNode **text);
// The value of an element without children, as a new text linked without its mutation
// events (mutate::insert_new_unheard): for a caller that knows nothing but the module's
// own upkeep would hear them. 0, or -1 after an error record.
TBStatus Xerces_AddXFDLValueUnheard(xercesc::DOMNode *element, const XMLCh *value);

TBStatus Xerces_IsOKToTransmit(const xercesc::DOMNode *node, int32_t *out);
TBStatus Xerces_GetCachedXFDLType(const xercesc::DOMNode *node, int32_t *out);
TBStatus Xerces_ClearXFDLTypeCache(xercesc::DOMNode *element, bool onlyThis);
TBStatus Xerces_IsControlled(xercesc::DOMNode *node, int32_t *out);
// The same answer for a caller that holds the node's flags word: `*flags` is read and,
// when the answer was not cached yet, given the cached answer (and any type bits the
// computation stored); the caller stores it.
TBStatus controlled_by_flags(xercesc::DOMNode *node, uint32_t *flags, int32_t *out);
// controlled_by_flags for an element that the caller found in an XFDL namespace, whose
// `*flags` hold neither controlled bit.
TBStatus controlled_xfdl_element(xercesc::DOMNode *node, uint32_t *flags, int32_t *out);
// The rule of both: an XFDL element of that type and local name is controlled (an option
// whose value the system keeps, or a requirement's "detected" array element).
bool controlled_by_type(int32_t type, std::u16string_view localName);
// Whether an element of this local name may be controlled by that rule as some type.
bool controlled_name(std::u16string_view localName);
void Xerces_ClearControlledFlags(xercesc::DOMNode *node, bool onlyThis);
TBStatus Xerces_IsTransient(const xercesc::DOMNode *node, int32_t *out);

// Signature locks. A signature set: the number of signatures, the mask of signatures 0-31
// that count, and a block {count, masks of 32-63, 64-95, ...} for the others (or none).
struct SignatureSet {
    int32_t count;
    uint32_t mask;
    const uint32_t *extra;
};
TBStatus Xerces_ClearSignatureMask(xercesc::DOMNode *node, bool onlyThis);
// 0 when locked, -1 when not.
int32_t Xerces_IsSignatureLocked(const SignatureSet &set, const xercesc::DOMNode *node, int32_t index,
                                 bool allSignatures, bool thatSignatureOnly);

// 0 when the text node holds only white space and a sibling is no text node; else -1.
int32_t Xerces_IsIgnorableWhitespaceNode(const xercesc::DOMNode *node);
// 0 when a text node holds only white space, else -1.
int32_t Xerces_IsWhitespaceText(const xercesc::DOMNode *node);

// An element's own xml:space attribute: none (or no element), "preserve", or any other
// value, which XML reads as "default".
enum class XmlSpace { kUnset, kDefault, kPreserve };
XmlSpace Xerces_OwnXmlSpace(const xercesc::DOMNode *node);
// Where white space is data, by XML's rules: under the nearest xml:space attribute of the
// node or an element above it that says "preserve" (one that says "default" ends it).
bool Xerces_IsSpacePreserved(const xercesc::DOMNode *node);
// Whether an element holds text: a text child that is not all white space, or a CDATA
// section. Its white space is then part of the text.
bool Xerces_HoldsText(const xercesc::DOMNode *element);
// Whether layout white space may go among the children of `parent`: only between the
// elements of element-only content, so never in an element that holds text nor under
// xml:space="preserve". A document node takes it (nothing outside its root is data).
bool Xerces_TakesLayout(const xercesc::DOMNode *parent);

// Lays out a child's own subtree for a depth and version (installed by the node classes;
// while none is, an unformatted child is appended as it is). `preservedAbove`: the place
// the child goes to is under xml:space="preserve".
using FormatChildNodesProc = TBStatus (*)(xercesc::DOMNode *child, int32_t depth, int32_t version,
                                          bool preservedAbove);
void set_format_child_nodes(FormatChildNodesProc proc);
// How a child goes in where white space is data (Xerces_TakesLayout says no).
enum class DataSpaceLayout : uint8_t {
    kAlone,   // appended as it is
    kLaidOut, // with the layout white space as anywhere else
    kOption,  // an option a program adds to an item (Xerces_OptionLayoutInItem)
};
// The placement of a new option at the end of an item. The options the system keeps up
// (the run-time options, the form's "version", a button's "signer") and those of a
// signature item, which the read and the signing make, go in with the layout white space as
// anywhere else, as every release of the system places them, so that the read of a file
// makes the same tree in each (where white space is data too); so do the options the read
// makes while it sets the form up (SIG_READ_SETUP: a format's value, a compute's result, an
// option of a read event's handler). Any other option goes in as
// laid out but after a last child that is no text, in every item: there with white space
// before it and none after it. A signature that leaves such an option out leaves out with
// it the white space just before it, and nothing after it: the option comes and goes
// without changing a byte of that signature, where white space after it would stay in those
// bytes. Where comments or processing instructions (with white space among them) end the item
// or come just before its closing white space, such an option goes in before them, as it goes
// in after what comes before them (after an element or as the first child with white space
// before it, right after a text), in a form of 6.0 or later: after them, the signature would
// leave out with the option the last of them. Not an item: alone where white space is data,
// else laid out.
DataSpaceLayout Xerces_OptionLayoutInItem(const xercesc::DOMNode *parent, const xercesc::DOMNode *child);
// Appends the child with the layout white space of its depth; `out` (optional) gets it.
// Where white space is data (Xerces_TakesLayout) the child goes in as `dataSpace` says.
TBStatus VQS_XercesNode_AppendChildWithWS(xercesc::DOMNode *parent, xercesc::DOMNode *child, bool formatted,
                                          xercesc::DOMNode **out,
                                          DataSpaceLayout dataSpace = DataSpaceLayout::kAlone);

// The document's event system ("ZT-ES"): made by `event_system_init`; dispatching an
// empty queue succeeds.
TBStatus event_system_init(xercesc::DOMDocument *document);
TBStatus Xerces_FireQueuedEvents(const xercesc::DOMNode *node);
TBStatus Xerces_FireQueuedUserDataEvents(const xercesc::DOMNode *node);

[[noreturn]] void Xerces_ThrowInvalidStateError();

} // namespace tb::xdom
