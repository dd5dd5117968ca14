// The services that other areas of the system bring to the DOM module, reached through
// one seam: the schema manager, the progress manager, the form globals, the computation
// of an element's XFDL type, the canonicalizer and the compute references. Until an area
// installs its part, the module uses the system's own where there is one: the form
// globals are read through FormModel_GetGlobals (a document that is no form answers 118
// "Internal function call failed."), the schema manager and its schemas are the
// registered schema manager's (none known without one), and references go to the compute
// manager of the system, which refuses a scheme that no area has registered. No progress
// is told, and canonical bytes are written by the module's own canonicalizer writer that
// the method URI chooses. The document works are the document's own (works/works.h).
#pragma once

#include <cstdint>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/form_globals.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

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
    // The schema manager object (a new reference), or none. Without one installed, the
    // system's schema manager (SchemaManager_GetSingleton) when one is registered.
    VQSObject (*schemaManager)();
    // The progress manager object (a new reference), or none.
    VQSObject (*progressManager)();
    // The form globals of the form of a node or document: the forms object model's
    // per-document record, of which the module reads the signature list (each entry's
    // reference text), the lock masks and the compute system; kept with its document and
    // valid while the document lives. 0 or a status. Without one installed, the record
    // that FormModel_GetGlobals reads from the document.
    TBStatus (*formGlobals)(VQSObject nodeOrDocument, const TBFormGlobals **out);
    // Computes an element's XFDL type (1 form ... 6 other element; 0 none): 0 or a status.
    TBStatus (*xfdlType)(xercesc::DOMElement *element, int32_t *type);
    // The schema that the schema manager knows under a file name (the location of a
    // schema, the system identifier of an entity), as a new data pool open for reading
    // that the caller closes; none with status 0 when no schema of that name is known.
    // Without one installed, the schema manager's schema of that file name.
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
TBStatus form_globals(VQSObject nodeOrDocument, const TBFormGlobals **out, int32_t location);
// The same without an error record: none for a document that is no form.
const TBFormGlobals *form_globals_if_any(VQSObject document);
// Without an installed service, the element class's own routine (VQS_XercesElement_GetXFDLType).
TBStatus compute_xfdl_type(xercesc::DOMElement *element, int32_t *type, int32_t location);
// Whether types are computed by the element class's own routine (no service installed),
// whose rules a caller may then apply itself.
bool own_xfdl_types();
// Without a schema manager no schema is known (0 and no pool).
TBStatus schema_pool(const char16_t *location, VQSObject context, VQSObject *pool, int32_t errorLocation);
TBStatus write_canonical(const char16_t *method, VQSObject node, VQSObject pool, uint32_t flags, int32_t location);
// The compute references in force (each member set).
ReferenceEngine reference_engine();

} // namespace tb::xdom
