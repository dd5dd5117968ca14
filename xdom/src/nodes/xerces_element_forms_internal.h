// What the format reading of XercesElement (xerces_element_formats.cpp) shares with the
// element's form operations (xerces_element_forms.cpp): the XFDL types as the node table
// keeps them, an element's XFDL attribute, and the elements a simple reference names.
#pragma once

#include <cstdint>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/vqs_object.h"

namespace tb::xdom::nodes::element_forms {

// The six XFDL types of an element (Element_GetXFDLType).
inline constexpr int32_t kTypeForm = 1, kTypePage = 2, kTypeItem = 3, kTypeOption = 4, kTypeArray = 5,
                         kTypeOther = 6;
// The location of Element_GetSingleByReference's records.
inline constexpr int32_t kLocSingleByReference = 3614;

// The type of a node as its node-table word already tells it (a cached type, or a known
// context without one), else 0.
int32_t known_type(uint64_t word);

// The element's attribute of the XFDL name in no namespace or the form's, or null; throws
// a DOMException when the element cannot be asked.
xercesc::DOMAttr *xfdl_attribute(const xercesc::DOMElement *e, const XMLCh *name);

// The elements a simple reference names from `e` (creating the option when bit 0 of
// `type` asks for it and none exists); `noItem` tells that the element lies outside any
// item. 0 or a status, with its record at `location`.
TBStatus resolve_simple(xercesc::DOMElement *e, const TBWChar *ref, uint32_t type, VQSObject ns, bool single,
                        std::vector<xercesc::DOMNode *> *found, bool *noItem, int32_t location);

} // namespace tb::xdom::nodes::element_forms
