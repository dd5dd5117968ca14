// The services that other areas of the system bring to the DOM module, reached through
// one seam: the schema manager, the progress manager, the form globals, the document
// works, the computation of an element's XFDL type, the canonicalizer and the compute
// references. Until an area installs its part, the module goes on without it where it
// can (no schema is known, no progress is told); the form globals, the works and the
// canonicalizer answer 118 "Internal function call failed.", and references go to the
// compute manager of the system, which refuses a scheme that no area has registered.
#pragma once

#include <cstdint>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

// The form-model globals of a form, as far as the DOM module reads them. The record is
// kept with its document and stays valid while the document lives.
struct FormGlobals {
    // The number of signatures of the form and, for each, the reference text of the
    // signature's node (each may be none; the table may be none when the count is 0).
    int32_t signatureCount;
    const char16_t *const *signatureReferences;
    // The form's lock mask of signatures 0 to 31, and {n, masks of signatures 32-63, ...}
    // for the others (none when there are none).
    uint32_t lockMask;
    const uint32_t *extraLockMasks;
    // The form's compute system, none until it has been set up (no reference).
    VQSObject computeSystem;
};

// The compute references: a reference object made for a scheme, and the operations of
// the reference object that the module uses.
struct ReferenceEngine {
    // A new reference object of the scheme (none for "XFDL") with its string, context
    // node and namespace node (none for the context node): 0 or a status.
    TBStatus (*create)(const char16_t *scheme, const char16_t *reference, VQSObject contextNode, VQSObject nsNode,
                       VQSObject *out);
    // Hands the reference type to an XFDL reference; other references ignore it.
    TBStatus (*setType)(VQSObject reference, uint32_t type);
    // The nodes the reference designates, as a node list (a new reference, may be none).
    TBStatus (*resolve)(VQSObject reference, VQSObject *list);
    // The one node the reference designates (a new reference), or none.
    TBStatus (*singleResolve)(VQSObject reference, VQSObject *node);
    // The nodes of the reference's path that exist, nearest to the target last, as a node
    // list (a new reference), or none.
    TBStatus (*buildReferences)(VQSObject reference, VQSObject *nodeList);
};

struct Services {
    // The schema manager object (a new reference), or none.
    VQSObject (*schemaManager)();
    // The progress manager object (a new reference), or none.
    VQSObject (*progressManager)();
    // The form globals of the form of a node or document: 0 or a status.
    TBStatus (*formGlobals)(VQSObject nodeOrDocument, const FormGlobals **out);
    // Runs the named document work with its parameters (typed values, unread by the
    // module): 0 or a status. The results, when the work gives any, are a new array of new
    // references that the caller releases with VQSObject_ReleaseRefListW; "DuplicateForm"
    // gives the new document object as its one result.
    TBStatus (*performWork)(VQSObject document, const char16_t *work, const VQSObject *params, int32_t count,
                            VQSObject **results, int32_t *resultCount);
    // Computes an element's XFDL type (1 form ... 6 other element; 0 none): 0 or a status.
    TBStatus (*xfdlType)(xercesc::DOMElement *element, int32_t *type);
    // The schema that the schema manager knows under a file name (the location of a
    // schema, the system identifier of an entity), as a new data pool open for reading
    // that the caller closes; none with status 0 when no schema of that name is known.
    TBStatus (*schemaPool)(const char16_t *location, VQSObject context, VQSObject *pool);
    // Writes the canonical bytes of a node to a data pool with the canonicalization
    // method of that URI and the transmit flags: 0 or a status.
    TBStatus (*writeCanonical)(const char16_t *method, VQSObject node, VQSObject pool, uint32_t flags);
    // The compute references (a member left null keeps the one in force).
    ReferenceEngine references;
};

// Installs the services given (a null member leaves that service as it is).
void install_services(const Services &services);
// Removes every service (tests).
void reset_services();

// Each answers as described above; `location` names the caller in error records.
VQSObject schema_manager();
VQSObject progress_manager();
TBStatus form_globals(VQSObject nodeOrDocument, const FormGlobals **out, int32_t location);
TBStatus perform_document_work(VQSObject document, const char16_t *work, const VQSObject *params, int32_t count,
                               VQSObject **results, int32_t *resultCount, int32_t location);
// Without an installed service, the element class's own routine (VQS_XercesElement_GetXFDLType).
TBStatus compute_xfdl_type(xercesc::DOMElement *element, int32_t *type, int32_t location);
// Without a schema manager no schema is known (0 and no pool).
TBStatus schema_pool(const char16_t *location, VQSObject context, VQSObject *pool, int32_t errorLocation);
TBStatus write_canonical(const char16_t *method, VQSObject node, VQSObject pool, uint32_t flags, int32_t location);
// The compute references in force (each member set).
ReferenceEngine reference_engine();

} // namespace tb::xdom
