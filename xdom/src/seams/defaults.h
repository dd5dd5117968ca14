// The module's own answers that the seam (seams.h) falls back to while no area has
// installed a service: the writer that a canonicalization method URI chooses (kept by the
// canonicalizer classes, c14n/classes.cpp) and the XFDL type of an element (kept by the
// node classes, nodes/xerces_node.cpp). Declared here, below the seam and below both of
// them, so that the seam needs neither the writers nor the node classes.
#pragma once

#include <cstdint>

#include <xercesc/dom/DOMNode.hpp>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

// Writes a node object with the writer of the class that the method URI's vote would
// elect (the DOM's own canonical writes, without the object model manager): 0, or -1
// after an error record (118 when no class of the module claims the URI).
TBStatus write_canonical_by_method(const char16_t *method, VQSObject node, VQSObject pool, uint32_t flags);

// The XFDL type of a Xerces node (1 form, 2 page, 3 item, 4 option, 5 array element,
// 6 other), computed and cached in its flags word; the type is always written (0 first).
// 0 or a status.
TBStatus VQS_XercesElement_GetXFDLType(xercesc::DOMNode *node, int32_t *type);

} // namespace tb::xdom
