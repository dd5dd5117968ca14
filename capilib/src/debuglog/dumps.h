// The document dump's services of other subsystems: the object model manager and its
// canonicalizers, the DOM's node navigation and the legacy form node's DOM node. The
// shared library installs its own C functions while it is loaded (dump_services.cpp);
// without services (the static library of the unit tests, until a test installs its
// own) the document dumps stop at their first step with the log line "Unable to find the
// ObjectModelManager singleton" (and the form-node forms at turning the form node into a
// DOM node). Objects handed out hold a reference that the dump releases with the
// services' release function.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::capi {

struct DumpServices {
    // 0 with the manager singleton.
    int16_t (*object_model_manager)(VQSObject *manager);
    // 0 with the canonicalizer registered for the identifier.
    int16_t (*lookup_canonicalizer)(VQSObject manager, const TBWChar *identifier, VQSObject *canonicalizer);
    // 0 with the DOM node type (1 element, 2 attribute, 3 to 8 and 12 text-like, 9 document).
    int16_t (*node_type)(VQSObject node, uint16_t *type);
    int16_t (*owner_element)(VQSObject attribute, VQSObject *element);
    int16_t (*document_element)(VQSObject document, VQSObject *element);
    int16_t (*parent_node)(VQSObject node, VQSObject *parent);
    // 0 with the DOM node of a legacy form node.
    int16_t (*form_node_to_node)(void *formNode, VQSObject *node);
    // Writes the canonical form of the node to the open file; 0 on success.
    int16_t (*write_canonical)(VQSObject canonicalizer, VQSObject node, int fd, const TBWChar *identifier,
                               const TBWChar *mimeType);
    void (*release)(VQSObject object);
};

// Installs the services (a copy is kept); null removes them.
void set_dump_services(const DumpServices *services);

} // namespace tb::capi
