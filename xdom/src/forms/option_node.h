// Making an option element by reference (the option node of a reference that names one
// not yet in the form).
#pragma once

#include <xercesc/dom/DOM.hpp>

#include "tamberly/tb_export.h"

namespace tb::xdom {

// Makes an option element of that name below the parent (appended unless told not to).
TBStatus XFDLReference_CreateOptionNode(xercesc::DOMElement *parent, xercesc::DOMElement *context,
                                        const XMLCh *name, bool doNotAppend, xercesc::DOMElement **out);

} // namespace tb::xdom
