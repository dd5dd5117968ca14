// The services that other areas of the system bring to the DOM module, reached through
// one seam: the schema manager, the progress manager, the form globals, the document
// works and the computation of an element's XFDL type. Until an area installs its part,
// the module goes on without it: no schema, no progress; the form globals and the works
// answer 118 "Internal function call failed.".
#pragma once

#include <cstdint>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

struct Services {
    // The schema manager object (a new reference), or none.
    VQSObject (*schemaManager)();
    // The progress manager object (a new reference), or none.
    VQSObject (*progressManager)();
    // The form globals of a document (a new reference): 0 or a status.
    TBStatus (*formGlobals)(VQSObject document, VQSObject *out);
    // Runs the named document work: 0 or a status; `result` may stay none.
    TBStatus (*performWork)(VQSObject document, const char16_t *work, VQSObject arguments, VQSObject *result);
    // Computes an element's XFDL type (1 form ... 6 other element; 0 none): 0 or a status.
    TBStatus (*xfdlType)(xercesc::DOMElement *element, int32_t *type);
};

// Installs the services given (a null member leaves that service as it is).
void install_services(const Services &services);
// Removes every service (tests).
void reset_services();

// Each answers as described above; `location` names the caller in error records.
VQSObject schema_manager();
VQSObject progress_manager();
TBStatus form_globals(VQSObject document, VQSObject *out, int32_t location);
TBStatus perform_document_work(VQSObject document, const char16_t *work, VQSObject arguments, VQSObject *result,
                               int32_t location);
// Without an installed service, the element class's own routine (VQS_XercesElement_GetXFDLType).
TBStatus compute_xfdl_type(xercesc::DOMElement *element, int32_t *type, int32_t location);

} // namespace tb::xdom
