/* The DOM module's reading of a format option's elements, without an object per element.
 * The format records read a format from the option's element and its descendants through
 * the element objects' methods (first child and next sibling elements, XFDL type, XFDL
 * value, name, namespace, prefix, "sid"), an object made for every element reached. The
 * DOM module answers the address of a function that reads the same answers from its own
 * nodes: the document work "FormatTreeRead" (no arguments, read-only) gives it as one raw
 * typed value.
 *
 * The function reads only where the methods would answer nothing anyone can tell apart:
 * the option's object is the DOM module's element with its own procedures for those
 * methods and no pre-function hook, and no element it reaches has an object of its own
 * (so no procedure was installed on one). Otherwise it answers `*read` = 0 having told
 * the sink nothing, and the caller asks the methods. */
#ifndef TAMBERLY_FORMAT_TREE_H
#define TAMBERLY_FORMAT_TREE_H

#include <stdint.h>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The deepest level read below the option (its children are level 1). */
#define TB_FORMAT_TREE_DEPTH 3

/* One element below the option, in document order: its level (1 to TB_FORMAT_TREE_DEPTH),
 * its XFDL type, its XFDL value (null for none), its "sid" in an XFDL namespace (null for
 * none), its local name (null for none), whether it lies in an XFDL namespace, and its
 * prefix (null for none). Elements of XFDL type "other" (6) are passed over with their
 * subtrees, as the children and siblings of the option's form nodes pass over them. The
 * texts live until the sink returns. */
typedef void (*TBFormatTreeSink)(void *context, int32_t level, uint32_t type, const TBWChar *value,
                                 const TBWChar *sid, const TBWChar *localName, int32_t inXfdl,
                                 const TBWChar *prefix);

/* Reads the subtree of `option` (an element object) into `sink`. `*read` = 1: every element
 * was told (status 0). `*read` = 0: nothing was told, the caller asks the methods (status
 * 0). */
typedef TBStatus (*TBFormatTreeProc)(VQSObject option, TBFormatTreeSink sink, void *context, int32_t *read);

/* The value option of a formatted item read for its record, and the numbers the records
 * keep with nodes, without an object for the value: the document work "FormatValueRead"
 * (no arguments, read-only) gives the address of one TBFormatValueCalls as one raw typed
 * value.
 *
 * `read` answers what Element_GetSingleByReferenceW(item, "xfdl", "value", 0, item)
 * followed by Element_GetXFDLValueW on the value would, and keeps `watch` as the value's
 * number of kind TB_FORMAT_VALUE_WATCH: `*read` = 1 and `*text` the value's XFDL value
 * (null for none, the caller frees it). It reads only where the methods would answer the
 * same: the item's object holds the DOM module's own procedures for those two methods and
 * no pre-function hook, the item has a value option, the value has no object of its own
 * (no procedure was installed on one), and no event waits for delivery. Otherwise it
 * answers `*read` = 0 having done nothing, and the caller asks the methods (which make the
 * value's object, and the value option itself when missing). A failure of the look-up is
 * the method's own: its status, with the method's error records.
 *
 * A node's numbers (one of each kind, 0: none) are kept with a node of the DOM module until
 * they are changed or the node is released. `number_of` and `set_number` read and write one
 * through the node's object and answer 1, or 0 for an object that is not one of the DOM
 * module's nodes (nothing read or kept); `set_number` answers -1 when memory ran out
 * (nothing changed).
 *
 * The records' walk without an object for each format option it reaches:
 *
 * `next_option` takes the step TreeWalker_NextNode takes on `walker`, where the walker is
 * the DOM module's own with its own NextNode and no pre-function hook and shows the format
 * filter's options alone; otherwise it answers `*stepped` = 0 having done nothing (the
 * caller asks NextNode). Stepped, it answers none at the walk's end; else, where the
 * option reached has no object of its own, is its item's one format option and the item's
 * object holds the DOM module's own GetParentNode, the item's object in `*item` (as the
 * option's GetParentNode answers it); otherwise the option's object in `*option` (as
 * NextNode answers it). Each with a reference for the caller. A failure is NextNode's or
 * GetParentNode's own, with its error records.
 *
 * `read_item_format` reads the format option of `item` into `sink` as TBFormatTreeProc
 * reads an option, where the item has one format
 * option, the option has no object of its own and the item's object holds the DOM
 * module's own procedures for the methods the reading asks (the option's object, made,
 * would ask its class's): `*read` 1; else 0 having told nothing.
 *
 * `item_format_option` answers the object of the item's one format option (made when
 * missing, with a reference for the caller), none for an item with no format option or
 * several, for the reading through the option's methods where `read_item_format` cannot.
 *
 * `set_heard` keeps the number 1 of kind TB_FORMAT_HEARD with the walker's current option
 * if it is still a child of `item`: 1 kept, 0 not a child (the option may be gone), -1
 * memory ran out.
 *
 * `watch_end` ties the end of the node's object to `context`: when the object ends (deleted,
 * or passivated into its class's pool), after its user data are let go, `ended(node,
 * context)` is called once, and the watch goes with it. A node has at most one such watch.
 * It answers 1 kept, 2 the node's watch has this `context` already (nothing changed), 0 the
 * node is not one of the DOM module's nodes or its watch has another context (nothing
 * changed: the caller keeps its own watch), -1 memory ran out (nothing changed). The DOM
 * module takes no reference on `context`: what `ended` needs is the caller's to keep.
 *
 * `number_data` and `set_number_data` read and keep a number as the node's user data under
 * `key` (an item's check state) without the typed value that holds it: the DOM module makes
 * that value (a VQSUserData of kind long) when a caller asks Node_GetUserDataW for the key,
 * and a datum stored under the key replaces the number. `number_data` answers 1 with
 * `*held` 1 and the number, or `*held` 0 where the key holds no datum; 0 where the key
 * holds a datum or the node is not one of the DOM module's nodes (the caller reads the user
 * data). `set_number_data` answers 1 kept; 0 where the key holds a datum, the node has no
 * room for it beside its other keys or is not one of the DOM module's nodes (nothing
 * changed: the caller stores a typed value); -1 memory ran out (nothing changed). */
typedef void (*TBNodeEndProc)(VQSObject node, void *context);
#define TB_FORMAT_VALUE_WATCH 0 /* the watch a value option is under */
#define TB_FORMAT_ITEM_WATCH 1  /* an item's watch of its value option */
#define TB_FORMAT_HEARD 2       /* a format option that the records' walk reached */
#define TB_FORMAT_BOUND_KEY 3   /* a bound option's key in the index of its bindings */
#define TB_FORMAT_NUMBER_KINDS 4

typedef struct TBFormatValueCalls {
    TBStatus (*read)(VQSObject item, intptr_t watch, TBWChar **text, int32_t *read);
    int32_t (*number_of)(VQSObject node, int32_t kind, intptr_t *number);
    int32_t (*set_number)(VQSObject node, int32_t kind, intptr_t number);
    TBStatus (*next_option)(VQSObject walker, VQSObject *item, VQSObject *option, int32_t *stepped);
    TBStatus (*read_item_format)(VQSObject item, TBFormatTreeSink sink, void *context, int32_t *read);
    TBStatus (*item_format_option)(VQSObject item, VQSObject *option);
    int32_t (*set_heard)(VQSObject walker, VQSObject item);
    int32_t (*watch_end)(VQSObject node, TBNodeEndProc ended, void *context);
    int32_t (*number_data)(VQSObject node, const TBWChar *key, int32_t *number, int32_t *held);
    int32_t (*set_number_data)(VQSObject node, const TBWChar *key, int32_t number);
} TBFormatValueCalls;

#ifdef __cplusplus
}
#endif

#endif
