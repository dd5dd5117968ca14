// Calls of the DOM module's methods without the API library's call frame.
//
// Resolving a reference walks from the compute's element to an ancestor, searches its
// children by sid and by qualified name, and (for wildcards, moves up and attributes)
// steps to children, siblings, parents and attributes, each through a generated C
// function. Where the frame would do nothing but call the object's slot with the caller's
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

} // namespace tb::compute::direct
