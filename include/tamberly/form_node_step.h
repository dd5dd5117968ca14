/* The DOM module's step of a form-node walk. A form node's first child and next sibling are
 * found by asking the node's element for its first element child or next element sibling
 * (Node_GetFirstChildByType, Node_GetNextSiblingByType with type 1), whose answer is a new
 * reference on the object of the element reached, given back once that element's form node
 * is known. The DOM module answers the address of a function that takes that step over its
 * own nodes in one call and answers the object of an element that has one already without
 * a reference: the document work "FormNodeStep" (no arguments, read-only) gives it as one
 * raw typed value.
 *
 * The function takes the step only where the method's call would do nothing anyone can
 * tell apart: the caller would call the DOM module's own procedure for the method on
 * `element` directly (`slotOf` answers the slot the caller would call without the frame,
 * or null where it would call the generated function), and the reference left out is one
 * that the object system's own untraced methods would count and give back. Otherwise it
 * answers `*walked` = 0 having changed and recorded nothing, and the caller calls the
 * method. */
#ifndef TAMBERLY_FORM_NODE_STEP_H
#define TAMBERLY_FORM_NODE_STEP_H

#include <stdint.h>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The steps, each named by the method it stands for (for `slotOf` as well). */
#define TB_FORM_NODE_STEP_FIRST_CHILD 0  /* Node_GetFirstChildByType(element, 1) */
#define TB_FORM_NODE_STEP_NEXT_SIBLING 1 /* Node_GetNextSiblingByType(element, 1) */

/* The slot procedure the caller would call on `object` for the step's method without the
 * call frame, or null when it would call the generated function. */
typedef VQSProc (*TBFormNodeStepSlotProc)(VQSObject object, int32_t step);

/* From `element` (an element object): its first element child or its next element sibling.
 * `*walked` = 1: the step was taken; `*out` is the object of the element reached, or null
 * for none. `*held` = 1: `*out` is a new reference, as the method answers it (the object
 * was made by the step, or its counts are not the object system's own); the caller gives
 * it back. `*held` = 0: `*out` is the element's existing object, answered without a
 * reference; it lives as long as its tree's objects do, which the caller's use of `element`
 * keeps, and the caller gives nothing back. The status is 0, or the method's when it could
 * not make the object (recorded as the method records it). `*walked` = 0: nothing was done
 * (status 0). */
typedef TBStatus (*TBFormNodeStepProc)(VQSObject element, int32_t step, TBFormNodeStepSlotProc slotOf,
                                       int32_t *walked, int32_t *held, VQSObject *out);

#ifdef __cplusplus
}
#endif

#endif
