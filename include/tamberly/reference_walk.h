/* The DOM module's walk of a plain form reference, without a wrapper per step. A
 * reference such as "PAGE1.FIELD1.value" is resolved by asking its context element for an
 * ancestor of an XFDL type, that ancestor and each element found after it for a child by
 * sid, and the last for a child by qualified name; every step answers a node object that
 * the next step is asked through and that is given back after it. The DOM module answers
 * the address of a function that takes the same steps over its own nodes and makes an
 * object only for the node it reaches: the document work "ReferenceWalk" (no arguments,
 * read-only) gives it as one raw typed value.
 *
 * The function takes the steps only where the separate calls would do nothing anyone can
 * tell apart: each object they would be asked through exists already, its method is the
 * DOM module's own and called without a frame (the caller's `slotOf` answers the slot the
 * caller would call directly, or null where it would call the generated function), and
 * each object it would count and give back counts by the object system's own untraced
 * methods. Otherwise it answers `*walked` = 0 having changed and recorded nothing, and the
 * caller takes the separate steps. */
#ifndef TAMBERLY_REFERENCE_WALK_H
#define TAMBERLY_REFERENCE_WALK_H

#include <stdint.h>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The methods a reference's walk asks, for `slotOf`. */
#define TB_REFERENCE_WALK_ANCESTOR_BY_TYPE 0              /* Element_GetAncestorByType */
#define TB_REFERENCE_WALK_ELEMENT_BY_SID 1                /* Element_GetElementBySIDW */
#define TB_REFERENCE_WALK_SINGLE_ELEMENT_BY_QUALIFIED_NAME 2 /* Element_GetSingleElementByQualifiedNameW */

/* The slot procedure the caller would call on `object` for the method without the call
 * frame, or null when it would call the generated function. */
typedef VQSProc (*TBReferenceWalkSlotProc)(VQSObject object, int32_t method);

/* From `context` (an element object): its nearest ancestor-or-self element of XFDL type
 * `ancestorType`, then the child of each of the `sidCount` sids in turn, then the first
 * child named `name` (a qualified name whose prefix is read against `nsNode`'s namespaces,
 * or the element searched when `nsNode` is null; `nsNode` is null or `context`).
 * `*walked` = 1: the steps were taken, and `*out` is the object of the node reached (a new
 * reference) or null when a step found nothing; the status is 0, or the status the last
 * step's method answers when it could not make that object (recorded as the method
 * records it). `*walked` = 0: nothing was done (status 0). */
typedef TBStatus (*TBReferenceWalkProc)(VQSObject context, VQSObject nsNode, uint32_t ancestorType,
                                        const TBWChar *const *sids, int32_t sidCount, const TBWChar *name,
                                        TBReferenceWalkSlotProc slotOf, int32_t *walked, VQSObject *out);

#ifdef __cplusplus
}
#endif

#endif
