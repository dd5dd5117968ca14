// The DOM module's element and node methods, called without the API library's call frame.
//
// The modules that walk the system's own DOM (the form nodes' walk and identifiers, a
// compute's references and its run, the form model's value listener and form nodes) ask
// elements and nodes for their kind, names, values, children, siblings, parents,
// ancestors and user data, each through a generated C function. Where
// the frame would do nothing but call the object's slot with the caller's own arguments
// (direct_calls.h), these functions call the slot themselves; otherwise the generated
// function. A failure is recorded as the frame records it and answered with -1, as the
// generated function answers. Nodes answered are new references.
#pragma once

#include <cstdint>

#include "Node.h"
#include "Node_impl.h"
#include "modulekit/direct_calls.h"
#include "tamberly/form_node_step.h"
#include "tamberly/vqs_object.h"

namespace tb::modulekit::dom {

// Element_GetAncestorByType.
int32_t ancestor_by_type(VQSObject element, uint32_t type, VQSObject *out);
// Element_GetElementBySIDW.
int32_t element_by_sid(VQSObject element, const char16_t *sid, VQSObject *out);
// Element_GetSingleElementByQualifiedNameW.
int32_t single_element_by_qualified_name(VQSObject element, const char16_t *qname, VQSObject nsNode, int32_t unique,
                                         VQSObject *out);
// The record Element_GetSingleElementByQualifiedNameW makes when its slot fails with
// `cause`; -1, as it answers.
int32_t single_element_by_qualified_name_failed(int32_t cause);
// For the DOM module's walk of a plain reference (tamberly/reference_walk.h): the slot these
// functions would call directly for the walk's method on `object`, or null when they would
// call the generated function.
VQSProc reference_walk_slot(VQSObject object, int32_t method);
// For the DOM module's step of a form-node walk (tamberly/form_node_step.h): the slot that
// first_child_by_type or next_sibling_by_type would call directly for the step on `object`,
// or null when they would call the generated function.
VQSProc form_node_step_slot(VQSObject object, int32_t step);
// The step itself, once known (null before, and where the DOM module gives none). It is
// asked of the document of a live element once per process (`learn_form_node_step`): the
// address stays valid while the DOM module is loaded, and a loaded module stays.
TBFormNodeStepProc form_node_step();
void learn_form_node_step(VQSObject element);
// The record first_child_by_type (`step` TB_FORM_NODE_STEP_FIRST_CHILD) or
// next_sibling_by_type makes when its slot fails with `cause`; -1, as it answers.
int32_t form_node_step_failed(int32_t step, int32_t cause);
// Element_GetAttributeNodeByQualifiedNameW.
int32_t attribute_by_qualified_name(VQSObject element, const char16_t *qname, VQSObject nsNode, VQSObject *out);
// Node_GetFirstChildByType, Node_GetNextSiblingByType, Node_GetParentNode.
int32_t first_child_by_type(VQSObject node, int16_t type, VQSObject *out);
int32_t next_sibling_by_type(VQSObject node, int16_t type, VQSObject *out);
int32_t parent_node(VQSObject node, VQSObject *out);
// Element_GetXFDLType, Element_GetXFDLValueW (a string for the caller to free).
int32_t xfdl_type(VQSObject element, uint32_t *out);
int32_t xfdl_value(VQSObject element, char16_t **out);
// Element_SetXFDLValueW (a compute's result written to its node).
int32_t set_xfdl_value(VQSObject element, const char16_t *value);
// Node_GetLocalNameW, Node_GetPrefixW (strings for the caller to free).
int32_t local_name(VQSObject node, char16_t **out);
int32_t prefix(VQSObject node, char16_t **out);
// Node_CheckLocalNameW, Node_IsInXFDLNamespace (0 answers yes).
int32_t check_local_name(VQSObject node, const char16_t *localName, int32_t *out);
int32_t in_xfdl_namespace(VQSObject node, int32_t *out);
// Node_GetUserDataW (the data a new reference), Node_SetUserDataW: inline, since the form
// nodes' walk asks every element it reaches for its form node and gives it one.
namespace detail {
inline constexpr FrameMethod kGetUserData = TB_FRAME_METHOD(Node, GetUserData);
inline constexpr FrameMethod kSetUserData = TB_FRAME_METHOD(Node, SetUserData);
} // namespace detail

inline int32_t user_data(VQSObject node, const char16_t *key, VQSObject *out) {
    return call_one_out<Node_GetUserData_SlotW>(detail::kGetUserData, node, Node_GetUserDataW, out, key);
}

inline int32_t set_user_data(VQSObject node, const char16_t *key, VQSObject data, VQSObject handler) {
    auto slot = plain_slot<Node_SetUserData_SlotW>(node, detail::kSetUserData);
    if (!slot) return Node_SetUserDataW(node, key, data, handler);
    int32_t st = slot(node, key, data, handler);
    return st == 0 ? 0 : failed_as_frame(detail::kSetUserData, st);
}

} // namespace tb::modulekit::dom
