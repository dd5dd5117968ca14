// What every method of the DOM form node (com.vexo.xfdl.DOMformNodeP) shares: the node's
// record, its kinds, the way to its element and back, and the error records the class
// makes. A form node is a thin handle on one DOM element of a form; it holds almost no
// state of its own and asks the element for everything.
#pragma once

#include <cstdint>
#include <string>

#include "modulekit/report.h"
#include "tamberly/legacy_lists.h"
#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

inline constexpr const char16_t *kFormNodeClass = u"com.vexo.xfdl.DOMformNodeP";
inline constexpr uint32_t kFormNodeClassVersion = 0x01000300u;
inline constexpr const char16_t *kFormNodeInterface = u"com.vexo.xfdl.formNodeP";
inline constexpr uint32_t kFormNodeInterfaceVersion = 0x01060300u;

// The element user data that holds an element's form node.
inline constexpr const char16_t *kFormNodeKey = u"formNodeP";
// The named data of a form's root node that holds the form-level record.
inline constexpr const char16_t *kGlobalRecordName = u"formNodeP_global";

// The XFDL kind of a node, as its element reports it (Element_GetXFDLType).
enum NodeKind : uint32_t {
    kKindForm = 1,
    kKindPage = 2,
    kKindItem = 3,
    kKindOption = 4,
    kKindArgument = 5,
    kKindOther = 6,
};

// Where ZFLCreateNode and ZFLDuplicate put a new node.
enum Placement : int16_t {
    kPlaceLastChild = 1,
    kPlaceAfterNode = 2,
    kPlaceBeforeNode = 3,
    kPlaceNone = 4,
    kPlaceFirstChild = 5,
};

// The instance record of a form node. `element` comes first: the object model's
// conversions read a form node's element from the start of its record.
struct DOMformNodePData {
    VQSObject element;   // the wrapped element, not counted; null once detached
    int16_t refCode;     // the reference code once computed, 0 before
    uint32_t cacheMask;  // the groups of cached results attached to the object
    bool hasGlobal;      // a form-level record was attached (only roots get one)
};

// Groups of cached results (cacheMask bits), one per legacy getter family.
enum CacheGroup : uint32_t {
    kCacheInfo = 0x1,
    kCacheLiteral = 0x2,
    kCacheLiteralWithEncoding = 0x4,
    kCacheBinaryGet = 0x8,
    kCacheBinarySet = 0x10,
};

// The form-level record of a form, attached to its root node: a counted reference to
// the DOM document that owns the form.
struct FormGlobal {
    VQSObject document;
};

// The node's record (GetNodeData). Registers 107 at `location` for a null node.
int32_t get_node_data(VQSObject node, DOMformNodePData **data, int32_t location);

// The node's element without a new reference. A detached node registers 107 under
// `domLocation` (the DOM method the caller was about to call) and then the caller's own
// record at `location`; the result is then -1.
int32_t element_of(VQSObject node, VQSObject *element, int32_t location, int32_t domLocation);

// The form node of `element` (null for a null element), through the object model's
// conversion; the caller's reference to the element is released when `release` is set.
// No reference is added to the form node.
int32_t form_node_of(VQSObject element, VQSObject *formNode, bool releaseElement);

// The node's kind (Element_GetXFDLType on its element).
int32_t kind_of(VQSObject node, uint32_t *kind, int32_t location);
// The same for a node whose record the caller holds.
int32_t kind_of(const DOMformNodePData *data, uint32_t *kind, int32_t location);

// Stores `fresh` (owned by the caller until stored) as the node's cached result `name`
// and answers the stable pointer the getter hands out: the stored one when it equals
// `fresh` (then `fresh` is freed), else `fresh` itself. Wide strings compared by value.
int32_t cache_result_string(VQSObject node, const char16_t *name, char16_t *fresh, char16_t **stable,
                            int32_t location);

// The form-level record of a root node, created on first request (_formNodeP_GetGlobal):
// it holds a counted reference to the root element's document. `record` may be null for
// callers that only need the record to exist.
int32_t get_global(VQSObject root, FormGlobal **record);

// The stand-alone form node (class com.vexo.xfdl.FCIFormNodeP) of a DOM node that has no
// place in the form tree, kept per document under `reference` (_DOMformNodeP_ConvertDetachedNode).
// The same reference in the same document gives the same node; its literal is refreshed
// from the DOM node (an element's value, else none) on every call. The document owns the
// node: the caller adds no reference and releases none.
int32_t convert_detached_node(VQSObject domNode, const char16_t *reference, VQSObject *formNode);

// Frees the cached results of the groups set in `data->cacheMask` and clears the mask;
// `clear` -1 also removes their named data from the node, 0 leaves it
// (_DOMformNodeP_CleanupCachedData).
int32_t cleanup_cached_data(VQSObject node, DOMformNodePData *data, int32_t clear);

// Whether the node's element is transient: `flag` 0 yes, -1 no (_DOMformNodeP_IsTransient).
int32_t is_transient(VQSObject node, int32_t *flag);

// The namespace URI of `element` or of its nearest ancestor in an XFDL namespace: a new
// string the caller frees (cp_freeW), null when there is none (FindNearestXFDLNamespace).
int32_t find_nearest_xfdl_namespace(VQSObject element, char16_t **uri);

// Succeeds when neither `element` nor any node below it is locked by a signature; a lock
// registers message 13549 (XFDLDestroyIntCheckLocks).
int32_t check_destroy_locks(VQSObject element);

// Entry-free callback of lists whose values are data pools: closes each pool
// (DOMformNodeP_ZFLFreePoolChain).
void free_pool_chain(ZULList *list, const TBWChar *key, intptr_t keyNumber, intptr_t value);

// The C function whose implementation reports at `location` (an implementation id, one
// below the function's own), from the generated location table; null for an id it does
// not hold (an older location id of its own).
const char *function_name(int32_t location);
// Records message 107 at `at` with the text "<C function of `location`>: <what>", naming
// the function (where the location table knows it) and what was wrong with its arguments.
void refuse_argument(const char16_t *source, int32_t line, int32_t at, int32_t location, const char *what);
// A node of a destroyed form given to the function of `location`: 107 at `at` naming the
// function and saying so, then 118 at `location`.
void refuse_destroyed(int32_t at, int32_t location);
// Whether `node` is a form node whose form was destroyed (its element is gone); answers no,
// recording nothing, for anything it cannot tell, which the caller then meets itself.
bool form_was_destroyed(VQSObject node);
// The same refusal by a function that takes the node as an argument of another interface,
// named by the caller (`function`, its C name), at its own location.
void refuse_destroyed_by(const char *function, int32_t location);
// Message 107 at `location` with the text "<function>: <what>", for a function that names
// itself (`function`, its C name).
void refuse_argument_by(const char *function, int32_t location, const std::string &what);
// Whether the newest record is a refusal (107) whose text names the C function `inner`; if
// so, `function` refuses the call again under its own name with the same reason, so that
// the record read last names the function a program called.
bool pass_refusal_of(const char *inner, const char *function, int32_t location);

// A failed DOM call (status `st`) passed on by the function of `location`: a change that
// the DOM refused by the rule of names (message 107 under the rule's location) is refused
// again under the function's own name with the same text after the DOM function's name;
// any other failure gets message 118 as NC_CALL gives it.
void pass_dom_failure(const char16_t *source, int32_t line, int32_t location, int32_t st);

// Object references; null objects are ignored.
int32_t add_ref(VQSObject object);
int32_t release(VQSObject object);

} // namespace tb::nodecompat

// Each reporting file defines NC_SOURCE (its unit name, a wide literal) before using these.
#define NC_INVALID(loc) VK_INVALID(NC_SOURCE, loc)
#define NC_REFUSE(loc, what) ::tb::nodecompat::refuse_argument(NC_SOURCE, __LINE__, (loc), (loc), (what))
#define NC_NO_MEMORY(loc) VK_NO_MEMORY(NC_SOURCE, loc)
#define NC_CALL(loc, cause) VK_CALL(NC_SOURCE, loc, cause)
#define NC_PASS(loc, cause) ::tb::nodecompat::pass_dom_failure(NC_SOURCE, __LINE__, (loc), (cause))
#define NC_REPORT(kind, cause, loc, message, extra) VK_REPORT(NC_SOURCE, kind, cause, loc, message, extra)
// The location id of a form-node method that has none of its own: its implementation id,
// one below the id of its C function (formNodeP_ID_* of the generated declarations).
#define NC_LOC(Method) (formNodeP_ID_##Method - 1)
