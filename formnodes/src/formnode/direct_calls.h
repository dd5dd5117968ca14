// Calls of a few methods without the API library's call frame.
//
// Walking the form nodes and asking a node for its identifier runs the form node's
// ZFLGetInfoExW and, below it, the element's kind, local name and namespace test, each
// through a generated C function. Where the frame would do nothing but call the object's
// slot with the caller's own arguments (modulekit/direct_calls.h), these functions call the
// slot themselves; otherwise the generated function. A failure is recorded as the frame
// records it and answered with -1, as the generated function answers.
#pragma once

#include <cstdint>

#include "modulekit/dom_calls.h"
#include "modulekit/form_calls.h"
#include "tamberly/vqs_object.h"

namespace tb::nodecompat::direct {

// The element's kind, names, value, namespace test, first child and next sibling
// (modulekit/dom_calls.h).
using modulekit::dom::first_child_by_type;
// The DOM module's step of the walk (tamberly/form_node_step.h) and what it needs.
using modulekit::dom::form_node_step;
using modulekit::dom::form_node_step_failed;
using modulekit::dom::form_node_step_slot;
using modulekit::dom::learn_form_node_step;
using modulekit::dom::in_xfdl_namespace;
using modulekit::dom::local_name;
using modulekit::dom::next_sibling_by_type;
using modulekit::dom::prefix;
using modulekit::dom::xfdl_type;
using modulekit::dom::xfdl_value;
// The form node's ZFLGetInfoExW and ZFLGetLiteralExW (16-bit statuses, judged on their
// low 16 bits as the hand-written functions judge them).
int16_t info_ex(VQSObject node, char16_t **type, char16_t **literal, char16_t **compute, char16_t **identifier,
                const char16_t *charSet);
int16_t literal_ex(VQSObject node, const char16_t *charSet, char16_t **literal);
// The procedure that ZFLGetInfoExW would call on the node with nothing before it, or null
// (the generated function is then to be called), and the answer the function gives for
// that procedure's status (a failure recorded as the function records it).
VQSProc info_ex_slot(VQSObject node);
// OMUtils_ConvertToFormNodeP: the form node of a DOM element (modulekit/form_calls.h).
using modulekit::forms::convert_to_form_node;
int16_t info_ex_answer(int32_t status);

} // namespace tb::nodecompat::direct
