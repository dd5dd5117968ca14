// Calls of the DOM module's methods without the API library's call frame.
//
// Resolving a reference walks from the compute's element to an ancestor, searches its
// children by sid and by qualified name, and (for wildcards, moves up and attributes)
// steps to children, siblings, parents and attributes; a compute's run reads the values it
// refers to and asks its result whether it is a value option with an edit check; each
// through a generated C function. Where the frame would do nothing but call the object's slot with the caller's
// own arguments (modulekit/direct_calls.h), these functions call the slot themselves;
// otherwise the generated function. A failure is recorded as the frame records it and
// answered with -1, as the generated function answers.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::compute::direct {

// Element_GetAncestorByType (a new reference).
int32_t ancestor_by_type(VQSObject element, uint32_t type, VQSObject *out);
// Element_GetElementBySIDW (a new reference).
int32_t element_by_sid(VQSObject element, const char16_t *sid, VQSObject *out);
// Element_GetSingleElementByQualifiedNameW (a new reference).
int32_t single_element_by_qualified_name(VQSObject element, const char16_t *qname, VQSObject nsNode, int32_t unique,
                                         VQSObject *out);
// Element_GetAttributeNodeByQualifiedNameW (a new reference).
int32_t attribute_by_qualified_name(VQSObject element, const char16_t *qname, VQSObject nsNode, VQSObject *out);
// Node_GetFirstChildByType, Node_GetNextSiblingByType, Node_GetParentNode (new references).
int32_t first_child_by_type(VQSObject node, int16_t type, VQSObject *out);
int32_t next_sibling_by_type(VQSObject node, int16_t type, VQSObject *out);
int32_t parent_node(VQSObject node, VQSObject *out);
// Element_GetXFDLType, Element_GetXFDLValueW (a string for the caller to free).
int32_t xfdl_type(VQSObject element, uint32_t *out);
int32_t xfdl_value(VQSObject element, char16_t **out);
// Node_CheckLocalNameW, Node_IsInXFDLNamespace (0 answers yes).
int32_t check_local_name(VQSObject node, const char16_t *localName, int32_t *out);
int32_t in_xfdl_namespace(VQSObject node, int32_t *out);

} // namespace tb::compute::direct
